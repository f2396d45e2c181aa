#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a GUI program natively on Wayland: under a private weston on its headless back end,
# with a runtime folder of its own, no X display and Qt's Wayland plug-in. Exits 77 (a
# skip for CTest) where weston is not installed.
set -euo pipefail
command -v weston >/dev/null 2>&1 || { echo "SKIP: weston is not installed"; exit 77; }
runtime=$(mktemp -d)
chmod 700 "$runtime"
socket="wayland-zepa-$$"
XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman --socket="$socket" \
  --idle-time=0 >"$runtime/weston.log" 2>&1 &
weston=$!
cleanup() {
  kill "$weston" 2>/dev/null || true
  wait "$weston" 2>/dev/null || true
  rm -rf "$runtime"
}
trap cleanup EXIT
for _ in $(seq 300); do
  [ -S "$runtime/$socket" ] && break
  kill -0 "$weston" 2>/dev/null || break
  sleep 0.1
done
if [ ! -S "$runtime/$socket" ]; then
  echo "weston did not start:" >&2
  cat "$runtime/weston.log" >&2
  exit 1
fi
set +e
env -u DISPLAY XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$@"
status=$?
exit $status
