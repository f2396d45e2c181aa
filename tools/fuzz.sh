#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets under tests/fuzz with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer too) into ./build-fuzz and runs each for a bounded time,
# starting from its seed corpus. Fails on the first crash or sanitizer report; the input
# that caused it is left in build-fuzz/findings/.
#   tools/fuzz.sh [seconds per target, default 30] [target...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-30}"
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_board_rewrite fuzz_settings_file fuzz_cp932_chunks)
fi

sanitizers="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEPA_FUZZ=ON \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_CXX_FLAGS="$sanitizers -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p build-fuzz/findings
status=0
for target in "${targets[@]}"; do
  # New inputs go to a scratch corpus, so the seeds in the tree stay as committed.
  work="build-fuzz/corpus/$target"
  mkdir -p "$work"
  echo "== $target: ${seconds} s"
  if ! "build-fuzz/tests/fuzz/$target" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$target-" "$work" "tests/fuzz/corpus/$target" \
      2>"build-fuzz/$target.log"; then
    # In CI the log is all there is to read afterwards.
    if [ "${CI:-}" = true ]; then cat "build-fuzz/$target.log"; else tail -n 60 "build-fuzz/$target.log"; fi
    echo "== $target FAILED: see build-fuzz/$target.log and build-fuzz/findings/"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "build-fuzz/$target.log" || true
  fi
done
exit $status
