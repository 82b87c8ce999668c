#!/usr/bin/env python3
"""What an operator meets first: the "Listening on" line with the real port,
and scripts/run.sh (its --bind and --start, a port that is taken, development mode's own
state directory, and a second run while the first still serves). run.sh runs
in a copy of the scripts, theme and examples with the binaries already built."""

import calendar
import fcntl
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

    def test_a_malformed_address_is_refused_before_the_state_directory_is_touched(self):
        tmp = tempfile.mkdtemp(prefix="listen-")
        self.addCleanup(shutil.rmtree, tmp, True)
        state = os.path.join(tmp, "state")
        os.mkdir(state)
        cases = [
            (["-bind", "8080"], "-bind 8080: missing port in address; "
             "for port 8080 on every interface write -bind :8080"),
            (["-bind", "localhost"], "-bind localhost: missing port in address; "
             "write -bind localhost:PORT"),
            (["-bind", "127.0.0.1:65536"], "-bind 127.0.0.1:65536: invalid port 65536"),
            (["-bind", "127.0.0.1:0", "-metrics-bind", "9180"],
             "-metrics-bind 9180: missing port in address; "
             "for port 9180 on every interface write -metrics-bind :9180"),
            (["-bind", "127.0.0.1:0", "-console-bind", "localhost"],
             "-console-bind localhost: missing port in address; write -console-bind localhost:PORT"),
        ]
        for args, reason in cases:
            run = subprocess.run([harness.VESKD, "-state", state, "-veskballs", tmp, *args],
                                 capture_output=True, text=True, timeout=30,
                                 stdin=subprocess.DEVNULL)
            self.assertEqual(run.returncode, 2, args)
            self.assertEqual(run.stderr.splitlines()[0], reason)
            self.assertIn("Bind [host]:port for HTTP service", run.stderr)  # the usage follows
            self.assertEqual(os.listdir(state), [], args)


def snapshot_dir(path):
    """Every file below path with its bytes and modification time."""
    out = {}
    for root, _, files in os.walk(path):
        for name in files:
            full = os.path.join(root, name)
            with open(full, "rb") as f:
                out[os.path.relpath(full, path)] = (f.read(), os.stat(full).st_mtime_ns)
    return out


class CheckCommand(unittest.TestCase):
    def check(self, state):
        return subprocess.run([harness.VESKD, "-check", state], capture_output=True, text=True,
                              timeout=30, stdin=subprocess.DEVNULL)

    def test_check_says_what_the_server_logs_and_writes_nothing(self):
        veskballs = tempfile.mkdtemp(prefix="check-vb-")
        self.addCleanup(shutil.rmtree, veskballs, True)
        server = harness.Veskd(veskballs=veskballs)
        self.addCleanup(server.stop)
        server.wait_for_layout()
        state = server.state
        run = self.check(state)
        self.assertEqual((run.returncode, run.stdout),
                         (0, f"{state}: no problems in its operator files\n"))

        harness.write(os.path.join(state, "hours"),
                      "+ 2020-01-01T00:00:00Z\n2020-02-01T00:00:00Z\n- 2020-03-01 10:00Z\n")
        harness.write(os.path.join(state, "freeze"), "at four\n")
        with open(os.path.join(state, "teamids.txt"), "a") as f:
            f.write("new team\n")
        harness.write(os.path.join(state, "release"), "2026-12-20T09:00:00Z crypto\nsoon web\n")
        harness.write(os.path.join(state, "scoring"), "decay * 10 3\npromote web\n")
        # The server suspends the contest over the unreadable hours line and
        # notes that in its events log; the check must not race that write.
        events = os.path.join(state, "events.log")
        server.wait_for(lambda: os.path.exists(events) and '"Kind":"pause"' in read_text(events),
                        "the server to suspend the contest")
        before = snapshot_dir(state)
        run = self.check(state)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertEqual(snapshot_dir(state), before)
        lines = run.stdout.splitlines()
        self.assertEqual([l.split(":")[0] for l in lines],
                         ["hours line 2", "hours line 3", "freeze",
                          f"teamids.txt line {len(harness.TEAM_IDS) + 1}", "release line 2",
                          "scoring line 2"])
        self.assertIn('"new team" holds white space; no team can register it', lines[3])
        # The server, reading the same files, logs the same words.
        server.json("/schedule")
        for line in lines[:2] + lines[4:]:
            server.wait_for(lambda: line in server.stderr(), line)
        self.assertIn(lines[2].removeprefix("freeze: "), server.stderr())

    def test_a_missing_directory(self):
        run = self.check("/nonexistent/veskd-state")
        self.assertEqual(run.returncode, 1)
        self.assertIn("/nonexistent/veskd-state: not a state directory", run.stderr)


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
        wait_until(lambda: "Sign in with " in text() or proc.poll() is not None,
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
        self.assertEqual(schedule["NextRelease"],
                         calendar.timegm(time.strptime(start, "%Y-%m-%dT%H:%M:%SZ")))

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

    def stop_and_wait(self, proc, state="work/state"):
        """Stops run.sh and waits until its veskd, too, has let go of the lock."""
        self.stop(proc)
        lock = os.path.join(self.root, state + ".lock")

        def free():
            with open(lock, "a") as f:
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
                    return True
                except OSError:
                    return False
        wait_until(free, "veskd to end")

    def test_tree_and_veskballs_put_in_by_hand(self):
        tree = os.path.join(self.root, "mytree")
        for cat in ("basics", "ciphers"):
            shutil.copytree(os.path.join(self.root, "examples", cat), os.path.join(tree, cat))
        vbs = os.path.join(self.root, "work", "veskballs")
        port = harness.free_port()
        proc, out = self.start("--tree", "mytree", "--bind", f"127.0.0.1:{port}", "--",
                               "-answer-limit", "3/1m")
        text = self.serving(proc, out)
        self.assertEqual(sorted(os.listdir(vbs)), ["basics.vb", "ciphers.vb"])
        ids = read_text(os.path.join(self.root, "work", "state", "teamids.txt")).split()
        self.assertIn(f"Sign in with the team ID {ids[0]} ", text)
        self.assertIn("Wrong answers are limited to 3/1m per team", text)
        metrics = re.search(r"^Metrics at (http://127\.0\.0\.1:(\d+)/metrics)$", text, re.M)
        self.assertIsNotNone(metrics, text)
        self.assertGreater(int(metrics[2]), port)
        with urllib.request.urlopen(metrics[1], timeout=10) as r:
            self.assertIn(b"\nveskd_veskballs_loaded 2\n", r.read())
        console = re.search(r"^Organiser's console at (http://127\.0\.0\.1:(\d+)/) \(sign in with "
                            r"the line of work/state/console.token\)$", text, re.M)
        self.assertIsNotNone(console, text)
        self.assertGreater(int(console[2]), int(metrics[2]))
        with urllib.request.urlopen(console[1], timeout=10) as r:
            self.assertIn(b"veskd console", r.read())
        req = urllib.request.Request(f"http://127.0.0.1:{port}/register",
                                     data=f"id={ids[0]}&name=First".encode())
        with urllib.request.urlopen(req, timeout=10) as r:
            self.assertIn(b'"success"', r.read())
        wait_until(lambda: os.path.exists(os.path.join(self.root, "work", "state", "teams",
                                                       ids[0])), "the registration")
        self.stop_and_wait(proc)

        # By hand: a category copied in, and a packed one written over.
        shutil.copy(os.path.join(vbs, "basics.vb"), os.path.join(vbs, "extra.vb"))
        with open(os.path.join(vbs, "ciphers.vb"), "ab") as f:
            f.write(b"\0")
        hand = read_text(os.path.join(vbs, "ciphers.vb"))
        # The tree loses a category and gains one.
        shutil.rmtree(os.path.join(tree, "basics"))
        shutil.copytree(os.path.join(self.root, "examples", "generated"),
                        os.path.join(tree, "generated"))
        proc, out = self.start("--tree=mytree", "--bind", f"127.0.0.1:{port}")
        text = self.serving(proc, out)
        self.assertEqual(sorted(os.listdir(vbs)), ["ciphers.vb", "extra.vb", "generated.vb"])
        self.assertEqual(read_text(os.path.join(vbs, "ciphers.vb")), hand)
        self.assertIn("keeping work/veskballs/ciphers.vb, which was put there by hand", text)
        # The first ID is taken now.
        self.assertIn(f"Sign in with the team ID {ids[1]} ", text)
        self.assertIn("Wrong answers are limited to 10/1m per team", text)

    def test_a_taken_console_port_moves_the_console_alone(self):
        # Every other port after the metrics' is held: the console must pass
        # over the held ones without the metrics being pushed onto them too.
        port = harness.free_port(after=42)
        for p in range(port + 2, port + 42, 2):
            s = socket.socket()
            self.addCleanup(s.close)
            s.bind(("127.0.0.1", p))
            s.listen()
        proc, out = self.start("--bind", f"127.0.0.1:{port}")
        text = self.serving(proc, out)
        self.assertIn(f"Metrics at http://127.0.0.1:{port + 1}/metrics", text)
        self.assertIn(f"Organiser's console at http://127.0.0.1:{port + 3}/", text)

    def test_devel_listens_on_loopback_unless_told(self):
        # The port after the contest's is bound, though nothing listens there.
        while True:
            blocker = socket.socket()
            self.addCleanup(blocker.close)
            blocker.bind(("127.0.0.1", 0))
            port = blocker.getsockname()[1] - 1
            with socket.socket() as probe:
                try:
                    probe.bind(("127.0.0.1", port))
                    break
                except OSError:
                    continue
        self.env["PORT"] = str(port)
        proc, out = self.start("--devel")
        text = self.serving(proc, out)
        self.assertIn(f"http://127.0.0.1:{port}/", text)
        self.assertIn(f"127.0.0.1:{port + 1} is taken; trying the next port", text)
        # The next ports may be in use too, by whatever else runs.
        metrics = re.search(r"^Metrics at (http://127\.0\.0\.1:(\d+)/metrics)$", text, re.M)
        self.assertIsNotNone(metrics, text)
        self.assertGreater(int(metrics[2]), port + 1)
        with urllib.request.urlopen(metrics[1], timeout=10) as r:
            self.assertIn(b"\nveskd_registered_teams 0\n", r.read())
        self.assertRegex(read_text(os.path.join(self.root, "work", "devel-state.log")),
                         rf"Listening on 127\.0\.0\.1:{port}\n")
        self.stop_and_wait(proc, "work/devel-state")
        proc, out = self.start("--devel", "--bind", f":{port}", "--", "-metrics-bind", "",
                               "-console-bind", "")
        text = self.serving(proc, out)
        self.assertNotIn("console at", text)
        self.assertIn(f"Listening on :{port}", read_text(os.path.join(self.root, "work",
                                                                       "devel-state.log")))
        self.assertNotIn("Metrics at", text)
        self.assertEqual(self.run_once("--tree", "nowhere").returncode, 2)

    def test_malformed_bind(self):
        for bind in ("8080", "localhost:http"):
            run = self.run_once("--bind", bind)
            self.assertEqual(run.returncode, 2, bind)
            self.assertIn("--bind", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
