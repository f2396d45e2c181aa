#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# ./run.sh on a machine without a desktop session: the program gets a private runtime
# folder (this user's, mode 0700) when XDG_RUNTIME_DIR is not set, keeps the one it is
# given, refuses one that another user made or may enter; every start says in one line
# what it starts, and a start without a display says that the program runs on a virtual
# one and how to stop it, naming the program's own process. run.sh runs from a scratch
# copy of the source tree whose installer, build and virtual display are stand-ins, and
# whose "program" reports the runtime folder it was given and its process number.
# Usage: run_script_test.sh SOURCE_DIR
set -uo pipefail
export LC_ALL=C.UTF-8

source_dir=${1:-}
failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', expected '$3'"; fi
}

[ -f "$source_dir/run.sh" ] || { fail "prerequisite: no run.sh in '$source_dir'"; exit 1; }
work=$(mktemp -d) || { fail "setup: mktemp -d"; exit 1; }
trap 'rm -rf "$work"' EXIT

tree=$work/tree
mkdir -p "$tree/tools" "$tree/build/app" "$tree/tmp" "$work/bin"
cp "$source_dir/run.sh" "$tree/run.sh"
printf '#!/bin/sh\nexit 0\n' >"$tree/tools/install-deps.sh"
# An up-to-date build, as ninja reports it.
printf '#!/bin/sh\necho "ninja: no work to do."\n' >"$tree/tools/build.sh"
# A virtual display: xvfb-run's options dropped, the command run with a display set.
cat >"$work/bin/xvfb-run" <<'XVFB'
#!/bin/sh
while [ $# -gt 0 ]; do
  case $1 in
    -a) shift ;;
    -s) shift 2 ;;
    *) break ;;
  esac
done
DISPLAY=:77 exec "$@"
XVFB
cat >"$tree/build/app/zepachat" <<'PROGRAM'
#!/bin/sh
echo $$ >"$REPORT.pid"
echo "${DISPLAY:-}" >"$REPORT.display"
r=${XDG_RUNTIME_DIR:-}
if [ -n "$r" ] && [ -d "$r" ]; then
  echo "$r $(stat -c '%a %u' "$r")" >"$REPORT"
else
  echo "${r:-none}" >"$REPORT"
fi
PROGRAM
chmod 755 "$tree/run.sh" "$tree/tools/install-deps.sh" "$tree/tools/build.sh" \
  "$tree/build/app/zepachat" "$work/bin/xvfb-run"
# Settings exist: not a first use, which has a hint of its own to print.
printf '[x]\r\n' >"$tree/build/app/ZEPA"
uid=$(id -u)
usual=$tree/tmp/zepachat-runtime-$uid

# run_it [VAR=VALUE...]: runs run.sh with a display named (no virtual one is started);
# sets $said (everything printed) and $got (the program's report).
run_it() {
  rm -f "$work/report"
  said=$(env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY DISPLAY=:0 TMPDIR="$tree/tmp" \
         REPORT="$work/report" "$@" "$tree/run.sh" 2>&1)
  got=$(cat "$work/report" 2>/dev/null)
}

run_it
expect "no runtime folder: the program gets this user's own, mode 0700" "$got" "$usual 700 $uid"
expect "a start on a display: one line says what starts" "$said" \
  "Starting build/app/zepachat on display :0; its settings: build/app/ZEPA."
run_it
expect "the next start: the same folder" "$got" "$usual 700 $uid"
expect "the next start: says it again" "$said" \
  "Starting build/app/zepachat on display :0; its settings: build/app/ZEPA."

# No display at all: the virtual one, said, with the program's own process to stop.
for start in first second; do
  rm -f "$work/report"*
  said=$(env -u XDG_RUNTIME_DIR -u WAYLAND_DISPLAY -u DISPLAY PATH="$work/bin:$PATH" \
         TMPDIR="$tree/tmp" REPORT="$work/report" "$tree/run.sh" 2>&1)
  expect "no display, $start start: the program runs on the virtual display" \
    "$(cat "$work/report.display" 2>/dev/null)" ":77"
  case $said in
    *"virtual"*"cannot be seen"*":77"*"Ctrl+C"*"kill $(cat "$work/report.pid" 2>/dev/null) "*)
      pass "no display, $start start: says so, and how to stop the program's own process" ;;
    *) fail "no display, $start start: said '$said' (the program was process $(cat "$work/report.pid" 2>/dev/null))" ;;
  esac
done

mkdir -m 0700 "$work/given"
run_it XDG_RUNTIME_DIR="$work/given"
expect "a runtime folder set: kept as it is" "$got" "$work/given 700 $uid"

# A folder of the usual name that is not private to this user is never used.
rm -rf "$usual"
mkdir -m 0755 "$usual"
run_it
case $got in
  "$usual "*) fail "a folder others may enter: used anyway ($got)" ;;
  "$tree/tmp/zepachat-runtime-$uid."*" 700 $uid") pass "a folder others may enter: a new private one instead" ;;
  *) fail "a folder others may enter: the program got '$got'" ;;
esac
rm -rf "$usual"
mkdir -m 0700 "$work/elsewhere"
ln -s "$work/elsewhere" "$usual"
run_it
case $got in
  "$usual "*|"$work/elsewhere"*) fail "a link in the usual place: followed ($got)" ;;
  *" 700 $uid") pass "a link in the usual place: a new private folder instead" ;;
  *) fail "a link in the usual place: the program got '$got'" ;;
esac
if [ "$uid" -eq 0 ] && id nobody >/dev/null 2>&1; then
  rm -f "$usual"
  mkdir -m 0700 "$usual"
  chown nobody "$usual"
  run_it
  case $got in
    "$usual "*) fail "another user's folder: used anyway ($got)" ;;
    *" 700 0") pass "another user's folder: a new private one instead" ;;
    *) fail "another user's folder: the program got '$got'" ;;
  esac
fi

if [ "$failures" -gt 0 ]; then
  echo "FAIL: run_script_test: $failures check(s) failed"
  exit 1
fi
echo "PASS: run_script_test: all checks passed"
