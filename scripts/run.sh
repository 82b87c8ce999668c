#!/usr/bin/env bash
# Builds veskd and runs the example contest:
#   scripts/run.sh [--bind [HOST]:PORT]           pack examples/ into veskballs and serve them
#   scripts/run.sh --devel [--bind [HOST]:PORT]   serve examples/ live in development mode
#   --start TIME (an RFC 3339 time) holds every category back until TIME: the
#   state directory's "release" file gets the line "TIME *".
# The default address is :8080 (every interface; PORT overrides the port).
# Everything the contest writes lives in work/ (git-ignored): the packed
# contest in work/state and work/veskballs, development mode in work/devel-state,
# so awards given while trying puzzles out never reach the real contest.
# VESKD_PREBUILT=DIR uses the veskd and vesk-pack already built in DIR and
# skips installing and building.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/run.sh [--devel] [--bind [HOST]:PORT] [--start TIME]" >&2; exit 2; }

devel=0
bind=":${PORT:-8080}"
start=""
while [ $# -gt 0 ]; do
  case "$1" in
    --devel) devel=1 ;;
    --bind) [ $# -ge 2 ] || usage; bind=$2; shift ;;
    --bind=*) bind=${1#--bind=} ;;
    --start) [ $# -ge 2 ] || usage; start=$2; shift ;;
    --start=*) start=${1#--start=} ;;
    *) usage ;;
  esac
  shift
done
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
if [ -n "$start" ] && ! [[ "$start" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9]{2}:[0-9]{2})$ ]]; then
  echo "scripts/run.sh: --start wants an RFC 3339 time, such as 2026-12-20T09:00:00Z" >&2
  exit 2
fi

# Something already answering on the address: say so before anything else.
if [ "$port" != 0 ] && (exec 3<>"/dev/tcp/${host:-127.0.0.1}/$port") 2>/dev/null; then
  echo "scripts/run.sh: ${host:-localhost}:$port is already in use; stop what listens there or pick another address with --bind" >&2
  exit 1
fi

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

args=(-theme theme -state "$state" -bind "$bind" -answer-limit 10/1m)
if [ "$devel" = 1 ]; then
  args+=(-puzzles examples)
else
  rm -rf work/veskballs.new
  "$bin/vesk-pack" examples work/veskballs.new
  rm -rf work/veskballs
  mv work/veskballs.new work/veskballs
  args+=(-veskballs work/veskballs)
fi

log="$state.log"
: >"$log"
"$bin/veskd" "${args[@]}" 2> >(tee "$log" >&2) &
pid=$!
trap 'kill $pid 2>/dev/null' INT TERM EXIT

# veskd logs "Listening on HOST:PORT" once it listens, with the real port.
listening=""
for _ in $(seq 200); do
  listening=$(sed -n 's/^.* Listening on \(.*\)$/\1/p' "$log" | head -n 1)
  [ -n "$listening" ] && [ -s "$state/teamids.txt" ] && break
  kill -0 $pid 2>/dev/null || { wait $pid; exit $?; }
  sleep 0.1
done
if [ -z "$listening" ]; then
  echo "scripts/run.sh: veskd did not start listening; see $log" >&2
  exit 1
fi
echo
echo "veskd is serving the contest at http://${host:-localhost}:${listening##*:}/"
echo "Sign in with the team ID $(head -n 1 "$state/teamids.txt") (more in $state/teamids.txt)"
if [ "$devel" = 1 ]; then
  echo "Development mode keeps its state in $state, apart from the packed contest's work/state"
fi
echo
wait $pid
