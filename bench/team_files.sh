#!/usr/bin/env bash
# A per-team puzzle's attachments against the very same attachments of a
# puzzle that is not per-team, each served by veskd and, as the same bytes
# (for the per-team puzzle, as one team downloads them), by nginx: the
# machinery of bench/compare.sh, sourced, with its servers pinned to the same
# CPUs, wrk to others, rounds alternating and the CPU time per request. The
# attachments: 64 KiB of random bytes (stored in the veskball), 64 KiB of
# text (deflated) and 10 MiB of random bytes (stored), each holding the
# marker every 40 KiB: farther apart than deflate looks back, so that the
# random files still do not shrink and the packer stores them.
#
#   bench/team_files.sh [-duration 5s] [-rounds 2] [-connections 64] [-threads 4]
#                       [-veskd PATH] [-pack PATH] [-cpus LIST] [-wrk-cpus LIST] [-keep DIR]
# as compare.sh takes them (its -teams and -awards change nothing here).
set -euo pipefail

BENCH_COMPARE_LIB=1
# shellcheck source=bench/compare.sh
source "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/compare.sh"

# add_puzzles DIR: categories "own" (per-team) and "same" (not), puzzle 1 of
# each holding the same three attachments.
add_puzzles() {
  python3 - "$1" <<'PY'
import os, random, sys
dir = sys.argv[1]
rng = random.Random(9)
marker = b"VESKTEAMTOKEN___"
def planted(data):
    data = bytearray(data)
    for at in range(100, len(data) - len(marker), 40 << 10):
        data[at:at + len(marker)] = marker
    return bytes(data)
words = ["flag", "cipher", "veskball", "team", "points", "packet", "0x41", "key\n"]
files = {
    "stored.bin": planted(rng.randbytes(64 << 10)),
    "text.txt": planted(" ".join(rng.choice(words) for _ in range(20000)).encode()[:64 << 10]),
    "big.bin": planted(rng.randbytes(10 << 20)),
}
for cat, header in (("own", "Answer-Per-Team: yes\nAnswer: flag{VESKTEAMTOKEN___}\n"),
                    ("same", "Answer: flag{plain}\n")):
    d = f"{dir}/src/{cat}/1"
    os.makedirs(d, exist_ok=True)
    for name, data in files.items():
        with open(f"{d}/{name}", "wb") as f:
            f.write(data)
    with open(f"{d}/puzzle.md", "w") as f:
        f.write("Author: Bench\n" + header + "".join(f"File: {n}\n" for n in files) +
                "\n# Own files\n\nSome text.\n")
PY
}

main() {
  setup_run "$@"

  make_contest "$tmp" 2
  add_puzzles "$tmp"
  rm -rf "$tmp/veskballs"
  "$pack" "$tmp/src" "$tmp/veskballs" >"$tmp/pack.log" 2>&1
  local vport v n team=team0000
  vport=$(free_port)
  v=http://127.0.0.1:$vport
  start_veskd "$tmp" "$vport"
  for _ in $(seq 100); do [ -e "$tmp/state/initialized" ] && break; sleep 0.1; done
  curl -s -o /dev/null "$v/register?id=$team&name=Bench"
  for _ in $(seq 100); do grep -q "Adding category: same" "$tmp/veskd.log" && break; sleep 0.1; done

  local -a labels=() paths=()
  local name kind
  for name in stored.bin text.txt big.bin; do
    for kind in same own; do
      labels+=("$name $([ "$kind" = own ] && echo per-team || echo plain)")
      paths+=("/content/$kind/1/$name?id=$team")
    done
  done
  mkdir -p "$tmp/root"
  local i
  for i in "${!paths[@]}"; do curl -sf -o "$tmp/root/row$i" "$v${paths[$i]}"; done
  # The per-team bytes must differ from the plain ones, or nothing was replaced.
  ! cmp -s "$tmp/root/row0" "$tmp/root/row1" || { echo "per-team file served unreplaced" >&2; exit 1; }
  start_mirror "$v"

  echo "wrk -t$threads -c$connections -d$duration, $rounds rounds alternating; servers on CPUs" \
    "$server_cpus ($nginx_workers nginx workers), wrk on $wrk_cpus; $(nproc) cores;" \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
  table_head
  for i in "${!paths[@]}"; do row "${labels[$i]}" "$v${paths[$i]}" "$n/row$i"; done
}

main "$@"
