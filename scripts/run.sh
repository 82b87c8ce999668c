#!/usr/bin/env bash
# Builds veskd and runs a contest from a puzzle source tree:
#   scripts/run.sh [--tree DIR] [--devel] [--bind [HOST]:PORT] [--start TIME] [-- VESKD OPTIONS...]
# packs DIR (default examples/) into veskballs and serves them, or with
# --devel serves DIR live in development mode. The default address is :8080
# (every interface), and 127.0.0.1:8080 with --devel; PORT overrides the port.
# veskd gets -answer-limit 10/1m, -metrics-bind 127.0.0.1:NEXT (the first
# free port after the contest's) and -console-bind 127.0.0.1:NEXT (the first
# free one after that) unless the VESKD OPTIONS after "--", which come last,
# give others. --start TIME (an RFC 3339 time) holds every
# category back until TIME: the state directory's "release" gets "TIME *".
# Everything the contest writes lives in work/ (git-ignored): the packed
# contest in work/state and work/veskballs, development mode in work/devel-state,
# so awards given while trying puzzles out never reach the real contest.
# work/veskballs.packed lists the veskballs this script wrote, with their
# SHA-256 digests: a restart replaces or removes only those, so a category
# copied into work/veskballs by hand stays.
# VESKD_PREBUILT=DIR uses the veskd and vesk-pack already built in DIR and
# skips installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/run.sh [--tree DIR] [--devel] [--bind [HOST]:PORT] [--start TIME] [-- VESKD OPTIONS...]" >&2
  exit 2
}

devel=0
tree=examples
bind=""
start=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --devel) devel=1 ;;
    --bind) [ $# -ge 2 ] || usage; bind=$2; shift ;;
    --bind=*) bind=${1#--bind=} ;;
    --tree) [ $# -ge 2 ] || usage; tree=$2; shift ;;
    --tree=*) tree=${1#--tree=} ;;
    --start) [ $# -ge 2 ] || usage; start=$2; shift ;;
    --start=*) start=${1#--start=} ;;
    --) shift; extra=("$@"); break ;;
    *) usage ;;
  esac
  shift
done
if [ -z "$bind" ]; then
  # Development mode runs the tree's programs for anyone who connects.
  if [ "$devel" = 1 ]; then bind="127.0.0.1:${PORT:-8080}"; else bind=":${PORT:-8080}"; fi
fi
case "$bind" in
  *:*) ;;
  *) echo "scripts/run.sh: --bind wants [HOST]:PORT, such as 127.0.0.1:8080 or :8080" >&2; exit 2 ;;
esac
host=${bind%:*}
port=${bind##*:}
host=${host#[}
host=${host%]}
case "$port" in
  ''|*[!0-9]*) echo "scripts/run.sh: --bind $bind: the port must be a number" >&2; exit 2 ;;
esac
if [ ! -d "$tree" ]; then
  echo "scripts/run.sh: --tree $tree: no such directory" >&2
  exit 2
fi
if [ -n "$start" ] && ! [[ "$start" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9]{2}:[0-9]{2})$ ]]; then
  echo "scripts/run.sh: --start wants an RFC 3339 time, such as 2026-12-20T09:00:00Z" >&2
  exit 2
fi

answers() { (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null; }

# Something already answering on the address: say so before anything else.
if [ "$port" != 0 ] && answers "${host:-127.0.0.1}" "$port"; then
  echo "scripts/run.sh: ${host:-localhost}:$port is already in use; stop what listens there or pick another address with --bind" >&2
  exit 1
fi

# The value veskd takes for option $1 from the arguments after it: the last
# one given, as veskd reads them; empty when none is.
last_value() {
  local name=$1 value="" want=0
  shift
  for a in "$@"; do
    if [ "$want" = 1 ]; then value=$a; want=0; continue; fi
    case "$a" in
      "-$name" | "--$name") want=1 ;;
      "-$name="* | "--$name="*) value=${a#*=} ;;
      --) break ;;
    esac
  done
  printf '%s' "$value"
}

# The metrics listen on the first port after the contest's that takes them;
# a port is tried by starting veskd on it (below), as only a bind tells.
own_metrics=0
[ -z "$(last_value metrics-bind "${extra[@]}")" ] && own_metrics=1
metrics_port=$port
[ "$metrics_port" = 0 ] && metrics_port=8080
console=$(last_value console-bind "${extra[@]}")
own_console=0
[ -z "$console" ] && own_console=1
console_port=0

if [ "$devel" = 1 ]; then
  state=work/devel-state
else
  state=work/state
fi
mkdir -p "$state"
# The lock is held by this script and inherited by veskd, so it is free
# exactly when no server started here uses this state directory (and, for the
# packed contest, work/veskballs).
exec 9>"$state.lock"
if ! flock -n 9; then
  echo "scripts/run.sh: a veskd started by scripts/run.sh still serves $state; stop it first (Ctrl-C in its terminal)" >&2
  exit 1
fi

if [ -n "$start" ]; then
  printf '# scripts/run.sh --start: every category is held back until the start\n%s *\n' \
    "$start" >"$state/release"
fi

if [ -n "${VESKD_PREBUILT:-}" ]; then
  bin=$VESKD_PREBUILT
else
  VESKD_BROWSER_TESTS=0 scripts/install-deps.sh
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build --target veskd vesk-pack
  bin=build
fi

digest() { sha256sum "$1" | cut -d' ' -f1; }

# Packs the tree into work/veskballs.new, then moves its veskballs into
# work/veskballs. A veskball there that this script did not write (absent
# from work/veskballs.packed, or changed since) is neither replaced nor
# removed; one it wrote that the tree no longer makes is removed.
pack_tree() {
  local dir=work/veskballs list=work/veskballs.packed
  local -A packed=()
  local name sum f
  if [ -f "$list" ]; then
    while read -r sum name; do packed[$name]=$sum; done <"$list"
  fi
  rm -rf work/veskballs.new
  "$bin/vesk-pack" "$tree" work/veskballs.new
  mkdir -p "$dir"
  local -a written=()
  for f in work/veskballs.new/*.vb; do
    [ -e "$f" ] || continue
    name=${f##*/}
    if [ -e "$dir/$name" ]; then
      sum=$(digest "$dir/$name")
      if [ "${packed[$name]:-}" != "$sum" ] && ! cmp -s "$f" "$dir/$name"; then
        echo "scripts/run.sh: keeping $dir/$name, which was put there by hand; move it away to serve $tree's" >&2
        continue
      fi
    fi
    mv -f "$f" "$dir/$name"
    written+=("$name")
    unset "packed[$name]"
  done
  for name in "${!packed[@]}"; do
    [ -e "$dir/$name" ] || continue
    if [ "$(digest "$dir/$name")" = "${packed[$name]}" ]; then
      rm -f "$dir/$name"
    else
      echo "scripts/run.sh: keeping $dir/$name, changed by hand since it was packed" >&2
    fi
  done
  : >"$list.new"
  for name in "${written[@]}"; do
    printf '%s %s\n' "$(digest "$dir/$name")" "$name" >>"$list.new"
  done
  mv -f "$list.new" "$list"
  rm -rf work/veskballs.new
}

args=(-theme theme -state "$state" -bind "$bind" -answer-limit 10/1m)
if [ "$devel" = 1 ]; then
  args+=(-puzzles "$tree")
else
  pack_tree
  args+=(-veskballs work/veskballs)
fi

log="$state.log"
pid=""
trap '[ -n "$pid" ] && kill $pid 2>/dev/null' INT TERM EXIT

# Starts veskd with the arguments and waits until it listens (status 0) or
# ends (its exit status).
start_veskd() {
  : >"$log"
  "$bin/veskd" "$@" 2> >(tee "$log" >&2) &
  pid=$!
  # veskd logs "Listening on HOST:PORT" once it listens, with the real port.
  listening=""
  for _ in $(seq 200); do
    listening=$(sed -n 's/^.* Listening on \(.*\)$/\1/p' "$log" | head -n 1)
    [ -n "$listening" ] && [ -s "$state/teamids.txt" ] && return 0
    if ! kill -0 $pid 2>/dev/null; then
      local status=0
      wait $pid || status=$?
      pid=""
      return $status
    fi
    sleep 0.1
  done
  echo "scripts/run.sh: veskd did not start listening; see $log" >&2
  exit 1
}

tries=0
# How many taken ports the console has passed over after the metrics' port;
# a taken console port moves the console on, not the metrics.
console_skip=0
bump_metrics=1
while :; do
  run=("${args[@]}")
  if [ "$own_metrics" = 1 ]; then
    if [ "$bump_metrics" = 1 ]; then
      metrics_port=$((metrics_port + 1))
      # Not the port the console is asked to take.
      [ -n "$console" ] && [ "${console##*:}" = "$metrics_port" ] && metrics_port=$((metrics_port + 1))
      bump_metrics=0
    fi
    run+=(-metrics-bind "127.0.0.1:$metrics_port")
  fi
  if [ "$own_console" = 1 ]; then
    # The console takes the first port after the metrics' (or after the
    # contest's) that is not taken.
    console_port=$((metrics_port + 1 + console_skip))
    run+=(-console-bind "127.0.0.1:$console_port")
  fi
  run+=("${extra[@]}")
  status=0
  start_veskd "${run[@]}" || status=$?
  [ "$status" = 0 ] && break
  # veskd opens the metrics listener before anything else listens or runs.
  if [ "$own_metrics" = 1 ] && [ $((tries += 1)) -lt 20 ] && [ "$metrics_port" -lt 65535 ] &&
     grep -q "Metrics on 127.0.0.1:$metrics_port: .*address already in use" "$log"; then
    echo "scripts/run.sh: 127.0.0.1:$metrics_port is taken; trying the next port for the metrics" >&2
    bump_metrics=1
    # The console's port follows the metrics' again.
    console_skip=0
    continue
  fi
  if [ "$own_console" = 1 ] && [ $((tries += 1)) -lt 20 ] && [ "$console_port" -lt 65534 ] &&
     grep -q "Console on 127.0.0.1:$console_port: .*address already in use" "$log"; then
    echo "scripts/run.sh: 127.0.0.1:$console_port is taken; trying the next port for the console" >&2
    console_skip=$((console_skip + 1))
    continue
  fi
  exit $status
done

# The first issued team ID that no team has registered yet.
free_id() {
  local id
  while IFS= read -r id || [ -n "$id" ]; do
    id=${id%$'\r'}
    case "$id" in '' | . | .. | */* | *[[:space:]]*) continue ;; esac
    [ -e "$state/teams/$id" ] || { printf '%s' "$id"; return; }
  done <"$state/teamids.txt"
}

metrics_at=$(last_value metrics-bind "${run[@]}")
limit=$(last_value answer-limit "${run[@]}")
id=$(free_id)
echo
echo "veskd is serving the contest at http://${host:-localhost}:${listening##*:}/"
if [ -n "$metrics_at" ]; then
  echo "Metrics at http://$metrics_at/metrics"
fi
console_at=$(last_value console-bind "${run[@]}")
if [ -n "$console_at" ]; then
  echo "Organiser's console at http://$console_at/ (sign in with the line of $state/console.token)"
fi
if [ -n "$limit" ]; then
  echo "Wrong answers are limited to $limit per team (-answer-limit)"
fi
if [ "$devel" = 1 ]; then
  echo "Development mode serves $tree live and keeps its state in $state, apart from the packed contest's work/state"
fi
if [ -n "$id" ]; then
  echo "Sign in with the team ID $id (more in $state/teamids.txt)"
else
  echo "Sign in with a team ID: every one in $state/teamids.txt is registered already; add lines to it"
fi
echo
wait $pid
