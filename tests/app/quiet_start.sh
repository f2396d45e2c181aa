#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A normal start of the real program prints nothing on the terminal; nor does a first start
# whose folder picker is cancelled, where the view shows the program's own page for the
# missing board: the line that tells of it comes only when the logging rules ask for it,
# and nothing else comes. Run as root the web engine has no sandbox, and a sandboxed engine
# prints things of its own; so the error page is also shown as an ordinary user (nobody)
# where this runs as root. The web engine's start-up report still comes when the logging
# rules ask for it.
# Usage: quiet_start.sh ZEPACHAT CLOSE_WINDOW   (run under tools/with-display.sh)
set -uo pipefail
export LC_ALL=C.UTF-8
program=${1:-}
close_window=${2:-}
caption='ゼパチャット'
picker_caption='ログファイルが存在する場所を選んでください。'

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=''
pid=''
# The command that the program is started through; empty: as the one running this.
runner=()
tail_pid=''
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  # A key this script pressed is never left down on the display.
  [ -n "${DISPLAY:-}" ] && xdotool keyup Escape 2>/dev/null
  [ -n "$tail_pid" ] && kill "$tail_pid" 2>/dev/null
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
mkdir "$work/first-use"
cp "$program" "$work/first-use/zepachat"
printf '<HTML>\r\n<BODY>\r\n</BODY>\r\n</HTML>\r\n' >"$work/log/BBS.htm"
printf '[なまえ]\r\nなまえぇ=山田\r\n[ぱす]\r\nぱすぅ=%s\r\n[いろ]\r\nいろぉ=Blue\r\n' "$work/log" |
  iconv -f UTF-8 -t CP932 >"$work/program/ZEPA"

# A desktop session provides a private runtime folder; without one Qt says so itself.
export XDG_RUNTIME_DIR="$work/runtime"
unset QTWEBENGINE_CHROMIUM_FLAGS QT_LOGGING_RULES

# wait_for_line FILE PATTERN: waits (60 s at most in all) until a line of FILE matches
# PATTERN.
wait_for_line() {
  local file=$1 pattern=$2 line found=1 fd deadline=$((SECONDS + 60)) left
  exec {fd}< <(exec tail -n +1 -f "$file")
  tail_pid=$!
  while left=$((deadline - SECONDS)) && [ "$left" -gt 0 ] \
    && IFS= read -r -t "$left" -u "$fd" line; do
    if [[ $line =~ $pattern ]]; then
      found=0
      break
    fi
  done
  kill "$tail_pid" 2>/dev/null
  tail_pid=''
  exec {fd}<&-
  return $found
}

# find_window PID CAPTION: the first visible window of PID named CAPTION, waiting 60 s at
# most. --all: xdotool's search otherwise takes a window that has the pid OR the name. xdotool gives up when a window goes away while it looks (BadWindow: the picker
# closing, say), so it looks again, a few times at most, until the time is up.
find_window() {
  local pid=$1 caption=$2 found='' deadline=$((SECONDS + 60)) tries=0 left
  while [ -z "$found" ] && [ "$tries" -lt 10 ] && kill -0 "$pid" 2>/dev/null; do
    left=$((deadline - SECONDS))
    [ "$left" -gt 0 ] || break
    tries=$((tries + 1))
    found=$(timeout "$left" xdotool search --all --sync --onlyvisible --pid "$pid" \
      --name "^${caption}\$" 2>>"$work/xdotool.err" | head -n 1)
  done
  [ -n "$found" ] && echo "$found"
}

# stop_program: ends a program that a failed run left behind, so later runs start afresh.
stop_program() {
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=''
}

# wait_for_end: the exit status of the program once it ends by itself, within 30 s; 124
# when it had to be ended.
wait_for_end() {
  local deadline=$((SECONDS + 30)) status
  while kill -0 "$pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do
    sleep 0.1
  done
  if kill -0 "$pid" 2>/dev/null; then
    stop_program
    return 124
  fi
  wait "$pid"
  status=$?
  pid=''
  return "$status"
}

# run NAME [first-use [CONSOLE_PATTERN [FIRST_USE_FOLDER]]]: starts the program (through
# $runner), waits for its window, closes it and waits for the end; its terminal output is
# left in $work/NAME.out and $work/NAME.err. "first-use" starts it from a program folder
# without settings and cancels the folder picker; with CONSOLE_PATTERN the window is closed
# once a line of its terminal output matches it.
run() {
  local name=$1 mode=${2:-} console=${3:-} folder=$work/program window picker status
  [ "$mode" = first-use ] && folder=${4:-$work/first-use} && rm -f "$folder/ZEPA"
  "${runner[@]}" "$folder/zepachat" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  if [ "$mode" = first-use ]; then
    picker=$(find_window "$pid" "$picker_caption")
    if [ -z "$picker" ]; then
      fail "$name: no folder picker '$picker_caption' within 60 s"
      stop_program
      return 1
    fi
    # The press closes the picker, so its release would go to a window that is gone and
    # Escape would stay down (its auto-repeat then cancels the next picker by itself): the
    # release goes to the display instead.
    xdotool keydown --window "$picker" Escape
    xdotool keyup Escape
  fi
  window=$(find_window "$pid" "$caption")
  if [ -z "$window" ]; then
    fail "$name: no window '$caption' within 60 s"
    stop_program
    return 1
  fi
  if [ -n "$console" ] && ! wait_for_line "$work/$name.err" "$console"; then
    fail "$name: no line matching '$console' within 60 s"
  fi
  if ! "$close_window" "$window"; then
    # On a full machine the window found can be one that went away as it was found
    # (BadWindow): look for it once more.
    window=$(find_window "$pid" "$caption")
    if [ -z "$window" ] || ! "$close_window" "$window"; then
      fail "$name: the close message could not be sent"
      stop_program
      return 1
    fi
  fi
  wait_for_end
  status=$?
  if [ "$status" -eq 124 ]; then
    fail "$name: still running 30 s after its window was closed; ended"
    return 1
  fi
  [ "$status" -eq 0 ] || fail "$name: exit status $status"
}

if run normal; then
  if [ -s "$work/normal.out" ] || [ -s "$work/normal.err" ]; then
    fail "normal start: the terminal got output:"
    cat "$work/normal.out" "$work/normal.err"
  else
    pass "normal start: nothing on the terminal"
  fi
fi

# The line of the board view that tells of its page for a missing board is the sign that
# the page was shown; everything else must stay off the terminal.
error_line='^zepa\.board: The board is not shown: .* \(/BBS\.htm\)$'
# check_error_page NAME WHO: the error-page run NAME printed that line and nothing else.
check_error_page() {
  local name=$1 who=$2
  if [ -s "$work/$name.out" ] || grep -Evq "$error_line" "$work/$name.err"; then
    fail "error page ($who): the terminal got more than the error page's line:"
    cat "$work/$name.out" "$work/$name.err"
  else
    pass "error page ($who): only the error page's line, which the logging rule asked for"
  fi
}

export QT_LOGGING_RULES='zepa.board.info=true'
if run error-page first-use "$error_line"; then
  check_error_page error-page "$(id -un)"
fi

# As nobody, with a home, a runtime folder and the display's key of its own.
nobody_reason=''
if [ "$(id -u)" -ne 0 ]; then
  nobody_reason='not run as root'
elif ! command -v setpriv >/dev/null 2>&1; then
  nobody_reason='setpriv is not installed'
elif ! id nobody >/dev/null 2>&1 || ! getent group nogroup >/dev/null 2>&1; then
  nobody_reason='no user nobody or group nogroup'
else
  mine=$work/nobody
  mkdir -p "$mine/home" "$mine/runtime" "$mine/first-use"
  cp "$program" "$mine/first-use/zepachat"
  chmod 700 "$mine/runtime"
  xauthority=()
  if [ -n "${XAUTHORITY:-}" ] && [ -r "$XAUTHORITY" ]; then
    cp "$XAUTHORITY" "$mine/Xauthority"
    xauthority=("XAUTHORITY=$mine/Xauthority")
  fi
  chmod 755 "$work"
  chown -R nobody:nogroup "$mine"
  runner=(setpriv --reuid=nobody --regid=nogroup --clear-groups
    env "HOME=$mine/home" "XDG_RUNTIME_DIR=$mine/runtime" "${xauthority[@]}")
  if ! "${runner[@]}" test -x "$mine/first-use/zepachat"; then
    nobody_reason="nobody cannot start the program in $mine"
  fi
fi
if [ -n "$nobody_reason" ]; then
  echo "SKIP: error page as nobody: $nobody_reason"
elif run error-page-nobody first-use "$error_line" "$mine/first-use"; then
  check_error_page error-page-nobody nobody
fi
runner=()

export QT_LOGGING_RULES='qt.webenginecontext.info=true'
if run report; then
  if grep -q '^qt.webenginecontext:' "$work/report.err"; then
    pass "with the logging rule the engine's start-up report comes"
  else
    fail "with QT_LOGGING_RULES=$QT_LOGGING_RULES the engine's start-up report did not come:"
    cat "$work/report.err"
  fi
fi

[ "$failures" -eq 0 ] || { echo "FAIL: quiet_start: $failures check(s) failed"; exit 1; }
echo "PASS: quiet_start: all checks passed"
