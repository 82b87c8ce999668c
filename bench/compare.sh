#!/usr/bin/env bash
# veskd against nginx serving the very same bytes, on this machine, in the same
# run: a generated contest is served by veskd; every response the table asks
# for is fetched from veskd once and laid out as a file that a private nginx
# (access log off) serves; then wrk loads one server and the other in
# alternation, row by row, and the table shows veskd/nginx ratios of requests
# per second with both servers' p50/p99 latencies, the CPU time each spent per
# request (from /proc/PID/stat before and after each run; steadier than the
# rates on a busy machine) and RSS.
#
# Both servers run pinned to the same CPUs (-cpus), nginx with one worker per
# CPU and veskd sizing its threads to them, and wrk to others (-wrk-cpus), so
# neither server takes more cores than the other, nor competes with the load.
#
#   bench/compare.sh [-teams N] [-awards N] [-duration 5s] [-rounds 2]
#                    [-connections 64] [-threads 4] [-veskd PATH] [-pack PATH]
#                    [-cpus LIST] [-wrk-cpus LIST] [-keep DIR]
#
# Defaults: 50 teams, 500 awards; build/veskd and build/vesk-pack; the servers
# on the first half of the CPUs this runs on, wrk on the rest (LIST as
# taskset -c takes it, such as 0-3 or 0,2,4,6). The contest
# has 10 categories of 10 puzzles, each with a 64 KiB attachment stored in the
# veskball (random bytes) and one deflated (text). -keep DIR keeps the contest,
# the nginx root and the logs there. Loopback only; everything started is
# stopped on exit.
#
# The functions (setup_run, make_contest, start_veskd, start_nginx,
# start_mirror, table_head, load, row) are meant
# to be reused: source this file with BENCH_COMPARE_LIB=1 to get them without
# running the table.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
teams=50
awards=500
duration=5s
rounds=2
connections=64
threads=4
veskd=$here/../build/veskd
pack=$here/../build/vesk-pack
keep=
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
server_cpus=
wrk_cpus=

tmp=
veskd_pid=
nginx_pid=

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

cleanup() {
  [ -n "$veskd_pid" ] && kill "$veskd_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  if [ -n "$tmp" ] && [ -z "$keep" ]; then rm -rf "$tmp"; fi
}

# make_contest DIR TEAMS AWARDS: theme/, src/ (puzzle tree), veskballs/,
# state/ (teamids.txt; the points log is added by seed_awards).
make_contest() {
  local dir=$1 nteams=$2
  mkdir -p "$dir/theme" "$dir/state" "$dir/veskballs"
  cp -r "$here/../theme/." "$dir/theme/"
  python3 - "$dir" "$nteams" <<'PY'
import os, random, sys
dir, nteams = sys.argv[1], int(sys.argv[2])
rng = random.Random(7)
words = ["flag", "cipher", "veskball", "team", "points", "packet", "0x41", "key\n"]
with open(f"{dir}/state/teamids.txt", "w") as f:
    for t in range(nteams):
        f.write(f"team{t:04d}\n")
for c in range(10):
    for p in range(1, 11):
        d = f"{dir}/src/cat{c}/{p}"
        os.makedirs(d, exist_ok=True)
        with open(f"{d}/stored.bin", "wb") as f:
            f.write(rng.randbytes(64 << 10))
        text = " ".join(rng.choice(words) for _ in range(20000)).encode()[:64 << 10]
        with open(f"{d}/text.txt", "wb") as f:
            f.write(text)
        with open(f"{d}/puzzle.md", "w") as f:
            f.write(f"Author: Bench\nAnswer: answer{c}-{p}\nFile: stored.bin\nFile: text.txt\n\n"
                    f"# Puzzle {c}/{p}\n\n" + "Some text for the body. " * 40 + "\n")
PY
  "$pack" "$dir/src" "$dir/veskballs" >"$dir/pack.log" 2>&1
}

# seed_awards DIR TEAMS AWARDS: appends awards spread over the teams and the
# first puzzles of each category to the points log (veskd must be stopped).
seed_awards() {
  python3 - "$1" "$2" "$3" <<'PY'
import sys
dir, nteams, nawards = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(f"{dir}/state/points.log", "a") as f:
    for i in range(nawards):
        team, c, p = i % nteams, (i // nteams) % 10, (i // (nteams * 10)) % 10 + 1
        f.write(f"{1700000000 + i} team{team:04d} cat{c} {p}\n")
PY
}

# The CPUs this runs on, split in two halves as taskset lists: the first
# half (at least one CPU), a space, the rest (the first half again on one CPU).
split_cpus() {
  python3 - <<'PY'
import os
cpus = sorted(os.sched_getaffinity(0))
half = max(1, len(cpus) // 2)
rest = cpus[half:] or cpus[:half]
print(",".join(map(str, cpus[:half])), ",".join(map(str, rest)))
PY
}

# count_cpus LIST: how many CPUs a taskset list names.
count_cpus() {
  python3 - "$1" <<'PY'
import sys
n = 0
for part in sys.argv[1].split(","):
    lo, _, hi = part.partition("-")
    n += int(hi or lo) - int(lo) + 1
print(n)
PY
}

# pin_to LIST: sets the array `pin` to the command that runs what follows it
# on the CPUs LIST (nothing for an empty LIST). taskset execs the command, so
# $! of "${pin[@]}" CMD & is CMD's own process.
pin_to() {
  pin=()
  if [ -n "$1" ]; then pin=(taskset -c "$1"); fi
}

# start_veskd DIR PORT: starts veskd over DIR in the background (veskd_pid).
start_veskd() {
  local pin
  pin_to "$server_cpus"
  "${pin[@]}" "$veskd" -theme "$1/theme" -state "$1/state" -veskballs "$1/veskballs" \
    -bind "127.0.0.1:$2" -refresh 1s 2>>"$1/veskd.log" &
  veskd_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$2/" && return 0
    sleep 0.1
  done
  echo "veskd did not start; see $1/veskd.log" >&2
  return 1
}

stop_veskd() {
  kill "$veskd_pid" 2>/dev/null || true
  wait "$veskd_pid" 2>/dev/null || true
  veskd_pid=
}

# start_nginx ROOT PORT PREFIX: a private nginx serving ROOT (nginx_pid).
start_nginx() {
  local root=$1 port=$2 prefix=$3
  mkdir -p "$prefix/logs"
  cat >"$prefix/nginx.conf" <<EOF
daemon off;
worker_processes ${nginx_workers:-4};
pid $prefix/nginx.pid;
error_log $prefix/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $prefix/client_body;
  proxy_temp_path $prefix/proxy;
  fastcgi_temp_path $prefix/fastcgi;
  uwsgi_temp_path $prefix/uwsgi;
  scgi_temp_path $prefix/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $root;
    # Bytes already gzip-encoded, sent as they are.
    location ~ \.json\.gz\$ {
      types { }
      default_type application/json;
      add_header Content-Encoding gzip;
      add_header Vary Accept-Encoding;
    }
  }
}
EOF
  local pin
  pin_to "$server_cpus"
  "${pin[@]}" "$nginx_bin" -p "$prefix" -c "$prefix/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "nginx did not start; see $prefix/logs/error.log" >&2
  return 1
}

rss_kib() {  # the summed RSS of a process and its children, in KiB
  local pids
  pids=$(pgrep -P "$1" 2>/dev/null | tr '\n' ' ')
  ps -o rss= -p "$1" $pids 2>/dev/null | awk '{s += $1} END {print s + 0}'
}

cpu_ticks() {  # user+system clock ticks of a process and its children
  local p total=0
  for p in "$1" $(pgrep -P "$1" 2>/dev/null); do
    total=$((total + $(awk '{sub(/.*\) /, ""); print $12 + $13}' "/proc/$p/stat" 2>/dev/null || echo 0)))
  done
  echo "$total"
}

# load URL [HEADER]: one wrk run; prints "req/s p50 p99 non2xx requests"
# (latencies in ms).
load() {
  local out hdr=()
  [ -n "${2:-}" ] && hdr=(-H "$2")
  local pin
  pin_to "$wrk_cpus"
  out=$("${pin[@]}" wrk -t"$threads" -c"$connections" -d"$duration" --latency "${hdr[@]}" "$1")
  awk '
    function ms(v) {
      if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0; if (v ~ /s$/) return v * 1000
      return v
    }
    /Requests\/sec/ {rps = $2}
    $1 == "50%" {p50 = ms($2)}
    $1 == "99%" {p99 = ms($2)}
    /Non-2xx or 3xx/ {bad = $NF}
    / requests in / {total = $1}
    END {printf "%.0f %.3f %.3f %s %s\n", rps, p50, p99, bad + 0, total + 0}' <<<"$out"
}

# row LABEL VESKD_URL NGINX_URL [VESKD_HEADER NGINX_HEADER]: alternates the
# two servers for the given rounds and prints one line of the table.
row() {
  local label=$1 vurl=$2 nurl=$3 vh=${4:-} nh=${5:-}
  local vr=0 nr=0 vp50=0 vp99=0 np50=0 np99=0 r out t0
  local vcpu=0 ncpu=0 vreq=0 nreq=0
  for r in $(seq "$rounds"); do
    t0=$(cpu_ticks "$veskd_pid")
    read -r rps p50 p99 bad total <<<"$(load "$vurl" "$vh")"
    vcpu=$((vcpu + $(cpu_ticks "$veskd_pid") - t0)); vreq=$((vreq + total))
    [ "$bad" = 0 ] || echo "warning: veskd answered $bad non-2xx/3xx for $label" >&2
    vr=$((vr + rps)); vp50=$(awk -v a="$vp50" -v b="$p50" 'BEGIN{print a + b}')
    vp99=$(awk -v a="$vp99" -v b="$p99" 'BEGIN{print (a > b) ? a : b}')
    t0=$(cpu_ticks "$nginx_pid")
    read -r rps p50 p99 bad total <<<"$(load "$nurl" "$nh")"
    ncpu=$((ncpu + $(cpu_ticks "$nginx_pid") - t0)); nreq=$((nreq + total))
    nr=$((nr + rps)); np50=$(awk -v a="$np50" -v b="$p50" 'BEGIN{print a + b}')
    np99=$(awk -v a="$np99" -v b="$p99" 'BEGIN{print (a > b) ? a : b}')
  done
  awk -v l="$label" -v vr="$vr" -v nr="$nr" -v n="$rounds" -v vp50="$vp50" -v vp99="$vp99" \
    -v np50="$np50" -v np99="$np99" -v vrss="$(rss_kib "$veskd_pid")" \
    -v nrss="$(rss_kib "$nginx_pid")" -v tick="$(getconf CLK_TCK)" -v vcpu="$vcpu" \
    -v ncpu="$ncpu" -v vreq="$vreq" -v nreq="$nreq" 'BEGIN {
      vus = vreq > 0 ? vcpu * 1e6 / tick / vreq : 0
      nus = nreq > 0 ? ncpu * 1e6 / tick / nreq : 0
      printf "| %-28s | %9.0f | %9.0f | %5.2f | %6.2f / %6.2f | %6.2f / %6.2f | %5.1f / %5.1f | %7d | %7d |\n",
        l, vr / n, nr / n, (nr > 0 ? vr / nr : 0), vp50 / n, vp99, np50 / n, np99, vus, nus,
        vrss, nrss }'
}

# same_bytes URL_A URL_B: both answer 200-class with equal bodies.
same_bytes() {
  local a b
  a=$(curl -sf "$1" | sha256sum) || { echo "fetch failed: $1" >&2; return 1; }
  b=$(curl -sf "$2" | sha256sum) || { echo "fetch failed: $2" >&2; return 1; }
  [ "$a" = "$b" ] || { echo "different bytes: $1 and $2" >&2; return 1; }
}

# start_mirror VESKD_URL: starts nginx over tmp/root, where the caller put
# veskd's answer to each of its `paths` as rowI, sets `n` to nginx's URL and
# checks that both servers give the same bytes for every row.
start_mirror() {
  local nport i
  nport=$(free_port)
  n=http://127.0.0.1:$nport
  start_nginx "$tmp/root" "$nport" "$tmp/nginx"
  for i in "${!paths[@]}"; do same_bytes "$1${paths[$i]}" "$n/row$i"; done
}

table_head() {
  echo "| request                      | veskd r/s | nginx r/s | ratio | veskd p50 / p99 ms | nginx p50 / p99 ms | CPU µs/req veskd / nginx | veskd RSS KiB | nginx RSS KiB |"
  echo "|---|---|---|---|---|---|---|---|---|"
}

# setup_run ARGS: takes the options above, splits the CPUs, checks for wrk
# and nginx, and makes the run's directory (tmp), removed on exit unless kept.
setup_run() {
  while [ $# -gt 0 ]; do
    case $1 in
      -teams) teams=$2; shift 2 ;;
      -awards) awards=$2; shift 2 ;;
      -duration) duration=$2; shift 2 ;;
      -rounds) rounds=$2; shift 2 ;;
      -connections) connections=$2; shift 2 ;;
      -threads) threads=$2; shift 2 ;;
      -veskd) veskd=$2; shift 2 ;;
      -pack) pack=$2; shift 2 ;;
      -keep) keep=$2; shift 2 ;;
      -cpus) server_cpus=$2; shift 2 ;;
      -wrk-cpus) wrk_cpus=$2; shift 2 ;;
      *) echo "usage: $0 [-teams N] [-awards N] [-duration D] [-rounds N] [-connections N]" \
           "[-threads N] [-veskd PATH] [-pack PATH] [-cpus LIST] [-wrk-cpus LIST]" \
           "[-keep DIR]" >&2; exit 2 ;;
    esac
  done
  local halves
  read -r -a halves <<<"$(split_cpus)"
  server_cpus=${server_cpus:-${halves[0]}}
  wrk_cpus=${wrk_cpus:-${halves[1]}}
  nginx_workers=$(count_cpus "$server_cpus")
  command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
  [ -x "$nginx_bin" ] || { echo "nginx is not installed" >&2; exit 1; }
  trap cleanup EXIT
  if [ -n "$keep" ]; then tmp=$keep; mkdir -p "$tmp"; else tmp=$(mktemp -d /tmp/veskd-compare-XXXXXX); fi
  chmod 755 "$tmp"  # nginx workers may run as another user
}

main() {
  setup_run "$@"

  make_contest "$tmp" "$teams"
  local vport v n team=team0000
  vport=$(free_port)
  v=http://127.0.0.1:$vport
  # The first start lays out the state directory; teams register over HTTP.
  start_veskd "$tmp" "$vport"
  for _ in $(seq 100); do [ -e "$tmp/state/initialized" ] && break; sleep 0.1; done
  for t in $(seq 0 $((teams - 1))); do
    curl -s -o /dev/null "$v/register?id=$(printf 'team%04d' "$t")&name=Team%20$t"
  done
  stop_veskd
  seed_awards "$tmp" "$teams" "$awards"
  start_veskd "$tmp" "$vport"
  for _ in $(seq 100); do grep -q "cat9" "$tmp/veskd.log" 2>/dev/null && break; sleep 0.1; done
  sleep 1

  # The rows: veskd path, and the file nginx serves the same bytes from.
  local -a labels=("theme /index.html" "wrong answer" "64 KiB stored attachment"
    "64 KiB deflated attachment" "/state" "puzzle.json")
  local -a paths=("/index.html" "/answer?id=$team&cat=cat0&points=1&answer=wrong"
    "/content/cat0/1/stored.bin?id=$team" "/content/cat0/1/text.txt?id=$team"
    "/state?id=$team" "/content/cat0/1/?id=$team")
  mkdir -p "$tmp/root"
  local i
  for i in "${!paths[@]}"; do
    curl -sf -o "$tmp/root/row$i" "$v${paths[$i]}"
  done
  cp "$tmp/root/row0" "$tmp/root/index.html"
  start_mirror "$v"

  echo "contest: $teams teams, $awards awards; wrk -t$threads -c$connections -d$duration," \
    "$rounds rounds alternating; servers on CPUs $server_cpus ($nginx_workers nginx workers)," \
    "wrk on $wrk_cpus; $(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"
  table_head
  for i in "${!paths[@]}"; do row "${labels[$i]}" "$v${paths[$i]}" "$n/row$i"; done

  # /state gzip-encoded, against nginx sending the same gzip bytes.
  local gz="Accept-Encoding: gzip"
  if curl -sf -D - -o "$tmp/root/state.json.gz" -H "$gz" "$v${paths[4]}" | tr -d '\r' |
      grep -qi '^content-encoding: gzip'; then
    [ "$(curl -sf "$n/state.json.gz" | sha256sum)" = "$(curl -sf -H "$gz" "$v${paths[4]}" | sha256sum)" ] ||
      { echo "different bytes: gzip /state" >&2; exit 1; }
    row "/state gzip ($(stat -c %s "$tmp/root/state.json.gz") B)" "$v${paths[4]}" "$n/state.json.gz" "$gz" "$gz"
  fi

  # A conditional /state, once veskd gives /state an entity tag.
  local vtag ntag
  vtag=$(curl -sf -D - -o /dev/null "$v${paths[4]}" | tr -d '\r' | awk -F': ' 'tolower($1) == "etag" {print $2}')
  if [ -n "$vtag" ]; then
    ntag=$(curl -sf -D - -o /dev/null "$n/row4" | tr -d '\r' | awk -F': ' 'tolower($1) == "etag" {print $2}')
    row "/state If-None-Match (304)" "$v${paths[4]}" "$n/row4" "If-None-Match: $vtag" \
      "If-None-Match: $ntag"
  fi
}

if [ -z "${BENCH_COMPARE_LIB:-}" ]; then main "$@"; fi
