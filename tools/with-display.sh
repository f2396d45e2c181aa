#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a GUI test on an X display: the one given in $DISPLAY, or a private Xvfb. Each run
# searches for a free server number from its own starting point, so tests started in
# parallel do not race for the same display.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && command -v xdpyinfo >/dev/null 2>&1 && xdpyinfo >/dev/null 2>&1; then
  exec "$@"
fi
exec xvfb-run -a -n $((100 + $$ % 3000)) -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
