#!/usr/bin/env python3
"""Writes a generated contest for load runs: a laid-out state directory with
TEAMS registered teams and AWARDS awards in points.log, and a veskball
directory with CATEGORIES categories of PUZZLES puzzles each (the answer to
every puzzle is "answer-N").

    bench/contest.py DIR TEAMS AWARDS [CATEGORIES [PUZZLES]]

DIR/state and DIR/veskballs are made; DIR/teams.txt lists the team IDs, one
per line. Awards are spread over the teams and puzzles at random, without
duplicates; their times run up to the present."""
import json
import os
import random
import sys
import time
import zipfile


def main():
    out, teams, awards = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    cats = int(sys.argv[4]) if len(sys.argv) > 4 else 8
    puzzles = int(sys.argv[5]) if len(sys.argv) > 5 else 50
    if awards > teams * cats * puzzles:
        sys.exit("more awards than team and puzzle pairs")
    rng = random.Random(11)
    state = os.path.join(out, "state")
    balls = os.path.join(out, "veskballs")
    for d in ("points.tmp", "points.new", "teams"):
        os.makedirs(os.path.join(state, d), exist_ok=True)
    os.makedirs(balls, exist_ok=True)
    ids = [f"t{i:05d}" for i in range(teams)]
    with open(os.path.join(state, "teamids.txt"), "w") as f:
        f.write("".join(i + "\n" for i in ids))
    with open(os.path.join(out, "teams.txt"), "w") as f:
        f.write("".join(i + "\n" for i in ids))
    colours = ["red", "blue", "caf\u00e9"]
    for n, i in enumerate(ids):
        with open(os.path.join(state, "teams", i), "w") as f:
            f.write(f"Team {n} <{rng.choice(colours)}>\n")
    now = int(time.time())
    seen = set()
    lines = []
    while len(lines) < awards:
        a = (rng.randrange(teams), rng.randrange(cats), rng.randrange(puzzles))
        if a in seen:
            continue
        seen.add(a)
        t, c, p = a
        lines.append(f"{now - awards + len(lines)} {ids[t]} cat{c} {(p + 1) * 10}\n")
    with open(os.path.join(state, "points.log"), "w") as f:
        f.write("".join(lines))
    with open(os.path.join(state, "messages.html"), "w") as f:
        f.write("<p>Welcome to the <b>load</b> contest &amp; good luck.</p>\n")
    with open(os.path.join(state, "initialized"), "w") as f:
        f.write("initialized: remove to re-initialize the contest.\n")
    with open(os.path.join(state, "enabled"), "w") as f:
        f.write("enabled: remove or rename to suspend the contest.\n")
    with open(os.path.join(state, "hours"), "w") as f:
        f.write("+ 2000-01-01T00:00:00Z\n")
    body = "<p>" + "A puzzle statement of some length. " * 40 + "</p>"
    for c in range(cats):
        with zipfile.ZipFile(os.path.join(balls, f"cat{c}.vb"), "w", zipfile.ZIP_DEFLATED) as z:
            values = [(p + 1) * 10 for p in range(puzzles)]
            z.writestr("puzzles.txt", "".join(f"{v}\n" for v in values))
            z.writestr("answers.txt", "".join(f"{v} answer-{v}\n" for v in values))
            for v in values:
                z.writestr(f"content/{v}/puzzle.json", json.dumps(
                    {"Pre": {"Authors": ["bench"], "Body": body}, "Answers": []}))


if __name__ == "__main__":
    main()
