"""Per-team answers over loopback: each team's own answer is accepted for it
alone, another registered team's answer is refused like any wrong one and
logged as shared with that team named, the answer secret stays in its file,
and a veskball without per-team puzzles is served as before."""

import base64
import hashlib
import hmac
import json
import os
import shutil
import stat
import struct
import tempfile
import unittest
import urllib.request
import zipfile

import harness
from test_console import Console

MARKER = "VESKTEAMTOKEN___"
# Each case has teams of its own; the third is never registered.
TEAMS = harness.TEAM_IDS + ["team0005"]


def token(secret, team, category, points):
    """The team's token, computed apart from the server."""
    msg = (struct.pack(">Q", len(team)) + team.encode() + struct.pack(">Q", len(category)) +
           category.encode() + struct.pack(">q", points))
    mac = hmac.new(secret, msg, hashlib.sha256).digest()
    return base64.b32encode(mac[:10]).decode().lower()


def write_tree(tree):
    harness.write(os.path.join(tree, "own", "1", "puzzle.md"),
                  f"Answer: flag{{{MARKER}}}\nAnswer-Per-Team: yes\n\nYour flag ends {MARKER}.\n")
    harness.write(os.path.join(tree, "own", "2", "puzzle.md"),
                  f"---\nanswers: [\"{MARKER}\"]\nanswerperteam: true\n---\nSecond.\n")
    harness.write(os.path.join(tree, "plain", "1", "puzzle.md"), "Answer: open\n\nPlain.\n")


def scrape(port):
    with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=10) as r:
        return r.read().decode()


class PerTeamAnswers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-perteam-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.tree = os.path.join(cls.tmp, "tree")
        write_tree(cls.tree)
        cls.veskballs = os.path.join(cls.tmp, "veskballs")
        run = harness.pack(cls.tree, cls.veskballs)
        if run.returncode != 0:
            raise AssertionError(run.stderr)
        cls.metrics = harness.free_port()
        cls.server = harness.Veskd(veskballs=cls.veskballs, team_ids=TEAMS,
                                   args=["-metrics-bind", f"127.0.0.1:{cls.metrics}"])
        cls.addClassCleanup(cls.server.stop)
        cls.server.wait_for_layout()
        cls.secret_path = os.path.join(cls.server.state, "answer.secret")
        with open(cls.secret_path, "rb") as f:
            cls.secret = f.read()

    def answer(self, team, cat, points, text, pid="p"):
        return self.server.request("/answer", id=team, pid=pid, cat=cat, points=str(points),
                                   answer=text)

    def submissions(self, pid):
        path = os.path.join(self.server.state, "submissions.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [line.rstrip("\n").split("\t") for line in f if line.split("\t")[3] == pid]

    def test_each_team_has_its_own_answer_and_a_passed_one_names_its_team(self):
        s = self.server
        a, b, c = TEAMS[0], TEAMS[1], TEAMS[2]
        for team, name in ((a, "Alpha"), (b, "Bravo")):
            self.assertEqual(s.json("/register", id=team, name=name)["status"], "success")
        ta, tb, tc = (token(self.secret, t, "own", 1) for t in (a, b, c))
        self.assertEqual(len({ta, tb, tc}), 3)

        wrong = self.answer(b, "own", 1, "flag{not it}", pid="judge")
        self.assertEqual(wrong[0], 200)
        self.assertEqual(json.loads(wrong[1])["data"]["description"], "Incorrect answer")
        # Alpha's answer from Bravo: the very reply of a wrong answer.
        self.assertEqual(self.answer(b, "own", 1, f"flag{{{ta}}}", pid="judge"), wrong)
        # The template itself, and the answer of a team that is not registered.
        self.assertEqual(self.answer(b, "own", 1, f"flag{{{MARKER}}}", pid="judge"), wrong)
        self.assertEqual(self.answer(b, "own", 1, f"flag{{{tc}}}", pid="judge"), wrong)
        # Each team's own answer, for itself.
        got = json.loads(self.answer(a, "own", 1, f"flag{{{ta}}}", pid="judge")[1])
        self.assertEqual(got["status"], "success", got)
        got = json.loads(self.answer(b, "own", 1, f"flag{{{tb}}}", pid="judge")[1])
        self.assertEqual(got["status"], "success", got)
        # The YAML form, and a token that belongs to another puzzle.
        self.assertEqual(self.answer(a, "own", 2, token(self.secret, a, "own", 1), pid="judge"),
                         wrong)
        got = json.loads(self.answer(a, "own", 2, token(self.secret, a, "own", 2), pid="judge")[1])
        self.assertEqual(got["status"], "success", got)

        s.wait_for(lambda: len(self.submissions("judge")) == 8, "eight submissions")
        lines = self.submissions("judge")
        self.assertEqual([line[6:] for line in lines], [
            ["wrong", "flag{not it}"],
            ["shared", f"flag{{{ta}}}", a],
            ["wrong", f"flag{{{MARKER}}}"],
            ["wrong", f"flag{{{tc}}}"],
            ["right", f"flag{{{ta}}}"],
            ["right", f"flag{{{tb}}}"],
            ["wrong", token(self.secret, a, "own", 1)],
            ["right", token(self.secret, a, "own", 2)],
        ])
        self.assertEqual(lines[1][2], b)
        self.assertIn('veskd_answers_total{verdict="shared"} 1', scrape(self.metrics))

    def test_the_secret_is_private_and_shown_nowhere(self):
        s = self.server
        self.assertEqual(len(self.secret), 32)
        self.assertEqual(stat.S_IMODE(os.stat(self.secret_path).st_mode), 0o600)
        team = TEAMS[3]
        self.assertEqual(s.json("/register", id=team, name="Delta")["status"], "success")
        self.answer(team, "own", 1, self.secret.hex(), pid="secret")
        self.answer(team, "own", 1, base64.b64encode(self.secret).decode(), pid="secret")
        s.wait_for(lambda: len(self.submissions("secret")) == 2, "two submissions")

        forms = [self.secret, self.secret.hex().encode(), base64.b64encode(self.secret)]
        bodies = [s.request("/state", id=team)[1], s.request("/content/own/1/", id=team)[1],
                  s.request("/content/own/1/puzzle.json", id=team)[1],
                  s.request("/answer.secret", id=team)[1], scrape(self.metrics).encode()]
        for body in bodies:
            for form in forms:
                self.assertNotIn(form, body)
        # No log line and no other file of the state directory holds it,
        # other than what the team itself sent as a guess.
        for root, _, files in os.walk(s.state):
            for name in files:
                path = os.path.join(root, name)
                if path == self.secret_path or name == "submissions.log":
                    continue
                with open(path, "rb") as f:
                    data = f.read()
                for form in forms:
                    self.assertNotIn(form, data, path)
        with open(s.log_path, "rb") as f:
            log = f.read()
        for form in forms:
            self.assertNotIn(form, log)

    def test_a_veskball_without_per_team_puzzles_is_as_before(self):
        with zipfile.ZipFile(os.path.join(self.veskballs, "plain.vb")) as z:
            self.assertEqual(z.namelist(), ["puzzles.txt", "answers.txt", "content/1/puzzle.json"])
            packed = z.read("content/1/puzzle.json")
        with zipfile.ZipFile(os.path.join(self.veskballs, "own.vb")) as z:
            self.assertEqual(z.read("answer-per-team.txt"), b"1\n2\n")
            self.assertIn(b'"AnswerHashes":null', z.read("content/1/puzzle.json"))
        self.assertIn(b'"AnswerHashes":["', packed)
        team = TEAMS[4]
        self.assertEqual(self.server.json("/register", id=team, name="Echo")["status"], "success")
        self.assertEqual(self.server.request("/content/plain/1/puzzle.json", id=team),
                         (200, packed))
        got = json.loads(self.answer(team, "plain", 1, "open", pid="plain")[1])
        self.assertEqual(got["status"], "success", got)


class SecretAcrossAReset(unittest.TestCase):
    def test_a_reset_keeps_the_secret_and_the_tokens(self):
        tmp = tempfile.mkdtemp(prefix="veskd-perteam-reset-")
        self.addCleanup(shutil.rmtree, tmp, True)
        write_tree(os.path.join(tmp, "tree"))
        run = harness.pack(os.path.join(tmp, "tree"), os.path.join(tmp, "veskballs"))
        self.assertEqual(run.returncode, 0, run.stderr)
        s = harness.Veskd(veskballs=os.path.join(tmp, "veskballs"))
        self.addCleanup(s.stop)
        s.wait_for_layout()
        secret_path = os.path.join(s.state, "answer.secret")
        with open(secret_path, "rb") as f:
            before = f.read()
        os.remove(os.path.join(s.state, "initialized"))
        s.wait_for(lambda: os.path.exists(os.path.join(s.state, "initialized")) and
                   os.path.exists(os.path.join(s.state, "points.log")), "reset")
        with open(secret_path, "rb") as f:
            self.assertEqual(f.read(), before)
        self.assertEqual(stat.S_IMODE(os.stat(secret_path).st_mode), 0o600)
        team = harness.TEAM_IDS[0]
        s.wait_for(lambda: s.json("/register", id=team, name="Again")["status"] == "success",
                   "registration after the reset")
        got = s.json("/answer", id=team, pid="reset", cat="own", points="1",
                     answer=f"flag{{{token(before, team, 'own', 1)}}}")
        self.assertEqual(got["status"], "success", got)


class ExamplePerTeamPuzzle(unittest.TestCase):
    def test_each_team_finds_its_own_flag_in_the_dump(self):
        tmp = tempfile.mkdtemp(prefix="veskd-perteam-example-")
        self.addCleanup(shutil.rmtree, tmp, True)
        console_port = harness.free_port()
        s = harness.serve_examples(tmp, args=["-console-bind", f"127.0.0.1:{console_port}"])
        self.addCleanup(s.stop)
        s.wait_for_layout()
        answers = harness.read_answers()
        flags = {}
        for team in harness.TEAM_IDS[:2]:
            self.assertEqual(s.json("/register", id=team, name=team)["status"], "success")
            for points in (1, 2, 3):
                # Each puzzle opens once the award for the one before is merged.
                s.wait_for_state(team, lambda st: points in st["Puzzles"]["basics"])
                got = s.json("/answer", id=team, cat="basics", points=str(points),
                             answer=answers[("basics", points)][0])
                self.assertEqual(got["status"], "success", got)
            s.wait_for_state(team, lambda st: 4 in st["Puzzles"]["basics"])
            status, dump = s.request("/content/basics/4/dump.bin", id=team)
            self.assertEqual(status, 200)
            self.assertNotIn(MARKER.encode(), dump)
            start = dump.index(b"flag{")
            flags[team] = dump[start:dump.index(b"}", start) + 1].decode()
        a, b = harness.TEAM_IDS[:2]
        self.assertNotEqual(flags[a], flags[b])
        self.assertEqual(s.json("/answer", id=b, pid="dump", cat="basics", points="4",
                                answer=flags[a])["status"], "fail")
        self.assertEqual(s.json("/answer", id=b, pid="dump", cat="basics", points="4",
                                answer=flags[b])["status"], "success")
        path = os.path.join(s.state, "submissions.log")
        s.wait_for(lambda: harness.read(path).count("\tdump\t") == 2, "two submissions")
        shared = [line.split("\t") for line in harness.read(path).splitlines()
                  if line.split("\t")[6] == "shared"]
        self.assertEqual([line[8] for line in shared], [a])

        # The console's submissions page names both teams.
        console = Console(console_port)
        token = harness.read(os.path.join(s.state, "console.token")).strip()
        self.assertEqual(console.sign_in(token)[0], 200)
        subs = console.get("/api/submissions?verdict=shared")[1]
        self.assertEqual([(x["Team"], x["From"], x["Answer"]) for x in subs["Submissions"]],
                         [(b, a, flags[a])])
        self.assertEqual([(p["Category"], p["Points"], p["Team"], p["From"], p["Count"])
                          for p in subs["Passed"]], [("basics", 4, b, a, 1)])


class PerTeamInDevelopment(unittest.TestCase):
    def test_the_source_tree_judges_alike(self):
        tmp = tempfile.mkdtemp(prefix="veskd-perteam-devel-")
        self.addCleanup(shutil.rmtree, tmp, True)
        tree = os.path.join(tmp, "tree")
        write_tree(tree)
        s = harness.Veskd(puzzles=tree)
        self.addCleanup(s.stop)
        s.wait_for_layout()
        with open(os.path.join(s.state, "answer.secret"), "rb") as f:
            secret = f.read()
        a, b = harness.TEAM_IDS[0], harness.TEAM_IDS[1]
        for team in (a, b):
            self.assertEqual(s.json("/register", id=team, name=team)["status"], "success")
        mine = f"flag{{{token(secret, a, 'own', 1)}}}"
        self.assertEqual(s.json("/answer", id=b, pid="d", cat="own", points="1",
                                answer=mine)["status"], "fail")
        self.assertEqual(s.json("/answer", id=a, pid="d", cat="own", points="1",
                                answer=mine)["status"], "success")
        path = os.path.join(s.state, "submissions.log")
        s.wait_for(lambda: os.path.exists(path) and len(harness.read(path).splitlines()) == 2,
                   "two submissions")
        self.assertEqual([line.split("\t")[6:] for line in harness.read(path).splitlines()],
                         [["shared", mine, a], ["right", mine]])


if __name__ == "__main__":
    unittest.main()
