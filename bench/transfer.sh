#!/usr/bin/env bash
# Transfer figures: the launcher's transfer plus digest check of one package from
# the local package host (bench/transfer_bench.cpp), against curl fetching the same
# file plus md5sum of it, in the same run, taken in turn; and the launcher's peak
# memory for a small and a large package. Prints medians and ratios.
# Usage: bench/transfer.sh [build dir] [runs] [large MiB] [small MiB]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/test}")
runs=${2:-3}
large_mib=${3:-512}
small_mib=${4:-64}

cmake --build "$build" --target devservices transfer_bench >/dev/null

host=$(sed -n 's/^LAUNCHER_PACKAGE_HOST:STRING=//p' "$build/CMakeCache.txt")
port=${host##*:}
ca="$build/certs/ca.pem"

work=$(mktemp -d)
services_pid=""
cleanup() {
  [ -n "$services_pid" ] && kill "$services_pid" 2>/dev/null && wait "$services_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# Packages that do not compress, and an opener that only returns.
mkdir -p "$work/root/pkg" "$work/bin" "$work/launcher" "$work/curl"
for mib in "$small_mib" "$large_mib"; do
  head -c $((mib * 1048576)) /dev/zero |
    openssl enc -aes-128-ctr -nosalt -K 000102030405060708090a0b0c0d0e0f -iv 00000000000000000000000000000000 >"$work/root/pkg/p$mib.dmg"
done
printf '#!/bin/sh\nexit 0\n' >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

"$build/devservices" --package-port "$port" --package-root "$work/root" >"$work/services.out" 2>&1 &
services_pid=$!
for _ in $(seq 100); do grep -q "devservices ready" "$work/services.out" && break; sleep 0.1; done
grep -q "devservices ready" "$work/services.out" || { echo "transfer.sh: devservices did not start" >&2; exit 1; }

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f\n", b - a }'; }

# Runs the launcher once on package p$1; prints "seconds peak_kib".
launcher_run() {
  local mib=$1 md5=$2 start end
  rm -rf "$work/launcher" && mkdir -p "$work/launcher"
  start=$(now)
  "$build/bench/transfer_bench" "https://$host/pkg/p$mib.dmg" "$md5" "$work/launcher" 2>"$work/launcher.err" ||
    { echo "transfer.sh: the launcher's transfer failed: $(cat "$work/launcher.err")" >&2; exit 1; }
  end=$(now)
  echo "$(elapsed "$start" "$end") $(sed -n 's/^peak_kib=\([0-9]*\).*/\1/p' "$work/launcher.err")"
}

# curl and md5sum on the same package; prints "seconds".
curl_run() {
  local mib=$1 md5=$2 start end got
  rm -rf "$work/curl" && mkdir -p "$work/curl"
  start=$(now)
  curl -sf --cacert "$ca" -o "$work/curl/p.dmg" "https://$host/pkg/p$mib.dmg"
  got=$(md5sum "$work/curl/p.dmg" | cut -d' ' -f1)
  end=$(now)
  [ "$got" = "$md5" ] || { echo "transfer.sh: curl fetched a different file" >&2; exit 1; }
  elapsed "$start" "$end"
}

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

large_md5=$(md5sum "$work/root/pkg/p$large_mib.dmg" | cut -d' ' -f1)
small_md5=$(md5sum "$work/root/pkg/p$small_mib.dmg" | cut -d' ' -f1)

: >"$work/l.txt"; : >"$work/c.txt"; : >"$work/peak_large.txt"; : >"$work/peak_small.txt"
for run in $(seq "$runs"); do
  large=$(launcher_run "$large_mib" "$large_md5")
  echo "${large% *}" >>"$work/l.txt"
  echo "${large#* }" >>"$work/peak_large.txt"
  large_curl=$(curl_run "$large_mib" "$large_md5")
  echo "$large_curl" >>"$work/c.txt"
  small=$(launcher_run "$small_mib" "$small_md5")
  echo "${small#* }" >>"$work/peak_small.txt"
done

l=$(median <"$work/l.txt")
c=$(median <"$work/c.txt")
echo "runs: $runs (medians)"
awk -v l="$l" -v c="$c" -v mib="$large_mib" 'BEGIN {
  printf "%-44s %10s %14s %8s\n", "", "launcher", "curl+md5sum", "ratio"
  printf "%-44s %10.2f %14.2f %8.2f\n", "transfer + digest of " mib " MiB (s)", l, c, (c > 0 ? l / c : 0)
}'
echo "launcher peak memory: ${small_mib} MiB package $(median <"$work/peak_small.txt") KiB, ${large_mib} MiB package $(median <"$work/peak_large.txt") KiB"
