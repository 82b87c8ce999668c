#!/usr/bin/env bash
# What the web client's state poll costs veskd: a generated contest of TEAMS
# teams (bench/contest.py), one wrk connection per team asking for /state
# every PERIOD seconds (bench/poll.lua, paced, with the team's last ETag as
# If-None-Match unless "no-etag"), for DURATION seconds against a freshly
# started veskd. Prints wrk's counts (200s, 304s, req/s, latency) and the CPU
# time veskd used over the run, as seconds and as a share of one core.
#
#   bench/poll_load.sh [-teams 1000] [-period 5] [-duration 60] [-awards 20000]
#                      [-pin CORES] [-veskd PATH] [no-etag]
#
# -pin N puts wrk on the first N cores and veskd on the others (taskset).
# Loopback only; everything started is stopped on exit.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
teams=1000
period=5
duration=60
awards=20000
pin=0
veskd=$here/../build/veskd
etag=""
while [ $# -gt 0 ]; do
  case $1 in
    -teams) teams=$2; shift 2 ;;
    -period) period=$2; shift 2 ;;
    -duration) duration=$2; shift 2 ;;
    -awards) awards=$2; shift 2 ;;
    -pin) pin=$2; shift 2 ;;
    -veskd) veskd=$2; shift 2 ;;
    no-etag) etag=no-etag; shift ;;
    *) echo "usage: $0 [-teams N] [-period S] [-duration S] [-awards N] [-pin CORES] [-veskd PATH] [no-etag]" >&2
       exit 2 ;;
  esac
done

load_on=()
server_on=()
if [ "$pin" -gt 0 ]; then
  load_on=(taskset -c "0-$((pin - 1))")
  server_on=(taskset -c "$pin-$(($(nproc) - 1))")
fi

tmp=$(mktemp -d /tmp/veskd-poll-XXXXXX)
veskd_pid=""
cleanup() {
  [ -n "$veskd_pid" ] && kill "$veskd_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

python3 "$here/contest.py" "$tmp/contest" "$teams" "$awards" >/dev/null
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"${server_on[@]}" "$veskd" -theme "$here/../theme" -state "$tmp/contest/state" \
  -veskballs "$tmp/contest/veskballs" -bind "127.0.0.1:$port" -refresh 1s \
  2>"$tmp/veskd.log" >/dev/null &
veskd_pid=$!
for _ in $(seq 100); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/state?id=t00000" 2>/dev/null && break
  sleep 0.1
done

# utime + stime of veskd, in clock ticks.
ticks() { awk '{print $14 + $15}' "/proc/$veskd_pid/stat"; }
before=$(ticks)
"${load_on[@]}" wrk -t4 -c"$teams" -d"${duration}s" --timeout 10s --latency -s "$here/poll.lua" \
  "http://127.0.0.1:$port" -- "$teams" "$((period * 1000))" $etag | grep -E '^(200|latency|  Socket)' || true
after=$(ticks)
hz=$(getconf CLK_TCK)
python3 - "$before" "$after" "$hz" "$duration" <<'EOF'
import sys
before, after, hz, duration = (float(v) for v in sys.argv[1:])
cpu = (after - before) / hz
print(f"veskd CPU: {cpu:.2f} s over {duration:.0f} s = {100 * cpu / duration:.1f} % of one core")
EOF
