# Helpers shared by the bench scripts; sourced, not run.
# Times are taken with $EPOCHREALTIME, which needs the C locale's decimal point.
export LC_ALL=C

# Processes this script started (svc_track) are ended by their ids on exit, also on
# SIGINT and SIGTERM; then the work folder goes.
# shellcheck source=SCRIPTDIR/../scripts/lib/services.sh
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/lib/services.sh"
bench_work=""
bench_remove_work() {
  [ -n "$bench_work" ] && rm -rf "$bench_work"
  return 0
}
svc_at_exit bench_remove_work

bench_fail() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# A fresh work folder, removed on exit; nginx's workers must be able to read it.
bench_workdir() {
  bench_work=$(mktemp -d)
  chmod 755 "$bench_work"
}

# Median of the numbers on standard input, one a line.
median() { sort -g | awk '{v[NR]=$1} END {if (NR == 0) print "nan"; else print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

now() { echo "$EPOCHREALTIME"; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }

# A package of $2 MiB that does not compress, at $1; the same bytes every time.
make_package() {
  head -c $(($2 * 1048576)) /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 >"$1"
}

# The port of one of the build's hosts (LAUNCHER_VERSION_HOST and so on).
host_port() {
  local host
  host=$(sed -n "s/^$2:STRING=//p" "$1/CMakeCache.txt")
  echo "${host##*:}"
}

wait_port_free() {
  for _ in $(seq 100); do ss -Hltn "sport = :$1" | grep -q . || return 0; sleep 0.1; done
  bench_fail "port $1 still in use"
}

wait_port_listening() {
  for _ in $(seq 100); do ss -Hltn "sport = :$1" | grep -q . && return 0; sleep 0.1; done
  bench_fail "nothing listens on port $1"
}

# Xvfb on a free display; sets DISPLAY.
start_xvfb() {
  # -noreset: a client that connects while the server resets after the last one left would hang.
  svc_start_xvfb "$bench_work/display" "$bench_work/xvfb.log" -noreset ||
    bench_fail "Xvfb did not start: $(cat "$bench_work/xvfb.log")"
  export DISPLAY=$svc_display
}

# devservices with the given options, until it says it is ready; its pid in $services_pid.
start_services() {
  local out
  out=$(mktemp -p "$bench_work" services.XXXX)
  svc_start_devservices "$build/devservices" "$out" "$out" "$@" ||
    bench_fail "devservices did not start: $(cat "$out")"
  services_pid=$svc_pid
}

# Ends a process this script started: SIGTERM, then SIGKILL after a bound.
stop_pid() { svc_stop "$1"; }

# One figure line, both sides and their ratio against its goal:
#   figure_ratio NAME LEFT_LABEL LEFT RIGHT_LABEL RIGHT UNIT GOAL
# GOAL is the largest ratio that meets it, or "-" for none. With $BENCH_RESULTS set,
# a tab-separated copy goes there for the summary.
figure_ratio() {
  local name=$1 llabel=$2 left=$3 rlabel=$4 right=$5 unit=$6 goal=$7
  awk -v n="$name" -v ll="$llabel" -v l="$left" -v rl="$rlabel" -v r="$right" -v u="$unit" -v g="$goal" \
    -v out="${BENCH_RESULTS:-}" 'BEGIN {
    ok = (l == l + 0 && r == r + 0 && r > 0)
    ratio = ok ? sprintf("%.2f", l / r) : "nan"
    f = (u == "MiB") ? "%.1f" : "%.3f"
    if (ok) { l = sprintf(f, l); r = sprintf(f, r) }
    word = (g == "-") ? "-" : (!ok ? "not measured" : ((l / r <= g + 0) ? "met" : "MISSED"))
    goal = (g == "-") ? "no goal" : "goal <= " g "x"
    printf "%-44s %s %s %s vs %s %s %s  ratio %s  %s%s\n", n, ll, l, u, rl, r, u, ratio, goal, (word == "-" ? "" : ": " word)
    if (out != "") printf "%s\t%sx\t%s\t%s\n", n, ratio, (g == "-" ? "-" : "<= " g "x"), word >>out
  }'
}

# One figure that is a value of its own against its goal: figure_value NAME VALUE UNIT GOAL [NOTE]
figure_value() {
  local name=$1 value=$2 unit=$3 goal=$4 note=${5:-}
  awk -v n="$name" -v v="$value" -v u="$unit" -v g="$goal" -v note="$note" -v out="${BENCH_RESULTS:-}" 'BEGIN {
    ok = (v == v + 0 && v >= 0)
    if (ok) v = sprintf("%.3f", v)
    word = !ok ? "not measured" : ((v <= g + 0) ? "met" : "MISSED")
    printf "%-44s %s %s  goal <= %s %s: %s%s\n", n, v, u, g, u, word, (note != "" ? "  (" note ")" : "")
    if (out != "") printf "%s\t%s %s\t<= %s %s\t%s\n", n, v, u, g, u, word >>out
  }'
}

# A note line in the summary, e.g. for a figure that could not be taken.
figure_skipped() {
  printf "%-44s skipped: %s\n" "$1" "$2"
  [ -n "${BENCH_RESULTS:-}" ] && printf "%s\t-\t-\tskipped\n" "$1" >>"$BENCH_RESULTS"
  return 0
}
