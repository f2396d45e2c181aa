#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building the package needs, builds the program alone (no tests, no
# benchmarks) in build/package/, and writes the Debian package zepachat_VERSION_ARCH.deb
# into build/; prints its path, and lintian's findings when lintian is installed (it fails
# on an error or a warning). Install it with: sudo apt install ./build/zepachat_*.deb
# The maintainer is ZEPA_MAINTAINER="Name <address>" when set, else DEBFULLNAME and
# DEBEMAIL at the first configure, else the committer of this tree (CMakeLists.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh program package
maintainer=()
[ -n "${ZEPA_MAINTAINER:-}" ] && maintainer=(-DZEPA_MAINTAINER="$ZEPA_MAINTAINER")
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEPA_BUILD_TESTS=OFF -DZEPA_BUILD_BENCHMARKS=OFF "${maintainer[@]}" >/dev/null
cmake --build build/package -j"$(nproc)"
rm -f build/zepachat_*.deb
cpack --config build/package/CPackConfig.cmake -G DEB -B "$PWD/build" >/dev/null
deb=$(ls "$PWD"/build/zepachat_*.deb)
echo "$deb"
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error,warning "$deb" 2> >(grep -v 'running with root privileges' >&2)
fi
