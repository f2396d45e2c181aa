#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages of the lists named that are missing, and nothing else.
# Usage: tools/install-deps.sh [LIST...]   (no list: program)
#   program  building and running the program (./run.sh)
#   display  a virtual display, for running without one (./run.sh on a machine with none)
#   package  building the Debian package (tools/package.sh, with program)
#   tests    what the tests, benchmarks and tools add (./test.sh and .ci/run, with the above)
# Installing starts no system service: apt-get runs under a policy-rc.d that forbids every
# start, and the Samba server and winbind that the share tests need (they run their own)
# are also kept from starting at boot when they are installed here.
set -euo pipefail

program_packages=(
  cmake
  ninja-build
  g++
  qt6-base-dev
  qt6-webengine-dev
  qt6-svg-dev
  libgumbo-dev # the HTML parser with which find reads the board's text
  pkg-config
  libqt6webenginewidgets6
  libqt6svg6
  qt6-translations-l10n # Qt's own dialogs and the folder picker in Japanese
  qt6-wayland           # the native platform plugin on a Wayland desktop
  fonts-noto-cjk
  fonts-ipafont-gothic # the text boxes' gothic: its line fits the boxes as the layout expects
  libsmbclient-dev # the board's share spoken to without a mount
  libsecret-1-dev  # share passwords from the desktop's keyring (Secret Service)
)
display_packages=(
  xvfb
  xauth
)
package_packages=(
  dpkg-dev     # dpkg-shlibdeps, for the package's library dependencies
  file         # CPack's search for the files dpkg-shlibdeps reads
  librsvg2-bin # the menu icon's 16 and 32 px images
)
test_packages=(
  xdotool
  xclip      # text into the end-to-end tests' write box through the clipboard
  libx11-dev # the close-window helper of the end-to-end tests
  imagemagick
  util-linux
  libcap2-bin
  samba # smbd for the share fixture, which starts its own
  smbnetfs
  fuse3
  gvfs-backends
  gvfs-fuse
  faketime
  at-spi2-core
  python3-pyatspi
  dbus-daemon # a private session bus (dbus-run-session), not the system bus
  dbus-bin
  gnome-keyring # a private Secret Service for the share's password tests
  dbus-x11 # dbus-launch, which a start without a session bus must not set off (tests/app/no_session_bus.sh)
  clang
  libclang-rt-14-dev
  desktop-file-utils
  appstream
  lintian # the package test runs it on the package
  weston   # a headless Wayland compositor for the Wayland start test
  dunst    # a real notification service, to see what the program sends
  iproute2 # veth pairs into a network namespace: a hotline peer switched off
  samba-ad-provision # the domain controller fixture of the Kerberos share test (tools/ad-dc.sh)
  samba-dsdb-modules # the directory database that fixture's provisioning and server need
  samba-vfs-modules  # the file-permission modules its shares (and provisioning) load
  winbind            # the domain controller's own identity service, which it starts
  krb5-user          # kinit and klist: the ticket of that test's user
)
# Services that a fresh install of these packages would start at boot.
boot_services_of_samba=(smbd nmbd samba-ad-dc winbind)

lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(program)
wanted=()
for list in "${lists[@]}"; do
  case $list in
    program) wanted+=("${program_packages[@]}") ;;
    display) wanted+=("${display_packages[@]}") ;;
    package) wanted+=("${package_packages[@]}") ;;
    tests) wanted+=("${test_packages[@]}") ;;
    *)
      echo "tools/install-deps.sh: unknown list '$list' (program, display, package, tests)" >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# invoke-rc.d and deb-systemd-invoke ask /usr/sbin/policy-rc.d before they start a service;
# 101 means "not now". One that is already there is the administrator's and stays.
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Written by ZepaChat tools/install-deps.sh for one apt-get run.\nexit 101\n' |
    $sudo tee "$policy" >/dev/null
  $sudo chmod 755 "$policy"
  own_policy=yes
fi
remove_policy() {
  [ -n "$own_policy" ] && $sudo rm -f "$policy"
  own_policy=""
}
trap remove_policy EXIT

$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
remove_policy

for p in "${missing[@]}"; do
  [ "$p" = samba ] || [ "$p" = winbind ] || continue
  for service in "${boot_services_of_samba[@]}"; do
    if [ -e "/lib/systemd/system/$service.service" ]; then
      $sudo deb-systemd-helper disable "$service.service" >/dev/null 2>&1 || true
    fi
    if [ -x "/etc/init.d/$service" ]; then
      $sudo update-rc.d "$service" disable >/dev/null 2>&1 || true
    fi
  done
  echo "tools/install-deps.sh: the Samba services ($p) stay off; the share tests run their own."
done
