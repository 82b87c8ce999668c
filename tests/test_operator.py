#!/usr/bin/env python3
"""What an operator meets first: the "Listening on" line with the real port,
and scripts/run.sh (its --bind and --start, a port that is taken, development mode's own
state directory, and a second run while the first still serves). run.sh runs
in a copy of the scripts, theme and examples with the binaries already built."""

import calendar
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.request

import harness

LISTENING = re.compile(r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Listening on (.*)$", re.M)


def read_text(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read()


def wait_until(cond, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not cond():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.05)


class ListeningLine(unittest.TestCase):
    def test_port_zero_is_logged_as_the_port_bound(self):
        tmp = tempfile.mkdtemp(prefix="listen-")
        self.addCleanup(shutil.rmtree, tmp, True)
        os.mkdir(os.path.join(tmp, "state"))
        log = os.path.join(tmp, "stderr")
        with open(log, "wb") as err:
            proc = subprocess.Popen(
                [harness.VESKD, "-state", os.path.join(tmp, "state"), "-theme", harness.THEME,
                 "-veskballs", tmp, "-bind", "127.0.0.1:0"],
                stdout=subprocess.DEVNULL, stderr=err, stdin=subprocess.DEVNULL)
        self.addCleanup(harness.stop_process, proc)
        read = lambda: read_text(log)
        wait_until(lambda: LISTENING.search(read()) or proc.poll() is not None, "Listening on")
        addresses = LISTENING.findall(read())
        self.assertEqual(len(addresses), 1, read())
        host, port = addresses[0].rsplit(":", 1)
        self.assertEqual(host, "127.0.0.1")
        self.assertNotEqual(int(port), 0)
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/state", data=b"", timeout=10) as r:
            self.assertEqual(r.status, 200)

    def test_a_taken_port_is_not_announced(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            tmp = tempfile.mkdtemp(prefix="listen-")
            self.addCleanup(shutil.rmtree, tmp, True)
            os.mkdir(os.path.join(tmp, "state"))
            run = subprocess.run(
                [harness.VESKD, "-state", os.path.join(tmp, "state"), "-veskballs", tmp,
                 "-bind", f"127.0.0.1:{taken.getsockname()[1]}"],
                capture_output=True, text=True, timeout=30, stdin=subprocess.DEVNULL)
        self.assertEqual(run.returncode, 1)
        self.assertNotIn("Listening on", run.stderr)
        self.assertIn("address already in use", run.stderr)


class RunScript(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="run-sh-")
        self.addCleanup(shutil.rmtree, self.root, True)
        for d in ("scripts", "theme", "examples"):
            shutil.copytree(os.path.join(harness.SOURCE_DIR, d), os.path.join(self.root, d),
                            symlinks=True)
        self.env = dict(os.environ, VESKD_PREBUILT=os.path.abspath(harness.BUILD_DIR))

    def start(self, *args):
        """Starts run.sh; returns (process, stdout path)."""
        fd, out = tempfile.mkstemp(dir=self.root, suffix=".out")
        proc = subprocess.Popen(["bash", "scripts/run.sh", *args], cwd=self.root, env=self.env,
                                stdout=fd, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                start_new_session=True)
        os.close(fd)
        self.addCleanup(self.stop, proc)
        return proc, out

    def stop(self, proc):
        if proc.poll() is None:
            os.killpg(proc.pid, signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(proc.pid, signal.SIGKILL)
                proc.wait(timeout=10)

    def serving(self, proc, out):
        text = lambda: read_text(out)
        # The sign-in line comes last, after the URL.
        wait_until(lambda: "Sign in with the team ID" in text() or proc.poll() is not None,
                   "run.sh to announce the contest", timeout=120)
        self.assertIsNone(proc.poll(), text())
        return text()

    def run_once(self, *args):
        return subprocess.run(["bash", "scripts/run.sh", *args], cwd=self.root, env=self.env,
                              capture_output=True, text=True, timeout=120,
                              stdin=subprocess.DEVNULL)

    def test_start_holds_the_puzzles_back(self):
        start = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + 3600))
        bad = self.run_once("--start", "tomorrow")
        self.assertEqual(bad.returncode, 2)
        self.assertIn("--start wants an RFC 3339 time", bad.stderr)
        port = harness.free_port()
        proc, out = self.start("--bind", f"127.0.0.1:{port}", "--start", start)
        self.serving(proc, out)
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/schedule", timeout=10) as r:
            schedule = json.loads(r.read())
        self.assertEqual(schedule["NextRelease"], calendar.timegm(time.strptime(start, "%Y-%m-%dT%H:%M:%SZ")))

    def test_bind_devel_state_and_a_second_run(self):
        port = harness.free_port()
        proc, out = self.start("--bind", f"127.0.0.1:{port}")
        text = self.serving(proc, out)
        self.assertIn(f"http://127.0.0.1:{port}/", text)
        work = os.path.join(self.root, "work")
        self.assertTrue(os.path.exists(os.path.join(work, "veskballs", "basics.vb")))

        # The same address again: refused before anything is built or said.
        again = self.run_once("--bind", f"127.0.0.1:{port}")
        self.assertEqual(again.returncode, 1)
        self.assertIn(f"127.0.0.1:{port} is already in use", again.stderr)
        self.assertNotIn("veskd is serving", again.stdout)

        # Another port while the first server runs: the veskballs it serves stay.
        vb = os.path.join(work, "veskballs", "basics.vb")
        before = os.stat(vb).st_ino
        second = self.run_once("--bind", f"127.0.0.1:{harness.free_port()}")
        self.assertEqual(second.returncode, 1)
        self.assertIn("still serves work/state", second.stderr)
        self.assertEqual(os.stat(vb).st_ino, before)

        # Development mode alongside, with a state directory of its own.
        dport = harness.free_port()
        dproc, dout = self.start("--devel", f"--bind=127.0.0.1:{dport}")
        dtext = self.serving(dproc, dout)
        self.assertIn("work/devel-state", dtext)
        ids = read_text(os.path.join(work, "devel-state", "teamids.txt")).split()
        req = urllib.request.Request(f"http://127.0.0.1:{dport}/register",
                                     data=f"id={ids[0]}&name=Author".encode())
        with urllib.request.urlopen(req, timeout=10) as r:
            self.assertIn(b'"success"', r.read())
        wait_until(lambda: os.path.exists(os.path.join(work, "devel-state", "teams", ids[0])),
                   "the registration")
        self.assertEqual(os.listdir(os.path.join(work, "state", "teams")), [])

    def test_malformed_bind(self):
        for bind in ("8080", "localhost:http"):
            run = self.run_once("--bind", bind)
            self.assertEqual(run.returncode, 2, bind)
            self.assertIn("--bind", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
