#!/usr/bin/env bash
# Screen figures under Xvfb, for the launcher and for a minimal GLFW + Dear ImGui
# window of the same size (bench/minimal_window.cpp): the time from start to the
# first drawn frame and the CPU seconds per second of showing the screen, both seen
# from outside (bench/screen_probe.cpp watches the screen and /proc). Prints ratios.
# The launcher shows its downloading screen: the local services serve the package
# slowly, so the download lasts the whole measurement.
# Usage: bench/screen.sh [build dir] [seconds shown] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/test}")
seconds=${2:-10}
runs=${3:-3}

cmake --build "$build" --target launcher devservices minimal_window screen_probe >/dev/null

work=$(mktemp -d)
xvfb_pid=""
services_pid=""
cleanup() {
  [ -n "$services_pid" ] && kill "$services_pid" 2>/dev/null && wait "$services_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "screen.sh: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

"$build/devservices" --all --package-mode slow:20000 --report-log "$work/reports.jsonl" >"$work/services.out" 2>&1 &
services_pid=$!
for _ in $(seq 100); do grep -q "devservices ready" "$work/services.out" && break; sleep 0.1; done

# One probe line per run: "first_frame_s=F cpu_per_s=C".
measure() {
  local name=$1
  shift
  for run in $(seq "$runs"); do
    local home="$work/home-$name-$run"
    mkdir -p "$home"
    # The instance port must be free between runs of the launcher.
    for _ in $(seq 50); do ss -Hltn 'sport = :23164' | grep -q . || break; sleep 0.1; done
    HOME="$home" "$build/bench/screen_probe" "$seconds" "$@" 2>/dev/null >>"$work/$name.txt" ||
      echo "first_frame_s=nan cpu_per_s=nan" >>"$work/$name.txt"
  done
}

median() {  # median of field $2 (first_frame_s or cpu_per_s) in file $1
  sed -n "s/.*$2=\([^ ]*\).*/\1/p" "$1" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'
}

measure launcher "$build/launcher"
measure minimal "$build/bench/minimal_window"

l_start=$(median "$work/launcher.txt" first_frame_s)
m_start=$(median "$work/minimal.txt" first_frame_s)
l_cpu=$(median "$work/launcher.txt" cpu_per_s)
m_cpu=$(median "$work/minimal.txt" cpu_per_s)

echo "runs: $runs, screen shown for ${seconds}s per run (medians)"
awk -v ls="$l_start" -v ms="$m_start" -v lc="$l_cpu" -v mc="$m_cpu" 'BEGIN {
  printf "%-28s %10s %10s %8s\n", "", "launcher", "minimal", "ratio"
  printf "%-28s %10.3f %10.3f %8.2f\n", "start to first frame (s)", ls, ms, (ms > 0 ? ls / ms : 0)
  printf "%-28s %10.3f %10.3f %8.2f\n", "CPU s per s shown", lc, mc, (mc > 0 ? lc / mc : 0)
}'
