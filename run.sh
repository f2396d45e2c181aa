#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the program needs and is missing (no test tools), builds the program alone
# (./test.sh builds the tests and benchmarks), and starts ZepaChat from its build folder,
# where its settings file ZEPA is written. Without a display it runs on a virtual one.
set -euo pipefail
cd "$(dirname "$0")"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  tools/install-deps.sh program display
else
  tools/install-deps.sh program
fi
tools/build.sh zepachat

# The program never creates a board file, so first use needs one to pick.
example="$PWD/example-board"
if [ ! -e "$example/BBS.htm" ]; then
  mkdir -p "$example"
  : > "$example/BBS.htm"
fi
if [ ! -s build/app/ZEPA ]; then
  echo "First use: pick this folder as the log folder (it holds an empty board):"
  echo "  $example"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" build/app/zepachat
fi
exec build/app/zepachat
