#!/usr/bin/env bash
# Installs what is missing for the program and the tests, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh program display package tests
tools/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
