#!/usr/bin/env bash
# End-to-end figures of the real launcher under Xvfb: the time from its start to its
# call of the opener (a stub xdg-open that notes the time) for the large package,
# against curl fetching the same URL plus md5sum of the file; once with the package
# served by devservices' package host and once by nginx on the same port. Also the
# launcher's peak memory (max RSS) over a whole run with the small and the large
# package, and the CPU seconds (user + system) of a whole run of the large package
# against those of curl plus md5sum. The version service answers with the package's
# URL and MD5; the report service records. Medians of the runs; the two sides taken in turn. Last, the peak
# memory of a run whose version service answers with 128 MiB (the query gives up on it,
# and the built-in package is fetched instead), against the small package's run.
# Usage: bench/end_to_end.sh [build dir] [runs] [large MiB] [small MiB] [package folder]
# The package folder, when given, already holds pkg/p<MiB>.dmg for both sizes.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/lib.sh
build=$(realpath "${1:-build/test}")
runs=${2:-3}
large_mib=${3:-512}
small_mib=${4:-64}
bench_workdir
nice -n 10 cmake --build "$build" --target launcher devservices >/dev/null
root=${5:-$bench_work/root}

package_port=$(host_port "$build" LAUNCHER_PACKAGE_HOST)
version_port=$(host_port "$build" LAUNCHER_VERSION_HOST)
report_port=$(host_port "$build" LAUNCHER_REPORT_HOST)
ca="$build/certs/ca.pem"
command -v nginx >/dev/null || bench_fail "no nginx (scripts/setup installs nginx-light)"

for mib in "$small_mib" "$large_mib"; do
  [ -f "$root/pkg/p$mib.dmg" ] || { mkdir -p "$root/pkg" && make_package "$root/pkg/p$mib.dmg" "$mib"; }
done
chmod -R a+rX "$root"

# The opener: notes when it was called, and returns.
svc_write_opener "$bench_work/bin" "$bench_work/opened" time

# nginx in place of the package host: the build's server certificate, the packages as root.
mkdir -p "$bench_work/nginx"
cat >"$bench_work/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
pid $bench_work/nginx/nginx.pid;
error_log $bench_work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  default_type application/octet-stream;
  client_body_temp_path $bench_work/nginx/body;
  proxy_temp_path $bench_work/nginx/proxy;
  fastcgi_temp_path $bench_work/nginx/fastcgi;
  uwsgi_temp_path $bench_work/nginx/uwsgi;
  scgi_temp_path $bench_work/nginx/scgi;
  server {
    listen 127.0.0.1:$package_port ssl;
    ssl_certificate $build/certs/server.pem;
    ssl_certificate_key $build/certs/server.key;
    root $root;
  }
}
EOF

start_package_host() {  # devservices | nginx; its pid in $host_pid
  wait_port_free "$package_port"
  if [ "$1" = nginx ]; then
    nginx -p "$bench_work/nginx" -c "$bench_work/nginx/nginx.conf" -e "$bench_work/nginx/error.log" &
    host_pid=$!
    svc_track "$host_pid"
    wait_port_listening "$package_port"
  else
    start_services --package-port "$package_port" --package-root "$root"
    host_pid=$services_pid
  fi
}

# The launcher once, to the end; prints "seconds_to_opener peak_kib cpu_seconds".
launcher_run() {
  local start opened
  rm -rf "$bench_work/home" "$bench_work/opened"
  mkdir -p "$bench_work/home"
  wait_port_free 23164  # the instance lock of the run before
  start=$(now)
  HOME="$bench_work/home" PATH="$bench_work/bin:$PATH" timeout 180 \
    /usr/bin/time -f '%M %U %S' -o "$bench_work/peak" "$build/launcher" >"$bench_work/launcher.out" 2>&1 ||
    bench_fail "the launcher failed: $(tail -n 5 "$bench_work/launcher.out"; cat "$bench_work/peak")"
  [ -s "$bench_work/opened" ] || bench_fail "the launcher did not call the opener: $(tail -n 5 "$bench_work/launcher.out")"
  opened=$(head -n1 "$bench_work/opened")
  echo "$(elapsed "$start" "$opened") $(tail -n1 "$bench_work/peak" | awk '{ printf "%s %.2f", $1, $2 + $3 }')"
}

# curl and md5sum on the same URL; prints "seconds cpu_seconds".
curl_run() {
  local url=$1 md5=$2 start end got
  rm -f "$bench_work/curl.dmg"
  start=$(now)
  /usr/bin/time -f '%U %S' -o "$bench_work/curl.cpu" curl -sf --cacert "$ca" -o "$bench_work/curl.dmg" "$url"
  /usr/bin/time -f '%U %S' -o "$bench_work/md5sum.cpu" md5sum "$bench_work/curl.dmg" >"$bench_work/md5sum.out"
  got=$(cut -d' ' -f1 "$bench_work/md5sum.out")
  end=$(now)
  rm -f "$bench_work/curl.dmg"
  [ "$got" = "$md5" ] || bench_fail "curl fetched a different file"
  echo "$(elapsed "$start" "$end") $(cat "$bench_work/curl.cpu" "$bench_work/md5sum.cpu" |
    awk '{ s += $1 + $2 } END { printf "%.2f", s }')"
}

start_xvfb
: >"$bench_work/peak_$small_mib"
: >"$bench_work/peak_$large_mib"
for mib in "$large_mib" "$small_mib"; do
  md5=$(md5sum "$root/pkg/p$mib.dmg" | cut -d' ' -f1)
  url="https://127.0.0.1:$package_port/pkg/p$mib.dmg"
  printf '{"code":0,"result":{"pkgUrl":"%s","md5":"%s","versionName":"1.1.7","versionCode":117}}' \
    "$url" "$md5" >"$bench_work/answer.json"
  start_services --version-port "$version_port" --report-port "$report_port" \
    --version-answer "$bench_work/answer.json" --report-log "$bench_work/reports.jsonl"
  front_pid=$services_pid
  for host in devservices nginx; do
    start_package_host "$host"
    : >"$bench_work/launcher_$host"
    : >"$bench_work/curl_$host"
    : >"$bench_work/launcher_cpu_$host"
    : >"$bench_work/curl_cpu_$host"
    for _ in $(seq "$runs"); do
      read -r seconds peak cpu <<<"$(launcher_run)"
      echo "$peak" >>"$bench_work/peak_$mib"
      if [ "$mib" = "$large_mib" ]; then
        echo "$seconds" >>"$bench_work/launcher_$host"
        echo "$cpu" >>"$bench_work/launcher_cpu_$host"
        read -r seconds cpu <<<"$(curl_run "$url" "$md5")"
        echo "$seconds" >>"$bench_work/curl_$host"
        echo "$cpu" >>"$bench_work/curl_cpu_$host"
      fi
    done
    stop_pid "$host_pid"
    if [ "$mib" = "$large_mib" ]; then
      figure_ratio "end to end, $large_mib MiB, $host host" launcher "$(median <"$bench_work/launcher_$host")" \
        curl+md5sum "$(median <"$bench_work/curl_$host")" s 0.8
      figure_ratio "CPU seconds, whole run, $large_mib MiB, $host" launcher "$(median <"$bench_work/launcher_cpu_$host")" \
        curl+md5sum "$(median <"$bench_work/curl_cpu_$host")" s 1.2
    fi
  done
  stop_pid "$front_pid"
done

mib_of() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
figure_ratio "peak memory, whole run, $large_mib vs $small_mib MiB (flat)" \
  "$large_mib MiB:" "$(mib_of "$(median <"$bench_work/peak_$large_mib")")" \
  "$small_mib MiB:" "$(mib_of "$(median <"$bench_work/peak_$small_mib")")" MiB 1.1

# A version answer of 128 MiB: one JSON object whose URL alone is that long.
{
  printf '{"code":0,"result":{"pkgUrl":"https://127.0.0.1:%s/' "$package_port"
  head -c $((128 * 1048576)) /dev/zero | tr '\0' a
  printf '","md5":"00000000000000000000000000000000"}}'
} >"$bench_work/huge_answer.json"
start_services --version-port "$version_port" --report-port "$report_port" --package-port "$package_port" \
  --version-answer "$bench_work/huge_answer.json" --report-log "$bench_work/reports.jsonl"
: >"$bench_work/peak_huge"
for _ in $(seq "$runs"); do
  read -r _ peak _ <<<"$(launcher_run)"
  echo "$peak" >>"$bench_work/peak_huge"
done
stop_pid "$services_pid"
figure_ratio "peak memory, run given a 128 MiB answer" \
  "128 MiB answer:" "$(mib_of "$(median <"$bench_work/peak_huge")")" \
  "$small_mib MiB package:" "$(mib_of "$(median <"$bench_work/peak_$small_mib")")" MiB 1.1
