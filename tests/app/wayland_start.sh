#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program on Wayland, natively: under weston's headless back end (no X display
# at all) it starts with Qt's Wayland plug-in, prints nothing on the terminal, shows its
# board window with the board in it (seen on a screenshot of the compositor: the board's
# background colour fills the web view), takes a second start's request and ends with
# status 0 when the system asks it to end. Skipped (77) where weston is not installed.
# Usage: wayland_start.sh ZEPACHAT
set -uo pipefail
export LC_ALL=C.UTF-8
program=${1:-}
caption='ゼパチャット'

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=''
weston_pid=''
pid=''
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$weston_pid" ] && kill "$weston_pid" 2>/dev/null && wait "$weston_pid" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

for tool in weston weston-debug weston-screenshooter convert iconv timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "SKIP: $tool is not installed (tools/install-deps.sh tests)"
    exit 77
  fi
done
[ -x "$program" ] || { fail "prerequisite: program missing"; exit 1; }

work=$(mktemp -d)
mkdir "$work/program" "$work/log" "$work/runtime" "$work/shots"
chmod 700 "$work/runtime"
cp "$program" "$work/program/zepachat"
# A board whose background no other part of the screen has.
printf '<HTML>\r\n<BODY BGCOLOR="#FF00FF">\r\n</BODY>\r\n</HTML>\r\n' >"$work/log/BBS.htm"
printf '[なまえ]\r\nなまえぇ=山田\r\n[ぱす]\r\nぱすぅ=%s\r\n[いろ]\r\nいろぉ=Blue\r\n' "$work/log" |
  iconv -f UTF-8 -t CP932 >"$work/program/ZEPA"

export XDG_RUNTIME_DIR="$work/runtime"
socket="zepa-wayland-$$"
# --debug lets the scene graph and screenshots be asked for; pixman draws into memory.
weston --backend=headless-backend.so --use-pixman --socket="$socket" --debug --idle-time=0 \
  >"$work/weston.log" 2>&1 &
weston_pid=$!
deadline=$((SECONDS + 30))
while [ ! -S "$work/runtime/$socket" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
[ -S "$work/runtime/$socket" ] || { fail "weston did not start:"; cat "$work/weston.log"; exit 1; }

# exec: run in a subshell of its own, whose process id is then the program's.
run_program() {
  exec env -u DISPLAY -u QTWEBENGINE_CHROMIUM_FLAGS -u QT_LOGGING_RULES -u DBUS_SESSION_BUS_ADDRESS \
    WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$work/program/zepachat" "$@"
}
(run_program >"$work/first.out" 2>"$work/first.err") &
pid=$!

# The compositor's scene graph names each top-level window, its title and its process.
window_shown() {
  WAYLAND_DISPLAY="$socket" timeout 5 weston-debug scene-graph 2>/dev/null |
    grep -q "PID $pid, .*top-level window '$caption' of zepachat"
}
deadline=$((SECONDS + 60))
until window_shown || [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$pid" 2>/dev/null; do sleep 0.5; done
if window_shown; then
  pass "the board window is on the Wayland compositor"
else
  fail "no board window on the compositor within 60 s"
  cat "$work/first.err"
  exit 1
fi

# The share of the screen in the board's colour, on a screenshot.
board_share() {
  local shot
  rm -f "$work/shots"/*.png
  (cd "$work/shots" && WAYLAND_DISPLAY="$socket" timeout 10 weston-screenshooter >/dev/null 2>&1)
  shot=$(ls "$work/shots"/*.png 2>/dev/null | head -n 1)
  [ -n "$shot" ] || { echo 0; return; }
  convert "$shot" -fill black +opaque '#FF00FF' -fill white -opaque '#FF00FF' \
    -format '%[fx:int(mean*100)]' info: 2>/dev/null || echo 0
}
deadline=$((SECONDS + 60))
share=$(board_share)
while [ "$share" -lt 10 ] && [ "$SECONDS" -lt "$deadline" ]; do
  sleep 0.5
  share=$(board_share)
done
if [ "$share" -ge 10 ]; then
  pass "the board is shown ($share % of the screen in its colour)"
else
  fail "the board is not shown: $share % of the screen in its colour"
fi

timeout 20 env -u DISPLAY -u QTWEBENGINE_CHROMIUM_FLAGS -u QT_LOGGING_RULES \
  -u DBUS_SESSION_BUS_ADDRESS XDG_ACTIVATION_TOKEN=not-from-this-compositor \
  WAYLAND_DISPLAY="$socket" QT_QPA_PLATFORM=wayland "$work/program/zepachat" \
  >"$work/second.out" 2>"$work/second.err"
status=$?
if [ "$status" -eq 0 ] && kill -0 "$pid" 2>/dev/null; then
  pass "a second start ends with status 0 and leaves the first running"
else
  fail "a second start: status $status, first alive: $(kill -0 "$pid" 2>/dev/null && echo yes || echo no)"
fi

kill -TERM "$pid"
deadline=$((SECONDS + 30))
while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "still running 30 s after SIGTERM"
else
  wait "$pid"
  status=$?
  pid=''
  [ "$status" -eq 0 ] && pass "ended with status 0" || fail "exit status $status after SIGTERM"
fi

if [ -s "$work/first.out" ] || [ -s "$work/first.err" ] || [ -s "$work/second.out" ] \
  || [ -s "$work/second.err" ]; then
  fail "the terminal got output:"
  cat "$work/first.out" "$work/first.err" "$work/second.out" "$work/second.err"
else
  pass "nothing on the terminal (no fallback to X11, no warning)"
fi
[ "$failures" -eq 0 ]
