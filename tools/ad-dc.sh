#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A throw-away Active Directory domain controller for the tests: Samba's own server
# (`samba`, with its key server, directory and file server) provisioned afresh in a state
# folder of its own, a domain user with a password, that user's Kerberos ticket, and a
# share on the controller the user may write to. It lives in private namespaces (network,
# mount, processes): its ports 88 and 445 are on a loopback of its own, its host name is in
# an /etc/hosts that only it and the command see, and every process it started ends with
# it. Nothing of the machine is touched.
#
#   tools/ad-dc.sh run [--timeout SECONDS] -- COMMAND...
#       starts one, runs COMMAND inside its namespaces with ZEPA_DC_STATE naming the state
#       folder (ended after SECONDS, 300 by default), stops it all and exits with COMMAND's
#       status. Where this machine cannot have one, COMMAND still runs, with STATE/skip
#       saying why (the tests then skip). COMMAND sees KRB5_CONFIG and KRB5CCNAME naming the
#       files below, and a /run of the namespace's own (empty but for Samba's sockets).
#
# In STATE, for the tests: server (the controller's host name), share (the share's name),
# export (the share's folder on the controller's disk), realm, domain, user, password, uid
# (the user id the controller writes the user's files with), krb5.conf (a Kerberos
# configuration that finds the key server) and ccache (the user's ticket cache, filled by
# kinit). The password is never put on a command line.
set -uo pipefail

realm=ZEPA.TEST
domain=ZEPA
host=dc1
fqdn=dc1.zepa.test
user=zepa-user
share=board

usage() {
  echo "usage: $0 run [--timeout SECONDS] -- COMMAND..." >&2
  exit 64
}

# Whether something listens on the loopback port (bash's own TCP connect, no other tool).
listening_on() { (: </dev/tcp/127.0.0.1/"$1") 2>/dev/null; }

# Whether winbindd takes requests on its socket.
winbind_answers() {
  /usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).connect(sys.argv[1])' "$1" \
    2>/dev/null
}

# Why this machine cannot have the controller, or nothing.
reason_to_skip() {
  [ "$(id -u)" -eq 0 ] || { echo "not root: the controller's namespaces and ports need root"; return; }
  local tool
  for tool in samba samba-tool smbd winbindd wbinfo kinit klist unshare ip mount; do
    command -v "$tool" >/dev/null 2>&1 || {
      echo "$tool is not installed (tools/install-deps.sh tests installs samba, samba-ad-provision," \
        "samba-dsdb-modules, samba-vfs-modules, winbind, krb5-user, util-linux and iproute2)"
      return
    }
  done
  [ -d /usr/share/samba/setup ] \
    || { echo "no provisioning files (tools/install-deps.sh tests installs samba-ad-provision)"; return; }
  unshare -n -m -p --fork true 2>/dev/null \
    || { echo "this machine gives no private network, mount and process namespaces (unshare)"; return; }
}

failed() {
  echo "ad-dc: $*" >&2
  local log
  for log in "$state"/log/log.samba "$state"/log/log.smbd "$state"/log/log.winbindd \
    "$state"/log/samba.out "$state"/log/user.log "$state"/log/kinit.log "$state"/log/provision.log; do
    [ -f "$log" ] && { echo "--- $log"; grep -vi password "$log" | tail -n 25; } >&2
  done
  exit 1
}

# The server's configuration: every folder, socket and log inside the state folder, only
# the services a domain login to a share needs (no NetBIOS, DNS, replication or time
# signing), listening on the namespace's loopback alone.
write_config() {
  local dc=$state/dc
  cat >"$dc/etc/smb.conf" <<EOF
[global]
  netbios name = ${host^^}
  workgroup = $domain
  realm = $realm
  server role = active directory domain controller
  server services = s3fs, rpc, kdc, winbindd, ldap, cldap
  dns proxy = no
  disable netbios = yes
  interfaces = lo
  bind interfaces only = yes
  private dir = $dc/private
  binddns dir = $dc/bind-dns
  lock directory = $dc/lock
  state directory = $dc/state
  cache directory = $dc/cache
  pid directory = $dc/pid
  ncalrpc dir = $dc/ncalrpc
  winbindd socket directory = /run/samba/winbindd
  ntp signd socket directory = $dc/ntp_signd
  log file = $state/log/log.%m
  log level = 1
  logging = file
  load printers = no
  printing = bsd
  printcap name = /dev/null
  disable spoolss = yes
[sysvol]
  path = $dc/state/sysvol
  read only = no
[netlogon]
  path = $dc/state/sysvol/${realm,,}/scripts
  read only = no
[$share]
  path = $state/board
  read only = no
EOF
}

# Inside the namespaces (pid 1 of the process namespace: when it ends, every process it
# started ends with it).
inside() {
  local limit=$1
  shift
  state=$ZEPA_DC_STATE
  mkdir -p "$state/log" "$state/etc"
  ip link set lo up || failed "no loopback in the namespace"
  printf '127.0.0.1 localhost\n127.0.0.1 %s %s\n::1 localhost\n' "$fqdn" "$host" >"$state/etc/hosts"
  mount --bind "$state/etc/hosts" /etc/hosts || failed "no private /etc/hosts"
  # Samba's processes find winbindd only in the built-in /run/samba/winbindd, whatever the
  # configuration says: a /run of the namespace's own.
  if ! mount -t tmpfs -o mode=0755 zepa-dc-run /run || ! mkdir -p /run/samba/winbindd; then
    failed "no private /run"
  fi
  # The machine's own Samba configuration is neither read nor changed.
  : >"$state/etc/empty.conf"

  local dc=$state/dc
  local password
  password="Zepa-$RANDOM$RANDOM-k1"
  (umask 077 && printf '%s\n' "$password" >"$state/password")
  local started=$SECONDS
  # No administrator's password given: provisioning makes a random one, never needed here.
  samba-tool domain provision -s "$state/etc/empty.conf" --realm="$realm" --domain="$domain" \
    --server-role=dc --dns-backend=NONE --host-name="$host" --host-ip=127.0.0.1 \
    --targetdir="$dc" >"$state/log/provision.log" 2>&1 || failed "provisioning failed"
  mkdir -p "$dc"/{lock,pid,ncalrpc,cache,ntp_signd} "$state/board"
  # The domain user maps to a user id of the controller's choosing: the folder is open to all.
  chmod 0777 "$state/board"
  write_config
  # The user, made in the directory before the server runs, its password read from its file
  # (samba-tool takes one only on its command line) and never expiring.
  /usr/bin/python3 - "$dc/etc/smb.conf" "$user" "$state/password" >"$state/log/user.log" 2>&1 <<'PY' \
    || failed "the user could not be made"
import sys
from samba.auth import system_session
from samba.param import LoadParm
from samba.samdb import SamDB
conf, name, password_file = sys.argv[1:4]
lp = LoadParm()
lp.load(conf)
with open(password_file) as f:
    password = f.read().rstrip("\n")
db = SamDB(url=lp.private_path("sam.ldb"), session_info=system_session(), lp=lp)
db.newuser(name, password)
db.setexpiry("(sAMAccountName=%s)" % name, 0, no_expiry_req=True)
PY
  echo "ad-dc: provisioned in $((SECONDS - started)) s"

  cat >"$state/krb5.conf" <<EOF
[libdefaults]
  default_realm = $realm
  dns_lookup_realm = false
  dns_lookup_kdc = false
  rdns = false
[realms]
  $realm = {
    kdc = 127.0.0.1
    admin_server = 127.0.0.1
  }
[domain_realm]
  .${realm,,} = $realm
  ${realm,,} = $realm
EOF
  export KRB5_CONFIG=$state/krb5.conf
  # The command and the tools here see this ticket cache only, never the machine user's.
  export KRB5CCNAME=FILE:$state/ccache

  KRB5_CONFIG=$state/krb5.conf samba -i -M single -s "$dc/etc/smb.conf" \
    </dev/null >"$state/log/samba.out" 2>&1 &
  local server=$!
  local ready=''
  for _ in $(seq 300); do
    kill -0 "$server" 2>/dev/null || failed "samba ended at start"
    if listening_on 88 && listening_on 445 \
      && winbind_answers /run/samba/winbindd/pipe; then
      ready=1
      break
    fi
    sleep 0.1
  done
  [ -n "$ready" ] || failed "samba does not serve the key server, the share and winbind"
  # The user id the controller gives the domain user: the owner of what it writes there.
  # winbindd may take a moment after its socket is there to know the domain.
  local sid='' uid=''
  for _ in $(seq 100); do
    sid=$(wbinfo -n "$domain\\$user" 2>/dev/null | cut -d' ' -f1)
    [ -n "$sid" ] && uid=$(wbinfo -S "$sid" 2>/dev/null) && break
    uid=''
    sleep 0.1
  done
  [ -n "$uid" ] || failed "no user id for $domain\\$user"
  echo "$uid" >"$state/uid"
  kinit "$user@$realm" <"$state/password" >"$state/log/kinit.log" 2>&1 || failed "kinit failed"
  klist -s || failed "no ticket after kinit"
  echo "ad-dc: $fqdn serving //$fqdn/$share in $((SECONDS - started)) s"

  echo "$fqdn" >"$state/server"
  echo "$share" >"$state/share"
  echo "$state/board" >"$state/export"
  echo "$realm" >"$state/realm"
  echo "$domain" >"$state/domain"
  echo "$user" >"$state/user"

  timeout -k 10 "$limit" "$@"
  local status=$?
  [ "$status" -eq 124 ] && echo "ad-dc: '$*' still ran after $limit s; ended" >&2
  kill -TERM "$server" 2>/dev/null
  wait "$server" 2>/dev/null
  return "$status"
}

end_namespace() {
  [ -n "$child" ] || return 0
  local first
  for first in $(cat /proc/"$child"/task/*/children 2>/dev/null); do
    kill -KILL "$first" 2>/dev/null
  done
  wait "$child"
}

run() {
  local limit=300
  while [ $# -gt 0 ]; do
    case $1 in
      --timeout) limit=${2:-}; shift 2 ;;
      --) shift; break ;;
      *) usage ;;
    esac
  done
  [ $# -gt 0 ] || usage
  local holder status reason
  child=''
  holder=$(mktemp -d /tmp/zepa-dc-XXXXXX) || { echo "ad-dc: mktemp" >&2; exit 1; }
  # The domain user must reach the share's folder.
  chmod 0755 "$holder"
  state=$holder/state
  mkdir -p "$state"
  reason=$(reason_to_skip)
  if [ -n "$reason" ]; then
    echo "$reason" >"$state/skip"
    echo "ad-dc: not started: $reason"
    ZEPA_DC_STATE=$state timeout -k 10 "$limit" "$@"
    status=$?
    rm -rf "$holder"
    exit "$status"
  fi
  # Ended from outside (ctest's own time limit): the namespaces go, and all in them. unshare
  # itself ignores TERM; its child is the process namespace's first process, whose end
  # ends every process in it.
  trap 'end_namespace; rm -rf "$holder"; exit 143' TERM INT HUP
  ZEPA_DC_STATE=$state unshare -n -m -p --fork --mount-proc --kill-child \
    bash "$(realpath "$0")" inside "$limit" "$@" &
  child=$!
  wait "$child"
  status=$?
  child=''
  rm -rf "$holder"
  exit "$status"
}

case "${1:-}" in
run) shift; run "$@" ;;
inside) shift; inside "$@" ;;
*) usage ;;
esac
