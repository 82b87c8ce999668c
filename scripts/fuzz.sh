#!/usr/bin/env bash
# Usage: scripts/fuzz.sh [SECONDS [TARGET...]]
# Builds the libFuzzer targets in build-fuzz/ (clang 16) and runs every one
# (or only the TARGETs named) for SECONDS (default 60), a few at a time
# (VESKD_FUZZ_PARALLEL, default 6). Each target starts from its seed corpus and
# the inputs of faults fixed before; what it finds grows
# build-fuzz/fuzz-runs/corpus/TARGET, a crashing input lands in
# build-fuzz/fuzz-runs/artifacts/TARGET/ and fails the run. Prints each
# target's executions and last coverage line.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
parallel=${VESKD_FUZZ_PARALLEL:-6}

CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVESKD_FUZZ=ON >/dev/null
cmake --build build-fuzz -j "$(nproc)"

# The longest input worth trying per target: parsers of small things get
# small inputs, and a few limits keep clear of slow paths bounded elsewhere.
declare -A max_len=(
  [http_request]=131072 [form]=32768 [fileserve]=4096 [zip]=65536 [award]=1024
  [puzzle_json]=16384 [rfc822]=8192 [yaml]=8192 [markdown]=16384 [hours]=4096
  [duration]=256 [address]=256
)

export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer || true)}

run_one() {
  local t=$1 seconds=$2 len=$3
  local out=build-fuzz/fuzz-runs
  mkdir -p "$out/corpus/$t" "$out/artifacts/$t"
  local seeds=()
  for d in fuzz/corpus/$t fuzz/regressions/$t; do [ -d "$d" ] && seeds+=("$d"); done
  if build-fuzz/fuzz/${t}_fuzz "$out/corpus/$t" "${seeds[@]}" -max_total_time="$seconds" \
      -max_len="$len" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
      -artifact_prefix="$out/artifacts/$t/" >"$out/$t.log" 2>&1; then
    echo "$t: $(grep -m1 number_of_executed_units "$out/$t.log" | awk '{print $2}') execs," \
      "last: $(grep ' cov: ' "$out/$t.log" | tail -1)"
  else
    echo "$t: FAILED (see $out/$t.log)"
    tail -40 "$out/$t.log" >&2
    return 1
  fi
}
export -f run_one

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cc; do names+=("$(basename "$f" _fuzz.cc)"); done
fi
targets=()
for t in "${names[@]}"; do targets+=("$t ${max_len[$t]:-4096}"); done
printf '%s\n' "${targets[@]}" |
  xargs -P "$parallel" -L 1 bash -c 'run_one "$0" '"$seconds"' "$1"'
