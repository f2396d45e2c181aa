#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Started where no session bus is set (no DBUS_SESSION_BUS_ADDRESS, no bus in the runtime
# folder), the real program starts no bus of its own and leaves no process behind: every
# process it started carries a mark in its environment, and none is left once it has
# ended. Meanwhile the program is told of another workstation's post while its window is
# not active, which would send a desktop notification where there is a bus.
# Usage: no_session_bus.sh ZEPACHAT CLOSE_WINDOW   (run under tools/with-display.sh)
set -uo pipefail
export LC_ALL=C.UTF-8
program=${1:-}
close_window=${2:-}
caption='ゼパチャット'

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=''
pid=''
mark="zepa-no-bus-$$-$RANDOM"
# marked: the processes (other than this script's) whose environment holds the mark.
marked() {
  local environ p
  for environ in /proc/[0-9]*/environ; do
    p=${environ#/proc/}
    p=${p%/environ}
    [ "$p" = "$$" ] && continue
    { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "ZEPA_TEST_MARK=$mark" && echo "$p"
  done
}
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  for p in $(marked); do kill -KILL "$p" 2>/dev/null; done
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

for tool in xdotool iconv timeout; do
  command -v "$tool" >/dev/null 2>&1 || { fail "prerequisite: $tool is not installed"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { fail "prerequisite: no DISPLAY (run through tools/with-display.sh)"; exit 1; }
[ -x "$program" ] && [ -x "$close_window" ] || { fail "prerequisite: program or close-window helper missing"; exit 1; }
command -v dbus-launch >/dev/null 2>&1 ||
  echo "note: dbus-launch is not installed, so nothing could start a bus here anyway"

work=$(mktemp -d)
mkdir "$work/program" "$work/log" "$work/runtime" "$work/home"
chmod 700 "$work/runtime"
cp "$program" "$work/program/zepachat"
printf '<HTML>\r\n<BODY>\r\n</BODY>\r\n</HTML>\r\n' >"$work/log/BBS.htm"
printf '[なまえ]\r\nなまえぇ=山田\r\n[ぱす]\r\nぱすぅ=%s\r\n[いろ]\r\nいろぉ=Blue\r\n' "$work/log" |
  iconv -f UTF-8 -t CP932 >"$work/program/ZEPA"

env -u DBUS_SESSION_BUS_ADDRESS HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" \
  ZEPA_TEST_MARK="$mark" "$work/program/zepachat" >"$work/out" 2>"$work/err" &
pid=$!
window=''
deadline=$((SECONDS + 60))
while [ -z "$window" ] && [ "$SECONDS" -lt "$deadline" ] && kill -0 "$pid" 2>/dev/null; do
  window=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$pid" --name "^${caption}\$" 2>/dev/null | head -n 1)
done
[ -n "$window" ] || { fail "no window within 60 s"; cat "$work/err"; exit 1; }

# Another workstation posts while another window has the focus: the program would notify.
xdotool windowfocus --sync "$(xdotool search --all --name '^$' 2>/dev/null | head -n 1)" 2>/dev/null
post=$(printf '<TABLE><TR><TD>田中</TD><TD>こんにちは</TD></TR></TABLE>\r\n' | iconv -f UTF-8 -t CP932)
printf '<HTML>\r\n<BODY>\r\n%s</BODY>\r\n</HTML>\r\n' "$post" >"$work/log/BBS.htm.new"
mv "$work/log/BBS.htm.new" "$work/log/BBS.htm"
sleep 2 # the board is looked at every 250 ms; a notification would go out in this time

bus_processes=$(for p in $(marked); do [ "$p" != "$pid" ] && cat "/proc/$p/comm" 2>/dev/null; done |
  grep -E '^dbus' | sort -u | tr '\n' ' ')
if [ -n "$bus_processes" ]; then
  fail "while running: a bus of its own: $bus_processes"
else
  pass "while running: no bus started"
fi

"$close_window" "$window"
deadline=$((SECONDS + 30))
while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
  fail "still running 30 s after its window was closed"
else
  wait "$pid"
  status=$?
  pid=''
  [ "$status" -eq 0 ] && pass "ended with status 0" || fail "exit status $status"
fi
# The web engine's helpers end a moment after the program.
deadline=$((SECONDS + 10))
while [ -n "$(marked)" ] && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.2; done
left=$(for p in $(marked); do echo "$p:$(cat "/proc/$p/comm" 2>/dev/null)"; done | tr '\n' ' ')
if [ -n "$left" ]; then
  fail "processes left behind after the end: $left"
else
  pass "nothing left behind after the end"
fi
[ "$failures" -eq 0 ]
