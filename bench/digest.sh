#!/usr/bin/env bash
# The launcher's file digest alone (bench/digest_bench.cpp) against md5sum, on the
# same package file, taken in turn. Prints medians and their ratio.
# Usage: bench/digest.sh [build dir] [runs] [MiB] [package file, else one is made]
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=$(realpath "${1:-build/test}")
runs=${2:-3}
mib=${3:-512}
bench_workdir
nice -n 10 cmake --build "$build" --target digest_bench >/dev/null
package=${4:-}
if [ -z "$package" ]; then
  package="$bench_work/p.bin"
  make_package "$package" "$mib"
fi

[ "$("$build/bench/digest_bench" "$package")" = "$(md5sum "$package" | cut -d' ' -f1)" ] ||
  bench_fail "the launcher's digest differs from md5sum's"
: >"$bench_work/launcher"
: >"$bench_work/md5sum"
for _ in $(seq "$runs"); do
  s=$(now); "$build/bench/digest_bench" "$package" >/dev/null; e=$(now)
  elapsed "$s" "$e" >>"$bench_work/launcher"
  s=$(now); md5sum "$package" >/dev/null; e=$(now)
  elapsed "$s" "$e" >>"$bench_work/md5sum"
done
figure_ratio "digest alone, $mib MiB" launcher "$(median <"$bench_work/launcher")" \
  md5sum "$(median <"$bench_work/md5sum")" s -
