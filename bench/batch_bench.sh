#!/usr/bin/env bash
# Batch benchmark: 100 generated 10-page contracts, each with a seam stamp, a
# stamp anchored to its signing line and a signature. The batch command with
# --jobs 2 against a shell loop that runs the same command on one file at a
# time. The two run in turn (batch, loop, batch, loop ...) so that a drift of
# the machine's speed touches both alike; each run is timed from outside with
# GNU time. Printed: the median wall time of each, files per second
# (documents / median wall time), the median of the pairwise ratios, and the
# peak memory of the largest single process of a run (one document's child
# process, or the batch parent), as a median over the runs.
#
#   bench/batch_bench.sh [BUILD_DIR] [RUNS] [DOCUMENTS]
#       (defaults: build/bench, 3 runs after one warm-up, 100 documents)
#
# Needs /usr/bin/time (GNU time). The machine should be quiet: the load
# average before and after is printed; rerun when it is above 0.5.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-$root/build/bench}"
runs="${2:-3}"
count="${3:-100}"
orvane="$build/src/app/orvane"
[ -x "$orvane" ] || { echo "missing $orvane: build the bench configuration first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "missing /usr/bin/time (GNU time)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-batch-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
"$build/bench/batch_fixtures" "$count" "$work/docs" "$work/appdata" "$work/job.json"
export LOCALAPPDATA="$work/appdata"

run_batch() {
  rm -rf "$work/out-a"
  "$orvane" stamp --job "$work/job.json" "$work/docs" --output-dir "$work/out-a" --jobs 2 >/dev/null
}
run_loop() {
  rm -rf "$work/out-b"
  for f in "$work"/docs/*.pdf; do
    "$orvane" stamp --job "$work/job.json" "$f" --output-dir "$work/out-b" --jobs 1 >/dev/null || return 1
  done
}
export -f run_batch run_loop
export work orvane

# One timed run: "wall_seconds peak_kib" appended to $2.
timed() {
  /usr/bin/time -f "%e %M" -o "$work/one" bash -c "$1"
  cat "$work/one" >>"$2"
}

echo "uptime before: $(uptime)"
timed run_batch "$work/warmup"
timed run_loop "$work/warmup"
for _ in $(seq "$runs"); do
  timed run_batch "$work/batch"
  timed run_loop "$work/loop"
done
echo "uptime after:  $(uptime)"
written="$(find "$work/out-a" -name '*.pdf' | wc -l)"
[ "$written" -eq "$count" ] || { echo "the batch wrote $written of $count outputs" >&2; exit 1; }

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
wall() { cut -d' ' -f1 "$1" | median; }
peak() { cut -d' ' -f2 "$1" | median; }
ratio="$(paste -d' ' "$work/batch" "$work/loop" | awk '{ print $1 / $3 }' | median)"

printf '\n%d documents of 10 pages, %d runs each, medians\n' "$count" "$runs"
printf '%-28s %10s %10s %14s\n' "command" "wall s" "files/s" "peak MiB/proc"
for name in batch loop; do
  label="batch --jobs 2"
  [ "$name" = loop ] && label="one file at a time (loop)"
  w="$(wall "$work/$name")"
  p="$(peak "$work/$name")"
  awk -v l="$label" -v w="$w" -v p="$p" -v n="$count" \
    'BEGIN { printf "%-28s %10.2f %10.2f %14.1f\n", l, w, n / w, p / 1024 }'
done
printf 'wall ratio batch / loop (median of pairs): %.3f\n' "$ratio"
