"""Paid hints over loopback: what /hint refuses, a hint bought twice and
charged once, a purchase that outlives kill -9 right after its answer, what a
contest without purchases keeps as it was, how purchases recorded in
hints.log show in /state and come off the totals, and development mode."""

import json
import os
import shutil
import tempfile
import unittest
import urllib.request

import harness
from test_console import Console

TEAMS = harness.TEAM_IDS


def refused(description):
    return {"status": "fail", "data": {"short": "not given", "description": description}}


class HintRefusals(harness.ServedExamples):
    def test_refusals_buy_nothing(self):
        s = self.server
        team = TEAMS[0]
        self.assertEqual(s.json("/register", id=team, name="Askers")["status"], "success")
        cases = [
            (dict(cat="basics", points=1, n=1), "Unregistered team ID"),
            (dict(id=TEAMS[1], cat="basics", points=1, n=1), "Unregistered team ID"),
            (dict(id=team.upper(), cat="basics", points=1), "Unregistered team ID"),
            # basics 2 opens once basics 1 is solved: locked reads as missing.
            (dict(id=team, cat="basics", points=2, n=1), "No such category: basics"),
            (dict(id=team, cat="basics", points=2), "No such category: basics"),
            (dict(id=team, cat="<nope>", points=1), "No such category: <nope>"),
            (dict(id=team, cat="basics", points=1, n=0), "No such hint"),
            (dict(id=team, cat="basics", points=1, n="x"), "No such hint"),
            (dict(id=team, cat="basics", points=1, n=1000), "No such hint"),
        ]
        for fields, description in cases:
            self.assertEqual(s.json("/hint", **fields), refused(description), fields)
        listed = s.json("/hint", id=team, cat="basics", points=1)
        self.assertEqual(listed["status"], "success")
        self.assertTrue(all(not h["Bought"] and "Text" not in h for h in listed["data"]),
                        listed)
        for name in ("hints.log", "hints.new", "hints.tmp"):
            self.assertFalse(os.path.exists(os.path.join(s.state, name)), name)
        self.assertNotIn("Hints", s.json("/state", id=team))


SECOND = {"N": 2, "Cost": 2, "Text": "The last line of the list says which item to give."}


def state_files_of(state):
    """Every file and directory below state, for a Veskd's state_files: the
    directory as a killed server left it, to be served again."""
    files = {}
    for root, dirs, names in os.walk(state):
        rel = os.path.relpath(root, state)
        for d in dirs:
            files[os.path.normpath(os.path.join(rel, d)) + "/"] = None
        for n in names:
            with open(os.path.join(root, n), "rb") as f:
                files[os.path.normpath(os.path.join(rel, n))] = f.read()
    return files


class Purchases(unittest.TestCase):
    def hints_log(self, s):
        path = os.path.join(s.state, "hints.log")
        return harness.read(path).splitlines() if os.path.exists(path) else []

    def test_bought_twice_charged_once_and_kept_through_kill(self):
        tmp = tempfile.mkdtemp(prefix="veskd-buy-")
        self.addCleanup(shutil.rmtree, tmp, True)
        s = harness.serve_examples(tmp)
        self.addCleanup(s.stop)
        s.wait_for_layout()
        team = TEAMS[0]
        self.assertEqual(s.json("/register", id=team, name="Buyers")["status"], "success")
        s.json("/answer", id=team, cat="basics", points=1, answer="open sesame")
        s.wait_for_state(team, lambda st: 2 in st["Puzzles"]["basics"])
        self.assertEqual(s.json("/hint", id=team, cat="basics", points=2)["data"],
                         [{"N": 1, "Cost": 1, "Bought": False},
                          {"N": 2, "Cost": 2, "Bought": False}])
        bought = s.json("/hint", id=team, cat="basics", points=2, n=2)
        # Killed the moment the answer is in: the purchase must be on disk.
        s.proc.kill()
        s.proc.wait()
        self.assertEqual(bought, {"status": "success", "data": SECOND})

        again = harness.Veskd(veskballs=os.path.join(tmp, "veskballs"),
                              state_files=state_files_of(s.state))
        self.addCleanup(again.stop)
        self.assertEqual(again.json("/hint", id=team, cat="basics", points=2, n=2),
                         {"status": "success", "data": SECOND})
        st = again.wait_for_state(team, lambda st: "Hints" in st)
        self.assertEqual([h[1:] for h in st["Hints"]], [["self", "basics", 2, 2, 2]])
        self.assertEqual(again.json("/hint", id=team, cat="basics", points=2)["data"],
                         [{"N": 1, "Cost": 1, "Bought": False}, dict(SECOND, Bought=True)])
        self.assertEqual([line.split()[1:] for line in self.hints_log(again)],
                         [[team, "basics", "2", "2", "2"]])
        self.assertEqual(os.listdir(os.path.join(again.state, "hints.new")), [])

    def test_development_mode_sells_hints_in_its_own_state(self):
        s = harness.Veskd(puzzles=harness.EXAMPLES, refresh="100ms")
        self.addCleanup(s.stop)
        s.wait_for_layout()
        team = TEAMS[1]
        self.assertEqual(s.json("/register", id=team, name="Authors")["status"], "success")
        # Every puzzle of the tree is open in development mode.
        self.assertEqual(s.json("/hint", id=team, cat="basics", points=2, n=2),
                         {"status": "success", "data": SECOND})
        self.assertEqual(s.json("/hint", id=team, cat="basics", points=2, n=2)["data"], SECOND)
        s.wait_for(lambda: len(self.hints_log(s)) == 1, "the purchase in hints.log")
        self.assertEqual(self.hints_log(s)[0].split()[1:], [team, "basics", "2", "2", "2"])
        st = s.json("/state", id=team)
        self.assertEqual([h[1:] for h in st["Hints"]], [["self", "basics", 2, 2, 2]])


class RecordedPurchases(unittest.TestCase):
    """A contest in progress whose hints.log an operator wrote."""

    def serve(self, hints_log, extra=None, args=()):
        tmp = tempfile.mkdtemp(prefix="veskd-hints-")
        self.addCleanup(shutil.rmtree, tmp, True)
        files = harness.in_progress(
            f"1700000000 {TEAMS[0]} basics 1\n"
            f"1700000010 {TEAMS[1]} basics 1\n"
            f"1700000020 {TEAMS[1]} basics 2\n",
            {TEAMS[0]: "Alpha", TEAMS[1]: "Bravo", TEAMS[2]: "Charlie"})
        files["hints.log"] = hints_log
        files.update(extra or {})
        s = harness.serve_examples(tmp, state_files=files, args=list(args))
        self.addCleanup(s.stop)
        return s

    def feed(self, s):
        with urllib.request.urlopen(s.url + "/ctftime.json", timeout=10) as r:
            return [(t["team"], t["score"]) for t in json.loads(r.read())["standings"]]

    def test_purchases_show_and_cost(self):
        console_port = harness.free_port()
        s = self.serve(f"1700000005 {TEAMS[0]} basics 1 1 1\n"
                       f"1700000006 {TEAMS[2]} basics 1 1 1\n"
                       f"1700000030 {TEAMS[1]} basics 2 1 2\n",
                       args=["-console-bind", f"127.0.0.1:{console_port}"])
        # Charlie has no award, so no key: only Charlie's own document shows it.
        self.assertEqual(s.json("/state", id=TEAMS[0])["Hints"],
                         [[1700000005, "self", "basics", 1, 1, 1],
                          [1700000030, "1", "basics", 2, 1, 2]])
        self.assertEqual(s.json("/state", id=TEAMS[2])["Hints"],
                         [[1700000005, "0", "basics", 1, 1, 1],
                          [1700000030, "1", "basics", 2, 1, 2],
                          [1700000006, "self", "basics", 1, 1, 1]])
        # Alpha's 1 point is spent; Bravo keeps 3 - 2.
        self.assertEqual(self.feed(s), [("Bravo", 1)])
        # The console's scores are the organisers': every purchase counts.
        token_path = os.path.join(s.state, "console.token")
        s.wait_for(lambda: os.path.exists(token_path), "the console token")
        c = Console(console_port)
        self.assertEqual(c.sign_in(harness.read(token_path).strip())[0], 200)
        scores = {t["ID"]: t["Score"] for t in c.get("/api/teams")[1]}
        self.assertEqual([scores[t] for t in TEAMS[:3]], [0, 1, -1])
        self.assertEqual(c.get("/api/overview")[1]["TeamsScoring"], 1)

    def test_a_frozen_board_hides_later_purchases_of_others(self):
        s = self.serve(f"1700000005 {TEAMS[0]} basics 1 1 1\n"
                       f"1700000030 {TEAMS[1]} basics 2 1 2\n",
                       {"freeze": "2023-11-14T22:13:25Z\n"})  # 1700000005
        self.assertEqual(s.json("/state", id=TEAMS[0])["Hints"],
                         [[1700000005, "self", "basics", 1, 1, 1]])
        self.assertEqual(s.json("/state", id=TEAMS[1])["Hints"],
                         [[1700000005, "0", "basics", 1, 1, 1],
                          [1700000030, "self", "basics", 2, 1, 2]])
        # Bravo scored after the freeze only, so the board does not name it.
        self.assertEqual(s.json("/state")["Hints"], [[1700000005, "0", "basics", 1, 1, 1]])
        # Alpha's point is spent and Bravo's awards are hidden.
        self.assertEqual(self.feed(s), [])


    def test_a_revoked_team_buys_nothing_and_its_purchases_leave_the_board(self):
        s = self.serve(f"1700000005 {TEAMS[0]} basics 1 1 1\n"
                       f"1700000030 {TEAMS[1]} basics 2 1 2\n",
                       {"revoked": f"{TEAMS[1]}\n"})
        s.wait_for(lambda: "Revoked team ID" in s.stderr(), "the revoked rule read")
        self.assertEqual(s.json("/hint", id=TEAMS[1], cat="basics", points=2, n=1),
                         refused("This team ID has been revoked"))
        self.assertEqual(s.json("/state", id=TEAMS[0])["Hints"],
                         [[1700000005, "self", "basics", 1, 1, 1]])
        own = s.json("/state", id=TEAMS[1])
        self.assertTrue(own["Revoked"])
        self.assertIn([1700000030, "self", "basics", 2, 1, 2], own["Hints"])
        self.assertEqual(self.feed(s), [])
        self.assertEqual(len(harness.read(os.path.join(s.state, "hints.log")).splitlines()), 2)


if __name__ == "__main__":
    unittest.main(verbosity=2)
