#!/usr/bin/env bash
# Screen figures under Xvfb, for the launcher and for a minimal GLFW + Dear ImGui
# window of the same size with one picture and a bar (bench/minimal_window.cpp): the
# time from start to the first drawn frame, the CPU seconds per second of showing the
# screen and the peak memory by the end of that time, all seen from outside
# (bench/screen_probe.cpp watches the screen and /proc), each run a new user's first: a
# fresh HOME and XDG_CACHE_HOME. Then the close latency: with the report service never
# answering, a click on the launcher's close button to its window being unmapped. The launcher shows its downloading screen throughout: the
# package is served slowly, so the download lasts the whole measurement.
# Usage: bench/screen.sh [build dir] [seconds shown] [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=$(realpath "${1:-build/test}")
seconds=${2:-10}
runs=${3:-3}
bench_workdir
nice -n 10 cmake --build "$build" --target launcher devservices minimal_window screen_probe >/dev/null

start_xvfb

# One probe line per run: "first_frame_s=F cpu_per_s=C peak_kib=K [close_s=S exit_s=E]".
measure() {
  local name=$1
  shift
  : >"$bench_work/$name.txt"
  for run in $(seq "$runs"); do
    local home="$bench_work/home-$name-$run"
    mkdir -p "$home"
    wait_port_free 23164  # the instance lock of the run before
    HOME="$home" XDG_CACHE_HOME="$home/.cache" "$build/bench/screen_probe" "$@" 2>/dev/null >>"$bench_work/$name.txt" ||
      echo "first_frame_s=nan cpu_per_s=nan peak_kib=nan close_s=nan exit_s=nan" >>"$bench_work/$name.txt"
    rm -rf "$home"
  done
}

field() {  # median of field $2 in file $1
  sed -n "s/.*$2=\([^ ]*\).*/\1/p" "$1" | grep -v '^-' | median
}

start_services --all --package-mode slow:20000 --report-log "$bench_work/reports.jsonl"
measure launcher "$seconds" "$build/launcher"
measure minimal "$seconds" "$build/bench/minimal_window"
stop_pid "$services_pid"

echo "runs: $runs, screen shown for ${seconds}s per run (medians)"
figure_ratio "screen CPU per second shown" launcher "$(field "$bench_work/launcher.txt" cpu_per_s)" \
  minimal "$(field "$bench_work/minimal.txt" cpu_per_s)" s/s 0.2
figure_ratio "start to first frame" launcher "$(field "$bench_work/launcher.txt" first_frame_s)" \
  minimal "$(field "$bench_work/minimal.txt" first_frame_s)" s 1.2
kib_to_mib() { awk '{ printf "%.1f\n", $1 / 1024 }'; }
figure_ratio "peak memory while the screen shows" \
  launcher "$(field "$bench_work/launcher.txt" peak_kib | kib_to_mib)" \
  minimal "$(field "$bench_work/minimal.txt" peak_kib | kib_to_mib)" MiB 1.1

# The close button's centre, window-relative; the events then wait on the report service.
close=$(svc_layout_centre "$build/launcher" close) || bench_fail "$build/launcher prints no layout"
start_services --all --package-mode slow:20000 --report-mode hang --report-log "$bench_work/reports-hang.jsonl"
measure closing --close "${close/ /,}" 2 "$build/launcher"
stop_pid "$services_pid"
gone=$(sed -n 's/.*exit_s=\([^ ]*\).*/\1/p' "$bench_work/closing.txt" | awk '$1 >= 0' | wc -l)
figure_value "close latency, report service hanging" "$(field "$bench_work/closing.txt" close_s)" s 0.2 \
  "click to unmapped; the process had ended within 5 s of the click in $gone of $runs runs"
