"""Helpers shared by the integration tests: where the binaries are, writing
files, packing the example tree, free loopback ports, and a veskd started on
one with a temporary state directory. Each test file imports it as
`import harness`; a test file run as a script has tests/ on sys.path."""

import json
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

SOURCE_DIR = os.environ.get(
    "VESKD_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD_DIR = os.environ.get("VESKD_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
VESKD = os.path.abspath(os.environ.get("VESKD", os.path.join(BUILD_DIR, "veskd")))
VESK_PACK = os.environ.get("VESK_PACK", os.path.join(BUILD_DIR, "vesk-pack"))
EXAMPLES = os.path.join(SOURCE_DIR, "examples")
THEME = os.path.join(SOURCE_DIR, "theme")

TEAM_IDS = ["team0001", "team0002", "team0003", "team0004"]


def read_answers():
    """The table of examples/ANSWERS.md: {(category, points): [answers]}."""
    answers = {}
    with open(os.path.join(EXAMPLES, "ANSWERS.md"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"\|\s*([a-z]+)\s*\|\s*(-?\d+)\s*\|(.*?)\|", line)
            if m:
                answers[(m.group(1), int(m.group(2)))] = re.findall(r"`([^`]*)`", m.group(3))
    return answers


def read(path):
    """The text of the file at path."""
    with open(path, encoding="utf-8") as f:
        return f.read()


def write(path, data, mode=0o644):
    """Writes text or bytes to path, making the directories on the way."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    os.chmod(path, mode)


def pack(tree, outdir, *options):
    """Runs vesk-pack; returns the completed process (text output)."""
    return subprocess.run([VESK_PACK, *options, tree, outdir], capture_output=True, text=True,
                          timeout=120)


def serve_examples(tmp, **options):
    """Packs the example tree into tmp/veskballs and serves that with a Veskd
    given options; returns the Veskd."""
    veskballs = os.path.join(tmp, "veskballs")
    run = pack(EXAMPLES, veskballs)
    if run.returncode != 0:
        raise AssertionError("packing the examples failed:\n" + run.stderr)
    return Veskd(veskballs=veskballs, **options)


def stop_process(proc, gently=False):
    """Ends proc unless it has exited (SIGTERM if gently, else SIGKILL) and reaps it."""
    if proc.poll() is None:
        if gently:
            proc.terminate()
        else:
            proc.kill()
        proc.wait(timeout=10)


def in_progress(points_log, names):
    """State files for Veskd's state_files: a contest laid out and running,
    with `points_log` as its points log and `names` (team ID -> name) as its
    registered teams."""
    files = {"initialized": "kept\n", "enabled": "", "points.new/": None, "points.tmp/": None,
             "teams/": None, "points.log": points_log}
    for team, name in names.items():
        files[f"teams/{team}"] = name + "\n"
    return files


def _ephemeral_low():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def free_port(after=0):
    """A port on 127.0.0.1 that nothing holds now, with the `after` ports that
    follow it free as well. It lies below the range the kernel hands out to
    outgoing connections: the tests' own clients leave thousands of those in
    TIME_WAIT, and each of them keeps a listener off its port."""
    low = _ephemeral_low()
    rng = random.Random()
    for _ in range(1000):
        port = rng.randrange(10000, max(low, 10001 + after) - after)
        held = []
        try:
            for p in range(port, port + after + 1):
                s = socket.socket()
                held.append(s)
                s.bind(("127.0.0.1", p))
            return port
        except OSError:
            continue
        finally:
            for s in held:
                s.close()
    raise RuntimeError("no free port below the ephemeral range")


class Veskd:
    """A veskd process over a fresh state directory whose teamids.txt holds
    team_ids (None: left to the server's first refresh). Give veskballs= (a
    directory) or puzzles= (a source tree, relative to cwd if given); args are
    further options; preexec_fn runs in the child before veskd starts (to set
    limits); binary is the veskd to run; state_files maps names in the state
    directory to texts written there before veskd starts (a name ending in
    "/" makes a directory; see in_progress). Returns once the server accepts
    connections."""

    def __init__(self, veskballs=None, puzzles=None, theme=THEME, base="/", refresh="200ms",
                 team_ids=TEAM_IDS, cwd=None, args=(), preexec_fn=None, binary=VESKD,
                 state_files=None):
        self.dir = tempfile.mkdtemp(prefix="veskd-it-")
        self.state = os.path.join(self.dir, "state")
        os.mkdir(self.state)
        if team_ids is not None:
            write(os.path.join(self.state, "teamids.txt"), "".join(t + "\n" for t in team_ids))
        for name, text in (state_files or {}).items():
            if name.endswith("/"):
                os.makedirs(os.path.join(self.state, name), exist_ok=True)
            else:
                write(os.path.join(self.state, name), text)
        self.port = free_port()
        self.base = base.rstrip("/")
        argv = [binary, "-theme", theme, "-state", self.state, "-bind", f"127.0.0.1:{self.port}",
                "-refresh", refresh, "-base", base]
        if veskballs is not None:
            argv += ["-veskballs", veskballs]
        if puzzles is not None:
            argv += ["-puzzles", puzzles]
        argv += list(args)
        self.log_path = os.path.join(self.dir, "veskd.stderr")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=self.log,
                                     stdin=subprocess.DEVNULL, preexec_fn=preexec_fn)
        try:
            self.wait_for(self.connects, "veskd to listen", timeout=15)
        except AssertionError:
            self.stop()
            raise

    def connects(self):
        try:
            socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
            return True
        except OSError:
            return False

    def wait_for(self, cond, what, timeout=15):
        """Polls cond() until it holds; fails with the log if veskd exits or
        time runs out. what names the awaited event, or makes its name then."""
        deadline = time.monotonic() + timeout
        while True:
            if self.proc.poll() is not None:
                raise AssertionError(f"veskd exited with {self.proc.returncode}:\n{self.stderr()}")
            if cond():
                return
            if time.monotonic() > deadline:
                what = what() if callable(what) else what
                log = self.stderr()[-3000:]
                raise AssertionError(f"timed out waiting for {what}; log:\n{log}")
            time.sleep(0.05)

    def wait_for_layout(self):
        """Waits for the first refresh to lay out the state directory, before
        which a registration finds no teams directory."""
        self.wait_for(lambda: os.path.exists(os.path.join(self.state, "initialized")),
                      "the state directory's layout")

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}{self.base}"

    def stderr(self):
        self.log.flush()
        with open(self.log_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def request(self, path, **fields):
        """POSTs the form fields to base + path; returns (status, body bytes)."""
        data = urllib.parse.urlencode(fields).encode() if fields else b""
        req = urllib.request.Request(self.url + path, data=data, method="POST")
        try:
            with urllib.request.urlopen(req, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def json(self, path, **fields):
        status, body = self.request(path, **fields)
        if status != 200:
            raise AssertionError(f"{path}: status {status}: {body!r}")
        return json.loads(body)

    def wait_for_state(self, team_id, done, timeout=10):
        """Polls /state for team_id until done(state) holds; returns that state."""
        states = []

        def reached():
            states.append(self.json("/state", id=team_id))
            return done(states[-1])

        self.wait_for(reached, lambda: f"the expected state, last {states[-1]}", timeout)
        return states[-1]

    def stop(self):
        stop_process(self.proc)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class ServedExamples(unittest.TestCase):
    """Test cases that share one Veskd serving the packed example tree,
    packed into the temporary directory cls.tmp; both go after the class's
    tearDownClass. The cases start once the state directory is laid out, so
    that a slow first refresh (a loaded machine, a sanitizer build) never
    meets a registration."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-examples-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.server = serve_examples(cls.tmp)
        cls.addClassCleanup(cls.server.stop)
        cls.server.wait_for_layout()
