#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts ZepaChat from the user's own program folder. The program keeps its settings file
# ZEPA beside itself, and the installed program's folder belongs to root; a link to the
# program in ~/.local/share/zepachat/ makes that folder the program folder, so each user
# has a writable settings file of their own. Everything else stays in one installed copy.
set -eu

: "${HOME:?zepachat: HOME is not set}"
data=${XDG_DATA_HOME:-}
case $data in
  /*) ;;
  *) data=$HOME/.local/share ;; # unset or relative: the freedesktop default
esac
folder=$data/zepachat
link=$folder/zepachat

# The program lies at ../lib/zepachat/ from this launcher (/usr/bin), wherever the package
# was unpacked.
here=$(dirname "$(readlink -f "$0")")
program=$(readlink -f "$here/../lib/zepachat/zepachat" || true)
if [ -z "$program" ] || [ ! -x "$program" ]; then
  # A link left by an earlier start would lead nowhere now: it goes, the settings stay.
  if [ -L "$link" ] && [ ! -e "$link" ]; then
    rm -f "$link"
  fi
  echo "zepachat: the program $here/../lib/zepachat/zepachat is missing" >&2
  exit 1
fi

mkdir -p "$folder"
# A link is (re)pointed at the installed program, also one that still leads to where an
# earlier version lay; a program file the user put there instead is left alone and run.
if [ -L "$link" ] || [ ! -e "$link" ]; then
  [ "$(readlink "$link" 2>/dev/null || true)" = "$program" ] || ln -sfn "$program" "$link"
fi
exec "$link" "$@"
