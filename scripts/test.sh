#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a normal
# build in build/, and one under AddressSanitizer and UndefinedBehaviorSanitizer
# in build-asan/. Last, the fuzz targets are built in build-fuzz/ and each
# runs for a few seconds, so that one that no longer builds or fails at once
# is caught.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)
run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DVESKD_SANITIZE=ON

scripts/fuzz.sh 5
