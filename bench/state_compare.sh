#!/usr/bin/env bash
# The state export, puzzle content and standings feed of a generated contest,
# veskd against an nginx of its own (4 workers, access log off) serving the
# very same bytes as static files, the two loaded in alternation with wrk:
#   bench/state_compare.sh CONTEST [VESKD] [DURATION] [ROUNDS]
# CONTEST is a directory made by bench/contest.py (its state is copied, not
# changed); VESKD defaults to build/veskd, DURATION (wrk's -d) to 10s, ROUNDS
# (runs of each server per row) to 2. Prints requests per second per row,
# the median of each server's rounds, and their ratio.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
contest=$(cd "$1" && pwd)
veskd=${2:-$here/../build/veskd}
duration=${3:-10s}
rounds=${4:-2}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
nginx=$(command -v nginx || echo /usr/sbin/nginx)

tmp=$(mktemp -d /tmp/veskd-state-bench-XXXXXX)
chmod 755 "$tmp"
vpid=
cleanup() {
  [ -n "$vpid" ] && kill "$vpid" 2>/dev/null || true
  [ -f "$tmp/nginx.pid" ] && kill "$(cat "$tmp/nginx.pid")" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
cp -r "$contest/state" "$tmp/state"
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
vport=$(freeport)
nport=$(freeport)
"$veskd" -theme "$here/../theme" -state "$tmp/state" -veskballs "$contest/veskballs" \
  -bind "127.0.0.1:$vport" -refresh 2s 2>"$tmp/veskd.log" &
vpid=$!
team=$(head -1 "$contest/teams.txt")
v=http://127.0.0.1:$vport
for _ in $(seq 100); do
  curl -sf "$v/state?id=$team" -o /dev/null && grep -q "Adding category" "$tmp/veskd.log" && break
  sleep 0.1
done
sleep 0.5
mkdir -p "$tmp/www"
curl -sf "$v/state?id=$team" -o "$tmp/www/state.json"
curl -sf "$v/content/cat0/10/puzzle.json?id=$team" -o "$tmp/www/puzzle.json"
curl -sf "$v/ctftime.json" -o "$tmp/www/ctftime.json"
vtag=$(curl -sfI "$v/state?id=$team" | tr -d '\r' | awk -F': ' 'tolower($1)=="etag" {print $2}')

cat >"$tmp/nginx.conf" <<CONF
worker_processes 4;
pid $tmp/nginx.pid;
error_log $tmp/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $tmp/cb; proxy_temp_path $tmp/px; fastcgi_temp_path $tmp/fc;
  uwsgi_temp_path $tmp/uw; scgi_temp_path $tmp/sc;
  default_type application/json;
  server { listen 127.0.0.1:$nport; root $tmp/www; }
}
CONF
"$nginx" -c "$tmp/nginx.conf" -p "$tmp" 2>/dev/null
n=http://127.0.0.1:$nport
sleep 0.3
ntag=$(curl -sfI "$n/state.json" | tr -d '\r' | awk -F': ' 'tolower($1)=="etag" {print $2}')

rps() { wrk -t4 -c64 -d"$duration" "$@" | awk '/Requests\/sec/ {print $2}'; }
median() { sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }
row() {  # label veskd-args -- nginx-args
  local label=$1; shift
  local vargs=() nargs=()
  while [ "$1" != "--" ]; do vargs+=("$1"); shift; done
  shift
  nargs=("$@")
  local vs=() ns=()
  for _ in $(seq "$rounds"); do
    vs+=("$(rps "${vargs[@]}")")
    ns+=("$(rps "${nargs[@]}")")
  done
  local vm nm
  vm=$(printf '%s\n' "${vs[@]}" | median)
  nm=$(printf '%s\n' "${ns[@]}" | median)
  printf '| %s | %s | %s | %.2f |\n' "$label" "$vm" "$nm" "$(echo "$vm / $nm" | bc -l)"
}
echo "contest: $(wc -l <"$contest/teams.txt") teams, $(wc -l <"$tmp/state/points.log") awards; /state $(stat -c %s "$tmp/www/state.json") bytes, puzzle.json $(stat -c %s "$tmp/www/puzzle.json") bytes"
echo "| request | veskd req/s | nginx req/s | ratio |"
echo "|---|---|---|---|"
row "/state" "$v/state?id=$team" -- "$n/state.json"
row "puzzle.json" "$v/content/cat0/10/puzzle.json?id=$team" -- "$n/puzzle.json"
row "/state, If-None-Match (304)" -H "If-None-Match: $vtag" "$v/state?id=$team" -- \
  -H "If-None-Match: $ntag" "$n/state.json"
row "/ctftime.json" "$v/ctftime.json" -- "$n/ctftime.json"
