#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what the program needs and is missing (no test tools), builds the program alone
# (./test.sh builds the tests and benchmarks), and starts ZepaChat from its build folder,
# where its settings file ZEPA is written. Without a display it runs on a virtual one, and
# says so, with how to stop it.
set -euo pipefail
cd "$(dirname "$0")"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  tools/install-deps.sh program display
else
  tools/install-deps.sh program
fi
# Built anew when the sources changed; an up-to-date build says nothing.
tools/build.sh zepachat | { grep -vxF 'ninja: no work to do.' || true; }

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

# A desktop session gives every user a private runtime folder (XDG_RUNTIME_DIR); a bare
# machine, or root's shell on one, has none, and Qt then warns on every start. This user's
# own folder stands in: made 0700, and used only while it is a folder of this user's that
# no one else may enter; otherwise a new one of a unique name.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  runtime="${TMPDIR:-/tmp}/zepachat-runtime-$(id -u)"
  mkdir -m 0700 "$runtime" 2>/dev/null || true
  if [ -L "$runtime" ] || [ ! -d "$runtime" ] || [ ! -O "$runtime" ] ||
     [ "$(stat -c %a "$runtime")" != 700 ]; then
    runtime=$(mktemp -d "${TMPDIR:-/tmp}/zepachat-runtime-$(id -u).XXXXXX")
  fi
  export XDG_RUNTIME_DIR="$runtime"
fi

program=build/app/zepachat
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here (DISPLAY and WAYLAND_DISPLAY are not set): ZepaChat runs on a virtual"
  echo "X display (Xvfb), where its windows cannot be seen."
  # The shell inside knows the display and its own process number, which the program keeps.
  # shellcheck disable=SC2016
  exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    echo "Starting $0 on the virtual display $DISPLAY; its settings: ${0%/*}/ZEPA."
    echo "To stop it: Ctrl+C here, or kill $$ from another terminal."
    exec "$0"' "$program"
fi
echo "Starting $program on display ${WAYLAND_DISPLAY:-$DISPLAY}; its settings: ${program%/*}/ZEPA."
exec "$program"
