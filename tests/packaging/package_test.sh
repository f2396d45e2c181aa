#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package from the build folder, unpacks it into a scratch root and
# checks what a workstation would get: the files and their modes, no directory that other
# software shares (/opt), the control fields, the licence, the menu entry and
# software-centre entry as their validators see them, lintian's verdict (no error, no
# warning), the changelog and the manual page, --help and --version answered without a
# display and without a file written, an unknown option refused with status 2, and a first
# start of the unpacked launcher with an empty home: the program must come up with the
# folder picker (first use) and write its settings into the user's own program folder. The
# launcher must point a user's link that leads to an old place at the program, and remove it
# when the program is gone. A plain `cmake --install` must give a program folder with the program alone.
# Usage: package_test.sh BUILD_DIR   (run under tools/with-display.sh)
set -uo pipefail
export LC_ALL=C.UTF-8

build=${1:-}
picker_caption='ログファイルが存在する場所を選んでください。'

failures=0
pass() { echo "PASS: $*"; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect() {
  if [ "$2" = "$3" ]; then pass "$1"; else fail "$1: got '$2', expected '$3'"; fi
}

work=''
pid=''
cleanup() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  fi
  [ -n "$work" ] && rm -rf "$work"
}
trap cleanup EXIT

finish() {
  if [ "$failures" -gt 0 ]; then
    if [ -n "$work" ] && [ -s "$work/program.log" ]; then
      echo "--- program output ---"
      cat "$work/program.log"
    fi
    echo "FAIL: package_test: $failures check(s) failed"
    exit 1
  fi
  echo "PASS: package_test: all checks passed"
  exit 0
}
abort() {
  fail "$*"
  finish
}

# --- 0. what the test needs --------------------------------------------------------------
for tool in cpack dpkg-deb desktop-file-validate appstreamcli lintian man xdotool iconv file timeout; do
  command -v "$tool" >/dev/null 2>&1 || abort "prerequisite: $tool is not installed (tools/install-deps.sh tests installs it)"
done
[ -f "$build/CPackConfig.cmake" ] || abort "prerequisite: no CPackConfig.cmake in build folder '$build'"
[ -n "${DISPLAY:-}" ] || abort "prerequisite: no DISPLAY (run through tools/with-display.sh)"
work=$(mktemp -d) || abort "setup: mktemp -d failed"

# --- 1. the package builds ---------------------------------------------------------------
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/package" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  abort "cpack -G DEB failed"
fi
shopt -s nullglob
debs=("$work"/package/zepachat_*_"$(dpkg --print-architecture)".deb)
shopt -u nullglob
[ ${#debs[@]} -eq 1 ] || abort "package: expected one zepachat_VERSION_$(dpkg --print-architecture).deb, found: ${debs[*]:-none}"
deb=${debs[0]}
pass "package: $(basename "$deb") built"

# --- 2. control fields -------------------------------------------------------------------
expect "control: Package" "$(dpkg-deb -f "$deb" Package)" zepachat
depends=$(dpkg-deb -f "$deb" Depends)
# Each must be there by name: the libraries (from the program's links) and what no link
# shows: the X11 and Wayland platform plugins, the web engine's helper, Japanese fonts, Qt's
# Japanese catalogs (a dependency, not a recommendation: the folder picker is Qt's), setcap.
for name in libqt6core6 libqt6widgets6 libqt6network6 libqt6svg6 libqt6dbus6 libqt6webenginewidgets6 \
            libqt6webenginecore6-bin qt6-qpa-plugins qt6-wayland fonts-ipafont-gothic fonts-noto-cjk \
            qt6-translations-l10n \
            libcap2-bin; do
  if printf '%s\n' "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$name"; then
    pass "control: Depends names $name"
  else
    fail "control: Depends lacks $name: '$depends'"
  fi
done
dpkg-deb -e "$deb" "$work/control" || abort "dpkg-deb -e failed"
if [ -x "$work/control/postinst" ] && grep -q 'setcap cap_net_bind_service=+ep' "$work/control/postinst"; then
  pass "control: postinst is executable and sets the port capability"
else
  fail "control: postinst missing, not executable, or sets no port capability"
fi

# --- 3. the files in a scratch root -----------------------------------------------------
root=$work/root
dpkg -x "$deb" "$root" || abort "dpkg -x failed"
app_id=local.zepachat.zepachat
expected_files=(
  "usr/lib/zepachat/zepachat 755"
  "usr/bin/zepachat 755"
  "usr/share/applications/$app_id.desktop 644"
  "usr/share/metainfo/$app_id.metainfo.xml 644"
  "usr/share/icons/hicolor/scalable/apps/zepachat.svg 644"
  "usr/share/icons/hicolor/32x32/apps/zepachat.png 644"
  "usr/share/icons/hicolor/16x16/apps/zepachat.png 644"
  "usr/share/doc/zepachat/README.Debian 644"
  "usr/share/doc/zepachat/copyright 644"
  "usr/share/doc/zepachat/changelog.gz 644"
  "usr/share/man/man1/zepachat.1.gz 644"
)
expect "files: the unpacked files and their modes" \
  "$(cd "$root" && find . -not -type d -printf '%P %m\n' | sort)" \
  "$(printf '%s\n' "${expected_files[@]}" | sort)"
expect "files: everything belongs to root" \
  "$(dpkg-deb -c "$deb" | awk '$2 != "root/root"' | wc -l)" 0
# Directories outside /usr (such as /opt) belong to no package; one that owned /opt would
# make dpkg warn at its removal.
expect "files: every entry lies in /usr" \
  "$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -vxE '\./|\./usr/.*' | tr '\n' ' ')" ""
program=$root/usr/lib/zepachat/zepachat
case $(file -b "$program") in
  *ELF*executable*stripped*) case $(file -b "$program") in
    *"not stripped"*) fail "files: the program is not stripped" ;;
    *) pass "files: the program is a stripped executable" ;;
  esac ;;
  *) fail "files: the program is not an executable: $(file -b "$program")" ;;
esac
for size in 16 32; do
  case $(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/zepachat.png") in
    "PNG image data, $size x $size,"*) pass "files: the ${size} px icon is $size x $size" ;;
    *) fail "files: the ${size} px icon: $(file -b "$root/usr/share/icons/hicolor/${size}x${size}/apps/zepachat.png")" ;;
  esac
done

# --- 4. licence, menu entry and software-centre entry ------------------------------------
copyright=$root/usr/share/doc/zepachat/copyright
expect "copyright: machine-readable format" "$(head -n 1 "$copyright")" \
  'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/'
expect "copyright: the program's licence" \
  "$(awk '/^Files: \*$/ {f = 1} f && /^License:/ {print $2; exit}' "$copyright")" GPL-3.0-or-later
# Each licence that a Files paragraph names has a paragraph of its own with its text.
for licence in $(awk '/^Files:/ {f = 1} f && /^License:/ {print $2; f = 0}' "$copyright" | sort -u); do
  if awk -v l="License: $licence" '/^Files:/ {f = 1} /^$/ {f = 0; p = 0}
       !f && $0 == l {p = 1; next} p && /^ / {n++} END {exit n < 2}' "$copyright"; then
    pass "copyright: $licence has a licence paragraph"
  else
    fail "copyright: no licence paragraph for $licence"
  fi
done
desktop=$root/usr/share/applications/$app_id.desktop
metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
if out=$(desktop-file-validate "$desktop" 2>&1) && [ -z "$out" ]; then
  pass "desktop entry: desktop-file-validate is content"
else
  fail "desktop entry: desktop-file-validate: $out"
fi
# Pedantic: its hints shown, errors and warnings failing; no network, so the web address
# and the screenshots' addresses are not fetched.
if out=$(appstreamcli validate --pedantic --no-net "$metainfo" 2>&1) \
   && ! printf '%s\n' "$out" | grep -qE '^[EW]: '; then
  pass "metainfo: appstreamcli validate --pedantic --no-net: no error, no warning"
  printf '%s\n' "$out" | grep -E '^[IP]: ' | sed 's/^/  appstream: /'
else
  fail "metainfo: appstreamcli validate --pedantic --no-net: $out"
fi
# What a software centre shows beside the name: the web address, the developer, and the
# README's pictures, each of the size the file has.
[ -n "$(sed -n 's%.*<url type="homepage">\(https://[^<]*\)</url>.*%\1%p' "$metainfo")" ] \
  && pass "metainfo: names a web address" || fail "metainfo: no homepage address"
[ -n "$(sed -n 's:.*<developer_name>\(..*\)</developer_name>.*:\1:p' "$metainfo")" ] \
  && pass "metainfo: names the developer" || fail "metainfo: no developer_name"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
shots=$(sed -n 's:.*<image type="source" width="\([0-9]*\)" height="\([0-9]*\)">[^<]*/\(docs/[^<]*\)</image>.*:\3 \1 \2:p' "$metainfo")
[ -n "$shots" ] || fail "metainfo: no screenshots"
while read -r shot width height; do
  [ -n "$shot" ] || continue
  grep -qF "]($shot)" "$source_dir/README.md" || fail "metainfo: the README does not show $shot"
  case $(file -b "$source_dir/$shot" 2>/dev/null) in
    "PNG image data, $width x $height,"*) pass "metainfo: screenshot $shot is there, $width x $height" ;;
    *) fail "metainfo: screenshot $shot: $(file -b "$source_dir/$shot" 2>&1), expected $width x $height" ;;
  esac
done <<<"$shots"
entry() { sed -n "s/^$1=//p" "$desktop"; }
# The program speaks Japanese in every locale, and so does its menu entry.
expect "desktop entry: Name" "$(entry Name)" ゼパチャット
expect "desktop entry: no Name in another language" "$(grep -c '^Name\[' "$desktop")" 0
expect "desktop entry: Categories" "$(entry Categories)" 'Network;Chat;'
# The launcher hands the desktop an activation token (Wayland) or a startup id (X11), which
# a second start passes on to the copy already running.
expect "desktop entry: StartupNotify" "$(entry StartupNotify)" true
[ -n "$(entry GenericName)" ] && pass "desktop entry: GenericName is set" || fail "desktop entry: no GenericName"
[ -x "$root/usr/bin/$(entry Exec)" ] && pass "desktop entry: Exec names the launcher" \
  || fail "desktop entry: Exec '$(entry Exec)' is not in usr/bin"
[ -f "$root/usr/share/icons/hicolor/scalable/apps/$(entry Icon).svg" ] \
  && pass "desktop entry: Icon names the installed icon" || fail "desktop entry: Icon '$(entry Icon)' is not installed"
expect "metainfo: launchable names the desktop entry" \
  "$(sed -n 's:.*<launchable type="desktop-id">\(.*\)</launchable>.*:\1:p' "$metainfo")" "$app_id.desktop"
expect "metainfo: project_license is the copyright file's" \
  "$(sed -n 's:.*<project_license>\(.*\)</project_license>.*:\1:p' "$metainfo")" GPL-3.0-or-later
expect "metainfo: release is the package version" \
  "$(sed -n 's:.*<release version="\([^"]*\)".*:\1:p' "$metainfo")" "$(dpkg-deb -f "$deb" Version)"

# --- 4b. what Debian's checker says ------------------------------------------------------
# Errors and warnings fail; infos and pedantic hints are shown only.
lintian_out=$(lintian --fail-on error,warning --display-info "$deb" 2>&1)
lintian_status=$?
if [ "$lintian_status" -eq 0 ] && ! printf '%s\n' "$lintian_out" | grep -qE '^[EW]: '; then
  pass "lintian: no errors, no warnings"
else
  fail "lintian (status $lintian_status): $(printf '%s\n' "$lintian_out" | grep -E '^[EWI]: ')"
fi
printf '%s\n' "$lintian_out" | grep -E '^[IPX]: ' | sed 's/^/  lintian: /'
version=$(dpkg-deb -f "$deb" Version)
changelog=$root/usr/share/doc/zepachat/changelog.gz
expect "changelog: its latest entry is the package's version" \
  "$(gzip -dc "$changelog" | head -n 1 | sed -n 's/^zepachat (\([^)]*\)) .*/\1/p')" "$version"
expect "changelog: its latest entry is signed by the package's maintainer" \
  "$(gzip -dc "$changelog" | sed -n 's/^ -- \(.*>\)  .*/\1/p' | head -n 1)" "$(dpkg-deb -f "$deb" Maintainer)"
manual=$root/usr/share/man/man1/zepachat.1.gz
manual_text=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$manual" 2>"$work/man.log")
if [ -s "$work/man.log" ]; then
  fail "manual page: man warns: $(cat "$work/man.log")"
else
  pass "manual page: man renders it without a warning"
fi
for option in --help --version; do
  printf '%s\n' "$manual_text" | grep -qe "$option" && pass "manual page: names $option" \
    || fail "manual page: does not name $option"
done

# --- 4c. the command line: answered on the terminal, with no display and nothing on disk --
# Through the launcher, as a user types them; a window would need the display that is
# taken away here, and the program would fail or hang instead. The per-user folder is made
# only for a start.
cli_home=$work/cli-home
mkdir "$cli_home" || abort "setup: cli home"
for option in --version --help -h --bogus; do
  out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM -u XDG_DATA_HOME HOME="$cli_home" \
        timeout 20 "$root/usr/bin/zepachat" "$option" 2>"$work/cli.err")
  status=$?
  err=$(cat "$work/cli.err")
  case $option in
    --bogus)
      expect "terminal: zepachat $option ends at once with status 2" "$status" 2
      expect "terminal: zepachat $option writes nothing on stdout" "$out" ""
      printf '%s\n' "$err" | grep -qF -- "'--bogus'" && printf '%s\n' "$err" | grep -qF 'zepachat [--help | --version]' \
        && pass "terminal: zepachat $option names it and prints the usage on stderr" \
        || fail "terminal: zepachat $option printed on stderr: $err" ;;
    *)
      expect "terminal: zepachat $option ends at once with status 0" "$status" 0
      expect "terminal: zepachat $option writes nothing on stderr" "$err" "" ;;
  esac
  case $option in
    --version) expect "terminal: --version prints the package's version" "$out" "zepachat $version" ;;
    --bogus) ;;
    *) printf '%s\n' "$out" | head -n 1 | grep -qF 'zepachat [--help | --version]' \
         && pass "terminal: zepachat $option prints the usage" \
         || fail "terminal: zepachat $option printed: $out" ;;
  esac
done
expect "terminal: the answers leave the home empty" "$(cd "$cli_home" && find . -mindepth 1)" ""

# --- 5. a plain install is a program folder: the program alone ---------------------------
if cmake --install "$build" --prefix "$work/install" >"$work/install.log" 2>&1; then
  expect "cmake --install: the program folder holds the program alone" \
    "$(cd "$work/install" && find . -not -type d -printf '%P %m\n')" "zepachat 755"
  # The program started straight from its folder answers there too and writes nothing.
  for option in --help --version --bogus; do
    env -u DISPLAY -u WAYLAND_DISPLAY HOME="$cli_home" timeout 20 "$work/install/zepachat" \
      "$option" >/dev/null 2>&1
  done
  expect "terminal: the answers leave the program folder as it was" \
    "$(cd "$work/install" && find . -mindepth 1 -printf '%P\n')" "zepachat"
  expect "terminal: the program's answers leave the home empty" \
    "$(cd "$cli_home" && find . -mindepth 1)" ""
else
  cat "$work/install.log"
  fail "cmake --install --prefix failed"
fi

# --- 6. first start from the scratch root, with an empty home ---------------------------
home=$work/home
mkdir "$home" || abort "setup: home"
folder=$home/.local/share/zepachat
env -u XDG_DATA_HOME HOME="$home" "$root/usr/bin/zepachat" >"$work/program.log" 2>&1 &
pid=$!
picker=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$pid" --name "^${picker_caption}\$" 2>/dev/null | head -n 1)
kill -0 "$pid" 2>/dev/null || abort "start: the program ended by itself before showing the folder picker"
[ -n "$picker" ] || abort "start: no folder picker '$picker_caption' within 60 s"
pass "start: the folder picker ($picker) is shown on first use"

expect "start: the per-user program folder holds a link to the unpacked program" \
  "$(readlink "$folder/zepachat")" "$(readlink -f "$program")"
if [ -f "$folder/ZEPA" ] && iconv -f CP932 -t UTF-8 "$folder/ZEPA" | tr -d '\r' | grep -qx '\[なまえ\]'; then
  pass "start: the first-use settings are in the per-user folder ($folder/ZEPA)"
else
  fail "start: no settings file with the name section in $folder"
fi
[ ! -e "$root/usr/lib/zepachat/ZEPA" ] && pass "start: nothing is written beside the installed program" \
  || fail "start: a settings file was written in the installed program's folder"

kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=''

# --- 7. a link to where an earlier version lay is pointed at the program -----------------
ln -sfn /opt/zepachat/zepachat "$folder/zepachat"
env -u XDG_DATA_HOME HOME="$home" "$root/usr/bin/zepachat" >"$work/program.log" 2>&1 &
pid=$!
picker=$(timeout 60 xdotool search --all --sync --onlyvisible --pid "$pid" --name "^${picker_caption}\$" 2>/dev/null | head -n 1)
[ -n "$picker" ] || abort "stale link: no folder picker '$picker_caption' within 60 s"
expect "stale link: the link leads to the unpacked program again" \
  "$(readlink "$folder/zepachat")" "$(readlink -f "$program")"
kill -TERM "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
pid=''

# --- 8. with the program gone, the launcher removes the link and keeps the settings ------
gone=$work/gone
mkdir -p "$gone/usr/bin"
cp "$root/usr/bin/zepachat" "$gone/usr/bin/zepachat"
ln -sfn "$gone/usr/lib/zepachat/zepachat" "$folder/zepachat"
env -u XDG_DATA_HOME HOME="$home" "$gone/usr/bin/zepachat" >"$work/gone.log" 2>&1
expect "program gone: the launcher fails" "$?" 1
grep -q 'is missing' "$work/gone.log" && pass "program gone: the launcher says the program is missing" \
  || fail "program gone: the launcher said: $(cat "$work/gone.log")"
[ ! -L "$folder/zepachat" ] && pass "program gone: the link is removed" \
  || fail "program gone: the link is still there: $(readlink "$folder/zepachat")"
[ -f "$folder/ZEPA" ] && pass "program gone: the settings stay" || fail "program gone: ZEPA was removed"
finish
