#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what building the package needs, builds the program alone (no tests, no
# benchmarks) in build/package/, and writes the Debian package zepachat_VERSION_ARCH.deb
# into build/; prints its path. Install it with: sudo apt install ./build/zepachat_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh program package
cmake -S . -B build/package -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZEPA_BUILD_TESTS=OFF -DZEPA_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/package -j"$(nproc)"
rm -f build/zepachat_*.deb
cpack --config build/package/CPackConfig.cmake -G DEB -B "$PWD/build" >/dev/null
ls "$PWD"/build/zepachat_*.deb
