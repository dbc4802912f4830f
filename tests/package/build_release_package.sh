#!/usr/bin/env bash
# Builds the Debian package from the release preset into a folder of the test build, with
# the settings given (the test build's hosts, digests and CA), for the package's tests.
# Usage: build_release_package.sh <source folder> <build folder> -DLAUNCHER_...=value ...
set -euo pipefail
source=$1
build=$2
shift 2
cd "$source"
mkdir -p "$build"
log=$build/steps.log
step() {
  echo "== $*" >>"$log"
  "$@" >>"$log" 2>&1 || { cat "$log"; echo "build_release_package: failed: $*" >&2; exit 1; }
}
: >"$log"
start=$(date +%s)
rm -f "$build"/*.deb
step cmake --preset release -B "$build" "$@"
step nice -n 10 cmake --build "$build" --target launcher
step cpack --config "$build/CPackConfig.cmake" -B "$build"
ls "$build"/*.deb
echo "build_release_package: $(( $(date +%s) - start )) s"
