#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every row of the boundary probes' table, JOBS at a time, and names each row that
# fails with what its compiler said; exit status 1 when any row failed.
# Usage: run_probes.sh TABLE PROBES_FOLDER CMAKE PROBE_SCRIPT JOBS
#   TABLE: lines "NAME EXPECT"; the probe's files are in PROBES_FOLDER/NAME.
set -uo pipefail
table=$1
folder=$2
cmake=$3
probe_script=$4
jobs=${5:-4}

[ -s "$table" ] || { echo "FAIL: the probe table $table is missing or empty"; exit 1; }
results=$(mktemp -d) || exit 1
trap 'rm -rf "$results"' EXIT

# run_row NAME EXPECT: one probe, two minutes at most; its report in $results/NAME.
run_row() {
  local name=$1 expect=$2
  if timeout -k 5 120 "$cmake" -DPROBE_DIR="$folder/$name" -DEXPECT="$expect" \
    -P "$probe_script" >"$results/$name.log" 2>&1; then
    echo "PASS: $name ($expect)"
  else
    mv "$results/$name.log" "$results/$name.failed"
    echo "FAIL: $name ($expect)"
  fi
}
export -f run_row
export folder cmake probe_script results
xargs -P "$jobs" -L 1 bash -c 'run_row "$@"' run_row <"$table"

rows=$(grep -c . "$table")
failed=()
for report in "$results"/*.failed; do
  [ -f "$report" ] || continue
  failed+=("$(basename "$report" .failed)")
done
ran=$(find "$results" -name '*.log' -o -name '*.failed' | wc -l)
if [ "$ran" -ne "$rows" ]; then
  echo "FAIL: $ran of the table's $rows probes ran"
  exit 1
fi
if [ ${#failed[@]} -gt 0 ]; then
  for name in "${failed[@]}"; do
    echo "--- $name"
    cat "$results/$name.failed"
  done
  echo "FAIL: ${#failed[@]} of $rows probes: ${failed[*]}"
  exit 1
fi
echo "PASS: all $rows probes"
