#!/usr/bin/env bash
# A normal start of the real program prints nothing on the terminal; nor does a first start
# whose folder picker is cancelled, where the view shows the engine's own error page: the
# page's console comes only when the logging rules ask for it, and nothing else comes. The
# web engine's start-up report still comes when the logging rules ask for it.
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
tail_pid=''
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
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

# wait_for_line FILE PATTERN: waits (60 s at most) until a line of FILE matches PATTERN.
wait_for_line() {
  local file=$1 pattern=$2 line found=1 fd
  exec {fd}< <(exec tail -n +1 -f "$file")
  tail_pid=$!
  while IFS= read -r -t 60 -u "$fd" line; do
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

# run NAME [first-use [CONSOLE_PATTERN]]: starts the program, waits for its window, closes
# it and waits for the end; its terminal output is left in $work/NAME.out and
# $work/NAME.err. "first-use" starts it from a program folder without settings and cancels
# the folder picker; with CONSOLE_PATTERN the window is closed once a line of its terminal
# output matches it.
run() {
  local name=$1 mode=${2:-} console=${3:-} folder=$work/program window picker status
  [ "$mode" = first-use ] && folder=$work/first-use && rm -f "$folder/ZEPA"
  "$folder/zepachat" >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  if [ "$mode" = first-use ]; then
    picker=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name "^${picker_caption}\$" | head -n 1)
    if [ -z "$picker" ]; then
      fail "$name: no folder picker '$picker_caption' within 60 s"
      return 1
    fi
    xdotool key --window "$picker" Escape
  fi
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" --name "^${caption}\$" | head -n 1)
  if [ -z "$window" ]; then
    fail "$name: no window '$caption' within 60 s"
    return 1
  fi
  if [ -n "$console" ] && ! wait_for_line "$work/$name.err" "$console"; then
    fail "$name: no line matching '$console' within 60 s"
  fi
  "$close_window" "$window" || fail "$name: the close message could not be sent"
  wait "$pid"
  status=$?
  pid=''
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

# The error page's console is the sign that the page was shown; everything else must stay
# off the terminal.
export QT_LOGGING_RULES='js=true'
if run error-page first-use '^js: '; then
  if [ -s "$work/error-page.out" ] || grep -qv '^js: ' "$work/error-page.err"; then
    fail "error page: the terminal got more than the page's console:"
    cat "$work/error-page.out" "$work/error-page.err"
  else
    pass "error page: only the page's console, which the logging rule asked for"
  fi
fi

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
