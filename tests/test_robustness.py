#!/usr/bin/env python3
"""Operator slips and hostile input against the real veskd: a state directory
that is missing or that the server cannot write, a reset that keeps the old
contest, a multipart body with 100,000 disposition parameters, conditional
dates outside the years a nanosecond clock holds, and author input (deeply
nested JSON from a category executable, a Markdown body too costly to
render) in development mode and in vesk-pack. After each hostile input the
server must still serve."""

import http.client
import os
import shutil
import subprocess
import tempfile
import time
import unittest

import harness
from harness import write


def start_fails(args, user=None):
    """Runs veskd with args (and the test's theme) expecting it to exit at
    once; returns (status, stderr)."""
    cmd = [harness.VESKD, "-theme", harness.THEME, "-bind", f"127.0.0.1:{harness.free_port()}",
           *args]
    if user is not None:
        cmd = ["setpriv", f"--reuid={user}", f"--regid={user}", "--clear-groups", *cmd]
    run = subprocess.run(cmd, capture_output=True, text=True, timeout=20)
    return run.returncode, run.stderr


class StartUp(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="veskd-startup-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def test_missing_state_directory(self):
        missing = os.path.join(self.tmp, "nope")
        status, err = start_fails(["-state", missing])
        self.assertEqual(status, 1, err)
        self.assertTrue(err.rstrip("\n").endswith(
            f"state directory {missing} does not exist; create it"), err)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to run veskd as another user")
    def test_state_directory_of_another_user(self):
        if subprocess.run(["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                           "test", "-x", harness.VESKD]).returncode != 0:
            self.skipTest("the other user cannot run veskd from where it was built")
        # The tree must be readable to the other user; the state directory
        # belongs to root and is not writable to anyone else.
        os.chmod(self.tmp, 0o755)
        state = os.path.join(self.tmp, "state")
        os.mkdir(state, 0o755)
        status, err = start_fails(["-state", state, "-veskballs", self.tmp], user=65534)
        self.assertEqual(status, 1, err)
        self.assertIn(f"cannot create and remove files in {state} (", err)
        self.assertIn("permission denied); give the user veskd runs as write access to it", err)

        # A writable directory whose teams/ is not.
        os.chmod(state, 0o777)
        os.mkdir(os.path.join(state, "teams"), 0o755)
        status, err = start_fails(["-state", state, "-veskballs", self.tmp], user=65534)
        self.assertEqual(status, 1, err)
        self.assertIn(f"cannot create and remove files in {state}/teams (", err)
        self.assertEqual(os.listdir(os.path.join(state, "teams")), [])


class Served(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-robust-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.theme = os.path.join(cls.tmp, "theme")
        write(os.path.join(cls.theme, "index.html"), "<html>contest</html>")
        # 2023-11-14T22:13:20Z
        os.utime(os.path.join(cls.theme, "index.html"), (1700000000, 1700000000))
        balls = os.path.join(cls.tmp, "veskballs")
        os.mkdir(balls)
        cls.server = harness.Veskd(veskballs=balls, theme=cls.theme, refresh="100ms")
        cls.addClassCleanup(cls.server.stop)
        cls.server.wait_for(lambda: os.path.exists(os.path.join(cls.server.state, "initialized")),
                            "the state directory to be laid out")

    def raw(self, method, path, headers=None, body=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=30)
        conn.request(method, path, body, headers or {})
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, data

    def still_serves(self):
        status, body = self.raw("GET", "/state")
        self.assertEqual(status, 200)
        self.assertTrue(body.startswith(b"{"), body[:100])

    def test_multipart_with_many_disposition_parameters(self):
        params = "".join(f"; p{i}=v" for i in range(100000))
        body = (f"--b\r\nContent-Disposition: form-data; name=id{params}\r\n\r\n"
                f"{harness.TEAM_IDS[0]}\r\n--b\r\nContent-Disposition: form-data; name=name\r\n\r\n"
                "Many\r\n--b--\r\n").encode()
        self.assertGreater(len(body), 980000)
        status, data = self.raw("POST", "/register",
                                {"Content-Type": "multipart/form-data; boundary=b"}, body)
        self.assertEqual(status, 200)
        self.assertIn(b'"success"', data)
        status, data = self.raw("GET", f"/state?id={harness.TEAM_IDS[0]}")
        self.assertEqual(status, 200)
        self.assertIn(b'"self":"Many"', data)

    def test_dates_beyond_the_nanosecond_clock(self):
        year1 = "Sun, 01 Sep 0001 00:00:00 GMT"
        year9999 = "Fri, 31 Dec 9999 23:59:59 GMT"
        cases = [
            ("If-Modified-Since", year1, 200),
            ("If-Modified-Since", year9999, 304),
            ("If-Unmodified-Since", year1, 412),
            ("If-Unmodified-Since", year9999, 200),
        ]
        for header, value, want in cases:
            status, _ = self.raw("GET", "/index.html", {header: value})
            self.assertEqual(status, want, (header, value))
        self.still_serves()

    def test_reset_keeps_the_previous_contest(self):
        state = self.server.state
        team = harness.TEAM_IDS[1]
        status, _ = self.raw("POST", "/register",
                             {"Content-Type": "application/x-www-form-urlencoded"},
                             f"id={team}&name=Before")
        self.assertEqual(status, 200)
        with open(os.path.join(state, "points.log"), "a") as f:
            f.write(f"1700000000 {team} misc 1\n")
        with open(os.path.join(state, "messages.html"), "w") as f:
            f.write("<p>Dry run over</p>\n")
        os.remove(os.path.join(state, "initialized"))
        # "points.log" is the last file a reset lays out, after "initialized".
        self.server.wait_for(lambda: os.path.exists(os.path.join(state, "initialized")) and
                             os.path.exists(os.path.join(state, "points.log")), "reset")
        kept = [n for n in os.listdir(state) if n.startswith("reset-")]
        self.assertEqual(len(kept), 1, kept)
        self.assertRegex(kept[0], r"^reset-\d{8}T\d{6}Z$")
        with open(os.path.join(state, kept[0], "points.log")) as f:
            self.assertEqual(f.read(), f"1700000000 {team} misc 1\n")
        with open(os.path.join(state, kept[0], "teams", team)) as f:
            self.assertEqual(f.read(), "Before\n")
        self.assertEqual(sorted(os.listdir(os.path.join(state, kept[0]))),
                         ["hours", "messages.html", "points.log", "points.new", "points.tmp",
                          "teams"])
        # The operator's messages are kept as a copy; the fresh contest has its own.
        with open(os.path.join(state, kept[0], "messages.html")) as f:
            self.assertEqual(f.read(), "<p>Dry run over</p>\n")
        with open(os.path.join(state, "messages.html")) as f:
            self.assertNotIn("Dry run over", f.read())
        self.assertIn(f"messages.html copied to {kept[0]}/messages.html", self.server.stderr())
        with open(os.path.join(state, "points.log")) as f:
            self.assertEqual(f.read(), "")
        self.assertEqual(os.listdir(os.path.join(state, "teams")), [])
        self.assertIn(f"Previous contest kept in {kept[0]}", self.server.stderr())
        self.still_serves()


DEEP_CATEGORY = r"""#!/bin/sh
# About 200 KB of nested brackets, whatever is asked.
python3 -c 'print("[" * 100000 + "]" * 100000)'
"""


class AuthorInput(unittest.TestCase):
    """A source tree whose category executable prints deeply nested JSON and
    whose Markdown puzzle is too costly to render, in development mode and
    through vesk-pack."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-author-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.tree = os.path.join(cls.tmp, "tree")
        write(os.path.join(cls.tree, "deep/mkcategory"), DEEP_CATEGORY, 0o755)
        quotes = ("'" * 500 + '"' * 500 + "\n") * 200
        write(os.path.join(cls.tree, "prose/1/puzzle.md"), "Answer: a\n\n" + quotes)
        write(os.path.join(cls.tree, "prose/2/puzzle.md"), "Answer: b\n\nFine *text*.\n")

    def test_development_mode_keeps_serving(self):
        server = harness.Veskd(puzzles=self.tree, refresh="100ms")
        self.addCleanup(server.stop)
        server.wait_for_layout()
        team = harness.TEAM_IDS[0]
        self.assertEqual(server.json("/register", id=team, name="T")["status"], "success")
        for _ in range(3):
            state = server.json("/state", id=team)
            self.assertEqual(state["Puzzles"], {})  # one failing category fails the inventory
        self.assertIn("Reading inventory: JSON nested deeper than 64 levels", server.stderr())

        os.rename(os.path.join(self.tree, "deep"), os.path.join(self.tmp, "deep"))
        self.addCleanup(os.rename, os.path.join(self.tmp, "deep"), os.path.join(self.tree, "deep"))
        state = server.wait_for_state(team, lambda s: s["Puzzles"].get("prose") == [1, 2, 0])
        status, body = server.request("/content/prose/1/", id=team)
        self.assertEqual((status, body.strip()),
                         (404, b"Markdown body has too many quotation marks in one paragraph "
                               b"to render"))
        status, body = server.request("/content/prose/2/", id=team)
        self.assertEqual(status, 200)
        self.assertIn(b"\\u003cem\\u003etext", body)
        self.assertIsNone(server.proc.poll())

    def test_packer_reports_and_fails(self):
        run = harness.pack(self.tree, os.path.join(self.tmp, "out"))
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn("JSON nested deeper than 64 levels", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
