#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The real program ended by the system (SIGTERM at log-out or shutdown, SIGINT from Ctrl+C,
# SIGHUP from a closed terminal) right after a post ends as a close of its window does:
# exit status 0, the post on the board, no lock folder or temporary file in the log folder,
# no private copy of the board in the temporary folder. A run killed outright leaves its
# private copy behind; the next start removes it. The hotline window, shown in place of the
# board window, ends the same way.
# Usage: signal_exit.sh ZEPACHAT   (run under tools/with-display.sh)
set -uo pipefail
export LC_ALL=C.UTF-8
program=${1:-}
caption='ゼパチャット'
prefix='zepachat-board-'
start_marker='<TABLE WIDTH=100%>'

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

work=''
pid=''
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

for tool in xdotool iconv timeout; do
  command -v "$tool" >/dev/null 2>&1 || { fail "prerequisite: $tool is not installed"; exit 1; }
done
[ -n "${DISPLAY:-}" ] || { fail "prerequisite: no DISPLAY (run through tools/with-display.sh)"; exit 1; }
[ -x "$program" ] || { fail "prerequisite: program missing: '$program'"; exit 1; }

work=$(mktemp -d)
mkdir "$work/program" "$work/log" "$work/runtime" "$work/tmp"
chmod 700 "$work/runtime"
cp "$program" "$work/program/zepachat"
board=$work/log/BBS.htm
printf '<HTML>\r\n<BODY>\r\n</BODY>\r\n</HTML>\r\n' >"$board"
printf '[なまえ]\r\nなまえぇ=山田\r\n[ぱす]\r\nぱすぅ=%s\r\n[いろ]\r\nいろぉ=Blue\r\n' "$work/log" |
  iconv -f UTF-8 -t CP932 >"$work/program/ZEPA"
export XDG_RUNTIME_DIR="$work/runtime"
export TMPDIR="$work/tmp"

copies() { find "$TMPDIR" -mindepth 1 -maxdepth 1 -name "${prefix}*" | sort; }
board_has() { iconv -f CP932 -t UTF-8 "$board" 2>/dev/null | tr -d '\r' | grep -cF -- "$1"; }
# The conditions poll looks at anew each round (its arguments are expanded once).
board_holds() { [ "$(board_has "$1")" -ge 1 ]; }
copy_made() { [ -n "$(find "$TMPDIR" -path "$TMPDIR/${prefix}*/BBS.htm")" ]; }
changed_since() { [ "$(stat -c %.9Y "$1")" != "$2" ]; }
running() { kill -0 "$pid" 2>/dev/null; }

# poll SECONDS COMMAND...: runs COMMAND every 0.2 s until it succeeds, SECONDS at most, and
# stops early when the program is gone.
poll() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    { [ "$SECONDS" -ge "$end" ] || ! running; } && return 1
    sleep 0.2
  done
}

# start NAME: starts the program and waits (60 s at most) for its board window.
window=''
start() {
  # With the signals' default handling, as a desktop starts it: a background job of a
  # script ignores SIGINT, and so does a program started with it ignored (as it should).
  env --default-signal=HUP,INT,TERM "$work/program/zepachat" >"$work/$1.out" 2>&1 &
  pid=$!
  window=$(timeout 60 xdotool search --sync --all --onlyvisible --pid "$pid" --name "^${caption}\$" \
    2>/dev/null | head -n 1)
  [ -n "$window" ] || { fail "$1: no window '$caption' within 60 s"; cat "$work/$1.out"; stop; return 1; }
}

# stop: kills what a failed step left running.
stop() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  pid=''
}

# end_by SIGNAL: sends it and waits for the end (60 s at most, then killed); the exit status.
status=''
end_by() {
  kill "-$1" "$pid"
  # The guard takes its sleep with it when it is stopped, so nothing holds the test's
  # output open afterwards.
  ( sleep 60 & trap 'kill $!; exit' TERM; wait $!; kill -KILL "$pid" 2>/dev/null ) &
  local guard=$!
  wait "$pid"
  status=$?
  kill "$guard" 2>/dev/null
  wait "$guard" 2>/dev/null
  pid=''
}

# type_post TEXT: clicks the write box (twips 885,630 size 6960x270, 15 twips a pixel, from
# the window's corner) and types TEXT with Enter.
type_post() {
  local x y X Y
  eval "$(xdotool getwindowgeometry --shell "$window")" || return 1
  x=$((X + (885 + 6960 / 2) / 15))
  y=$((Y + (630 + 270 / 2) / 15))
  # No --sync: a move to where the pointer already is can block for a long time.
  xdotool mousemove "$x" "$y" click 1 || return 1
  xdotool type --delay 60 -- "$1" || return 1
  xdotool key Return
}

# post TEXT: types it and waits (60 s at most) until the board holds it.
post() {
  type_post "$1" && poll 60 board_holds "$1"
}

# check NAME MESSAGE: the run ended by a signal ended well, with MESSAGE posted once and
# nothing left behind.
check() {
  local name=$1 message=$2 count others left
  if [ "$status" -eq 0 ]; then
    pass "$name: exit status 0"
  else
    fail "$name: exit status $status"
    cat "$work/$name.out"
  fi
  count=$(board_has "$message")
  [ "$count" -eq 1 ] && pass "$name: the post is on the board once" \
    || fail "$name: the post is on the board $count times"
  # The board alone: no lock folder, no temporary file, no recovery copy.
  others=$(find "$work/log" -mindepth 1 ! -path "$board")
  [ -z "$others" ] && pass "$name: the log folder holds the board alone" \
    || fail "$name: left in the log folder: $others"
  left=$(copies)
  [ -z "$left" ] && pass "$name: no private copy in the temporary folder" \
    || fail "$name: private copies left: $left"
}

# --- a run killed outright leaves its private copy behind ---------------------------------
if start killed; then
  if poll 60 copy_made; then
    kill -KILL "$pid"
    wait "$pid" 2>/dev/null
    pid=''
    leftover=$(copies)
    if [ -n "$leftover" ]; then
      pass "killed: its private copy $leftover is left behind"
    else
      fail "killed: no private copy was left, so the sweep below proves nothing"
    fi
  else
    fail "killed: no private copy of the board in $TMPDIR within 60 s"
    stop
  fi
fi

# --- each signal, right after a post ------------------------------------------------------
for signal in TERM INT HUP; do
  name=SIG$signal
  message="ended by $name"
  start "$name" || continue
  if ! post "$message"; then
    fail "$name: the post '$message' did not reach the board within 60 s"
    cat "$work/$name.out"
    stop
    continue
  fi
  end_by "$signal"
  # The first run also removed the killed run's copy at its start.
  check "$name" "$message"
done

# --- a post that waits for the lock when the signal comes ---------------------------------
# A lock folder that names no holder is taken over after a few seconds; the post looks at
# it meanwhile (the log folder changes as it reads the server's clock). The signal then
# lets the post finish: it lands and its lock goes with it.
name=waiting
message='posted while ending'
if start "$name"; then
  mkdir "$work/log/BBS.htm.lock"
  before=$(stat -c %.9Y "$work/log")
  if ! type_post "$message"; then
    fail "$name: xdotool could not click or type"
    stop
  elif ! poll 60 changed_since "$work/log" "$before"; then
    fail "$name: the post did not look at the lock within 60 s"
    stop
  else
    # Tells how strong the run was: a lock folder at the signal is a post under way.
    if [ -d "$work/log/BBS.htm.lock" ]; then
      echo "INFO: $name: the signal came while the post was under way"
    else
      echo "INFO: $name: the post had landed before the signal came"
    fi
    end_by TERM
    check "$name" "$message"
  fi
fi

# --- the hotline window in place of the board window ---------------------------------------
# Closing it brings the board window back in normal use; a signal ends the program instead.
# The hotline button: the toolbar at 11,2 pixels, five buttons of 39, a separator of 8, the
# settings button, a separator, then the hotline button, 38 high.
hotline_caption='ゼパチャット ホットライン'
if start hotline; then
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 11 + 5 * 39 + 8 + 39 + 8 + 19)) $((Y + 2 + 19)) click 1
  hotline=$(timeout 60 xdotool search --sync --all --onlyvisible --pid "$pid" \
    --name "^${hotline_caption}\$" 2>/dev/null | head -n 1)
  if [ -z "$hotline" ]; then
    fail "hotline: no window '$hotline_caption' within 60 s of the hotline button"
    stop
  else
    end_by TERM
    [ "$status" -eq 0 ] && pass "hotline: SIGTERM: exit status 0" \
      || { fail "hotline: SIGTERM: exit status $status"; cat "$work/hotline.out"; }
    left=$(copies)
    [ -z "$left" ] && pass "hotline: no private copy in the temporary folder" \
      || fail "hotline: private copies left: $left"
  fi
fi

posts=$(iconv -f CP932 -t UTF-8 "$board" | tr -d '\r' | grep -cxF -- "$start_marker")
[ "$posts" -eq 4 ] && pass "the board holds the four posts" || fail "the board holds $posts posts, not 4"

[ "$failures" -eq 0 ] || { echo "FAIL: signal_exit: $failures check(s) failed"; exit 1; }
echo "PASS: signal_exit: all checks passed"
