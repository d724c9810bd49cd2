#!/usr/bin/env bash
# Batch benchmark: 100 generated 10-page contracts, each with a seam stamp, a
# stamp anchored to its signing line and a signature. The batch command with
# --jobs 2 against a shell loop that runs the same command on one file at a
# time, interleaved by farm-bench; files per second are 100 / the median wall
# time, and "peak" is the largest single process (one document's child, or
# the batch parent).
#
#   bench/batch_bench.sh [BUILD_DIR] [RUNS]    (default build/bench, 3 runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
runs="${2:-3}"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-batch-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build/bench/batch_fixtures" 100 "$work/docs" "$work/appdata" "$work/job.json"
orvane="$build/src/app/orvane"
export LOCALAPPDATA="$work/appdata"
batch="rm -rf $work/out-a; exec $orvane stamp --job $work/job.json $work/docs --output-dir $work/out-a --jobs 2"
loop="rm -rf $work/out-b; for f in $work/docs/*.pdf; do $orvane stamp --job $work/job.json \"\$f\" --output-dir $work/out-b --jobs 1 >/dev/null || exit 1; done"
echo "uptime before: $(uptime)"
farm-bench -n "$runs" --warmup 1 --timeout 3600 --vs "sh -c '$loop'" -- sh -c "$batch >/dev/null"
echo "uptime after: $(uptime)"
ls "$work/out-a" | wc -l | sed 's/^/outputs written by the batch: /'
