#!/usr/bin/env bash
# Correct answers per second on a generated contest (bench/contest.py), and
# whether every acknowledged award is in points.log soon after the load ends.
#   bench/award_rate.sh [VESKD] [DURATION] [TEAMS AWARDS] [-- veskd options]
# The state directory lies under DIR (default a new directory in /tmp), so the
# flushes hit that disk; veskd's log goes to ERR (default nowhere). CPUS and
# WRK_CPUS (taskset lists such as 0-3) pin veskd and wrk, as bench/compare.sh
# does. Loopback only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
veskd=${1:-$here/../build/veskd}
duration=${2:-10s}
teams=${3:-500}
awards=${4:-20000}
shift $(( $# < 4 ? $# : 4 ))
[ "${1:-}" = -- ] && shift
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

tmp=$(mktemp -d "${DIR:-/tmp}/veskd-award-rate-XXXXXX")
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
python3 "$here/contest.py" "$tmp" "$teams" "$awards" >/dev/null
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
pin=(); [ -n "${CPUS:-}" ] && pin=(taskset -c "$CPUS")
wrk_pin=(); [ -n "${WRK_CPUS:-}" ] && wrk_pin=(taskset -c "$WRK_CPUS")
"${pin[@]}" "$veskd" -theme "$here/../theme" -state "$tmp/state" -veskballs "$tmp/veskballs" \
  -bind "127.0.0.1:$port" -refresh 1s "$@" 2>"${ERR:-/dev/null}" &
pid=$!
for _ in $(seq 100); do
  curl -sf "http://127.0.0.1:$port/state" >/dev/null 2>&1 && break
  sleep 0.1
done
before=$(wc -l <"$tmp/state/points.log")
out=$("${wrk_pin[@]}" wrk -t4 -c64 -d"$duration" -s "$here/answers.lua" "http://127.0.0.1:$port" -- "$teams" 8 50 4)
ended=$(date +%s.%N)
accepted=$(awk '/^accepted/ {print $2}' <<<"$out")
echo "$out" | grep -E "accepted|refusal|Latency|Requests/sec"
# Every acknowledged award must reach points.log within a second.
while :; do
  now=$(date +%s.%N)
  lines=$(( $(wc -l <"$tmp/state/points.log") - before ))
  queued=$(ls "$tmp/state/points.new" | wc -l)
  if [ "$lines" -ge "$accepted" ] || awk -v a="$now" -v b="$ended" 'BEGIN {exit !(a - b > 1)}'; then
    printf 'after %.2f s: %d new lines in points.log for %d acknowledged, %d queued\n' \
      "$(awk -v a="$now" -v b="$ended" 'BEGIN {print a - b}')" "$lines" "$accepted" "$queued"
    break
  fi
  sleep 0.05
done
