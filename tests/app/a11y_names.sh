#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the accessible-names test on a private D-Bus session with AT-SPI always on, on an X
# display. Skips (exit 77) when AT-SPI or D-Bus is not installed.
# Usage: a11y_names.sh TEST_PROGRAM TREE_SCRIPT WITH_DISPLAY
set -euo pipefail
test_program=$1
tree_script=$2
with_display=$3

skip() {
  echo "SKIP: $*"
  exit 77
}
command -v dbus-run-session >/dev/null 2>&1 || skip "dbus-run-session is missing (Debian package dbus)"
command -v dbus-send >/dev/null 2>&1 || skip "dbus-send is missing (Debian package dbus)"
[ -x /usr/libexec/at-spi-bus-launcher ] || skip "the AT-SPI bus is missing (Debian package at-spi2-core)"
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || skip "pyatspi is missing (Debian package python3-pyatspi)"

export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export A11Y_TREE_SCRIPT=$tree_script
# A runtime folder of this run's own: the accessibility bus puts its socket there (in the
# user's cache folder without one), and a second run beside this one would take it over.
runtime=$(mktemp -d)
trap 'rm -rf "$runtime"' EXIT
export XDG_RUNTIME_DIR=$runtime
# The accessibility bus is started first: Qt joins it only when it is there as Qt starts.
# Each step is bounded, so that the session (and the buses it started) ends by itself
# before ctest's own limit would kill it.
# shellcheck disable=SC2016
dbus-run-session -- bash -c '
  timeout 30 dbus-send --session --print-reply=literal --dest=org.a11y.Bus /org/a11y/bus \
    org.a11y.Bus.GetAddress >/dev/null || { echo "FAIL: the AT-SPI bus did not start"; exit 1; }
  timeout -k 5 140 "$0" "$1" || { status=$?; [ "$status" -eq 124 ] && echo "FAIL: still running after 140 s; ended"; exit "$status"; }' \
  "$with_display" "$test_program"
