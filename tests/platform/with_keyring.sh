#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a command with a Secret Service of its own: a private session bus (dbus-run-session)
# and GNOME's keyring daemon on it, with its login keyring unlocked, in a home folder of its
# own; nothing of the machine's user's keyring is seen or touched. Where the machine lacks
# them, the command runs with ZEPA_KEYRING_SKIP saying why (the test then skips).
#   with_keyring.sh COMMAND...
set -uo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND..." >&2; exit 64; }
missing=''
for tool in dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null 2>&1 \
    || missing="$tool is not installed (tools/install-deps.sh tests installs dbus-bin and gnome-keyring)"
done
if [ -n "$missing" ]; then
  ZEPA_KEYRING_SKIP=$missing exec "$@"
fi
home=$(mktemp -d /tmp/zepa-keyring-XXXXXX) || exit 1
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/run" && chmod 0700 "$home/run"
HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data dbus-run-session -- bash -c '
  printf "%s" "zepa-test-keyring" \
    | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  # Ready once the service answers on the bus.
  for _ in $(seq 100); do
    dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Service \
      string:Collections >/dev/null 2>&1 && break
    sleep 0.05
  done
  "$@"
  status=$?
  kill "$daemon" 2>/dev/null
  wait "$daemon" 2>/dev/null
  exit $status
' keyring "$@"
