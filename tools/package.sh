#!/usr/bin/env bash
# Builds the Debian package zepachat_VERSION_ARCH.deb into build/ and prints its path.
# Install it with: apt install ./build/zepachat_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
tools/build.sh
cd build
rm -f zepachat_*.deb
cpack -G DEB >/dev/null
ls "$PWD"/zepachat_*.deb
