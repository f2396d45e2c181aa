#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's screenshots of the real program on a private X display, at 96 dpi and
# at 200 % (QT_SCALE_FACTOR=2, on a screen twice as large), the latter as NAME@2x.png:
#   docs/board-window.png     the board with posts (Japanese text, pictures) from two
#                             workstations, and a message being typed into the write box
#   docs/settings-window.png  the settings window with the stored values in its boxes
#   docs/hotline-window.png   two hotline windows in a conversation (host and client on
#                             127.0.0.1), a line being typed into one input box
# Every typed text in them holds letters that hang below the line, so a box that cuts the
# line's lower part shows it. Two "workstations" are two program folders, each with a link
# to build/app/zepachat, its own settings file ZEPA and its own home, sharing one log
# folder. The host role opens port 1000: run as root, or give the program the capability
# first (see README); the port's lock file keeps the tests that use the port away meanwhile.
# Usage: tools/screenshots.sh [PROGRAM]   (default: build/app/zepachat; tools/build.sh builds it)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
program=$(readlink -f "${1:-build/app/zepachat}")
[ -x "$program" ] || { echo "no program at $program: run tools/build.sh first" >&2; exit 1; }
for tool in xvfb-run xdotool import convert rsvg-convert iconv; do
  command -v "$tool" >/dev/null || { echo "$tool is missing: run tools/install-deps.sh" >&2; exit 1; }
done

# A display of our own for each scale, whatever DISPLAY says: the windows must not mix with
# a desktop's.
if [ -z "${ZEPA_SCREENSHOTS_SCALE:-}" ]; then
  exec 9>/tmp/zepa-tests-port1000.lock
  flock -w 240 9 || { echo "port 1000 stays in use by a test run" >&2; exit 1; }
  for scale in 1 2; do
    ZEPA_SCREENSHOTS_SCALE=$scale xvfb-run -a \
      -s "-screen 0 $((1280 * scale))x$((1024 * scale))x24 -nolisten tcp" "$0" "$program"
  done
  exit 0
fi
scale=$ZEPA_SCREENSHOTS_SCALE
suffix=""
[ "$scale" = 1 ] || suffix="@${scale}x"
export LC_ALL=C.UTF-8 QTWEBENGINE_CHROMIUM_FLAGS=--disable-gpu QT_SCALE_FACTOR=$scale
# Places below are in the program's pixels (96 dpi); the screen's are $scale times as many.
px() { echo $(($1 * scale)); }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

log=$work/share # stands for the mounted share
mkdir -p "$log" "$work/pictures"
: >"$log/BBS.htm"

# Two small pictures for the posts.
picture() { # NAME FACE_COLOUR EAR_SHAPE
  rsvg-convert -w 48 -h 48 -o "$work/pictures/$1.png" /dev/stdin <<SVG
<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 48 48">
  <rect width="48" height="48" rx="8" fill="#fff4d6"/>
  $3
  <circle cx="24" cy="27" r="15" fill="$2"/>
  <circle cx="18" cy="24" r="2.5" fill="#222"/><circle cx="30" cy="24" r="2.5" fill="#222"/>
  <path d="M18 32 q6 5 12 0" stroke="#222" stroke-width="2" fill="none"/>
</svg>
SVG
}
picture cat '#f4a340' '<path d="M11 20 L14 6 L22 14 Z M37 20 L34 6 L26 14 Z" fill="#f4a340"/>'
picture dog '#b98a5e' '<ellipse cx="10" cy="22" rx="5" ry="10" fill="#7a5230"/><ellipse cx="38" cy="22" rx="5" ry="10" fill="#7a5230"/>'

# workstation FOLDER NAME COLOUR PICTURE ROLE HOST
workstation() {
  mkdir -p "$work/$1/home"
  ln -s "$program" "$work/$1/zepachat"
  printf '%s\r\n' '[なまえ]' "なまえぇ=$2" '[ぱす]' "ぱすぅ=$log" '[いろ]' "いろぉ=$3" \
    '[え]' "えがら=$work/pictures/$4.png" '[ネット]' "やくわり=$5" "ほすと=$6" |
    iconv -f UTF-8 -t CP932 >"$work/$1/ZEPA"
}
workstation sales 佐藤花子 Red cat 2 ''
workstation office 山田太郎 Blue dog 1 127.0.0.1

# start FOLDER: starts that workstation's program; sets $pid and $window (its board window).
start() {
  HOME=$work/$1/home "$work/$1/zepachat" >>"$work/$1.log" 2>&1 &
  pid=$!
  pids+=("$pid")
  window=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^ゼパチャット$' | head -n 1)
  [ -n "$window" ] || { echo "no board window for $1" >&2; cat "$work/$1.log" >&2; exit 1; }
  sleep 2 # the board's first page load
}
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
# Clicks at a pixel of a window (no window manager: client pixels from its corner).
click() { # WINDOW X Y
  local X Y WIDTH HEIGHT SCREEN
  eval "$(xdotool getwindowgeometry --shell "$1")"
  xdotool mousemove --sync $((X + $(px "$2"))) $((Y + $(px "$3"))) click 1
}
# Types text; Japanese needs the delay (xdotool drops characters faster).
type_text() {
  xdotool type --delay 150 -- "$1"
}
# Types a line and Enter.
type_line() {
  type_text "$1"
  xdotool key Return
}
board_has() { iconv -f CP932 -t UTF-8 "$log/BBS.htm" 2>/dev/null | grep -qF -- "$1"; }
wait_for() { # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || { echo "timed out: $*" >&2; exit 1; }
    sleep 0.2
  done
}
# post WINDOW TEXT: types into the write box (twips 885,630 6960x270) and waits for the board.
post() {
  click "$1" $(((885 + 6960 / 2) / 15)) $(((630 + 270 / 2) / 15))
  type_line "$2"
  local escaped=${2//&/&amp;}
  escaped=${escaped//</&lt;}
  escaped=${escaped//>/&gt;}
  wait_for 30 board_has "$escaped"
}
# The screen under a window (no window manager, so nothing else overlaps it).
shoot_window() { # WINDOW FILE
  local X Y WIDTH HEIGHT SCREEN
  sleep 1.5 # the view's repaint after the last change
  eval "$(xdotool getwindowgeometry --shell "$1")"
  import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$2"
}

# --- the board: posts from two workstations ---------------------------------------------
start office
post "$window" 'おはようございます。今日の会議は 10 時から第二会議室です。'
post "$window" '資料は共有フォルダーの「会議」に置きました。'
stop
start sales
xdotool windowsize --sync "$window" "$(px 760)" "$(px 520)"
post "$window" '了解です！お昼はみんなでカレーにしましょう。'
# A message on its way: typed, not yet sent.
type_text 'ぎょうざも頼みますか？ (gyoza, joy)'
shoot_window "$window" "$repo/docs/board-window$suffix.png"

# --- the settings window ------------------------------------------------------------------
board=$window
click "$board" 232 21 # 設定, the sixth entry of the toolbar
settings=$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$pid" --name '^設定$' | head -n 1)
shoot_window "$settings" "$repo/docs/settings-window$suffix.png"
host_pid=$pid
click "$settings" $(((120 + 4680 + 1665 / 2) / 15)) $(((60 + 2940 + 375 / 2) / 15)) # 終了

# --- two hotline windows ------------------------------------------------------------------
hotline_button() { click "$1" 279 21; } # ホットライン, the eighth entry
confirm() { click "$1" $(((5460 + 885 / 2) / 15)) $(((300 + 315 / 2) / 15)); } # 確定
say() { # WINDOW TEXT: the yellow input box, twips 60,690 6255x195
  click "$1" $(((60 + 6255 / 2) / 15)) $(((690 + 195 / 2) / 15))
  type_line "$2"
}
hotline_caption='^ゼパチャット ホットライン$'
hotline_button "$board"
host=$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$host_pid" --name "$hotline_caption" | head -n 1)
xdotool windowmove --sync "$host" "$(px 20)" "$(px 20)"
confirm "$host" # 待機状態: waits on port 1000
sleep 1

start office
client_pid=$pid
hotline_button "$window"
client=$(timeout 30 xdotool search --all --sync --onlyvisible --pid "$client_pid" --name "$hotline_caption" | head -n 1)
xdotool windowmove --sync "$client" "$(px 470)" "$(px 20)"
confirm "$client" # 接続要求: connects to 127.0.0.1
sleep 2
say "$client" 'お疲れさまです。会議の資料、見ていただけましたか？'
sleep 1
say "$host" 'はい、拝見しました。三ページ目の表を直しておきます。'
sleep 1
say "$client" 'ありがとうございます。よろしくお願いします！'
sleep 1
# A line on its way in the host's box: typed, not yet sent.
click "$host" $(((60 + 6255 / 2) / 15)) $(((690 + 195 / 2) / 15))
type_text 'ページ番号も入れますね (page, jpg)'
sleep 1.5
eval "$(xdotool getwindowgeometry --shell "$client")"
import -window root -crop "$((X + WIDTH))x$((Y + HEIGHT + 20))+0+0" +repage "$work/both.png"
convert "$work/both.png" -crop "+$(px 10)+$(px 10)" +repage "$repo/docs/hotline-window$suffix.png"

echo "Wrote docs/board-window$suffix.png, docs/settings-window$suffix.png, docs/hotline-window$suffix.png"
