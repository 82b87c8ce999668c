"""Answers that are refused before they are judged, over loopback: any answer
of a team ID that is not registered, and answers to puzzles the unlock rule
does not open. Neither tells a right answer from a wrong one, awards points
or opens a puzzle."""

import os
import unittest

import harness

UNREGISTERED = "Error awarding points: Unregistered team ID: "


class RefusedUnjudged(harness.ServedExamples):
    def submissions(self):
        path = os.path.join(self.server.state, "submissions.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f]

    def events(self):
        path = os.path.join(self.server.state, "event.log")
        if not os.path.exists(path):
            return ""
        with open(path, encoding="utf-8") as f:
            return f.read()

    def test_unregistered_team_ids_learn_nothing_of_the_answer(self):
        s = self.server
        s.wait_for_layout()
        team = harness.TEAM_IDS[0]
        self.assertEqual(s.json("/register", id=team, name="Registered")["status"], "success")
        # No ID, an ID never issued, an issued one not registered and a
        # registered one in other letter case; each with a right and a wrong
        # answer.
        ids = ["", "made-up", harness.TEAM_IDS[1], team.upper()]
        for team_id in ids:
            for answer in ("97", "96"):
                got = s.json("/answer", id=team_id, pid="p", cat="generated", points="1",
                             answer=answer)
                self.assertEqual(got, {"status": "fail", "data": {
                    "short": "not accepted", "description": UNREGISTERED + team_id}}, answer)

        def mine():
            return [(v[2], v[6], v[7]) for v in self.submissions() if v[3] == "p"]
        s.wait_for(lambda: len(mine()) == 2 * len(ids),
                   lambda: f"{2 * len(ids)} submissions, got {self.submissions()}")
        self.assertEqual(mine(), [(t, "refused", a) for t in ids for a in ("97", "96")])
        self.assertNotIn("GOOD p ", self.events())
        self.assertEqual([a for a in s.json("/state", id=team)["PointsLog"]
                          if a[2] == "generated"], [])

    def test_a_locked_puzzle_is_refused_like_a_missing_category(self):
        s = self.server
        s.wait_for_layout()
        team = harness.TEAM_IDS[2]
        self.assertEqual(s.json("/register", id=team, name="Lockpickers")["status"], "success")
        self.assertEqual(s.json("/state", id=team)["Puzzles"]["basics"], [1])

        def reply(cat, points, answer):
            got = s.json("/answer", id=team, cat=cat, points=points, answer=answer)
            self.assertEqual((got["status"], got["data"]["short"]), ("fail", "not accepted"))
            return got["data"]["description"]

        # basics 3 is locked while nothing in basics is awarded: its right
        # answer, a wrong one and a category nobody holds read alike.
        self.assertEqual(reply("basics", "3", "42"), "No such category: basics")
        self.assertEqual(reply("basics", "3", "41"), "No such category: basics")
        self.assertEqual(reply("nosuch", "3", "42"), "No such category: nosuch")
        # Nothing was awarded and nothing opened; the open puzzle still scores.
        self.assertEqual(reply("basics", "1", "wrong"), "Incorrect answer")
        self.assertEqual(s.json("/answer", id=team, cat="basics", points="1",
                                answer="open sesame")["status"], "success")
        state = s.wait_for_state(team, lambda st: len(st["PointsLog"]) == 1)
        self.assertEqual([a[1:] for a in state["PointsLog"]], [["self", "basics", 1]])
        self.assertEqual(state["Puzzles"]["basics"], [1, 2])
        s.wait_for(lambda: len([v for v in self.submissions() if v[2] == team]) == 5,
                   lambda: f"5 submissions of {team}, got {self.submissions()}")
        mine = [(v[4], v[5], v[6]) for v in self.submissions() if v[2] == team]
        self.assertEqual(mine, [("basics", "3", "refused"), ("basics", "3", "refused"),
                                ("nosuch", "3", "refused"), ("basics", "1", "wrong"),
                                ("basics", "1", "right")])


if __name__ == "__main__":
    unittest.main(verbosity=2)
