#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
set -euo pipefail
packages=(cmake g++ make qt6-base-dev qt6-webengine-dev qt6-webengine-dev-tools
          libqt6webenginewidgets6 qt6-svg-dev libqt6svg6 xvfb xauth xdotool
          fonts-noto-cjk imagemagick ninja-build libcap2-bin util-linux libx11-dev
          samba smbnetfs fuse3 gvfs-backends gvfs-fuse faketime qt6-translations-l10n at-spi2-core python3-pyatspi dbus
          dbus-x11 clang libclang-rt-14-dev desktop-file-utils appstream dpkg-dev
          librsvg2-bin file)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
