#!/usr/bin/env python3
"""Runs the real veskd over loopback on the packed example tree with the
contest rule files of the state directory: "release" (categories and puzzles
held back until their time, in /state, the standings feed, /content, /answer
and /schedule, released by the clock with no refresh in between) and
"revoked" (a revoked team and a struck award off the board and the feed, the
revoked team's own view, its answers and registrations refused, and the
points log left as it was) and "divisions" (each named team's division in
/state, the feed of one division ranked within it)."""

import json
import os
import shutil
import tempfile
import time
import unittest

import harness
from harness import write

TEAM = harness.TEAM_IDS[0]


def rfc3339(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


class RulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-rules-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.veskballs = os.path.join(cls.tmp, "veskballs")
        run = harness.pack(harness.EXAMPLES, cls.veskballs)
        if run.returncode != 0:
            raise AssertionError("packing the examples failed:\n" + run.stderr)
        cls.answers = harness.read_answers()

    def serve(self, **options):
        server = harness.Veskd(veskballs=self.veskballs, **options)
        self.addCleanup(server.stop)
        server.wait_for_layout()
        return server

    def register(self, server, team=TEAM, name="Team One"):
        env = server.json("/register", id=team, name=name)
        self.assertEqual(env["status"], "success", env)

    def answer(self, server, cat, points, team=TEAM):
        """The JSend reply to the puzzle's first accepted answer."""
        return server.json("/answer", id=team, cat=cat, points=str(points),
                           answer=self.answers[(cat, points)][0])

    def assert_refused(self, env, text):
        self.assertEqual((env["status"], env["data"]["description"]), ("fail", text), env)

    def tasks(self, server):
        return server.json("/ctftime.json")["tasks"]


class Release(RulesTest):
    def test_held_until_the_clock_reaches_it_with_no_refresh_between(self):
        # An hour between refreshes: the release file is read at the first
        # one (and at the refresh an award asks for), so what opens at its
        # time opens by the clock alone.
        held = int(time.time()) + 8
        release = (f"# the second wave\n{rfc3339(held)} basics\n"
                   f"{rfc3339(held)} arithmetic 2\n"
                   f"{rfc3339(held - 3600)} ciphers\n")
        server = self.serve(refresh="1h", state_files={"release": release})
        self.register(server)
        self.assertEqual(self.answer(server, "arithmetic", 1)["status"], "success")
        state = server.wait_for_state(TEAM, lambda s: len(s["PointsLog"]) == 1)
        # The walk stops before the held puzzle: no end marker, nothing after.
        self.assertEqual(state["Puzzles"], {"arithmetic": [1], "ciphers": [1], "generated": [1]})
        status, body = server.request("/content/basics/1/", id=TEAM)
        self.assertEqual((status, body.strip()), (404, b"Category not found"))
        status, body = server.request("/content/arithmetic/2/", id=TEAM)
        self.assertEqual((status, body.strip()), (404, b"Category not found"))
        self.assert_refused(self.answer(server, "basics", 1), "No such category: basics")
        self.assert_refused(self.answer(server, "arithmetic", 2), "No such category: arithmetic")
        self.assertEqual(self.tasks(server), ["arithmetic 1", "ciphers 1", "generated 1"])
        schedule = server.json("/schedule")
        self.assertEqual(schedule["NextRelease"], held, schedule)

        state = server.wait_for_state(TEAM, lambda s: "basics" in s["Puzzles"], timeout=30)
        self.assertGreaterEqual(time.time(), held)
        self.assertEqual(state["Puzzles"]["arithmetic"], [1, 2])
        self.assertEqual(server.request("/content/basics/1/", id=TEAM)[0], 200)
        self.assertEqual(self.answer(server, "arithmetic", 2)["status"], "success")
        self.assertIn("basics 1", self.tasks(server))
        self.assertIsNone(server.json("/schedule")["NextRelease"])
        self.assertNotIn("release line", server.stderr())

    def test_star_holds_everything_and_the_file_is_read_at_refresh(self):
        server = self.serve()
        self.register(server)
        self.assertNotIn("NextRelease", server.json("/schedule"))
        start = int(time.time()) + 6
        write(os.path.join(server.state, "release"),
              f"{rfc3339(start)} *\nsoon basics\n{rfc3339(start)} \"two words\" 3\n")
        server.wait_for_state(TEAM, lambda s: s["Puzzles"] == {})
        self.assert_refused(self.answer(server, "basics", 1), "No such category: basics")
        self.assertEqual(server.request("/content/basics/1/", id=TEAM)[0], 404)
        self.assertEqual(self.tasks(server), [])
        self.assertEqual(server.json("/schedule")["NextRelease"], start)
        self.assertIn("release line 2: the time is not an RFC 3339 time; skipped",
                      server.stderr())

        server.wait_for_state(TEAM, lambda s: len(s["Puzzles"]) == 4, timeout=30)
        self.assertEqual(self.answer(server, "basics", 1)["status"], "success")
        os.remove(os.path.join(server.state, "release"))
        server.wait_for(lambda: "NextRelease" not in server.json("/schedule"),
                        "NextRelease to leave /schedule")
        # Each change is read once, however many refreshes follow.
        self.assertEqual(server.stderr().count("release line 2:"), 1)


class Revoked(RulesTest):
    def test_revoked_team_and_struck_award(self):
        server = self.serve()
        a, b, c = harness.TEAM_IDS[:3]
        for team, name in ((a, "Alpha"), (b, "Bravo"), (c, "Charlie")):
            self.register(server, team, name)
        for n, (team, cat, points) in enumerate(((b, "basics", 1), (a, "basics", 1),
                                                 (c, "arithmetic", 1), (b, "arithmetic", 2),
                                                 (a, "arithmetic", 2))):
            # A puzzle is answered once it is open: arithmetic 2 opens when
            # arithmetic 1's award is merged.
            server.wait_for_state(team, lambda s: points in s["Puzzles"].get(cat, []))
            self.assertEqual(self.answer(server, cat, points, team)["status"], "success")
            # One award merged at a time, so that the log keeps the answers' order
            # (awards merged together are ordered by their queue files' names).
            server.wait_for_state(team, lambda s: len(s["PointsLog"]) == n + 1)
        before = server.wait_for_state(a, lambda s: len(s["PointsLog"]) == 5)
        log_path = os.path.join(server.state, "points.log")
        with open(log_path, "rb") as f:
            points_log = f.read()

        write(os.path.join(server.state, "revoked"), f"{b}\n{c} arithmetic 1\n{a} web\n")
        server.wait_for(lambda: "Revoked team ID " + b in server.stderr(), "the revocation")
        log = server.stderr()
        self.assertIn(f"Struck award {c} arithmetic 1", log)
        self.assertIn("revoked line 3: a team ID alone, or a team ID, a category and a point "
                      "value, are needed; skipped", log)

        state = server.json("/state", id=a)
        # As though b and c had never scored: no key, no name, no points.
        self.assertEqual(state["TeamNames"], {"self": "Alpha"})
        self.assertEqual([e[1:] for e in state["PointsLog"]],
                         [["self", "basics", 1], ["self", "arithmetic", 2]])
        self.assertNotIn("Revoked", state)
        # Unlocking stays by the whole points log.
        self.assertEqual(state["Puzzles"], before["Puzzles"])

        own = server.json("/state", id=b)
        self.assertIs(own["Revoked"], True)
        self.assertEqual([e[1:] for e in own["PointsLog"]],
                         [["self", "basics", 1], ["1", "basics", 1], ["self", "arithmetic", 2],
                          ["1", "arithmetic", 2]])
        self.assertEqual(own["TeamNames"], {"self": "Bravo", "1": "Alpha"})
        self.assertNotIn("Revoked", server.json("/state", id=c))

        feed = server.json("/ctftime.json")
        self.assertEqual([s["team"] for s in feed["standings"]], ["Alpha"])
        self.assert_refused(self.answer(server, "basics", 2, b), "This team ID has been revoked")
        env = server.json("/register", id=b, name="Again")
        self.assertEqual((env["status"], env["data"]["description"]),
                         ("fail", "This team ID has been revoked"))

        # Frozen before every award: each team sees its own awards alone.
        write(os.path.join(server.state, "freeze"), rfc3339(before["PointsLog"][0][0] - 1))
        own = server.json("/state", id=b)
        self.assertEqual(([e[1:] for e in own["PointsLog"]], own["Revoked"]),
                         ([["self", "basics", 1], ["self", "arithmetic", 2]], True))
        self.assertEqual(len(server.json("/state", id=a)["PointsLog"]), 2)
        os.remove(os.path.join(server.state, "freeze"))

        os.remove(os.path.join(server.state, "revoked"))
        server.wait_for(lambda: "Restored team ID " + b in server.stderr(), "the restoration")
        self.assertIn(f"Restored award {c} arithmetic 1", server.stderr())
        self.assertEqual(server.json("/state", id=a), before)
        with open(log_path, "rb") as f:
            self.assertTrue(f.read().startswith(points_log))


class Divisions(RulesTest):
    def test_divisions_in_state_and_the_feed(self):
        server = self.serve()
        a, b, c, d = harness.TEAM_IDS
        for team, name in ((a, "Alpha"), (b, "Bravo"), (c, "Charlie"), (d, "Delta")):
            self.register(server, team, name)
        for n, (team, cat, points) in enumerate(((d, "basics", 1), (b, "basics", 1),
                                                 (c, "arithmetic", 1), (a, "basics", 1),
                                                 (a, "arithmetic", 2))):
            server.wait_for_state(team, lambda s: points in s["Puzzles"].get(cat, []))
            self.assertEqual(self.answer(server, cat, points, team)["status"], "success")
            server.wait_for_state(team, lambda s: len(s["PointsLog"]) == n + 1)
        server.wait_for_state(a, lambda s: len(s["PointsLog"]) == 5)
        self.assertNotIn("Divisions", server.json("/state", id=a))
        # Without the file the parameter means nothing.
        self.assertEqual(server.json("/ctftime.json", division="students"),
                         server.json("/ctftime.json"))

        write(os.path.join(server.state, "divisions"),
              f"students {a} {c}\npros {b}\n\"late comers\" {b}\n")
        # The file is written in place, so a refresh may read it still empty.
        state = server.wait_for_state(a, lambda s: s.get("Divisions"))
        # Keys: d 0, b 1, c 2, a 3; d is in no division.
        self.assertEqual(state["Divisions"], {"1": "pros", "2": "students", "self": "students"})
        self.assertEqual(server.json("/state", id=d)["Divisions"],
                         {"1": "pros", "2": "students", "3": "students"})
        self.assertEqual(server.json("/state", id="nobody")["Divisions"],
                         {"1": "pros", "2": "students", "3": "students"})
        self.assertIn(f"divisions line 3: team ID {b} is in division pros already (line 2); "
                      "it counts there", server.stderr())

        def ranks(**query):
            return [(s["pos"], s["team"]) for s in server.json("/ctftime.json", **query)["standings"]]

        self.assertEqual(ranks(division="students"), [(1, "Alpha"), (2, "Charlie")])
        self.assertEqual(ranks(division="pros"), [(1, "Bravo")])
        self.assertEqual(ranks(division="late comers"), [])
        self.assertEqual(len(ranks()), 4)
        status, body = server.request("/ctftime.json", division="Students")
        self.assertEqual((status, body.strip()), (404, b"Division not found"))

        os.remove(os.path.join(server.state, "divisions"))
        server.wait_for_state(a, lambda s: "Divisions" not in s)
        self.assertEqual(len(ranks(division="students")), 4)


if __name__ == "__main__":
    unittest.main()
