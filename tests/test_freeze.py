#!/usr/bin/env python3
"""Runs the real veskd over loopback on a generated contest of thousands of
awards, served under a base: the scoreboard freeze (other teams' awards up to
the freeze time, the team's own always, unlocking from the whole log, a freeze
that starts when the clock reaches it and ends when its file goes) and the
standings feed /ctftime.json (ranking, ties, names in ASCII, frozen with the
board)."""

import calendar
import gzip
import json
import os
import random
import shutil
import tempfile
import time
import unittest
import urllib.request
import zipfile

import harness
from harness import write

RANDOM = [f"cat{c}" for c in range(5)]
# "late" opens its last puzzle only with an award after the freeze.
CATEGORIES = {**{c: [10 * p for p in range(1, 31)] for c in RANDOM}, "late": [100, 200, 300]}
FRESH = "fresh-team"  # registered, with no award in the generated log
UNICODE_TEAM = "team-uni"
UNICODE_NAME = "\u00dcn\u00efc\u00f8d\u00e9 \U0001F600 <b>&"


def rfc3339(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


def make_veskballs(directory):
    """One veskball per category; the answer to puzzle P is "answer-P"."""
    os.makedirs(directory)
    for name, puzzles in CATEGORIES.items():
        with zipfile.ZipFile(os.path.join(directory, name + ".vb"), "w") as z:
            z.writestr("puzzles.txt", "".join(f"{p}\n" for p in puzzles))
            z.writestr("answers.txt", "".join(f"{p} answer-{p}\n" for p in puzzles))
            for p in puzzles:
                z.writestr(f"content/{p}/puzzle.json", json.dumps({"Points": p}))


def generate(now, rng):
    """A contest of 3,000 awards over the 3,000 seconds up to 1,000 seconds
    ago, mostly in time order with some out of it, and the freeze time 750
    seconds after its last quarter began. Two
    pairs of teams tie on their score before the freeze: one pair at the same
    time too, decided by their first awards' places in the log."""
    start = now - 4000
    freeze = start + 2250
    teams = [f"team{t:03d}" for t in range(200)]
    held = set()
    awards = [
        (start + 1, "tie-b", "cat4", 10), (start + 2, "tie-a", "cat3", 10),
        (start + 5, "tie-a", "cat4", 10), (start + 5, "tie-b", "cat3", 10),
        (start + 6, "tie-d", "cat2", 10), (start + 7, "tie-c", "cat1", 10),
        (start + 8, "tie-d", "cat1", 10), (start + 9, "tie-c", "cat2", 10),
        (start + 20, UNICODE_TEAM, "cat0", 10),
        (start + 100, "team001", "late", 100), (freeze + 100, "team002", "late", 200),
    ]
    held.update((a[1], a[2], a[3]) for a in awards)
    while len(awards) < 3000:
        i = len(awards)
        when = start + i + (rng.randint(-30, 30) if i % 25 == 3 else 0)
        team, cat = rng.choice(teams), rng.choice(RANDOM)
        points = rng.choice(CATEGORIES[cat])
        if (team, cat, points) in held:
            continue
        held.add((team, cat, points))
        awards.append((when, team, cat, points))
    names = {t: f"Team {t}" for t in teams if not t.endswith("7")}  # some unregistered
    names.update({t: t.upper() for t in ("tie-a", "tie-b", "tie-c", "tie-d")})
    names[UNICODE_TEAM] = UNICODE_NAME
    names[FRESH] = "Fresh"
    return awards, names, freeze


def view(awards, names, me, freeze):
    """TeamNames and PointsLog of the state document for team me, by the
    rules: the awards up to the freeze and the team's own, keys by place."""
    shown = [a for a in awards if a[1] == me or freeze is None or a[0] <= freeze]
    keys, team_names, log = {me: "self"}, {}, []
    for i, (when, team, cat, points) in enumerate(shown):
        if team not in keys:
            keys[team] = str(i)
            team_names[str(i)] = names.get(team, "")
        log.append([when, keys[team], cat, points])
    if me in names:
        team_names["self"] = names[me]
    return team_names, log


def unlocked(awards):
    maxima = {}
    for _, _, cat, points in awards:
        maxima[cat] = max(maxima.get(cat, 0), points)
    out = {}
    for cat, puzzles in CATEGORIES.items():
        out[cat] = []
        for p in puzzles + [0]:
            out[cat].append(p)
            if p > maxima.get(cat, 0) and p != 0:
                break
    return out


def feed(awards, names):
    """/ctftime.json by its rules, decoded."""
    teams = {}
    for i, (when, team, cat, points) in enumerate(awards):
        s = teams.setdefault(team, {"id": team, "total": 0, "reached": 0, "first": i, "tasks": {}})
        if points:
            s["total"] += points
            s["reached"] = max(s["reached"], when)
        s["tasks"].setdefault(f"{cat} {points}", {"points": points, "time": when})
    ranked = sorted((s for s in teams.values() if s["total"] > 0),
                    key=lambda s: (-s["total"], s["reached"], s["first"]))
    tasks = sorted({(cat, p) for cat, values in unlocked(awards).items() for p in values if p}
                   | {(a[2], a[3]) for a in awards})
    return {
        "tasks": [f"{c} {p}" for c, p in tasks],
        "standings": [{"pos": n + 1, "team": names.get(s["id"], ""), "score": s["total"],
                       "taskStats": s["tasks"], "lastAccept": s["reached"]}
                      for n, s in enumerate(ranked)],
    }


class FreezeAndFeed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-freeze-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        make_veskballs(os.path.join(cls.tmp, "veskballs"))
        cls.rng = random.Random()
        seed = cls.rng.randrange(1 << 30)
        print(f"seed {seed}")
        cls.rng.seed(seed)
        cls.awards, cls.names, cls.freeze = generate(int(time.time()), cls.rng)
        ids = sorted({a[1] for a in cls.awards} | set(cls.names))
        cls.server = harness.Veskd(veskballs=os.path.join(cls.tmp, "veskballs"), base="/ctf",
                                   team_ids=ids)
        cls.addClassCleanup(cls.server.stop)
        state = cls.server.state
        cls.server.wait_for(lambda: os.path.exists(os.path.join(state, "initialized")),
                            "the state directory's layout")
        for team, name in cls.names.items():
            write(os.path.join(state, "teams", team), name + "\n")
        cls.set_log(cls.awards)

    @classmethod
    def set_log(cls, awards):
        path = os.path.join(cls.server.state, "points.log")
        write(path + ".new", "".join(f"{w} {t} {c} {p}\n" for w, t, c, p in awards))
        os.rename(path + ".new", path)

    def setUp(self):
        self.set_log(self.awards)
        self.unfreeze()

    def unfreeze(self):
        try:
            os.remove(os.path.join(self.server.state, "freeze"))
        except FileNotFoundError:
            pass

    def freeze_at(self, text):
        path = os.path.join(self.server.state, "freeze")
        write(path + ".new", text)
        os.rename(path + ".new", path)

    def get(self, path, team=None):
        """GET base + path; returns (body bytes, ETag)."""
        query = f"?id={team}" if team is not None else ""
        with urllib.request.urlopen(self.server.url + path + query, timeout=10) as r:
            return r.read(), r.headers.get("ETag")

    def state(self, team):
        return json.loads(self.get("/state", team)[0])

    def expect_view(self, team, awards, freeze):
        got = self.state(team)
        team_names, log = view(awards, self.names, team, freeze)
        self.assertEqual(got["TeamNames"], team_names, team)
        self.assertEqual(got["PointsLog"], log, team)
        # Unlocking follows the whole log, frozen or not.
        self.assertEqual(got["Puzzles"], unlocked(awards) if team in self.names else {}, team)

    def askers(self):
        return [a[1] for a in self.awards[::150]] + ["tie-a", FRESH, "team007", "nobody", ""]

    def test_freeze_shows_others_up_to_its_time_and_own_awards_always(self):
        self.assertNotEqual(unlocked([a for a in self.awards if a[0] <= self.freeze]),
                            unlocked(self.awards), "no award after the freeze opens a puzzle")
        for team in self.askers():
            self.expect_view(team, self.awards, None)
        self.freeze_at(rfc3339(self.freeze) + "\n")
        for team in self.askers():
            self.expect_view(team, self.awards, self.freeze)
        # Removing the file unfreezes at the very next request.
        self.unfreeze()
        self.expect_view("tie-a", self.awards, None)

    def test_awards_after_the_freeze_change_nothing_the_others_see(self):
        self.freeze_at(rfc3339(self.freeze))
        other, other_tag = self.get("/state", "tie-a")
        feed_before = self.get("/ctftime.json")[0]
        # A team with no award yet answers the first puzzle of a category: it
        # is open, and its award is made now, long after the freeze.
        status, body = self.server.request("/answer", id=FRESH, cat="cat0", points="10",
                                           answer="answer-10")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["status"], "success", body)
        mine = self.server.wait_for_state(FRESH, lambda s: len(s["PointsLog"]) > 0 and
                                          s["PointsLog"][-1][1:] == ["self", "cat0", 10])
        self.assertNotIn("Fresh", [n for k, n in mine["TeamNames"].items() if k != "self"])
        self.assertEqual(self.get("/state", "tie-a"), (other, other_tag))
        self.assertNotIn(b"Fresh", other)
        self.assertEqual(self.get("/ctftime.json")[0], feed_before)
        # The ETag still holds, so the client keeps its copy.
        req = urllib.request.Request(self.server.url + "/state?id=tie-a",
                                     headers={"If-None-Match": other_tag})
        with self.assertRaises(urllib.error.HTTPError) as err:
            urllib.request.urlopen(req, timeout=10)
        self.assertEqual(err.exception.code, 304)

    def test_the_freeze_starts_when_the_clock_reaches_it(self):
        start = int(time.time()) + 2
        # An award written with a time after the freeze.
        awards = self.awards + [(start + 100, "tie-b", "cat0", 300)]
        self.set_log(awards)
        self.freeze_at(rfc3339(start))
        self.assertLess(time.time(), start)
        self.expect_view("tie-a", awards, None)
        frozen = view(awards, self.names, "tie-a", start)[1]
        self.assertNotEqual(frozen, view(awards, self.names, "tie-a", None)[1])
        self.server.wait_for(lambda: self.state("tie-a")["PointsLog"] == frozen, "the freeze")
        self.assertGreaterEqual(time.time(), start)

    def test_a_file_that_is_no_time_freezes_nothing_and_is_logged(self):
        self.freeze_at("soon\n")
        self.expect_view("tie-a", self.awards, None)
        self.server.wait_for(lambda: "Ignoring freeze: " in self.server.stderr(), "the log line")

    def test_a_frozen_state_is_gzip_encoded_too(self):
        def fetch(team, gz, held=None):
            headers = {"Accept-Encoding": "gzip"} if gz else {}
            if held:
                headers["If-None-Match"] = held
            req = urllib.request.Request(f"{self.server.url}/state?id={team}", headers=headers)
            try:
                with urllib.request.urlopen(req, timeout=10) as r:
                    return r.status, r.headers, r.read()
            except urllib.error.HTTPError as e:
                return e.code, e.headers, e.read()

        self.freeze_at(rfc3339(self.freeze))
        for team in self.askers():
            _, plain_headers, plain = fetch(team, False)
            status, headers, body = fetch(team, True)
            self.assertEqual(status, 200)
            self.assertEqual(headers.get("Content-Encoding"), "gzip", team)
            self.assertEqual(gzip.decompress(body), plain, team)
            self.assertLess(len(body), len(plain), team)
            tag = headers.get("ETag")
            self.assertEqual(tag, plain_headers.get("ETag")[:-1] + '-gz"')
            self.assertEqual(fetch(team, True, tag)[0], 304, team)
            self.assertEqual(fetch(team, False, tag)[0], 200, team)
        self.assertEqual(json.loads(gzip.decompress(fetch("tie-a", True)[2])),
                         self.state("tie-a"))

    def test_feed_ranks_breaks_ties_and_follows_the_freeze(self):
        body, _ = self.get("/ctftime.json")
        self.assertTrue(all(b < 0x80 for b in body), "the feed is ASCII")
        self.assertIn(rb'"\u00dcn\u00efc\u00f8d\u00e9 \ud83d\ude00 \u003cb\u003e\u0026"', body)
        got = json.loads(body)
        self.assertEqual(got, feed(self.awards, self.names))
        order = [s["team"] for s in got["standings"] if s["team"].startswith("TIE")]
        self.assertEqual(order[:2], ["TIE-B", "TIE-A"])  # same score, same time
        self.assertEqual(order[2:4], ["TIE-D", "TIE-C"])  # same score, D earlier
        self.freeze_at(rfc3339(self.freeze))
        shown = [a for a in self.awards if a[0] <= self.freeze]
        self.assertEqual(json.loads(self.get("/ctftime.json")[0]), feed(shown, self.names))
        # The feed needs no team ID and ignores one.
        self.assertEqual(json.loads(self.get("/ctftime.json", "tie-a")[0]),
                         feed(shown, self.names))
        self.unfreeze()
        self.assertEqual(json.loads(self.get("/ctftime.json")[0]),
                         feed(self.awards, self.names))


if __name__ == "__main__":
    unittest.main()
