"""The wrong-answer limit over loopback: counted per team, shared by the
team's participants, separate between teams, per peer for team IDs that are
not registered; past it an answer is refused unjudged with Retry-After."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse
import urllib.request

import harness

LIMITED = "Too many wrong answers; try again in "


def answer(server, **fields):
    """POSTs an answer; returns (Retry-After or None, JSend envelope)."""
    data = urllib.parse.urlencode(fields).encode()
    with urllib.request.urlopen(urllib.request.Request(server.url + "/answer", data=data),
                                timeout=10) as r:
        return r.headers.get("Retry-After"), json.loads(r.read())


class AnswerLimit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-limit-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.server = harness.serve_examples(cls.tmp, args=["-answer-limit", "3/1m"])
        cls.addClassCleanup(cls.server.stop)

    def test_limit_is_keyed_on_the_team(self):
        s = self.server
        s.wait_for_layout()
        one, two = harness.TEAM_IDS[0], harness.TEAM_IDS[1]
        for team in (one, two):
            self.assertEqual(s.json("/register", id=team, name=team)["status"], "success")

        # Two participants of one team use up one allowance between them.
        for pid in ("alice", "bob", "alice"):
            retry, env = answer(s, id=one, pid=pid, cat="generated", points="1", answer="96")
            self.assertIsNone(retry)
            self.assertEqual(env["data"]["description"], "Incorrect answer")
        retry, env = answer(s, id=one, pid="bob", cat="generated", points="1", answer="97")
        self.assertEqual(env["status"], "fail")
        self.assertEqual(env["data"]["short"], "not accepted")
        self.assertTrue(env["data"]["description"].startswith(LIMITED), env)
        wait = int(env["data"]["description"][len(LIMITED):-len(" s")])
        self.assertTrue(1 <= wait <= 60, wait)
        self.assertEqual(retry, str(wait))

        # The other team is not held up, and its right answer counts.
        retry, env = answer(s, id=two, pid="carol", cat="generated", points="1", answer="96")
        self.assertEqual((retry, env["data"]["description"]), (None, "Incorrect answer"))
        retry, env = answer(s, id=two, pid="carol", cat="generated", points="1", answer="97")
        self.assertEqual(env["status"], "success", env)
        # The limited right answer was never judged: no event, no award.
        state = s.wait_for_state(two, lambda st: len(st["PointsLog"]) == 1)
        self.assertEqual([a[1:] for a in state["PointsLog"]], [["self", "generated", 1]])
        # Refusals (here a repeated award, once the first is merged) are not
        # wrong answers.
        for _ in range(4):
            retry, env = answer(s, id=two, cat="generated", points="1", answer="97")
            self.assertIn("Points already awarded", env["data"]["description"])

        with open(os.path.join(s.state, "event.log")) as f:
            events = f.read()
        self.assertNotIn(f"GOOD bob {one}", events)
        self.assertIn(f"GOOD carol {two} generated 1", events)

        # Every verdict reaches the submissions log, the limited one included.
        def verdicts():
            path = os.path.join(s.state, "submissions.log")
            if not os.path.exists(path):
                return []
            with open(path, encoding="utf-8") as f:
                lines = [line.rstrip("\n").split("\t") for line in f]
            return [v for v in lines if v[2] in (one, two)]
        s.wait_for(lambda: len(verdicts()) == 10, lambda: f"10 submissions, got {verdicts()}")
        mine = [(v[3], v[6], v[7]) for v in verdicts() if v[2] == one]
        self.assertEqual(mine, [("alice", "wrong", "96"), ("bob", "wrong", "96"),
                                ("alice", "wrong", "96"), ("bob", "limited", "97")])

    def test_schedule_names_the_limit(self):
        s = self.server
        got = s.json("/schedule")
        self.assertEqual(list(got), ["Enabled", "NextChange", "Freeze", "Now", "AnswerLimit"])
        self.assertEqual(got["AnswerLimit"], {"Count": 3, "Window": 60})

    def test_unregistered_team_ids_share_the_peers_limit(self):
        s = self.server
        # Registered before the host is limited: a limited host cannot register.
        s.wait_for_layout()
        team = harness.TEAM_IDS[2]
        self.assertEqual(s.json("/register", id=team, name="Third")["status"], "success")
        # Each answer names another unregistered ID; they all come from one host.
        for i in range(3):
            retry, env = answer(s, id=f"made-up-{i}", cat="basics", points="1", answer="x")
            self.assertEqual(env["data"]["description"],
                             f"Error awarding points: Unregistered team ID: made-up-{i}")
        retry, env = answer(s, id="made-up-9", cat="basics", points="1", answer="x")
        self.assertIsNotNone(retry)
        self.assertTrue(env["data"]["description"].startswith(LIMITED), env)
        # A registered team on the same host keeps its own allowance.
        retry, env = answer(s, id=team, cat="basics", points="1", answer="x")
        self.assertEqual((retry, env["data"]["description"]), (None, "Incorrect answer"))


class FailedLookups(unittest.TestCase):
    """Team IDs that are not issued, tried at /register, and answers of IDs
    that are not registered use up one allowance of the peer's address;
    past it the peer learns nothing more of any ID."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="veskd-lookups-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.server = harness.serve_examples(self.tmp, args=["-answer-limit", "3/1m"])
        self.addCleanup(self.server.stop)

    def register(self, team_id):
        """POSTs a registration; returns (Retry-After or None, JSend envelope)."""
        data = urllib.parse.urlencode({"id": team_id, "name": "Guessers"}).encode()
        req = urllib.request.Request(self.server.url + "/register", data=data)
        with urllib.request.urlopen(req, timeout=10) as r:
            return r.headers.get("Retry-After"), json.loads(r.read())

    def test_guessing_team_ids_is_limited(self):
        s = self.server
        s.wait_for_layout()
        for guess in ("guess-1", "guess-2"):
            retry, env = self.register(guess)
            self.assertEqual((retry, env["data"]["description"]),
                             (None, "Team ID not found in list of valid Team IDs"))
        retry, env = answer(s, id="guess-3", cat="basics", points="1", answer="open sesame")
        self.assertEqual(env["data"]["description"],
                         "Error awarding points: Unregistered team ID: guess-3")
        # An issued ID is refused as well now, unlooked-up: the reply is the same.
        for team_id in ("guess-4", harness.TEAM_IDS[0]):
            retry, env = self.register(team_id)
            self.assertEqual((env["status"], env["data"]["short"]), ("fail", "not registered"))
            self.assertTrue(env["data"]["description"].startswith(LIMITED), env)
            self.assertEqual(retry, env["data"]["description"][len(LIMITED):-len(" s")])
        self.assertFalse(os.path.exists(os.path.join(s.state, "teams", harness.TEAM_IDS[0])))
        retry, env = answer(s, id="guess-5", cat="basics", points="1", answer="x")
        self.assertTrue(env["data"]["description"].startswith(LIMITED), env)


class NoLimitByDefault(harness.ServedExamples):
    def test_wrong_answers_are_all_judged(self):
        s = self.server
        s.wait_for_layout()
        team = harness.TEAM_IDS[0]
        self.assertEqual(s.json("/register", id=team, name="Guessers")["status"], "success")
        for i in range(15):
            retry, env = answer(s, id=team, cat="generated", points="1", answer=str(i))
            self.assertEqual((retry, env["data"]["description"]), (None, "Incorrect answer"))


class MalformedLimit(unittest.TestCase):
    def test_refused_at_start_up(self):
        for value in ("10", "0/1m", "10/5", "ten/1m"):
            run = subprocess.run([harness.VESKD, "-answer-limit", value, "-state", "/nonexistent"],
                                 capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, value)
            self.assertIn("-answer-limit: ", run.stderr)

    def test_a_window_must_fit_the_clock(self):
        # A hundred years is the longest window; the longest a signed
        # nanosecond count holds is refused like any other malformed value.
        for value in ("1/876000h1ns", "1/2562047h"):
            run = subprocess.run([harness.VESKD, "-answer-limit", value, "-state", "/nonexistent"],
                                 capture_output=True, text=True, timeout=10)
            self.assertEqual(run.returncode, 2, value)
            self.assertIn(f'-answer-limit: answer limit "{value}": the duration must be at '
                          "most 876000h", run.stderr)
        run = subprocess.run([harness.VESKD, "-answer-limit", "1/876000h", "-state", "/nonexistent"],
                             capture_output=True, text=True, timeout=10)
        self.assertEqual(run.returncode, 1, run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
