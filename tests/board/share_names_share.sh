#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The share of the share-name tests: tools/smb-share.sh's share and mounts in a state
# folder of their own, and one more smbnetfs mount configured as an office would for a
# server on its own port, which then lists that server ("host" in its configuration):
# STATE/share4 is the share through it, STATE/mount4 its mount point.
#
#   share_names_share.sh start|stop STATE
#   share_names_share.sh run -- CMD...   starts a share of its own for CMD (ZEPA_SHARE_STATE
#                                        names its state folder) and stops it afterwards
set -uo pipefail

action=${1:-}
state=${2:-}
script=$(dirname "$0")/../../tools/smb-share.sh
if [ "$action" = run ]; then
  [ "${2:-}" = -- ] && shift
  shift
  [ $# -gt 0 ] || { echo "usage: $0 run -- CMD..." >&2; exit 64; }
  holder=$(mktemp -d /tmp/zepa-share-names-XXXXXX) || exit 1
  state=$holder/state
fi
if [ -z "$action" ] || [ -z "$state" ]; then
  echo "usage: $0 start|stop STATE_FOLDER" >&2
  exit 64
fi
state=$(realpath -m "$state")

stop() {
  if [ -f "$state/mount4" ]; then
    local mount
    mount=$(cat "$state/mount4")
    if mountpoint -q "$mount" 2>/dev/null; then
      fusermount3 -u "$mount" 2>/dev/null || fusermount3 -uz "$mount" 2>/dev/null || umount -l "$mount"
    fi
  fi
  # smb-share.sh ends every process named in STATE/*.pid, this mount's too.
  "$script" stop "$state"
}

start() {
  stop
  "$script" start "$state" || return 1
  [ -f "$state/skip" ] && return 0
  local root port password home mount
  root=$(cat "$state/root")
  port=$(cat "$state/port")
  password=$(sed -n 's/^auth "127.0.0.1" "ZEPA\/nobody" "\(.*\)"$/\1/p' "$root/h1/.smb/smbnetfs.conf")
  [ -n "$password" ] || { echo "share_names_share: no password in mount 1's configuration" >&2; stop; return 1; }
  home="$root/h4"
  mount="$root/mnt4"
  mkdir -p "$home/.smb" "$mount"
  cp "$root/h1/.smb/smb.conf" "$home/.smb/smb.conf"
  cat >"$home/.smb/smbnetfs.conf" <<CONF
smb_query_browsers "false"
neg_cache_timeout 50
host "127.0.0.1:$port" visible=true
auth "127.0.0.1" "ZEPA/nobody" "$password"
CONF
  chmod 0600 "$home/.smb/smbnetfs.conf"
  HOME="$home" setsid smbnetfs "$mount" -f -o "config=$home/.smb/smbnetfs.conf" \
    </dev/null >"$home/smbnetfs.log" 2>&1 &
  echo $! >"$state/smbnetfs4.pid"
  echo "$mount" >"$state/mount4"
  local folder="$mount/127.0.0.1:$port/share"
  for _ in $(seq 100); do
    if mountpoint -q "$mount" && [ -d "$folder" ] && touch "$folder/.probe4" 2>/dev/null; then
      rm -f "$folder/.probe4"
      echo "$folder" >"$state/share4"
      echo "share_names_share: smbnetfs listing the server: $folder"
      return 0
    fi
    kill -0 "$(cat "$state/smbnetfs4.pid")" 2>/dev/null || break
    sleep 0.1
  done
  echo "share_names_share: mount 4 does not reach the share at $folder" >&2
  tail -n 20 "$home/smbnetfs.log" >&2
  stop
  return 1
}

run() {
  local child='' status
  trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null && wait "$child"; stop; rm -rf "$holder"; exit 143' \
    TERM INT HUP
  if ! start; then
    rm -rf "$holder"
    exit 1
  fi
  ZEPA_SHARE_STATE=$state timeout -k 10 110 "$@" &
  child=$!
  wait "$child"
  status=$?
  child=''
  stop
  rm -rf "$holder"
  exit "$status"
}

case "$action" in
start) start ;;
stop) stop ;;
run) run "$@" ;;
*) echo "usage: $0 start|stop STATE_FOLDER" >&2; exit 64 ;;
esac
