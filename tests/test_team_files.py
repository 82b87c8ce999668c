#!/usr/bin/env python3
"""Runs the real veskd over loopback against a veskball with a per-team
puzzle, its entries deflated and stored: each registered team downloads
puzzle.json and a binary attachment with its own token where the marker
stands, at the same offsets; byte ranges inside a marker's span; entity tags
and conditional requests per team; and puzzles that are not per-team, and
teams that are not registered, served as before."""

import base64
import hashlib
import hmac
import http.client
import json
import os
import random
import shutil
import struct
import tempfile
import unittest
import urllib.parse
import zipfile

import harness
from harness import write

MARKER = b"VESKTEAMTOKEN___"
TEAMS = ["team-alpha", "team-bravo"]


def token(secret, team, category, points):
    """A team's token, computed here from the secret as the server documents it."""
    t, c = team.encode(), category.encode()
    message = struct.pack(">Q", len(t)) + t + struct.pack(">Q", len(c)) + c + struct.pack(">q", points)
    digest = hmac.new(secret, message, hashlib.sha256).digest()[:10]
    return base64.b32encode(digest).lower()


def attachment():
    """Random bytes, as an executable's, with markers at the start, across
    the server's 64 KiB read edges and at the end."""
    blob = bytearray(random.Random(11).randbytes(200_000))
    for at in (0, 65_530, 131_072 - 8, 131_072 + 8, len(blob) - len(MARKER)):
        blob[at:at + len(MARKER)] = MARKER
    return bytes(blob)


class TeamFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-team-files-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        balls = os.path.join(cls.tmp, "veskballs")
        os.makedirs(balls)
        cls.blob = attachment()
        cls.page = json.dumps({"Pre": {"Body": "<p>Your flag: flag{VESKTEAMTOKEN___}</p>"}}).encode()
        # "plain" holds the marker too, but is not per-team: it goes out as it is.
        entries = {
            "puzzles.txt": "100\n200\n",
            "answers.txt": "100 flag{VESKTEAMTOKEN___}\n200 flag{VESKTEAMTOKEN___}\n",
            "answer-per-team.txt": "100\n",
            "content/100/puzzle.json": cls.page,
            "content/100/trace.bin": cls.blob,
            "content/200/puzzle.json": cls.page,
        }
        for name, method in (("deflated", zipfile.ZIP_DEFLATED), ("stored", zipfile.ZIP_STORED)):
            with zipfile.ZipFile(os.path.join(balls, name + ".vb"), "w", method) as z:
                for entry, data in entries.items():
                    z.writestr(zipfile.ZipInfo(entry, (2024, 5, 6, 7, 8, 10)), data,
                               compress_type=method)
        with zipfile.ZipFile(os.path.join(balls, "plain.vb"), "w", zipfile.ZIP_STORED) as z:
            z.writestr("puzzles.txt", "1\n")
            z.writestr("answers.txt", "1 flag{VESKTEAMTOKEN___}\n")
            z.writestr("content/1/trace.bin", cls.blob)

        cls.server = harness.Veskd(veskballs=balls, team_ids=TEAMS + ["team-charlie"])
        cls.addClassCleanup(cls.server.stop)
        cls.server.wait_for(lambda: all(f"Adding category: {c}" in cls.server.stderr()
                                        for c in ("deflated", "stored", "plain")),
                            "the categories")
        cls.server.wait_for_layout()
        for team in TEAMS:
            status, body = cls.server.request("/register", id=team, name=team)
            if b'"success"' not in body:
                raise AssertionError(f"registering {team}: {status} {body!r}")
        with open(os.path.join(cls.server.state, "answer.secret"), "rb") as f:
            cls.secret = f.read()

    def get(self, path, team, headers=None, method="GET"):
        conn = http.client.HTTPConnection("127.0.0.1", self.server.port, timeout=10)
        conn.request(method, path + "?id=" + urllib.parse.quote(team), headers=headers or {})
        resp = conn.getresponse()
        body = resp.read()
        conn.close()
        return resp, body

    def own(self, data, team, category):
        return data.replace(MARKER, token(self.secret, team, category, 100))

    def test_each_team_gets_its_token_at_the_markers_offsets(self):
        for category in ("deflated", "stored"):
            tokens = set()
            for team in TEAMS:
                with self.subTest(category=category, team=team):
                    resp, body = self.get(f"/content/{category}/100/", team)
                    self.assertEqual(resp.status, 200)
                    self.assertEqual(body, self.own(self.page, team, category))

                    resp, body = self.get(f"/content/{category}/100/trace.bin", team)
                    self.assertEqual(resp.status, 200)
                    self.assertEqual(resp.getheader("Content-Length"), str(len(self.blob)))
                    self.assertTrue(body == self.own(self.blob, team, category))
                    self.assertNotIn(MARKER, body)
                    self.assertEqual(resp.getheader("Cache-Control"), "private")
                    tokens.add(body[:len(MARKER)])
            self.assertEqual(len(tokens), 2, category)

    def test_ranges_inside_a_markers_span(self):
        team = TEAMS[1]
        want = self.own(self.blob, team, "stored")
        for rng, part in (("bytes=65535-65540", want[65535:65541]),
                          ("bytes=131060-131090", want[131060:131091]),
                          ("bytes=-5", want[-5:])):
            with self.subTest(rng):
                resp, body = self.get("/content/stored/100/trace.bin", team, {"Range": rng})
                self.assertEqual(resp.status, 206)
                self.assertEqual(body, part)
        resp, body = self.get("/content/deflated/100/trace.bin", team,
                              {"Range": "bytes=3-9,131070-131075"})
        self.assertEqual(resp.status, 206)
        want = self.own(self.blob, team, "deflated")
        self.assertIn(want[3:10], body)
        self.assertIn(want[131070:131076], body)

    def test_entity_tags_and_conditional_requests_per_team(self):
        path = "/content/deflated/100/trace.bin"
        tags = {}
        for team in TEAMS:
            resp, _ = self.get(path, team)
            tags[team] = resp.getheader("ETag")
            self.assertRegex(tags[team], r'^"[0-9a-f]{32}"$')
            again, _ = self.get(path, team, method="HEAD")
            self.assertEqual(again.getheader("ETag"), tags[team], "the tag stays while the file does")
        self.assertNotEqual(tags[TEAMS[0]], tags[TEAMS[1]])

        alpha, bravo = TEAMS
        resp, body = self.get(path, alpha, {"If-None-Match": tags[alpha]})
        self.assertEqual((resp.status, body), (304, b""))
        resp, body = self.get(path, alpha, {"If-None-Match": tags[bravo]})
        self.assertEqual(resp.status, 200)
        self.assertTrue(body == self.own(self.blob, alpha, "deflated"))
        resp, body = self.get(path, alpha, {"Range": "bytes=65530-", "If-Range": tags[alpha]})
        self.assertEqual(resp.status, 206)
        self.assertTrue(body == self.own(self.blob, alpha, "deflated")[65530:])
        resp, _ = self.get(path, alpha, {"Range": "bytes=65530-", "If-Range": tags[bravo]})
        self.assertEqual(resp.status, 200)
        resp, _ = self.get(path, alpha, {"If-Match": tags[bravo]})
        self.assertEqual(resp.status, 412)

    def test_other_puzzles_and_teams_as_before(self):
        resp, body = self.get("/content/plain/1/trace.bin", TEAMS[0])
        self.assertEqual(resp.status, 200)
        self.assertTrue(body == self.blob)
        self.assertIsNone(resp.getheader("ETag"))
        self.assertIsNone(resp.getheader("Cache-Control"))
        for team in ("team-charlie", "nobody", ""):
            with self.subTest(team=team):
                resp, body = self.get("/content/stored/100/trace.bin", team)
                self.assertEqual((resp.status, body), (404, b"Category not found\n"))


if __name__ == "__main__":
    unittest.main()
