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

# Only a start of the windows needs the user's folder. The program answers its own options
# (--help, --version) and a command line it does not take on the terminal and ends, so it
# is then run as installed and nothing is made. Qt's own options start it as usual: the
# same list as the program's (app/command_line.cpp), each with one dash or two, the first
# group with a value in the next argument or after "=".
starts=yes
value_next=no
for argument in "$@"; do
  if [ "$value_next" = yes ]; then
    value_next=no
    continue
  fi
  case $argument in
    --?*) name=${argument#--} ;;
    -?*) name=${argument#-} ;;
    *) starts=no; break ;;
  esac
  case ${name%%=*} in
    platform | platformpluginpath | platformtheme | plugin | qwindowgeometry | qwindowicon | \
      qwindowtitle | session | style | stylesheet | display | geometry)
      case $name in *=*) ;; *) value_next=yes ;; esac ;;
    reverse | widgetcount) ;;
    *) starts=no; break ;;
  esac
done
[ "$value_next" = no ] || starts=no

# The program lies at ../lib/zepachat/ from this launcher (/usr/bin), wherever the package
# was unpacked.
here=$(dirname "$(readlink -f "$0")")
program=$(readlink -f "$here/../lib/zepachat/zepachat" || true)
if [ -z "$program" ] || [ ! -x "$program" ]; then
  # A link left by an earlier start would lead nowhere now: it goes, the settings stay.
  if [ "$starts" = yes ] && [ -L "$link" ] && [ ! -e "$link" ]; then
    rm -f "$link"
  fi
  echo "zepachat: the program $here/../lib/zepachat/zepachat is missing" >&2
  exit 1
fi
[ "$starts" = yes ] || exec "$program" "$@"

mkdir -p "$folder"
# A link is (re)pointed at the installed program, also one that still leads to where an
# earlier version lay; a program file the user put there instead is left alone and run.
if [ -L "$link" ] || [ ! -e "$link" ]; then
  [ "$(readlink "$link" 2>/dev/null || true)" = "$program" ] || ln -sfn "$program" "$link"
fi
exec "$link" "$@"
