#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing for the program and the tests, builds, and runs every test.
set -euo pipefail
cd "$(dirname "$0")"
tools/install-deps.sh program display package tests
tools/build.sh
cd build
ctest --output-on-failure -j"$(nproc)" "$@"
