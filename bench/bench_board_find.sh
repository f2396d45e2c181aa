#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs bench_board_find on a private Xvfb with software rendering, as the tests run.
#   bench/bench_board_find.sh [--sizes 100000] [--repetitions N]
set -euo pipefail
cd "$(dirname "$0")/.."
export QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu
export LC_ALL=C.UTF-8
exec xvfb-run -a -n $((200 + $$ % 3000)) -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ./build/bench/bench_board_find "$@"
