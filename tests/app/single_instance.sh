#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# One copy per program folder, with the real program: a second start of the same folder
# ends with status 0 and leaves the first running alone; after the first was killed (its
# socket left behind) the next start comes up with a window of its own.
# Usage: single_instance.sh ZEPACHAT CLOSE_WINDOW   (run under tools/with-display.sh)
set -uo pipefail
export LC_ALL=C.UTF-8
program=${1:-}
close_window=${2:-}
caption='ゼパチャット'

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=''
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

for tool in xdotool iconv timeout; do
  command -v "$tool" >/dev/null 2>&1 || { fail "prerequisite: $tool is not installed"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { fail "prerequisite: no DISPLAY (run through tools/with-display.sh)"; exit 1; }
[ -x "$program" ] && [ -x "$close_window" ] || { fail "prerequisite: program or close-window helper missing"; exit 1; }

work=$(mktemp -d)
mkdir "$work/program" "$work/log" "$work/runtime"
chmod 700 "$work/runtime"
cp "$program" "$work/program/zepachat"
printf '<HTML>\r\n<BODY>\r\n</BODY>\r\n</HTML>\r\n' >"$work/log/BBS.htm"
printf '[なまえ]\r\nなまえぇ=山田\r\n[ぱす]\r\nぱすぅ=%s\r\n[いろ]\r\nいろぉ=Blue\r\n' "$work/log" |
  iconv -f UTF-8 -t CP932 >"$work/program/ZEPA"
export XDG_RUNTIME_DIR="$work/runtime"
# No session bus: this test is about the local socket alone.
unset DBUS_SESSION_BUS_ADDRESS

# find_window PID: the program's visible board window, waiting 60 s at most.
find_window() {
  local pid=$1 found='' deadline=$((SECONDS + 60)) tries=0 left
  while [ -z "$found" ] && [ "$tries" -lt 10 ] && kill -0 "$pid" 2>/dev/null; do
    left=$((deadline - SECONDS))
    [ "$left" -gt 0 ] || break
    tries=$((tries + 1))
    found=$(timeout "$left" xdotool search --all --sync --onlyvisible --pid "$pid" \
      --name "^${caption}\$" 2>/dev/null | head -n 1)
  done
  [ -n "$found" ] && echo "$found"
}
copies() { pgrep -c -f -x "$work/program/zepachat" || true; }

"$work/program/zepachat" >"$work/first.out" 2>"$work/first.err" &
first=$!
pids+=("$first")
if [ -z "$(find_window "$first")" ]; then
  fail "first start: no window within 60 s"
  cat "$work/first.err"
  exit 1
fi

started=$(date +%s%N)
timeout 20 "$work/program/zepachat" >"$work/second.out" 2>"$work/second.err"
status=$?
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
if [ "$status" -eq 0 ]; then
  pass "second start: ended with status 0 after ${elapsed_ms} ms"
else
  fail "second start: status $status after ${elapsed_ms} ms"
  cat "$work/second.err"
fi
if kill -0 "$first" 2>/dev/null && [ "$(copies)" -eq 1 ]; then
  pass "second start: the first copy runs on, alone"
else
  fail "second start: $(copies) copies running, first alive: $(kill -0 "$first" 2>/dev/null && echo yes || echo no)"
fi

# A killed copy leaves its socket behind.
kill -KILL "$first"
wait "$first" 2>/dev/null
if ls "$work/runtime"/zepachat-* >/dev/null 2>&1; then
  pass "killed copy: its socket is left behind"
else
  fail "killed copy: no socket left in the runtime folder (the next step proves nothing)"
fi
"$work/program/zepachat" >"$work/third.out" 2>"$work/third.err" &
third=$!
pids+=("$third")
window=$(find_window "$third")
if [ -n "$window" ]; then
  pass "start after a killed copy: a window of its own"
  "$close_window" "$window"
  deadline=$((SECONDS + 30))
  while kill -0 "$third" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
  if kill -0 "$third" 2>/dev/null; then
    fail "start after a killed copy: still running 30 s after its window was closed"
  else
    wait "$third"
    status=$?
    [ "$status" -eq 0 ] && pass "start after a killed copy: ended with status 0" ||
      fail "start after a killed copy: status $status"
  fi
else
  fail "start after a killed copy: no window within 60 s"
  cat "$work/third.err"
fi

[ "$failures" -eq 0 ]
