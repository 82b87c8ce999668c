#!/usr/bin/env bash
# Resident memory of veskd over a generated contest:
#   bench/memory.sh CONTEST [VESKD]
# CONTEST is a directory made by bench/contest.py (its state is copied, not
# changed); VESKD defaults to build/veskd. Prints VmRSS and VmHWM (peak) in
# KiB after start-up (the first /state has been answered, so the snapshot is
# read) and again after /state for 20 more teams, next to the size of
# points.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
contest=$(cd "$1" && pwd)
veskd=${2:-$here/../build/veskd}

tmp=$(mktemp -d /tmp/veskd-memory-XXXXXX)
vpid=
cleanup() {
  [ -n "$vpid" ] && kill "$vpid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cp -r "$contest/state" "$tmp/state"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$veskd" -theme "$here/../theme" -state "$tmp/state" -veskballs "$contest/veskballs" \
  -bind "127.0.0.1:$port" -refresh 2s 2>/dev/null &
vpid=$!
url=http://127.0.0.1:$port
first=$(head -1 "$contest/teams.txt")
for _ in $(seq 300); do
  curl -sf "$url/state?id=$first" -o /dev/null && break
  sleep 0.1
done
sleep 1  # the maintenance tasks' first pass
mem() { awk '/^VmRSS|^VmHWM/ {printf "%s %s  ", $1, $2}' "/proc/$vpid/status"; }
echo "points.log $(stat -c %s "$tmp/state/points.log") bytes"
echo "after start:       $(mem)"
while read -r team; do
  curl -sf "$url/state?id=$team" -o /dev/null
done < <(head -${REQUESTS:-21} "$contest/teams.txt" | tail -n +2)
echo "after /state:      $(mem)"
