#!/usr/bin/env python3
"""Runs the real veskd over loopback and listens to /events: every kind of
event in the order it happened, the same in events.log; a stream resumed
with Last-Event-ID (or told to reset); what a frozen board and a revoked
team keep from the others' streams and show on the team's own; keep-alive
comments; the per-address limit; events.log moved aside and the numbering
across a restart."""

import calendar
import json
import os
import shutil
import socket
import subprocess
import tempfile
import time
import unittest

import harness
from harness import write

TEAMS = harness.TEAM_IDS
ANSWERS = harness.read_answers()


class Stream:
    """One /events stream read over a raw socket."""

    def __init__(self, server, query="", last_id=None):
        self.sock = socket.create_connection(("127.0.0.1", server.port), timeout=10)
        head = f"GET {server.base}/events{query} HTTP/1.1\r\nHost: test\r\n"
        if last_id is not None:
            head += f"Last-Event-ID: {last_id}\r\n"
        self.sock.sendall((head + "\r\n").encode())
        self.buf = b""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        self.head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        self.head = self.head.decode()

    def _fill(self):
        data = self.sock.recv(65536)
        if not data:
            raise AssertionError("the stream ended")
        self.buf += data

    def block(self, timeout=10):
        """The next block (frame or comment lines) as a dict of its fields;
        comments under ":"."""
        self.sock.settimeout(timeout)
        while True:
            # A comment line is a block of its own here; a frame ends with a
            # blank line.
            if self.buf.startswith(b":") and b"\n" in self.buf:
                line, self.buf = self.buf.split(b"\n", 1)
                return {":": line[1:].decode().strip()}
            if b"\n\n" in self.buf:
                frame, self.buf = self.buf.split(b"\n\n", 1)
                fields = {}
                for line in frame.decode().split("\n"):
                    name, _, value = line.partition(": ")
                    fields[name] = value
                return fields
            self._fill()

    def event(self, timeout=10):
        """The next frame, past comments: (id, kind, data)."""
        while True:
            b = self.block(timeout)
            if ":" not in b:
                return b["id"], b["event"], json.loads(b["data"])

    def events(self, n, timeout=10):
        return [self.event(timeout) for _ in range(n)]

    def quiet(self, seconds):
        """Whether no frame comes for `seconds` (comments allowed)."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                b = self.block(max(0.01, deadline - time.monotonic()))
            except (socket.timeout, TimeoutError):
                return True
            if ":" not in b:
                return False
        return True

    def close(self):
        self.sock.close()


def kinds(events):
    return [(kind, data.get("Team"), data.get("Category"), data.get("Points")) for _, kind, data in events]


class EventsTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="veskd-events-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.server = harness.serve_examples(self.tmp, args=["-events-keepalive", "300ms"])
        self.addCleanup(lambda: self.server.stop())
        self.server.wait_for_layout()
        self.streams = []

    def stream(self, *args, **kwargs):
        s = Stream(self.server, *args, **kwargs)
        self.streams.append(s)
        self.addCleanup(s.close)
        return s

    def register(self, team, name):
        self.assertEqual(self.server.json("/register", id=team, name=name)["status"], "success")

    def solve(self, team, cat, points):
        answer = ANSWERS[(cat, points)][0]
        reply = self.server.json("/answer", id=team, cat=cat, points=str(points), answer=answer)
        self.assertEqual(reply["status"], "success", reply)

    def log_lines(self):
        path = os.path.join(self.server.state, "events.log")
        if not os.path.exists(path):
            return []
        return [json.loads(line) for line in harness.read(path).splitlines()]

    def test_every_kind_in_order_on_the_stream_and_in_the_log(self):
        anon = self.stream()
        self.assertIn("Content-Type: text/event-stream", anon.head)
        own = self.stream(f"?id={TEAMS[0]}")  # not registered yet: anonymous
        self.register(TEAMS[0], "Alpha <script>")
        self.register(TEAMS[1], "Beta")
        self.solve(TEAMS[0], "arithmetic", 1)
        self.solve(TEAMS[1], "arithmetic", 1)
        self.solve(TEAMS[1], "basics", 1)
        # An award's event comes once its merge is flushed, which may be
        # after a change the next refresh finds: the file is changed after.
        got = anon.events(5)
        state = self.server.state
        write(os.path.join(state, "messages.html"), "<p>Hint: \u00e9</p>\n")
        got += anon.events(1)
        self.assertEqual([e[0] for e in got], ["1", "2", "3", "4", "5", "6"])
        self.assertEqual(kinds(got), [
            ("register", None, None, None), ("register", None, None, None),
            ("award", "0", "arithmetic", 1), ("award", "1", "arithmetic", 1),
            ("award", "1", "basics", 1), ("messages", None, None, None)])
        self.assertEqual([d.get("Solve") for _, k, d in got if k == "award"], [1, 2, 1])
        self.assertEqual(got[0][2]["Name"], "Alpha <script>")
        self.assertEqual(got[5][2]["Text"], "<p>Hint: \u00e9</p>\n")
        self.assertEqual(own.events(6), got)

        os.remove(os.path.join(state, "enabled"))
        got += anon.events(1)
        write(os.path.join(state, "enabled"), "")
        got += anon.events(1)
        write(os.path.join(state, "freeze"), "2030-01-01T00:00:00Z\n")
        got += anon.events(1)
        os.remove(os.path.join(state, "freeze"))
        got += anon.events(1)
        write(os.path.join(state, "revoked"), f"{TEAMS[1]}\n")
        got += anon.events(1)
        os.remove(os.path.join(state, "revoked"))
        got += anon.events(1)
        past = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 2))
        write(os.path.join(state, "release"), f"{past} generated\n")
        got += anon.events(3, timeout=15)
        tail = [(k, d) for _, k, d in got[6:]]
        self.assertEqual([k for k, _ in tail], [
            "pause", "resume", "freeze", "thaw", "revoke", "restore",
            "category", "release", "category"])
        self.assertEqual(tail[2][1]["Freeze"], 1893456000)
        self.assertEqual(tail[4][1]["Team"], "1")
        self.assertEqual(tail[4][1]["Name"], "Beta")
        self.assertEqual(tail[6][1], {**tail[6][1], "Category": "generated", "Change": "withdrawn"})
        self.assertEqual(tail[8][1], {**tail[8][1], "Category": "generated", "Change": "added"})
        self.assertEqual(tail[7][1]["Release"],
                         calendar.timegm(time.strptime(past, "%Y-%m-%dT%H:%M:%SZ")))
        self.assertEqual([e[0] for e in got], [str(n) for n in range(1, 16)])

        # The log holds the same records, one a line, and no team ID.
        self.server.wait_for(lambda: len(self.log_lines()) == 15, "15 lines in events.log")
        self.assertEqual(self.log_lines(), [d for _, _, d in got])
        text = harness.read(os.path.join(state, "events.log"))
        for team in TEAMS:
            self.assertNotIn(team, text)

    def test_resume_after_the_last_event_or_reset(self):
        self.register(TEAMS[0], "Alpha")
        self.register(TEAMS[1], "Beta")
        s = self.stream()
        # A puzzle opens once the award before it is merged: its event says so.
        got = []
        for team, points in ((TEAMS[0], 1), (TEAMS[0], 2), (TEAMS[1], 1)):
            self.solve(team, "arithmetic", points)
            got.append(s.event())
        self.assertEqual([e[0] for e in got], ["3", "4", "5"])
        s.close()
        # Resumed after each event; from the start ("0") while it is held.
        for last, ids in (("3", ["4", "5"]), ("4", ["5"]), ("0", ["1", "2", "3", "4", "5"])):
            r = self.stream(last_id=last)
            self.assertEqual([e[0] for e in r.events(len(ids))], ids, last)
            self.assertTrue(r.quiet(0.5), last)
        # Nothing held after a future or malformed id: reload and go on.
        for last in ("99", "x", "3.1"):
            r = self.stream(last_id=last)
            self.assertEqual(r.event(), ("5", "reset", {}), last)
        self.solve(TEAMS[1], "arithmetic", 2)
        self.assertEqual(r.event()[0], "6")

        # Across a restart the numbering goes on, but the events themselves
        # are not kept: only the last one's id resumes.
        self.server.wait_for(lambda: len(self.log_lines()) == 6, "6 lines in events.log")
        self.restart()
        self.assertEqual(self.stream(last_id="5").event(), ("6", "reset", {}))
        r = self.stream(last_id="6")
        self.solve(TEAMS[1], "arithmetic", 3)
        self.assertEqual(r.event()[:2], ("7", "award"))

    def restart(self):
        srv = self.server
        harness.stop_process(srv.proc)
        srv.log.close()
        srv.log = open(srv.log_path, "ab")
        srv.proc = subprocess.Popen(srv.proc.args, stdout=subprocess.DEVNULL, stderr=srv.log,
                                    stdin=subprocess.DEVNULL)
        srv.wait_for(srv.connects, "veskd to listen again")

    def test_frozen_board_and_revoked_team(self):
        a, b, c = TEAMS[:3]
        for team, name in ((a, "Alpha"), (b, "Beta"), (c, "Gamma")):
            self.register(team, name)
        anon, own_b, own_c = self.stream(), self.stream(f"?id={b}"), self.stream(f"?id={c}")
        self.solve(a, "arithmetic", 1)
        for s in (anon, own_b, own_c):
            self.assertEqual(s.event()[:2], ("4", "award"))
        # The freeze time after a's award and before the next ones.
        time.sleep(1.1)
        freeze = int(time.time())
        write(os.path.join(self.server.state, "freeze"),
              time.strftime("%Y-%m-%dT%H:%M:%SZ\n", time.gmtime(freeze)))
        for s in (anon, own_b, own_c):
            self.assertEqual(s.event()[:2], ("5", "freeze"))
        time.sleep(1.1)
        self.solve(b, "arithmetic", 1)
        self.solve(c, "arithmetic", 1)
        # Each team is sent its own award, under the freeze's Seq, counting
        # the solves it is shown; nothing of the other's, and everybody else
        # nothing at all.
        for s, name in ((own_b, "Beta"), (own_c, "Gamma")):
            sid, kind, data = s.event()
            self.assertEqual((sid, kind), ("5.1", "award"))
            self.assertEqual({k: data[k] for k in ("Seq", "Team", "Name", "Solve")},
                             {"Seq": 5, "Team": "self", "Name": name, "Solve": 2})
            self.assertTrue(s.quiet(0.5))
        self.assertTrue(anon.quiet(0.5))
        self.assertEqual(len(self.log_lines()), 5)

        # A stream resumed after its own private event goes on from there.
        resumed = self.stream(f"?id={b}", last_id="5")
        self.assertEqual(resumed.event()[0], "5.1")
        resumed = self.stream(f"?id={b}", last_id="5.1")
        self.assertTrue(resumed.quiet(0.5))
        self.assertEqual(self.stream(last_id="5.1").event()[1], "reset")

        os.remove(os.path.join(self.server.state, "freeze"))
        for s in (anon, own_b, own_c):
            self.assertEqual(s.event()[:2], ("6", "thaw"))
        self.solve(b, "arithmetic", 2)
        for s in (anon, own_b, own_c):
            sid, kind, data = s.event()
            self.assertEqual((sid, kind, data["Team"], data["Solve"]),
                             ("7", "award", "self" if s is own_b else "1", 1))
        # b is revoked under the key the board gave it, and the solves of
        # the others no longer count its award.
        write(os.path.join(self.server.state, "revoked"), f"{b}\n")
        for s in (anon, own_b, own_c):
            sid, kind, data = s.event()
            self.assertEqual((sid, kind, data["Name"]), ("8", "revoke", "Beta"))
            self.assertEqual(data["Team"], "self" if s is own_b else "1")
        self.solve(a, "arithmetic", 2)
        for s in (anon, own_b, own_c):
            sid, kind, data = s.event()
            self.assertEqual((sid, kind, data["Team"], data["Points"], data["Solve"]),
                             ("9", "award", "0", 2, 1))
        self.assertTrue(anon.quiet(0.5))
        self.assertTrue(own_c.quiet(0.1))

    def test_keep_alive_comments_while_quiet(self):
        s = self.stream()
        self.assertEqual(s.block(), {":": "keep-alive"})
        self.assertEqual(s.block(), {":": "keep-alive"})
        self.register(TEAMS[0], "Alpha")
        self.assertEqual(s.event()[1], "register")
        # Logged once, as it started.
        self.assertEqual(self.server.stderr().count(" GET /events 200\n"), 1)

    def test_streams_per_address_are_limited(self):
        self.server.stop()
        self.server = harness.serve_examples(self.tmp, args=["-events-per-address", "2"])
        self.server.wait_for_layout()
        first, second = self.stream(), self.stream()
        status, body = self.server_get("/events")
        self.assertEqual((status, body), (429, b"429 Too Many Requests: too many event streams "
                                               b"from this address\n"))
        first.close()
        self.server.wait_for(lambda: self.server_get("/events", stream=True)[0] == 200,
                             "a place for a stream once one closed")

    def server_get(self, path, stream=False):
        """Status and body of a GET; for a stream, the status alone."""
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=10) as c:
            c.sendall(f"GET {path} HTTP/1.1\r\nHost: test\r\n\r\n".encode())
            data = b""
            while b"\r\n\r\n" not in data:
                more = c.recv(65536)
                if not more:
                    break
                data += more
            head, _, body = data.partition(b"\r\n\r\n")
            status = int(head.split()[1])
            if stream or status == 200:
                return status, None
            length = int(head.lower().split(b"content-length: ")[1].split(b"\r\n")[0])
            while len(body) < length:
                body += c.recv(65536)
            return status, body

    def test_events_log_moved_aside_and_kept_by_a_reset(self):
        s = self.stream()
        self.register(TEAMS[0], "Alpha")
        s.event()
        state = self.server.state
        self.server.wait_for(lambda: len(self.log_lines()) == 1, "the first line")
        os.rename(os.path.join(state, "events.log"), os.path.join(state, "events.log.1"))
        self.register(TEAMS[1], "Beta")
        s.event()
        self.server.wait_for(lambda: len(self.log_lines()) == 1, "a new events.log")
        self.assertEqual(self.log_lines()[0]["Seq"], 2)
        self.assertEqual(json.loads(harness.read(os.path.join(state, "events.log.1")))["Seq"], 1)
        # A reset sets the contest aside but leaves the log and its numbering.
        os.remove(os.path.join(state, "initialized"))
        self.server.wait_for(lambda: os.path.exists(os.path.join(state, "initialized")),
                             "the reset")
        self.register(TEAMS[0], "Alpha again")
        self.assertEqual(s.event()[:2], ("3", "register"))
        self.server.wait_for(lambda: len(self.log_lines()) == 2, "the line after the reset")


if __name__ == "__main__":
    unittest.main()
