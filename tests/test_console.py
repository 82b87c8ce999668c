"""The organiser's console over loopback: who gets in (token, session cookie,
CSRF token, Origin, throttled failures), that it is never reachable through
the contest's port, what its pages show, and that every action leaves
exactly the file an operator would have written plus one audit.log line."""

import http.client
import json
import os
import re
import shutil
import stat
import tempfile
import time
import unittest
import urllib.parse

import harness


class Console:
    """A client of the console listener that keeps its session cookie."""

    def __init__(self, port):
        self.port = port
        self.origin = f"http://127.0.0.1:{port}"
        self.cookie = None
        self.csrf = None

    def call(self, method, path, fields=None, origin=True, cookie=True, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        h = dict(headers or {})
        body = None
        if fields is not None:
            body = urllib.parse.urlencode(fields)
            h["Content-Type"] = "application/x-www-form-urlencoded"
        if origin:
            h["Origin"] = self.origin if origin is True else origin
        if cookie and self.cookie:
            h["Cookie"] = self.cookie
        conn.request(method, path, body=body, headers=h)
        r = conn.getresponse()
        data = r.read()
        conn.close()
        return r.status, dict(r.getheaders()), data

    def sign_in(self, token):
        status, headers, body = self.call("POST", "/sign-in", {"token": token})
        if status == 200:
            self.cookie = headers["Set-Cookie"].split(";")[0]
            self.csrf = json.loads(body)["csrf"]
        return status, headers, body

    def get(self, path):
        status, _, body = self.call("GET", path)
        return status, (json.loads(body) if body and status == 200 else body)

    def act(self, path, **fields):
        status, _, body = self.call("POST", path, {**fields, "csrf": self.csrf})
        return status, json.loads(body)


class ConsoleTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-console-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.console_port = harness.free_port()
        cls.server = harness.serve_examples(
            cls.tmp, args=["-console-bind", f"127.0.0.1:{cls.console_port}",
                           "-answer-limit", "2/1m"])
        cls.addClassCleanup(cls.server.stop)
        cls.server.wait_for_layout()
        cls.token_path = os.path.join(cls.server.state, "console.token")
        with open(cls.token_path) as f:
            cls.token = f.read().strip()

    def signed_in(self):
        c = Console(self.console_port)
        status, _, body = c.sign_in(self.token)
        self.assertEqual(status, 200, body)
        return c

    def audit_lines(self):
        path = os.path.join(self.server.state, "audit.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def test_token_file_is_private_and_not_logged(self):
        mode = stat.S_IMODE(os.stat(self.token_path).st_mode)
        self.assertEqual(mode, 0o600)
        self.assertRegex(self.token, r"^[0-9a-f]{64}$")
        log = self.server.stderr()
        self.assertIn("Console sign-in token written to", log)
        self.assertNotIn(self.token, log)

    def test_who_gets_in(self):
        c = Console(self.console_port)
        # Nothing but the sign-in and the page itself without a session.
        self.assertEqual(c.get("/api/overview")[0], 401)
        self.assertEqual(c.call("GET", "/")[0], 200)

        status, headers, _ = c.sign_in(self.token)
        self.assertEqual(status, 200)
        cookie = headers["Set-Cookie"]
        for attr in ("HttpOnly", "SameSite=Strict", "Path=/"):
            self.assertIn(attr, cookie)
        self.assertNotIn("Secure", cookie)  # no trusted TLS proxy in front
        self.assertEqual(c.get("/api/overview")[0], 200)

        # A state-changing request needs the session, its CSRF token and the
        # console's own Origin; a GET changes nothing.
        bad = [
            ("no CSRF token", dict(fields={"text": "x"})),
            ("a wrong CSRF token", dict(fields={"text": "x", "csrf": "0" * 64})),
            ("a foreign Origin", dict(fields={"text": "x", "csrf": c.csrf},
                                      origin="http://evil.example")),
            ("no Origin", dict(fields={"text": "x", "csrf": c.csrf}, origin=False)),
            ("no session", dict(fields={"text": "x", "csrf": c.csrf}, cookie=False)),
        ]
        messages = os.path.join(self.server.state, "messages.html")
        before = harness.read(messages)
        for why, kw in bad:
            with self.subTest(why):
                status, _, _ = c.call("POST", "/api/broadcast", **kw)
                self.assertEqual(status, 403)
        self.assertEqual(c.call("GET", "/api/broadcast?text=x")[0], 404)
        self.assertEqual(c.call("PUT", "/api/broadcast", {"text": "x", "csrf": c.csrf})[0], 403)
        self.assertEqual(harness.read(messages), before)

        # A sign-in from another site is refused before the token is looked at.
        status, _, _ = Console(self.console_port).call(
            "POST", "/sign-in", {"token": self.token}, origin="http://evil.example")
        self.assertEqual(status, 403)

        # Signing out ends the session for good.
        self.assertEqual(c.act("/sign-out")[0], 200)
        self.assertEqual(c.get("/api/overview")[0], 401)

    # Runs last (tests run in name order): afterwards this peer may not sign
    # in for a while.
    def test_wrong_tokens_are_throttled_per_peer(self):
        c = Console(self.console_port)
        for _ in range(5):
            status, _, body = c.sign_in("not-the-token")
            self.assertEqual(status, 403)
            self.assertEqual(json.loads(body)["error"], "Wrong token")
        status, headers, body = c.sign_in(self.token)
        self.assertEqual(status, 429)
        self.assertGreater(int(headers["Retry-After"]), 0)
        self.assertRegex(json.loads(body)["error"], r"^Too many failed sign-ins; try again in \d+ s$")

    def test_a_new_token_ends_every_session(self):
        c = self.signed_in()
        self.assertEqual(c.get("/api/overview")[0], 200)
        old = self.token
        try:
            harness.write(self.token_path, "operator-chosen-token\n", mode=0o600)
            time.sleep(0.05)
            self.assertEqual(c.get("/api/overview")[0], 401)
            c2 = Console(self.console_port)
            self.assertEqual(c2.sign_in("operator-chosen-token")[0], 200)
        finally:
            harness.write(self.token_path, old + "\n", mode=0o600)

    def test_not_on_the_contest_port(self):
        for path in ("/sign-in", "/api/overview", "/console.js"):
            status, _ = self.server.request(path, token=self.token)
            self.assertEqual(status, 404, path)

    def test_pages_show_the_contest(self):
        s = self.server
        answers = harness.read_answers()
        team = "team0003"
        name = "<img src=x onerror=alert(1)>"
        s.json("/register", id=team, name=name)
        # Answers of a team ID that is not registered are refused unjudged.
        s.json("/register", id="team0004", name="Fourth")
        s.json("/answer", id=team, cat="basics", points=1, answer=answers[("basics", 1)][0])
        # Answers to basics 2 are judged once it is open, when the award is merged.
        s.wait_for_state(team, lambda st: 2 in st["Puzzles"]["basics"])
        for _ in range(3):
            s.json("/answer", id=team, cat="basics", points=2, answer="guess")
            s.json("/answer", id="team0004", cat="basics", points=2, answer="guess")
        c = self.signed_in()

        def solved():
            status, teams = c.get("/api/teams")
            row = next(t for t in teams if t["ID"] == team)
            return row["Solves"] == 1 and (row["Wrong"], row["Limited"]) == (2, 1)

        # The submissions log is written in batches, so the last may come later.
        s.wait_for(solved, "the solve, the wrong and the limited answers in /api/teams")
        teams = c.get("/api/teams")[1]
        row = next(t for t in teams if t["ID"] == team)
        self.assertEqual((row["Name"], row["Score"], row["Limited"]), (name, 1, 1))

        puzzles = {p["Category"]: p for p in c.get("/api/puzzles")[1]}
        first = puzzles["basics"]["Puzzles"][0]
        self.assertEqual((first["Points"], first["Open"], first["Solves"]), (1, True, 1))
        self.assertEqual(first["FirstBlood"]["Team"], team)
        self.assertEqual(puzzles["basics"]["Puzzles"][1]["Wrong"], 4)

        subs = c.get("/api/submissions?verdict=wrong&team=team0004")[1]
        self.assertEqual({(x["Team"], x["Verdict"]) for x in subs["Submissions"]},
                         {("team0004", "wrong")})
        shared = [x for x in subs["Shared"] if x["Answer"] == "guess"]
        self.assertEqual(shared[0]["Teams"], ["team0003", "team0004"])

        overview = c.get("/api/overview")[1]
        self.assertGreaterEqual(overview["Awards"], 1)
        self.assertIn(f"team {team}", overview["Limited"])

        # Under dynamic scoring a solved puzzle shows what it is worth now.
        self.assertIsNone(first["Value"])
        harness.write(os.path.join(s.state, "scoring"), "decay basics 0 2\n")
        try:
            s.wait_for(lambda: c.get("/api/puzzles")[1][1]["Puzzles"][0]["Value"] == 1,
                       "the value under the scoring file")
        finally:
            os.remove(os.path.join(s.state, "scoring"))

        # An unchanged document costs a 304.
        status, headers, _ = c.call("GET", "/api/puzzles")
        status2, _, _ = c.call("GET", "/api/puzzles", headers={"If-None-Match": headers["ETag"]})
        self.assertEqual((status, status2), (200, 304))

    def test_actions_write_the_operators_files(self):
        c = self.signed_in()
        st = self.server.state
        path = lambda name: os.path.join(st, name)

        def read(name):
            return harness.read(path(name))

        cases = [
            ("/api/broadcast", {"text": "<p>Lunch at noon</p>"},
             lambda: self.assertEqual(read("messages.html"), "<p>Lunch at noon</p>"), "broadcast"),
            ("/api/freeze", {"time": " 2030-01-01T16:00:00Z "},
             lambda: self.assertEqual(read("freeze"), "2030-01-01T16:00:00Z\n"), "freeze"),
            ("/api/unfreeze", {}, lambda: self.assertFalse(os.path.exists(path("freeze"))), "unfreeze"),
            ("/api/pause", {}, lambda: self.assertFalse(os.path.exists(path("enabled"))), "pause"),
            ("/api/resume", {},
             lambda: self.assertEqual(read("enabled"),
                                      "enabled: remove or rename to suspend the contest.\n"),
             "resume"),
            ("/api/file", {"name": "release", "text": "2030-01-01T09:00:00Z web\n"},
             lambda: self.assertEqual(read("release"), "2030-01-01T09:00:00Z web\n"), "edit release"),
            ("/api/revoke", {"id": "team0002"},
             lambda: self.assertEqual(read("revoked"), "team0002\n"), "revoke"),
            ("/api/revoke", {"id": "team0002"},
             lambda: self.assertEqual(read("revoked"), "team0002\n"), "revoke"),
            ("/api/restore", {"id": "team0002"},
             lambda: self.assertEqual(read("revoked"), ""), "restore"),
        ]
        for url, fields, check, action in cases:
            with self.subTest(url=url, fields=fields):
                before = len(self.audit_lines())
                status, body = c.act(url, **fields)
                self.assertEqual(status, 200, body)
                check()
                lines = self.audit_lines()
                self.assertEqual(len(lines), before + 1)
                stamp, peer, logged, _ = lines[-1].split("\t")
                self.assertRegex(stamp, r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
                self.assertEqual((peer, logged), ("127.0.0.1", action))
        self.assertEqual([f for f in os.listdir(st) if ".tmp-" in f], [])

        # Issuing appends fresh IDs in the first start's alphabet.
        old = read("teamids.txt")
        self.assertEqual(c.act("/api/issue", count="3")[0], 200)
        new = read("teamids.txt")
        self.assertTrue(new.startswith(old))
        added = new[len(old):].splitlines()
        self.assertEqual(len(added), 3)
        for tid in added:
            self.assertRegex(tid, r"^[234678abcdefhikmnpqrtwxyz=]{8}$")
        self.assertEqual(c.act("/api/issue", count="0")[0], 400)

        # Renaming writes the team's file as a registration would.
        self.server.json("/register", id="team0001", name="Old name")
        self.assertEqual(c.act("/api/rename", id="team0001", name="New name")[0], 200)
        self.assertEqual(read("teams/team0001"), "New name\n")
        for bad in ("x" * 101, "tab\tin name"):
            self.assertEqual(c.act("/api/rename", id="team0001", name=bad)[0], 400, bad)
        # A name another team holds is refused as at registration.
        self.server.json("/register", id="team0002", name="Taken Name")
        status, body = c.act("/api/rename", id="team0001", name=" taken name ")
        self.assertEqual((status, body["error"]), (400, "Team name is already held by another team"))
        self.assertEqual(c.act("/api/rename", id="team0001", name="New name")[0], 200)
        self.assertEqual(c.act("/api/rename", id="../enabled", name="x")[0], 404)

        # Bad input writes nothing.
        before = len(self.audit_lines())
        self.assertEqual(c.act("/api/freeze", time="tomorrow")[0], 400)
        self.assertEqual(c.act("/api/file", name="points.log", text="")[0], 404)
        self.assertEqual(len(self.audit_lines()), before)

        audit = c.get("/api/audit")[1]
        self.assertEqual(audit[0]["Action"], "rename")

    def test_hours_are_checked_before_saving(self):
        c = self.signed_in()
        status, body = c.act("/api/check-hours", text="+ 2030-01-01T09:00:00Z\n- next tuesday\n")
        self.assertEqual(status, 200)
        self.assertEqual(body["Unreadable"], 2)
        self.assertTrue(any("line 2" in n for n in body["Notes"]), body["Notes"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
