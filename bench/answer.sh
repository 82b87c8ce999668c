#!/usr/bin/env bash
# Loads /answer with wrong answers (bench/answer.lua) and alternates, twice,
# three servers over the packed example contest: OTHER_VESKD (for example a
# build of an earlier commit; default build/veskd), this build with its
# options off, and this build with the wrong-answer limit (never reached) and
# the metrics listener on.
#   bench/answer.sh [OTHER_VESKD] [DURATION]
# DURATION is wrk's -d (default 8s). Loopback only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$here/..
veskd=$root/build/veskd
other=${1:-$veskd}
duration=${2:-8s}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

tmp=$(mktemp -d /tmp/veskd-answer-bench-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
"$root/build/vesk-pack" "$root/examples" "$tmp/veskballs" 2>/dev/null

run() {  # label binary options...
  local label=$1 bin=$2
  shift 2
  local state=$tmp/state-$label
  rm -rf "$state" && mkdir -p "$state" && echo benchteam > "$state/teamids.txt"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  "$bin" -theme "$root/theme" -state "$state" -veskballs "$tmp/veskballs" \
    -bind "127.0.0.1:$port" -refresh 1s "$@" 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/register?id=benchteam&name=bench" >/dev/null 2>&1 && break
    sleep 0.1
  done
  local out
  out=$(wrk -t4 -c64 -d"$duration" -s "$here/answer.lua" "http://127.0.0.1:$port" -- benchteam generated 1)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=
  printf '%-6s %12s req/s   p50 %s\n' "$label" "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" \
    "$(awk '/Latency/ {print $2}' <<<"$out")"
}

for _ in ${ROUNDS:-1 2}; do
  run other "$other"
  run off "$veskd"
  run on "$veskd" -answer-limit 1000000000/1s -metrics-bind 127.0.0.1:0
done
