"""Dynamic scoring over loopback: a puzzle's value falls as teams solve it and
every solver holds the current value, first solvers get their bonus, a frozen
board values puzzles by the solves it shows, the standings feed counts the
values, and without the "scoring" file nothing of it shows."""

import json
import os
import shutil
import tempfile
import time
import unittest
import urllib.request

import harness

TEAMS = ["team0001", "team0002", "team0003", "team0004"]


def feed(server):
    with urllib.request.urlopen(server.url + "/ctftime.json", timeout=10) as r:
        return json.loads(r.read())


class Scoring(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-scoring-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        tree = os.path.join(cls.tmp, "tree")
        for points, answer in ((100, "alpha"), (200, "beta")):
            harness.write(os.path.join(tree, "web", str(points), "puzzle.md"),
                          f"Answer: {answer}\n\n# Web {points}\n")
        veskballs = os.path.join(cls.tmp, "veskballs")
        packed = harness.pack(tree, veskballs)
        if packed.returncode != 0:
            raise AssertionError(packed.stderr)
        cls.server = harness.Veskd(veskballs=veskballs, team_ids=TEAMS)
        cls.addClassCleanup(cls.server.stop)
        cls.server.wait_for_layout()
        for i, team in enumerate(TEAMS):
            cls.server.json("/register", id=team, name=f"Team {i + 1}")

    def solve(self, team, points=100, answer="alpha"):
        got = self.server.json("/answer", id=team, cat="web", points=points, answer=answer)
        self.assertEqual(got["status"], "success", got)

    def test_values_bonuses_freeze_and_feed(self):
        s = self.server
        scoring = os.path.join(s.state, "scoring")
        # Nothing of it without the file.
        self.assertNotIn("Values", s.json("/state", id=TEAMS[0]))

        harness.write(scoring, "decay * 10 3\nbonus * 3 2 1\ndecay web ten 3\n")
        s.wait_for(lambda: "Values" in s.json("/state", id=TEAMS[0]), "the scoring file read")
        self.assertIn("scoring line 3: MINIMUM must be a whole number of points", s.stderr())
        state = s.json("/state", id=TEAMS[0])
        self.assertEqual((state["Values"], state["Bonuses"]), ({}, []))

        self.solve(TEAMS[0])
        first = s.wait_for_state(TEAMS[1], lambda st: len(st["PointsLog"]) == 1)
        self.assertEqual(first["Values"], {"web": {"100": 100}})
        self.assertEqual(first["Bonuses"], [["0", "web", 100, 3]])
        self.assertEqual(s.json("/state", id=TEAMS[0])["Bonuses"], [["self", "web", 100, 3]])

        self.solve(TEAMS[1])
        second = s.wait_for_state(TEAMS[0], lambda st: len(st["PointsLog"]) == 2)
        self.assertEqual(second["Values"], {"web": {"100": 78}})  # ceil(100 - 90 / 4)

        # Freeze after the second solve; the third comes a second later.
        log = os.path.join(s.state, "points.log")
        second_at = int(harness.read(log).splitlines()[-1].split()[0])
        harness.write(os.path.join(s.state, "freeze"),
                      time.strftime("%Y-%m-%dT%H:%M:%SZ\n", time.gmtime(second_at)))
        time.sleep(1.1)
        self.solve(TEAMS[2])
        s.wait_for(lambda: len(harness.read(log).splitlines()) == 3, "the third award merged")
        # Another team sees two holders; the third solver sees all three.
        hidden = s.json("/state", id=TEAMS[0])
        self.assertEqual(len(hidden["PointsLog"]), 2)
        self.assertEqual(hidden["Values"], {"web": {"100": 78}})
        own = s.json("/state", id=TEAMS[2])
        self.assertEqual(own["Values"], {"web": {"100": 10}})
        self.assertEqual(own["Bonuses"], [["0", "web", 100, 3], ["1", "web", 100, 2],
                                          ["self", "web", 100, 1]])
        # The feed freezes too.
        self.assertEqual([(x["team"], x["score"]) for x in feed(s)["standings"]],
                         [("Team 1", 81), ("Team 2", 80)])

        os.remove(os.path.join(s.state, "freeze"))
        standings = feed(s)["standings"]
        self.assertEqual([(x["team"], x["score"]) for x in standings],
                         [("Team 1", 13), ("Team 2", 12), ("Team 3", 11)])
        self.assertEqual(standings[0]["taskStats"]["web 100"]["points"], 13)

        # Every solver holds the current value; a later, unsolved puzzle keeps
        # its point value until solved.
        self.solve(TEAMS[3])
        fourth = s.wait_for_state(TEAMS[3], lambda st: len(st["PointsLog"]) == 4)
        self.assertEqual(fourth["Values"], {"web": {"100": 10}})
        self.solve(TEAMS[3], 200, "beta")
        fifth = s.wait_for_state(TEAMS[3], lambda st: len(st["PointsLog"]) == 5)
        self.assertEqual(fifth["Values"], {"web": {"100": 10, "200": 200}})

        os.remove(scoring)
        s.wait_for(lambda: "Values" not in s.json("/state", id=TEAMS[0]), "the scoring file gone")
        self.assertEqual(feed(s)["standings"][0]["score"], 300)


if __name__ == "__main__":
    unittest.main(verbosity=2)
