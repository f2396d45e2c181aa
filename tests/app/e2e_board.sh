#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Drives the real program on an X display as a user would: two messages typed into the
# write box must land in the board file byte for byte, and closing the window must end
# the program by itself.
# Usage: e2e_board.sh [--share-name SHARE] ZEPACHAT CLOSE_WINDOW   (under tools/with-display.sh)
#   With ZEPA_SHARE_STATE set (tools/smb-share.sh run), the log folder lies on the SMB
#   share it started (exit 77, skipped, when that machine could not start one).
#   --share-name SHARE: the log folder is the share's own name as a Windows workstation
#   writes it, \\127.0.0.1\SHARE (the server on port 445: smb-share.sh run --port 445),
#   and nothing is mounted: the program speaks to the server itself. The board is checked
#   on the server's disk, and shown in the window (the name's colour on a screenshot).
#   SHARE "share" asks for a password: the test answers the login box as a user would.
set -uo pipefail
export LC_ALL=C.UTF-8

share_name=''
if [ "${1:-}" = --share-name ]; then
  share_name=${2:-}
  shift 2
fi
program=${1:-}
close_window=${2:-}
share_state=${ZEPA_SHARE_STATE:-}
if [ -n "$share_state" ] && [ -f "$share_state/skip" ]; then
  echo "SKIP: no SMB share: $(cat "$share_state/skip")"
  exit 77
fi

caption='ゼパチャット'
name='山田太郎'
colour='Green'
message1='Hello 掲示板 テスト 1'
message2='2nd <b>&</b> 太字です'
stored2='2nd &lt;b&gt;&amp;&lt;/b&gt; 太字です'
text_line1="<FONT COLOR=${colour}>${name}</FONT> >${message1}"
text_line2="<FONT COLOR=${colour}>${name}</FONT> >${stored2}"
start_marker='<TABLE WIDTH=100%>'

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# expect WHAT ACTUAL EXPECTED
expect() {
  if [ "$2" = "$3" ]; then
    pass "$1"
  else
    fail "$1: got '$2', expected '$3'"
  fi
}

work=''
pid=''
clipboard_pid=''
cleanup() {
  end_clipboard
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  [ -n "$work" ] && rm -rf "$work"
  [ -n "${share_dir:-}" ] && rm -rf "$share_dir"
}
trap cleanup EXIT

finish() {
  if [ "$failures" -gt 0 ]; then
    if [ -n "$work" ] && [ -f "$work/program.log" ]; then
      echo "--- program output ---"
      cat "$work/program.log"
    fi
    if [ -n "$work" ] && [ -f "$board" ]; then
      echo "--- board file (decoded, CR shown as ^M) ---"
      iconv -f CP932 -t UTF-8 "$board" | cat -v
    fi
    echo "FAIL: e2e_board: $failures check(s) failed"
    exit 1
  fi
  echo "PASS: e2e_board: all checks passed"
  exit 0
}
# A step the rest depends on failed: report and stop.
abort() {
  fail "$*"
  finish
}

# Runs the command every 0.2 s until it succeeds or SECONDS_LIMIT have passed.
poll() {
  local limit=$1
  shift
  local end=$((SECONDS + limit))
  while true; do
    "$@" && return 0
    [ "$SECONDS" -ge "$end" ] && return 1
    sleep 0.2
  done
}

running() { kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }

# The board file as text: decoded from code page 932, CR LF as LF.
board_text() { iconv -f CP932 -t UTF-8 "$board" | tr -d '\r'; }
board_has() { board_text 2>/dev/null | grep -qF -- "$1"; }
lines_equal_to() { board_text | grep -cxF -- "$1"; }
line_number_of() { board_text | grep -nxF -- "$1" | head -n 1 | cut -d: -f1; }

# Lines joined with CR LF and encoded as code page 932.
cp932_lines() { printf '%s\r\n' "$@" | iconv -f UTF-8 -t CP932; }

post_lines() { printf '%s\n' "$start_marker" '<TR>' '<TD width=75%>' "$1" '</TD>' '</TR>' \
  '</TABLE>' '<HR>'; }

# The visible windows of the program, with their captions, for failure messages.
show_windows() {
  local id
  for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '' 2>/dev/null); do
    echo "  window $id: $(xdotool getwindowname "$id" 2>/dev/null)"
  done
}

# Clicks the middle of the write box: twips (885,630) size 6960x270, 15 twips a pixel,
# from the window's own corner.
click_write_box() {
  local x y
  eval "$(xdotool getwindowgeometry --shell "$window")" || return 1
  x=$((X + (885 + 6960 / 2) / 15))
  y=$((Y + (630 + 270 / 2) / 15))
  # No --sync: a move to where the pointer already is (the second post) can block it.
  xdotool mousemove "$x" "$y" click 1
}

# The clipboard's owner of the moment (xclip in the foreground, so its pid is known).
end_clipboard() {
  if [ -n "$clipboard_pid" ]; then
    kill "$clipboard_pid" 2>/dev/null
    wait "$clipboard_pid" 2>/dev/null
    clipboard_pid=''
  fi
}

# The text goes in through the clipboard and ctrl+V: typing characters the keymap lacks
# makes xdotool remap a key for each, and a busy program may read the key after the next
# remapping. Ctrl, V and Return are on every keymap.
type_into_write_box() {
  end_clipboard
  printf '%s' "$1" | timeout 120 xclip -quiet -selection clipboard -in >/dev/null 2>&1 &
  clipboard_pid=$!
  # The clipboard is ours once xclip says so on the display (it reads its input first).
  poll 10 clipboard_holds "$1" || return 1
  click_write_box || return 1
  xdotool key --clearmodifiers ctrl+v || return 1
  xdotool key Return
}
clipboard_holds() { [ "$(timeout 5 xclip -o -selection clipboard 2>/dev/null)" = "$1" ]; }

# The login box: the server's user, workgroup and password typed into it and OK pressed
# (Return), as a user answers it; asked first, with no user known for the server, it has
# the focus in its user name field.
login_caption='ネットワーク パスワード'
login=''
find_login() {
  running || return 0
  login=$(xdotool search --all --onlyvisible --pid "$pid" --name "^${login_caption}\$" 2>/dev/null | head -n 1)
  [ -n "$login" ]
}
login_gone() { [ -z "$(xdotool search --all --onlyvisible --pid "$pid" --name "^${login_caption}\$" 2>/dev/null)" ]; }
answer_login_box() {
  local X Y password
  password=$(cat "$share_state/password") || return 1
  eval "$(xdotool getwindowgeometry --shell "$login")" || return 1
  # A click on the box's own margin makes it the window that gets the keys.
  xdotool mousemove "$((X + 4))" "$((Y + 4))" click 1 || return 1
  xdotool key --clearmodifiers ctrl+a && xdotool type nobody \
    && xdotool key Tab ctrl+a && xdotool type ZEPA \
    && xdotool key Tab ctrl+a && xdotool type "$password" && xdotool key Return
}

# How many pixels of the board window show the name's colour (Green: #008000), on a
# screenshot of the window; the pixels of a glyph's edge are blends, hence the fuzz.
colour_pixels() {
  import -window "$window" "$work/window.png" 2>/dev/null || { echo 0; return; }
  convert "$work/window.png" -fuzz 12% -fill white +opaque '#008000' -fill black -opaque '#008000' \
    -format '%[fx:int((1-mean)*w*h+0.5)]' info: 2>/dev/null || echo 0
}
colour_shown() { [ "$(colour_pixels)" -ge $((baseline_pixels + 30)) ]; }

# --- 0. what the test needs --------------------------------------------------------------
tools=(xdotool xclip iconv timeout)
[ -z "$share_name" ] || tools+=(import convert)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null 2>&1 || abort "prerequisite: $tool is not installed (tools/install-deps.sh installs it)"
done
[ -n "${DISPLAY:-}" ] || abort "prerequisite: no DISPLAY (run through tools/with-display.sh)"
[ -x "$program" ] || abort "prerequisite: program not found: '$program'"
[ -x "$close_window" ] || abort "prerequisite: close-window helper not found: '$close_window'"
pass "prerequisites: xdotool, xclip, iconv, display $DISPLAY, program"

# --- 1. a program folder with its settings and an empty board ---------------------------
# On the share, this script makes the log folder and reads the board where the server
# holds them, in its exported folder: only the program goes through the FUSE client, whose
# brief I/O errors this script's own steps would otherwise meet.
share_log=''
share_dir=''
if [ -n "$share_name" ]; then
  [ -f "$share_state/port" ] || abort "prerequisite: no SMB server in '$share_state' (run through ctest)"
  [ "$(cat "$share_state/port")" = 445 ] \
    || abort "prerequisite: the server is not on port 445 (smb-share.sh run --port 445)"
  case $share_name in
  guest) export_folder=$(cat "$share_state/export-guest") ;;
  share) export_folder=$(cat "$share_state/export") ;;
  *) abort "prerequisite: no share '$share_name' on the test server" ;;
  esac
  # The board at the share's root, named with backslashes and no port.
  share_log="\\\\127.0.0.1\\$share_name"
  checked_folder_override=$export_folder
elif [ -n "$share_state" ]; then
  [ -f "$share_state/share1" ] || abort "prerequisite: no SMB share in $share_state (run through ctest)"
  share_dir=$(mktemp -d "$(cat "$share_state/export")/e2e-XXXXXX") && chmod 0777 "$share_dir" \
    || abort "setup: no folder on the share"
  share_log="$(cat "$share_state/share1")/$(basename "$share_dir")"
fi
work=$(mktemp -d) || abort "setup: mktemp -d failed"
folder="$work/program"
log_folder="${share_log:-$work/log}"
checked_folder="${checked_folder_override:-${share_dir:-$log_folder}}"
board="$checked_folder/BBS.htm"
if ! { mkdir "$folder" && mkdir -p "$checked_folder" && cp "$program" "$folder/zepachat" \
       && : >"$board" && chmod 0666 "$board"; }; then
  abort "setup: program folder or log folder"
fi
cp932_lines '[なまえ]' "なまえぇ=$name" '[ぱす]' "ぱすぅ=$log_folder" '[いろ]' "いろぉ=$colour" \
  >"$folder/ZEPA" || abort "setup: ZEPA could not be written in code page 932"
pass "setup: program folder $folder with ZEPA, empty board $board"

# --- 2. start the program and wait for its window ---------------------------------------
"$folder/zepachat" >"$work/program.log" 2>&1 &
pid=$!
find_window() {
  running || return 0 # stop waiting: it is gone
  window=$(xdotool search --all --onlyvisible --pid "$pid" --name "^${caption}\$" 2>/dev/null | head -n 1)
  [ -n "$window" ]
}
window=''
poll 60 find_window
running || abort "start: the program ended by itself before showing its window"
if [ -z "$window" ]; then
  show_windows
  abort "start: no visible window '$caption' within 60 s"
fi
pass "start: window '$caption' ($window) is shown"

if [ "$share_name" = share ]; then
  poll 60 find_login
  running || abort "login: the program ended by itself"
  [ -n "$login" ] || { show_windows; abort "login: no login box '$login_caption' within 60 s"; }
  pass "login: the password share asks in the login box ($login)"
  answer_login_box || abort "login: xdotool could not answer the login box"
  poll 30 login_gone || abort "login: the login box is still shown 30 s after its answer"
  pass "login: the login box took the answer and closed"
fi
baseline_pixels=0
[ -z "$share_name" ] || baseline_pixels=$(colour_pixels)

# --- 3./4. the first post ---------------------------------------------------------------
type_into_write_box "$message1" || abort "post 1: xdotool could not click or type"
if ! poll 90 board_has "$message1"; then
  show_windows
  abort "post 1: the board file did not get '$message1' within 90 s"
fi
pass "post 1: the board file got the typed message"
if [ -n "$share_name" ]; then
  if poll 60 colour_shown; then
    pass "post 1: the window shows the new board ($(colour_pixels) pixels in the name's colour, $baseline_pixels before)"
  else
    cp "$work/window.png" "${TMPDIR:-/tmp}/e2e_board-window-$$.png" 2>/dev/null
    fail "post 1: the window does not show the new board: $(colour_pixels) pixels in the name's colour, $baseline_pixels before (screenshot ${TMPDIR:-/tmp}/e2e_board-window-$$.png)"
  fi
fi

expect "post 1: the board starts with <HTML> CR LF (hex)" \
  "$(head -c 8 "$board" | od -An -tx1 | tr -d ' \n')" 3c48544d4c3e0d0a
expect "post 1: the board ends with </HTML> CR LF (hex)" \
  "$(tail -c 9 "$board" | od -An -tx1 | tr -d ' \n')" 3c2f48544d4c3e0d0a
expect "post 1: number of posts" "$(lines_equal_to "$start_marker")" 1
expect "post 1: number of lines '$text_line1'" "$(lines_equal_to "$text_line1")" 1
mapfile -t post1 < <(post_lines "$text_line1")
if cmp -s "$board" <(cp932_lines '<HTML>' '<BODY>' "${post1[@]}" '</BODY>' '</HTML>'); then
  pass "post 1: the board file is byte for byte the expected one-post board"
else
  fail "post 1: the board file's bytes differ from the expected one-post board"
fi

# --- 5. a second post with markup in it -------------------------------------------------
type_into_write_box "$message2" || abort "post 2: xdotool could not click or type"
if ! poll 90 board_has "$stored2"; then
  show_windows
  abort "post 2: the board file did not get '$stored2' within 90 s"
fi
pass "post 2: the board file got the typed message"

expect "post 2: number of posts" "$(lines_equal_to "$start_marker")" 2
expect "post 2: number of lines '$text_line2' (markup escaped)" "$(lines_equal_to "$text_line2")" 1
if board_has '<b>&</b>'; then
  fail "post 2: the raw markup '<b>&</b>' is in the board"
else
  pass "post 2: the raw markup '<b>&</b>' is not in the board"
fi
first=$(line_number_of "$text_line1")
second=$(line_number_of "$text_line2")
if [ -n "$first" ] && [ -n "$second" ] && [ "$second" -lt "$first" ]; then
  pass "post 2: the new post (line $second) is above the first (line $first)"
else
  fail "post 2: the new post (line '${second}') is not above the first (line '${first}')"
fi
mapfile -t post2 < <(post_lines "$text_line2")
if cmp -s "$board" <(cp932_lines '<HTML>' '<BODY>' "${post2[@]}" "${post1[@]}" '</BODY>' '</HTML>'); then
  pass "post 2: the board file is byte for byte the expected two-post board"
else
  fail "post 2: the board file's bytes differ from the expected two-post board"
fi

if [ -n "$share_log" ]; then
  # Through the share's own protocol the post also leaves the note of its post area.
  left="BBS.htm "
  [ -z "$share_name" ] || left=".BBS.htm.area BBS.htm "
  expect "share: nothing but the board (and its note) left in the log folder" \
    "$(LC_ALL=C ls -A "$checked_folder" | tr '\n' ' ')" "$left"
fi

# --- 6. closing the window ends the program ---------------------------------------------
if "$close_window" "$window"; then
  pass "close: the close message was sent to the window"
else
  fail "close: the close message could not be sent"
fi
if poll 30 ended; then
  wait "$pid"
  status=$?
  pid=''
  expect "close: the program ended by itself; its exit status" "$status" 0
else
  show_windows
  fail "close: the program still runs 30 s after its window was closed; ending it with TERM"
  kill -TERM "$pid" 2>/dev/null
fi

finish
