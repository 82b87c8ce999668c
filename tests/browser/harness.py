"""Helpers for the integration tests of the web client, the packer and the
TLS proxy: where the binaries are, packing the example tree, and a veskd
started on a free loopback port with a temporary state directory."""

import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request

SOURCE_DIR = os.environ.get(
    "VESKD_SOURCE_DIR", os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
BUILD_DIR = os.environ.get("VESKD_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
VESKD = os.environ.get("VESKD", os.path.join(BUILD_DIR, "veskd"))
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


def pack(tree, outdir, *options):
    """Runs vesk-pack; returns the completed process (text output)."""
    return subprocess.run([VESK_PACK, *options, tree, outdir], capture_output=True, text=True,
                          timeout=120)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Veskd:
    """A veskd process over a fresh state directory whose teamids.txt holds
    TEAM_IDS. Give veskballs= (a directory) or puzzles= (a source tree)."""

    def __init__(self, veskballs=None, puzzles=None, theme=THEME, base="/", refresh="200ms"):
        self.dir = tempfile.mkdtemp(prefix="veskd-web-")
        self.state = os.path.join(self.dir, "state")
        os.mkdir(self.state)
        with open(os.path.join(self.state, "teamids.txt"), "w") as f:
            f.write("".join(t + "\n" for t in TEAM_IDS))
        self.port = free_port()
        self.base = base.rstrip("/")
        args = [VESKD, "-theme", theme, "-state", self.state, "-bind", f"127.0.0.1:{self.port}",
                "-refresh", refresh, "-base", base]
        if veskballs is not None:
            args += ["-veskballs", veskballs]
        if puzzles is not None:
            args += ["-puzzles", puzzles]
        self.log_path = os.path.join(self.dir, "veskd.stderr")
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=self.log,
                                     stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + 15
        while True:
            if self.proc.poll() is not None:
                raise RuntimeError(f"veskd exited with {self.proc.returncode}:\n{self.stderr()}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("veskd did not start listening:\n" + self.stderr())
                time.sleep(0.05)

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
        deadline = time.monotonic() + timeout
        while True:
            state = self.json("/state", id=team_id)
            if done(state):
                return state
            if time.monotonic() > deadline:
                raise AssertionError(f"state never reached the expected form: {state}")
            time.sleep(0.1)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(timeout=10)
        self.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)
