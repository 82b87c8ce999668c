#!/usr/bin/env bash
# Serves the same bytes two ways, as a puzzle file out of a veskball (stored
# and deflated) and as a plain theme file, and loads each with wrk: a small
# puzzle.json, and a multi-megabyte attachment.
#   bench/content.sh [VESKD] [DURATION]
# VESKD defaults to build/veskd, DURATION (wrk's -d) to 10s. Loopback only.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
veskd=${1:-$here/../build/veskd}
duration=${2:-10s}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }

tmp=$(mktemp -d /tmp/veskd-content-bench-XXXXXX)
pid=
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
mkdir -p "$tmp/theme" "$tmp/state" "$tmp/veskballs" "$tmp/src/content/100"
echo benchteam > "$tmp/state/teamids.txt"

python3 - "$tmp" <<'PY'
import json, random, sys
tmp = sys.argv[1]
rng = random.Random(1)
words = ["flag", "cipher", "veskball", "team", "points", "packet", "0x41", "\n"]
# Text-like bytes that deflate about 3:1, as attachments often do.
attachment = " ".join(rng.choice(words) for _ in range(1_200_000)).encode()[:8 << 20]
puzzle = json.dumps({"Pre": {"Authors": ["bench"], "Body": "<p>" + "x" * 1500 + "</p>"},
                     "Answers": []}).encode()
for d in ("src/content/100", "theme"):
    open(f"{tmp}/{d}/puzzle.json", "wb").write(puzzle)
    open(f"{tmp}/{d}/attachment.bin", "wb").write(attachment)
open(f"{tmp}/src/puzzles.txt", "w").write("100\n")
open(f"{tmp}/src/answers.txt", "w").write("100 x\n")
PY
(cd "$tmp/src" && zip -q -r -9 "$tmp/veskballs/bench.vb" . && zip -q -r -0 "$tmp/veskballs/stored.vb" .)

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$veskd" -theme "$tmp/theme" -state "$tmp/state" -veskballs "$tmp/veskballs" \
  -bind "127.0.0.1:$port" -refresh 1s 2>"$tmp/veskd.log" &
pid=$!
url=http://127.0.0.1:$port
for _ in $(seq 100); do
  curl -sf "$url/register?id=benchteam&name=bench" >/dev/null 2>&1 && break
  sleep 0.1
done
grep -q "Adding category: stored" "$tmp/veskd.log" || sleep 1

run() {  # label path connections
  local out
  out=$(wrk -t4 -c"$3" -d"$duration" -s "$here/content.lua" "$url" -- "$2" benchteam)
  printf '%-28s %12s req/s %12s/s\n' "$1" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" "$(awk '/Transfer\/sec/ {print $2}' <<<"$out")"
}
size=$(stat -c %s "$tmp/theme/attachment.bin")
echo "puzzle.json $(stat -c %s "$tmp/theme/puzzle.json") bytes, attachment $size bytes"
run "theme puzzle.json" /puzzle.json 64
run "veskball deflated puzzle.json" /content/bench/100/puzzle.json 64
run "veskball stored puzzle.json" /content/stored/100/puzzle.json 64
run "theme attachment" /attachment.bin 8
run "veskball deflated attachment" /content/bench/100/attachment.bin 8
run "veskball stored attachment" /content/stored/100/attachment.bin 8
