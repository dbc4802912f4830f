#!/usr/bin/env bash
# Preparing every built-in picture for scale 1 and for scale 2 (bench/pictures_bench.cpp):
# their baked forms as the program takes them, against the PNGs decoded and scaled as it
# did before they were baked. CPU milliseconds of one round each (medians of the runs).
# Usage: bench/pictures.sh [build dir] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=$(realpath "${1:-build/test}")
runs=${2:-3}
nice -n 10 cmake --build "$build" --target pictures_bench >/dev/null

# The CPU milliseconds of one way ($2) in pictures_bench's output ($1).
cpu_ms() { awk -v way="$2" '$1 == way { print $3 }' <<<"$1"; }
for scale in 1 2; do
  out=$("$build/bench/pictures_bench" "$scale" "$runs") || bench_fail "pictures_bench $scale failed"
  figure_ratio "preparing the pictures, scale $scale (CPU)" baked "$(cpu_ms "$out" baked)" \
    png "$(cpu_ms "$out" png)" ms -
done
