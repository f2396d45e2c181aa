#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer into ./build-asan
# and runs the whole suite there (the tests that start the real program one at a time,
# after the others); extra arguments go to ctest.
#
# QtWebEngine frees some of its objects with a mismatched delete inside Chromium, which
# says nothing about this program: new_delete_type_mismatch is off. Leak reports are off
# too: Qt and Chromium keep caches and singletons to the end of the process, and their
# reports would drown anything of ours. The skewed-clock share tests start posters under
# faketime, whose preloaded library comes before the sanitizer's runtime: the order check
# is off.
set -euo pipefail
cd "$(dirname "$0")/.."
flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-asan -j"$(nproc)"
export ASAN_OPTIONS="new_delete_type_mismatch=0:detect_leaks=0:abort_on_error=1:verify_asan_link_order=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
cd build-asan
# The tests that start the real program (a web engine of its own, slowed by the
# sanitizers) run one at a time after the others: beside a full machine they missed the
# deadlines of their windows and posts, in no pattern.
status=0
ctest --output-on-failure -j"$(nproc)" -LE program "$@" || status=1
ctest --output-on-failure -L program "$@" || status=1
exit "$status"
