#!/usr/bin/env python3
"""Runs the real veskd over loopback against veskballs made by Info-ZIP zip and
by Python's zipfile, stored and deflated: registration, the state export,
puzzle content with ranges, answers and unlocking, and categories that come
and go while the server runs."""

import http.client
import json
import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse
import zipfile

import harness
from harness import write

MTIME = 1614834367  # 2021-03-04 05:06:07 UTC, kept by Info-ZIP's extended timestamp
TEAMS = ["team-alpha", "team-bravo"]


def info_zip(src, dest, level):
    """Zips the tree at src with Info-ZIP, -0 for stored, -9 for deflated."""
    for root, _, files in os.walk(src):
        for name in files:
            os.utime(os.path.join(root, name), (MTIME, MTIME))
    subprocess.run(["zip", "-q", "-r", level, os.path.abspath(dest), "."], cwd=src, check=True)


def py_zip(dest, entries, method):
    with zipfile.ZipFile(dest, "w", method) as z:
        for name, data in entries.items():
            z.writestr(zipfile.ZipInfo(name, (2022, 1, 2, 3, 4, 6)), data, compress_type=method)


def category_tree(answers, puzzles):
    """Entries of a category: puzzles.txt, answers.txt and content/N/puzzle.json."""
    entries = {
        "puzzles.txt": "".join(f"{p}\n" for p in puzzles),
        "answers.txt": "".join(f"{p} {a}\n" for p, a in answers.items()),
    }
    for p in puzzles:
        entries[f"content/{p}/puzzle.json"] = json.dumps({"Points": p, "Body": f"<p>{p}</p>"})
    return entries


class VeskballsIntegration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.access(harness.VESKD, os.X_OK):
            raise RuntimeError("set VESKD to the veskd binary")
        cls.tmp = tempfile.mkdtemp(prefix="veskd-it-")
        cls.theme = os.path.join(cls.tmp, "theme")
        cls.balls = os.path.join(cls.tmp, "veskballs")
        os.makedirs(cls.balls)
        write(os.path.join(cls.theme, "index.html"), "<html>contest</html>")

        rng = random.Random(7)
        cls.blob = bytes(rng.getrandbits(8) for _ in range(300000)) + b"tail" * 50000

        crypto = os.path.join(cls.tmp, "src-crypto")
        for name, data in category_tree({100: "first flag", 200: "second flag"}, [100, 200]).items():
            write(os.path.join(crypto, name), data)
        write(os.path.join(crypto, "content/100/files/blob.bin"), cls.blob)
        info_zip(crypto, os.path.join(cls.balls, "crypto.vb"), "-9")

        web = os.path.join(cls.tmp, "src-web")
        for name, data in category_tree({5: "stored"}, [5, 10]).items():
            write(os.path.join(web, name), data)
        info_zip(web, os.path.join(cls.balls, "web.vb"), "-0")

        forensics = category_tree({1: "deflated by python"}, [1])
        forensics["content/1/blob.bin"] = cls.blob
        py_zip(os.path.join(cls.balls, "forensics.vb"), forensics, zipfile.ZIP_DEFLATED)
        write(os.path.join(cls.balls, "junk.vb"), "not an archive at all\n")
        # Larger than what loopback sockets buffer, so a paused download still
        # has most of it to read from the archive.
        cls.huge = random.Random(8).randbytes(24 << 20)
        withdrawn = category_tree({1: "gone"}, [1])
        withdrawn["content/1/huge.bin"] = cls.huge
        py_zip(os.path.join(cls.balls, "withdrawn.vb"), withdrawn, zipfile.ZIP_DEFLATED)

        cls.server = harness.Veskd(veskballs=cls.balls, theme=cls.theme, refresh="100ms",
                                   team_ids=TEAMS)
        cls.port = cls.server.port
        cls.server.wait_for(
            lambda: os.path.exists(os.path.join(cls.server.state, "initialized"))
            and "Adding category: web" in cls.server.stderr(), "server start")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def request(self, path, form=None, headers=None, method=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        body = None
        hdrs = dict(headers or {})
        if form is not None:
            body = urllib.parse.urlencode(form)
            hdrs["Content-Type"] = "application/x-www-form-urlencoded"
        conn.request(method or ("POST" if form is not None else "GET"), path, body, hdrs)
        resp = conn.getresponse()
        data = resp.read()
        conn.close()
        return resp.status, resp, data

    def state(self, team):
        status, _, body = self.request("/state?id=" + urllib.parse.quote(team))
        self.assertEqual(status, 200)
        return json.loads(body)

    def jsend(self, path, form):
        status, _, body = self.request(path, form)
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_a_register_and_state(self):
        for team, name in zip(TEAMS, ["Alpha", "Bravo"]):
            self.assertEqual(self.jsend("/register", {"id": team, "name": name}),
                             {"status": "success",
                              "data": {"short": "registered", "description": "Team ID registered"}})
        again = self.jsend("/register", {"id": TEAMS[0], "name": "Again"})
        self.assertEqual(again["status"], "fail")
        self.assertEqual(again["data"]["short"], "not registered")

        st = self.state(TEAMS[0])
        self.assertEqual(st["TeamNames"], {"self": "Alpha"})
        self.assertEqual(st["PointsLog"], [])
        self.assertEqual(st["Puzzles"], {"crypto": [100], "forensics": [1], "web": [5],
                                         "withdrawn": [1]})
        self.assertEqual(self.state("nobody")["Puzzles"], {})

    def test_b_content(self):
        q = "?id=" + TEAMS[0]
        status, resp, body = self.request("/content/crypto/100/" + q)
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["Points"], 100)
        self.assertEqual(resp.getheader("Content-Type"), "application/json")
        self.assertEqual(resp.getheader("Last-Modified"), "Thu, 04 Mar 2021 05:06:07 GMT")

        status, _, body = self.request("/content/web/5/puzzle.json" + q)
        self.assertEqual((status, json.loads(body)["Points"]), (200, 5))

        status, _, body = self.request("/content/crypto/200/puzzle.json" + q)
        self.assertEqual((status, body.strip()), (404, b"Category not found"))
        status, _, body = self.request("/content/crypto/100/missing.txt" + q)
        self.assertEqual(status, 404)
        self.assertEqual(body.strip(), b"stat content/100/missing.txt: no such file or directory")

        for path in ("/content/crypto/100/files/blob.bin", "/content/forensics/1/blob.bin"):
            status, _, body = self.request(path + q)
            self.assertEqual(status, 200, path)
            self.assertTrue(body == self.blob, path)
            for rng, want in (("bytes=1000-1999", self.blob[1000:2000]),
                              ("bytes=-100", self.blob[-100:]),
                              ("bytes=400000-", self.blob[400000:])):
                status, resp, body = self.request(path + q, headers={"Range": rng})
                self.assertEqual(status, 206, (path, rng))
                self.assertTrue(body == want, (path, rng))

    def test_c_answer_and_unlock(self):
        wrong = self.jsend("/answer", {"id": TEAMS[0], "cat": "crypto", "points": "100",
                                       "answer": "First flag"})
        self.assertEqual(wrong, {"status": "fail", "data": {"short": "not accepted",
                                                            "description": "Incorrect answer"}})
        nocat = self.jsend("/answer", {"id": TEAMS[0], "cat": "nope", "points": "1", "answer": "x"})
        self.assertEqual(nocat["data"]["description"], "No such category: nope")
        right = self.jsend("/answer", {"id": TEAMS[0], "pid": "p1", "cat": "crypto",
                                       "points": "100", "answer": "first flag"})
        self.assertEqual(right, {"status": "success", "data": {
            "short": "accepted", "description": "100 points awarded in crypto"}})

        self.server.wait_for(lambda: self.state(TEAMS[1])["Puzzles"].get("crypto") == [100, 200],
                             "the next crypto puzzle to unlock")
        other = self.state(TEAMS[1])
        self.assertEqual(len(other["PointsLog"]), 1)
        self.assertEqual(other["PointsLog"][0][1:], ["0", "crypto", 100])
        self.assertEqual(other["TeamNames"], {"self": "Bravo", "0": "Alpha"})
        self.assertEqual(self.state(TEAMS[0])["PointsLog"][0][1:], ["self", "crypto", 100])

        status, _, body = self.request("/content/crypto/200/?id=" + TEAMS[1])
        self.assertEqual((status, json.loads(body)["Points"]), (200, 200))
        dup = self.jsend("/answer", {"id": TEAMS[0], "cat": "crypto", "points": "100",
                                     "answer": "first flag"})
        self.assertEqual(dup["status"], "fail")
        self.assertTrue(dup["data"]["description"].startswith("Error awarding points: "))

    def test_d_category_comes_and_goes(self):
        staging = os.path.join(self.tmp, "misc.tmp")
        py_zip(staging, category_tree({3: "stored by python"}, [3]), zipfile.ZIP_STORED)
        os.rename(staging, os.path.join(self.balls, "misc.vb"))
        self.server.wait_for(lambda: "misc" in self.state(TEAMS[0])["Puzzles"], "misc to appear")
        self.assertIn("Adding category: misc", self.server.stderr())
        ok = self.jsend("/answer", {"id": TEAMS[1], "cat": "misc", "points": "3",
                                    "answer": "stored by python"})
        self.assertEqual(ok["status"], "success")
        status, resp, _ = self.request("/content/misc/3/?id=" + TEAMS[0])
        self.assertEqual(status, 200)
        self.assertEqual(resp.getheader("Last-Modified"), "Sun, 02 Jan 2022 03:04:06 GMT")

        os.remove(os.path.join(self.balls, "misc.vb"))
        self.server.wait_for(lambda: "misc" not in self.state(TEAMS[0])["Puzzles"], "misc to go")
        self.assertIn("Removing category: misc", self.server.stderr())
        status, _, body = self.request("/content/misc/3/?id=" + TEAMS[0])
        self.assertEqual((status, body.strip()), (404, b"Category not found"))

    def test_d2_veskball_copied_over_in_place(self):
        first = os.path.join(self.tmp, "basics-1.zip")
        second = os.path.join(self.tmp, "basics-2.zip")
        py_zip(first, category_tree({1: "old answer"}, [1]), zipfile.ZIP_DEFLATED)
        entries = category_tree({1: "new answer"}, [1, 2])
        entries["content/1/blob.bin"] = self.blob
        py_zip(second, entries, zipfile.ZIP_DEFLATED)
        target = os.path.join(self.balls, "basics.vb")
        subprocess.run(["cp", first, target], check=True)
        self.server.wait_for(lambda: "basics" in self.state(TEAMS[0])["Puzzles"], "basics")

        # cp writes the new bytes into the open file itself.
        subprocess.run(["cp", second, target], check=True)
        q = "?id=" + TEAMS[0]
        self.server.wait_for(lambda: self.request("/content/basics/1/blob.bin" + q)[0] == 200,
                             "basics to be read again")
        log = self.server.stderr()
        # Caught half-written, the category is withdrawn on the way.
        self.assertTrue("Replacing category: basics" in log
                        or "Withdrawing category basics: " in log, log[-2000:])
        status, _, body = self.request("/content/basics/1/blob.bin" + q)
        self.assertEqual(status, 200)
        self.assertTrue(body == self.blob)
        ok = self.jsend("/answer", {"id": TEAMS[0], "cat": "basics", "points": "1",
                                    "answer": "new answer"})
        self.assertEqual(ok["status"], "success")
        self.server.wait_for(lambda: self.state(TEAMS[0])["Puzzles"].get("basics") == [1, 2],
                             "basics/2 to open")
        status, _, body = self.request("/content/basics/2/" + q)
        self.assertEqual((status, json.loads(body)["Points"]), (200, 2))

    def test_e_junk_is_logged_and_ignored(self):
        junk_lines = lambda: [l for l in self.server.stderr().splitlines() if "junk.vb" in l]
        self.server.wait_for(lambda: len(junk_lines()) >= 3, "the junk veskball to be logged again")
        junk = junk_lines()
        self.assertIn("not a ZIP archive", junk[0])
        self.assertNotIn("junk", self.state(TEAMS[0])["Puzzles"])
        self.assertNotIn("Adding category: junk", self.server.stderr())
        self.assertIsNone(self.server.proc.poll())

    def test_e_a_zip_that_is_no_veskball_is_warned_about_once(self):
        py_zip(os.path.join(self.balls, "photos.vb"), {"cat.jpg": "not really"},
               zipfile.ZIP_STORED)
        self.addCleanup(os.remove, os.path.join(self.balls, "photos.vb"))
        warning = ("Warning: photos.vb is a ZIP archive but no veskball: it holds no puzzles.txt, "
                   "so category photos shows no puzzles (make veskballs with vesk-pack)")
        self.server.wait_for(lambda: warning in self.server.stderr(), "the warning")
        self.assertNotIn("photos", self.state(TEAMS[0])["Puzzles"])
        # Later refreshes keep the category and say nothing more.
        time.sleep(0.5)
        self.assertEqual(self.server.stderr().count(warning), 1)

    def test_f_download_outlives_its_category(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("GET", "/content/withdrawn/1/huge.bin?id=" + TEAMS[0])
        resp = conn.getresponse()
        self.assertEqual(resp.status, 200)
        got = resp.read(65536)
        os.remove(os.path.join(self.balls, "withdrawn.vb"))
        self.server.wait_for(lambda: "Removing category: withdrawn" in self.server.stderr(),
                             "the withdrawal")
        self.server.wait_for(lambda: "withdrawn" not in self.state(TEAMS[0])["Puzzles"],
                             "withdrawn to go")
        got += resp.read()
        conn.close()
        self.assertEqual(len(got), len(self.huge))
        self.assertTrue(got == self.huge, "the download completes with the withdrawn file's bytes")


if __name__ == "__main__":
    unittest.main(verbosity=2)
