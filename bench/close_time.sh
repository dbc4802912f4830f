#!/usr/bin/env bash
# The time from the close click to the end of the real launcher, with the build's
# settings, against a report service that takes each post and never answers and a
# version service that never answers either: the window's close button is clicked while
# the first report is held and the others wait behind it. Runs in a network namespace of
# its own (the build's fixed ports). Prints each run's seconds and their median.
# Usage: bench/close_time.sh [build dir] [runs] [seconds from the first report to the click]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${CLOSE_TIME_NETNS:-}" ]; then
  exec env CLOSE_TIME_NETNS=1 unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "$@"
fi
source bench/lib.sh
build=$(realpath "${1:-build/test}")
runs=${2:-3}
delay=${3:-0.5}
bench_workdir
version_port=$(host_port "$build" LAUNCHER_VERSION_HOST)
report_port=$(host_port "$build" LAUNCHER_REPORT_HOST)
window_x=215 window_y=222 # the window centred on Xvfb's 1280x1024 screen

start_xvfb
read -r close_x close_y < <(svc_layout_centre "$build/launcher" close) || bench_fail "$build/launcher prints no layout"
start_services --version-port "$version_port" --report-port "$report_port" --cert-dir "$build/certs" \
  --version-mode hang --report-mode hang --hang-seconds 120 --report-log "$bench_work/reports.jsonl"
svc_write_opener "$bench_work/bin" "$bench_work/opened" time

figures=()
for run in $(seq "$runs"); do
  rm -rf "$bench_work/home" && mkdir -p "$bench_work/home"
  : >"$bench_work/reports.jsonl"
  HOME="$bench_work/home" PATH="$bench_work/bin:$PATH" "$build/launcher" >"$bench_work/launcher.out" 2>&1 &
  pid=$!
  svc_track "$pid"
  # The first report is held by the service: the sender is stuck in it.
  for _ in $(seq 300); do [ -s "$bench_work/reports.jsonl" ] && break; sleep 0.1; done
  [ -s "$bench_work/reports.jsonl" ] || bench_fail "no report arrived: $(tail -n 5 "$bench_work/launcher.out")"
  sleep "$delay"
  xdotool mousemove $((window_x + close_x)) $((window_y + close_y)) click 1
  start=$(now)
  wait "$pid" || true
  end=$(now)
  figures+=("$(elapsed "$start" "$end")")
  echo "run $run: $(elapsed "$start" "$end") s from the close click to the end ($(wc -l <"$bench_work/reports.jsonl") posts taken)"
done
printf '%s\n' "${figures[@]}" | median | sed 's/^/median: /; s/$/ s/'
