#!/usr/bin/env bash
# Builds veskd and runs the example contest on port 8080 (PORT overrides):
#   scripts/run.sh           pack examples/ into veskballs and serve them
#   scripts/run.sh --devel   serve examples/ live in development mode
# Everything the contest writes lives in work/ (git-ignored).
set -euo pipefail
cd "$(dirname "$0")/.."

devel=0
case "${1:-}" in
  --devel) devel=1 ;;
  "") ;;
  *) echo "usage: scripts/run.sh [--devel]" >&2; exit 2 ;;
esac
port=${PORT:-8080}

VESKD_BROWSER_TESTS=0 scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target veskd vesk-pack

mkdir -p work/state
args=(-theme theme -state work/state -bind ":$port" -answer-limit 10/1m)
if [ "$devel" = 1 ]; then
  args+=(-puzzles examples)
else
  rm -rf work/veskballs.new
  build/vesk-pack examples work/veskballs.new
  rm -rf work/veskballs
  mv work/veskballs.new work/veskballs
  args+=(-veskballs work/veskballs)
fi

build/veskd "${args[@]}" &
pid=$!
trap 'kill $pid 2>/dev/null' INT TERM EXIT

for _ in $(seq 100); do
  [ -s work/state/teamids.txt ] && break
  kill -0 $pid 2>/dev/null || { wait $pid; exit $?; }
  sleep 0.1
done
echo
echo "veskd is serving the contest at http://localhost:$port/"
echo "Sign in with the team ID $(head -n 1 work/state/teamids.txt) (more in work/state/teamids.txt)"
echo
wait $pid
