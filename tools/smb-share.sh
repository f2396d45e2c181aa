#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A real SMB share on loopback for the tests: a Samba server of its own on 127.0.0.1 and
# a free high port, and two FUSE mounts of it (smbnetfs), each with its own HOME and
# credentials, as two workstations would reach one shared folder; and a third mount
# through GVfs, the SMB client of GNOME desktops (a D-Bus session of its own, gvfsd and
# gvfsd-fuse), where this machine has it.
#
#   tools/smb-share.sh start STATE   starts it; writes STATE/share1 and STATE/share2 (the
#                                    shared folder as each mount shows it), or STATE/skip
#                                    (why this machine cannot have it: the tests then skip);
#                                    STATE/share3 for the GVfs mount, or STATE/skip3 (why not)
#
# Beside the password share "share" (user nobody, workgroup ZEPA, the password in
# STATE/password) the server has the guest share "guest", which lets anyone in without a
# question, as a Windows workstation gets onto such a share. For the tests that speak SMB
# themselves: STATE/port, STATE/password, STATE/export (the password share's folder on the
# server) and STATE/export-guest.
#   tools/smb-share.sh stop STATE    stops only what start started, and removes it all
#   tools/smb-share.sh stop-server STATE / start-server STATE
#                                    stops smbd / starts it again on the same port and
#                                    folders (the mounts stay), as a server restart does
#   tools/smb-share.sh run [--no-gvfs] [--no-notify] [--timeout SECONDS] -- COMMAND...
#                                    a share of the command's own: starts one in a new state
#                                    folder, runs COMMAND with ZEPA_SHARE_STATE naming it
#                                    (ended after SECONDS, 300 by default), stops the share
#                                    and exits with COMMAND's status; so tests of a share
#                                    each have theirs and run beside each other;
#                                    --no-notify: a server that refuses change notification
#   tools/smb-share.sh run ... --own-network ...
#                                    in a network namespace of the command's own where this
#                                    machine allows one: run goes on under `unshare -n` with
#                                    its loopback up, so the command and everything it starts
#                                    reach that server alone, and the loopback's counters
#                                    carry only their traffic (STATE/network says "own");
#                                    elsewhere in the machine's network as without it
#   tools/smb-share.sh run ... --port PORT ...
#                                    smbd on PORT rather than a free high port. A well-known
#                                    one (445, where a share name without a port leads) only
#                                    in a namespace of the command's own: where none can be
#                                    had, the reason to skip is written instead
#   tools/smb-share.sh run ... --no-mounts ...
#                                    the server only: no FUSE or GVfs mount (no STATE/share1,
#                                    share2, share3), for clients that speak SMB themselves
#
# Exit status 0 when the share runs or the reason to skip is written, 1 when starting
# failed on a machine that should have worked.
set -uo pipefail

usage() {
  echo "usage: $0 start|stop|start-server|stop-server STATE_FOLDER" >&2
  echo "       $0 run [--no-gvfs] [--no-notify] [--no-mounts] [--own-network] [--port PORT] [--timeout SECONDS] -- COMMAND..." >&2
  exit 64
}
action=${1:-}
gvfs=yes
notify=yes
mounts=yes
fixed_port=''
own_network=no
if [ "$action" != run ]; then
  state=${2:-}
  [ -n "$action" ] && [ -n "$state" ] || usage
  state=$(realpath -m "$state")
fi

stop() {
  [ -d "$state" ] || return 0
  local root=''
  [ -f "$state/root" ] && root=$(cat "$state/root")
  if [ -n "$root" ]; then
    for m in "$root/mnt1" "$root/mnt2" "$root/mnt3"; do
      if mountpoint -q "$m" 2>/dev/null; then
        fusermount3 -u "$m" 2>/dev/null || fusermount3 -uz "$m" 2>/dev/null || umount -l "$m" 2>/dev/null
      fi
    done
  fi
  for f in "$state"/*.pid; do
    [ -f "$f" ] || continue
    end_with_children "$(cat "$f")"
    rm -f "$f"
  done
  if [ -n "$root" ] && [ -d "$root" ]; then
    # Never descend into a mount that would not go away.
    if ! mountpoint -q "$root/mnt1" 2>/dev/null && ! mountpoint -q "$root/mnt2" 2>/dev/null \
      && ! mountpoint -q "$root/mnt3" 2>/dev/null; then
      rm -rf "$root"
    fi
  fi
  rm -rf "$state"
}

skip() {
  mkdir -p "$state"
  echo "$*" >"$state/skip"
  echo "smb-share: not started: $*"
  exit 0
}

failed() {
  echo "smb-share: $*" >&2
  if [ -n "${root:-}" ]; then
    for log in "$root"/log.* "$root"/h1/smbnetfs.log "$root"/h2/smbnetfs.log; do
      [ -f "$log" ] && { echo "--- $log"; tail -n 20 "$log"; } >&2
    done
  fi
  stop
  exit 1
}

# Whether something listens on the loopback port (bash's own TCP connect, no other tool).
listening_on() { (: </dev/tcp/127.0.0.1/"$1") 2>/dev/null; }

# Below the kernel's range of ephemeral ports (32768 on): a client's connection of another
# test may hold any port of that range for a moment, and smbd then cannot bind it.
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 12000))
    if ! listening_on "$port"; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# The server's configuration for `port`, in $root.
write_config() {
  local port=$1
  cat >"$root/smb.conf" <<EOF
[global]
  smb ports = $port
  interfaces = 127.0.0.1
  bind interfaces only = yes
  disable netbios = yes
  workgroup = ZEPA
  server role = standalone server
  private dir = $root/private
  lock directory = $root/lock
  state directory = $root/state
  cache directory = $root/cache
  pid directory = $root/pid
  ncalrpc dir = $root/ncalrpc
  passdb backend = tdbsam:$root/private/passdb.tdb
  log file = $root/log.%m
  log level = 0
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
  change notify = $notify
  # An unknown user is let in as the guest account, but only where a share allows guests.
  map to guest = Bad User
  guest account = nobody
[share]
  path = $root/export
  read only = no
  valid users = nobody
  guest ok = no
[guest]
  path = $root/export-guest
  read only = no
  guest ok = yes
EOF
}

start() {
  stop
  [ -z "${ZEPA_SHARE_NETNS_SKIP:-}" ] || skip "$ZEPA_SHARE_NETNS_SKIP"
  local tools=(smbd smbpasswd)
  if [ "$mounts" = yes ]; then
    [ -e /dev/fuse ] || skip "no /dev/fuse on this machine, so no FUSE mount of the share"
    tools+=(smbnetfs fusermount3)
  fi
  for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null 2>&1 \
      || skip "$tool is not installed (tools/install-deps.sh installs samba, smbnetfs and fuse3)"
  done
  [ "$(id -u)" -eq 0 ] || skip "not root: smbd on its own port and the FUSE mounts need root here"
  [ "$mounts" = no ] || ( : <>/dev/fuse ) 2>/dev/null || skip "/dev/fuse cannot be opened"

  mkdir -p "$state"
  # The share user must reach the exported folder, so it lies in a folder open to all.
  root=$(mktemp -d /tmp/zepa-smb-XXXXXX) || failed "mktemp"
  echo "$root" >"$state/root"
  chmod 0755 "$root"
  mkdir -p "$root"/{private,lock,state,cache,pid,ncalrpc,export,export-guest,mnt1,mnt2,mnt3,h1/.smb,h2/.smb,h3/run}
  chmod 0777 "$root/export" "$root/export-guest"
  local port password tries
  password="zepa-$RANDOM$RANDOM"
  # A port free when chosen may be taken before smbd binds it (another suite's share):
  # another port then.
  for tries in 1 2 3 4 5; do
    if [ -n "$fixed_port" ]; then
      port=$fixed_port
      tries=5 # a port asked for is that one or none
    else
      port=$(free_port) || failed "no free port"
    fi
    write_config "$port"
    printf '%s\n%s\n' "$password" "$password" \
      | smbpasswd -c "$root/smb.conf" -s -a nobody >/dev/null 2>&1 || failed "smbpasswd"
    echo "$port" >"$state/port"
    (umask 077 && echo "$password" >"$state/password")
    start_server && break
    [ "$tries" -lt 5 ] || failed "smbd does not listen on port $port"
  done

  echo "$root/export" >"$state/export"
  echo "$root/export-guest" >"$state/export-guest"
  [ -z "${ZEPA_SHARE_OWN_NETNS:-}" ] || echo own >"$state/network"
  if [ "$mounts" = no ]; then
    echo "no mounts: not asked for (smb-share.sh run --no-mounts)" >"$state/skip3"
    echo "smb-share: smbd on 127.0.0.1:$port, no mounts"
    return 0
  fi
  local n
  for n in 1 2; do
    local home="$root/h$n"
    # A short negative cache: smbnetfs otherwise answers every request to the server with
    # EIO for 3 s after any one failure (a new connection's first request fails so when
    # several processes work at once), which no real client does. Without any negative
    # cache it does not reach the server at all.
    cat >"$home/.smb/smbnetfs.conf" <<EOF
smb_query_browsers "false"
neg_cache_timeout 50
auth "127.0.0.1" "ZEPA/nobody" "$password"
EOF
    printf '[global]\n  client min protocol = SMB2\n' >"$home/.smb/smb.conf"
    chmod 0600 "$home/.smb/smbnetfs.conf"
    HOME="$home" setsid smbnetfs "$root/mnt$n" -f -o "config=$home/.smb/smbnetfs.conf" \
      </dev/null >"$home/smbnetfs.log" 2>&1 &
    echo $! >"$state/smbnetfs$n.pid"
  done
  for n in 1 2; do
    local folder="$root/mnt$n/127.0.0.1:$port/share"
    local ready=''
    for _ in $(seq 100); do
      if mountpoint -q "$root/mnt$n" && [ -d "$folder" ] && touch "$folder/.probe$n" 2>/dev/null; then
        rm -f "$folder/.probe$n"
        ready=1
        break
      fi
      kill -0 "$(cat "$state/smbnetfs$n.pid")" 2>/dev/null || failed "smbnetfs $n ended at start"
      sleep 0.1
    done
    [ -n "$ready" ] || failed "mount $n does not reach the share at $folder"
    echo "$folder" >"$state/share$n"
  done
  echo "smb-share: smbd on 127.0.0.1:$port, mounts $(cat "$state/share1") and $(cat "$state/share2")"
  start_gvfs "$port" "$password"
}

# The GVfs mount: optional, so a machine without it still runs the smbnetfs cases.
start_gvfs() {
  local port=$1 password=$2
  local reason=''
  [ "$gvfs" = yes ] || reason="not asked for (smb-share.sh run --no-gvfs)"
  for tool in /usr/libexec/gvfsd /usr/libexec/gvfsd-fuse /usr/libexec/gvfsd-smb gio dbus-daemon; do
    [ -z "$reason" ] || break
    [ -x "$tool" ] || command -v "$tool" >/dev/null 2>&1 \
      || reason="$tool is not installed (tools/install-deps.sh installs gvfs-backends, gvfs-fuse and dbus)"
  done
  if [ -z "$reason" ]; then
    local home="$root/h3"
    chmod 0700 "$home/run"
    local bus
    bus=$(HOME="$home" XDG_RUNTIME_DIR="$home/run" dbus-daemon --session --fork \
      --print-address=1 --print-pid=1 2>"$home/dbus.log") || reason="no D-Bus session"
    if [ -z "$reason" ]; then
      echo "$bus" | sed -n 2p >"$state/dbus.pid"
      local address
      address=$(echo "$bus" | sed -n 1p)
      local env=(env HOME="$home" XDG_RUNTIME_DIR="$home/run" DBUS_SESSION_BUS_ADDRESS="$address"
                 GVFS_DISABLE_FUSE=1)
      "${env[@]}" setsid /usr/libexec/gvfsd --no-fuse </dev/null >"$home/gvfsd.log" 2>&1 &
      echo $! >"$state/gvfsd.pid"
      "${env[@]}" setsid /usr/libexec/gvfsd-fuse "$root/mnt3" -f </dev/null >"$home/gvfsd-fuse.log" 2>&1 &
      echo $! >"$state/gvfsd-fuse.pid"
      local mounted=''
      for _ in $(seq 50); do
        if printf 'nobody\nZEPA\n%s\n' "$password" \
          | "${env[@]}" timeout 10 gio mount "smb://127.0.0.1:$port/share" >>"$home/gio.log" 2>&1; then
          mounted=1
          break
        fi
        sleep 0.2
      done
      local folder="$root/mnt3/smb-share:port=$port,server=127.0.0.1,share=share"
      if [ -z "$mounted" ]; then
        reason="gio mount of the share failed (see $home/gio.log)"
      else
        local ready=''
        for _ in $(seq 100); do
          if [ -d "$folder" ] && mkdir "$folder/.probe3" 2>/dev/null; then
            rmdir "$folder/.probe3"
            ready=1
            break
          fi
          sleep 0.1
        done
        [ -n "$ready" ] || reason="the GVfs mount does not reach the share at $folder"
      fi
    fi
  fi
  if [ -n "$reason" ]; then
    echo "$reason" >"$state/skip3"
    echo "smb-share: no GVfs mount: $reason"
    return 0
  fi
  echo "$folder" >"$state/share3"
  echo "smb-share: GVfs mount $folder"
}

# smbd on the port and folders of STATE; waits until it listens, bounded.
start_server() {
  local port
  port=$(cat "$state/port")
  root=$(cat "$state/root")
  setsid smbd --foreground --no-process-group -s "$root/smb.conf" \
    </dev/null >>"$root/log.smbd-stdout" 2>&1 &
  echo $! >"$state/smbd.pid"
  for _ in $(seq 100); do
    listening_on "$port" && return 0
    kill -0 "$(cat "$state/smbd.pid")" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

stop_server() {
  end_with_children "$(cat "$state/smbd.pid")"
  rm -f "$state/smbd.pid"
  return 0
}

# Whether the process still runs: one that has ended but that its parent (for a daemon,
# the machine's first process) has not yet reaped counts as ended.
still_there() {
  local stat
  stat=$(cat /proc/"$1"/stat 2>/dev/null) || return 1
  stat=${stat##*) }
  [ "${stat%% *}" != Z ]
}

# Ends a process this script started and the children it started (smbd serves each
# connection from a child; gvfsd runs each mount's backend as one).
end_with_children() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  local children
  children=$(cat /proc/"$pid"/task/*/children 2>/dev/null)
  kill -TERM "$pid" 2>/dev/null
  for _ in $(seq 100); do still_there "$pid" || break; sleep 0.05; done
  kill -KILL "$pid" 2>/dev/null
  local child
  for child in $children; do kill -KILL "$child" 2>/dev/null; done
}

# run: the share lives exactly as long as the command; the command's time is bounded so
# that the share is stopped even when the command hangs.
run() {
  local limit=300
  local arguments=("$@")
  while [ $# -gt 0 ]; do
    case $1 in
      --no-gvfs) gvfs=no; shift ;;
      --no-notify) notify=no; shift ;;
      --no-mounts) mounts=no; gvfs=no; shift ;;
      --port) fixed_port=${2:-}; shift 2 ;;
      --own-network) own_network=yes; shift ;;
      --timeout) limit=${2:-}; shift 2 ;;
      --) shift; break ;;
      *) usage ;;
    esac
  done
  [ $# -gt 0 ] || usage
  if [ -n "$fixed_port" ]; then
    [[ $fixed_port =~ ^[0-9]+$ ]] && [ "$fixed_port" -ge 1 ] && [ "$fixed_port" -le 65535 ] || usage
    # Never a well-known port of the machine's own network: one of the command's own.
    [ "$fixed_port" -ge 1024 ] || own_network=yes
  fi
  if [ "$own_network" = yes ] && [ -z "${ZEPA_SHARE_OWN_NETNS:-}" ]; then
    if command -v unshare >/dev/null 2>&1 && command -v ip >/dev/null 2>&1 \
      && unshare -n true 2>/dev/null; then
      export ZEPA_SHARE_OWN_NETNS=1
      exec unshare -n -- bash -c \
        'ip link set lo up 2>/dev/null \
           || export ZEPA_SHARE_NETNS_SKIP="the loopback of a new network namespace does not come up"
         exec "$@"' smb-share "$0" run "${arguments[@]}"
    fi
    [ -z "$fixed_port" ] || [ "$fixed_port" -ge 1024 ] \
      || export ZEPA_SHARE_NETNS_SKIP="no network namespace of its own here (unshare -n and ip are needed and allowed), so no server on port $fixed_port"
  fi
  local holder child='' status
  holder=$(mktemp -d /tmp/zepa-share-state-XXXXXX) || { echo "smb-share: mktemp" >&2; exit 1; }
  state=$holder/state
  # Ended from outside (ctest's own time limit): the command first, then the share.
  trap '[ -n "$child" ] && kill -TERM "$child" 2>/dev/null && wait "$child"; stop; rm -rf "$holder"; exit 143' \
    TERM INT HUP
  if ! (start); then
    stop
    rm -rf "$holder"
    exit 1
  fi
  unset ZEPA_SHARE_NETNS_SKIP ZEPA_SHARE_OWN_NETNS
  ZEPA_SHARE_STATE=$state timeout -k 10 "$limit" "$@" &
  child=$!
  wait "$child"
  status=$?
  child=''
  [ "$status" -eq 124 ] && echo "smb-share: '$*' still ran after $limit s; ended" >&2
  stop
  rm -rf "$holder"
  exit "$status"
}

case "$action" in
start) start ;;
stop) stop ;;
start-server) start_server ;;
stop-server) stop_server ;;
run) shift; run "$@" ;;
*) usage ;;
esac
