#!/usr/bin/env bash
# The scale run: a contest of 10,000 teams and 100,000 awards (bench/contest.py),
# every team polling /state every 15 s on a fixed schedule (build/pace from
# bench/pace.cc, about 670 polls a second, not a closed loop), while correct
# answers are merged into the points log (wrk with bench/answers.lua), so
# that the state changes several times a second and most polls get a whole
# new document.
# It runs once with the polls asking for gzip, as browsers do, and once
# without, each against a freshly started veskd, and prints one table line
# per run: polls offered and answered per second, 200s and 304s, the mean
# body of a 200, latency p50/p99/max (from the time a poll was due), the
# awards merged per second and veskd's peak RSS.
#
#   bench/scale.sh [-teams N] [-awards N] [-period S] [-duration S]
#                  [-answers CONNECTIONS] [-veskd PATH] [-keep DIR] [-perf]
#                  [-only gzip|identity] [-threads N] [-pin CORES] [-pace PATH]
#
# -threads N spreads the pollers over N threads (pace's --threads). -pin N
# puts the poller and the answers on the first N cores and veskd on the
# others (taskset), so that the load does not take the server's cores.
# -answers 0 runs the polls alone. -perf records a call-graph profile of veskd during each run (perf-gzip.data,
# perf-identity.data under the kept directory, with -keep). Loopback only;
# everything started is stopped on exit.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
teams=10000
awards=100000
period=15
duration=40
answer_conns=2
veskd=$here/../build/veskd
keep=
perf=
only=
threads=2
pin=
pace=$here/../build/pace

while [ $# -gt 0 ]; do
  case $1 in
    -teams) teams=$2; shift 2 ;;
    -awards) awards=$2; shift 2 ;;
    -period) period=$2; shift 2 ;;
    -duration) duration=$2; shift 2 ;;
    -answers) answer_conns=$2; shift 2 ;;
    -veskd) veskd=$2; shift 2 ;;
    -keep) keep=$2; shift 2 ;;
    -perf) perf=1; shift ;;
    -only) only=$2; shift 2 ;;
    -threads) threads=$2; shift 2 ;;
    -pin) pin=$2; shift 2 ;;
    -pace) pace=$2; shift 2 ;;
    *) echo "usage: $0 [-teams N] [-awards N] [-period S] [-duration S] [-answers N]" \
         "[-veskd PATH] [-keep DIR] [-perf] [-only gzip|identity] [-threads N] [-pin CORES]" \
         "[-pace PATH]" >&2; exit 2 ;;
  esac
done
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
[ -x "$pace" ] || { echo "$pace is missing: cmake --build build --target pace" >&2; exit 1; }
# With -pin, the load and the server on disjoint cores; without, wherever
# the kernel puts them.
load_on=()
server_on=()
if [ -n "$pin" ]; then
  load_on=(taskset -c "0-$((pin - 1))")
  server_on=(taskset -c "$pin-$(($(nproc) - 1))")
fi

tmp=
veskd_pid=
cleanup() {
  [ -n "$veskd_pid" ] && kill "$veskd_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ -n "$tmp" ] && [ -z "$keep" ]; then rm -rf "$tmp"; fi
}
trap cleanup EXIT
if [ -n "$keep" ]; then tmp=$keep; mkdir -p "$tmp"; else tmp=$(mktemp -d /tmp/veskd-scale-XXXXXX); fi
# One connection per team, on both sides.
ulimit -n "$(ulimit -Hn)"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port

# run MODE: a fresh copy of the contest, a fresh veskd, the load; one line.
run() {
  local mode=$1 gzip_flag=
  [ "$mode" = gzip ] && gzip_flag=--gzip
  rm -rf "$tmp/contest"
  python3 "$here/contest.py" "$tmp/contest" "$teams" "$awards" >/dev/null
  "${server_on[@]}" "$veskd" -theme "$here/../theme" -state "$tmp/contest/state" \
    -veskballs "$tmp/contest/veskballs" -bind "127.0.0.1:$port" -refresh 1s \
    2>"$tmp/veskd-$mode.log" >/dev/null &
  veskd_pid=$!
  for _ in $(seq 200); do
    curl -s -o /dev/null "$url/state?id=t00000" && break
    sleep 0.1
  done
  local before after perf_pid=
  before=$(wc -l <"$tmp/contest/state/points.log")
  if [ -n "$perf" ]; then
    perf record ${PERF_FLAGS:--g} -o "$tmp/perf-$mode.data" -p "$veskd_pid" >/dev/null 2>&1 &
    perf_pid=$!
  fi
  local answers_pid=
  if [ "$answer_conns" -gt 0 ]; then
    "${load_on[@]}" wrk -t1 -c"$answer_conns" -d"${duration}s" -s "$here/answers.lua" "$url" -- \
      "$teams" 8 50 1 >"$tmp/answers-$mode.txt" &
    answers_pid=$!
  fi
  local polls
  polls=$("${load_on[@]}" "$pace" "127.0.0.1:$port" "$teams" "$period" "$duration" \
    --threads "$threads" $gzip_flag)
  [ -n "$answers_pid" ] && wait "$answers_pid"
  [ -n "$perf_pid" ] && { kill -INT "$perf_pid"; wait "$perf_pid" || true; }
  sleep 2  # the last merge
  after=$(wc -l <"$tmp/contest/state/points.log")
  local hwm
  hwm=$(awk '/VmHWM/ {print $2}' "/proc/$veskd_pid/status")
  kill "$veskd_pid"; wait "$veskd_pid" 2>/dev/null || true
  veskd_pid=
  python3 - "$mode" "$polls" "$before" "$after" "$duration" "$hwm" <<'PY'
import sys
mode, polls, before, after, duration, hwm = sys.argv[1:]
kv = dict(f.split("=", 1) for f in polls.split())
merged = (int(after) - int(before)) / float(duration)
print(f"| {mode:8} | {kv['offered']:>7} | {kv['achieved']:>8} | {kv['200']:>6} | {kv['304']:>6} | "
      f"{int(kv['errors']) + int(kv['other']):>6} | {int(kv['mean_200_bytes']):>10,} | "
      f"{kv['p50']:>9} | {kv['p99']:>9} | {kv['max']:>9} | {merged:8.1f} | {int(hwm) // 1024:>6} |")
PY
}

echo "$teams teams, $awards awards, a poll every ${period}s per team, ${duration}s per run;" \
  "answers on $answer_conns connections; $(nproc) cores${pin:+, load on cores 0-$((pin - 1))}," \
  "load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| polls    | offered | answered | 200    | 304    | failed | bytes/200  | p50       | p99       | max       | merged/s | RSS MiB |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
[ "$only" = identity ] || run gzip
[ "$only" = gzip ] || run identity
