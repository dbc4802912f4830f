#!/usr/bin/env bash
# The launcher's transfer plus digest check alone (bench/transfer_bench.cpp, no
# window), from devservices' package host, against curl fetching the same file plus
# md5sum of it, taken in turn. Prints medians and their ratio.
# Usage: bench/transfer.sh [build dir] [runs] [MiB] [package folder holding pkg/p<MiB>.dmg]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=$(realpath "${1:-build/test}")
runs=${2:-3}
mib=${3:-512}
bench_workdir
nice -n 10 cmake --build "$build" --target devservices transfer_bench >/dev/null
root=${4:-$bench_work/root}
[ -f "$root/pkg/p$mib.dmg" ] || { mkdir -p "$root/pkg" && make_package "$root/pkg/p$mib.dmg" "$mib"; }

port=$(host_port "$build" LAUNCHER_PACKAGE_HOST)
url="https://127.0.0.1:$port/pkg/p$mib.dmg"
md5=$(md5sum "$root/pkg/p$mib.dmg" | cut -d' ' -f1)
ca="$build/certs/ca.pem"

# An opener that only notes its calls and returns, should the transfer hand the file on.
svc_write_opener "$bench_work/bin" "$bench_work/opened"
export PATH="$bench_work/bin:$PATH"

wait_port_free "$port"
start_services --package-port "$port" --package-root "$root"

: >"$bench_work/launcher"
: >"$bench_work/curl"
for _ in $(seq "$runs"); do
  rm -rf "$bench_work/out" && mkdir -p "$bench_work/out"
  s=$(now)
  "$build/bench/transfer_bench" "$url" "$md5" "$bench_work/out" >/dev/null 2>"$bench_work/transfer.err" ||
    bench_fail "the launcher's transfer failed: $(cat "$bench_work/transfer.err")"
  e=$(now)
  elapsed "$s" "$e" >>"$bench_work/launcher"
  rm -rf "$bench_work/out" && mkdir -p "$bench_work/out"

  s=$(now)
  curl -sf --cacert "$ca" -o "$bench_work/out/p.dmg" "$url"
  got=$(md5sum "$bench_work/out/p.dmg" | cut -d' ' -f1)
  e=$(now)
  [ "$got" = "$md5" ] || bench_fail "curl fetched a different file"
  elapsed "$s" "$e" >>"$bench_work/curl"
done
rm -rf "$bench_work/out"

figure_ratio "transfer + digest alone, $mib MiB" transfer_bench "$(median <"$bench_work/launcher")" \
  curl+md5sum "$(median <"$bench_work/curl")" s -
