#!/usr/bin/env bash
# /state throughput and resident memory of veskd under glibc malloc settings,
#   bench/allocator.sh CONTEST [VESKD] [TUNABLES...]
# CONTEST is a directory made by bench/contest.py (its state is copied);
# VESKD defaults to build/veskd; each TUNABLES is a GLIBC_TUNABLES value
# (default: glibc.malloc.arena_max=2), run in alternation with the default
# allocator, two rounds. Prints wrk's latency and requests per second and
# VmRSS/VmHWM (KiB) after the load.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
contest=$(cd "$1" && pwd)
veskd=${2:-$here/../build/veskd}
shift $(( $# >= 2 ? 2 : 1 ))
settings=("${@:-glibc.malloc.arena_max=2}")
team=$(sed -n 2p "$contest/teams.txt")

run() {
  local tmp port pid
  tmp=$(mktemp -d /tmp/veskd-alloc-XXXXXX)
  cp -r "$contest/state" "$tmp/state"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  GLIBC_TUNABLES=$1 "$veskd" -theme "$here/../theme" -state "$tmp/state" \
    -veskballs "$contest/veskballs" -bind "127.0.0.1:$port" -refresh 2s 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do
    curl -sf "http://127.0.0.1:$port/state?id=$team" -o /dev/null && break
    sleep 0.1
  done
  local out
  out=$(wrk -t4 -c16 -d8s "http://127.0.0.1:$port/state?id=$team" | grep -E 'Requests/sec|Latency' | tr -s ' \n' ' ')
  echo "${1:-default}: $out $(awk '/^VmRSS|^VmHWM/ {printf "%s %s ", $1, $2}' "/proc/$pid/status")"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}

for _ in 1 2; do
  for s in "${settings[@]}"; do
    run ""
    run "$s"
  done
done
