#!/usr/bin/env python3
"""What an open /events stream costs veskd next to an idle keep-alive
connection, and how soon an award reaches every one of many streams.

    bench/events.py [-veskd PATH] [-streams 10000] [-awards 20]
                    [-server-cpus LIST] [-client-cpus LIST]

Two runs of veskd over fresh state directories, pinned with taskset to the
server CPUs while this script runs on the client CPUs (by default the first
and the second half of the CPUs it may use, as bench/compare.sh splits them):

1. the RSS taken by `-streams` idle keep-alive connections (each asked for
   /state once and then stays silent, as bench/idle.py does);
2. the RSS taken by `-streams` open /events streams; then one correct answer
   a second for `-awards` seconds, each from another team, and for each award
   the time from the answer's reply (and from its request) until each stream
   has received the award's frame.

Prints bytes per connection and per stream, and for the awards the median and
the worst latency over all streams. Loopback only; stops veskd at the end."""

import argparse
import os
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import urllib.request
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
TEAMS = [f"team{t:04d}" for t in range(200)]


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def split_cpus():
    cpus = sorted(os.sched_getaffinity(0))
    half = max(1, len(cpus) // 2)
    rest = cpus[half:] or cpus[:half]
    return ",".join(map(str, cpus[:half])), ",".join(map(str, rest))


def parse_cpus(text):
    out = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out.update(range(int(lo), int(hi or lo) + 1))
    return out


class Veskd:
    def __init__(self, binary, cpus):
        self.tmp = tempfile.mkdtemp(prefix="veskd-events-bench-")
        state, balls = f"{self.tmp}/state", f"{self.tmp}/veskballs"
        os.makedirs(state)
        os.makedirs(balls)
        with open(f"{state}/teamids.txt", "w") as f:
            f.write("".join(t + "\n" for t in TEAMS))
        with zipfile.ZipFile(f"{balls}/bench.vb", "w") as z:
            z.writestr("puzzles.txt", "1\n")
            z.writestr("answers.txt", "1 right\n")
            z.writestr("content/1/puzzle.json", '{"Points":1}')
        self.port = free_port()
        self.log = open(f"{self.tmp}/veskd.log", "wb")
        self.proc = subprocess.Popen(
            ["taskset", "-c", cpus, binary, "-theme", os.path.join(HERE, "..", "theme"),
             "-state", state, "-veskballs", balls, "-bind", f"127.0.0.1:{self.port}",
             "-events-per-address", "0"],
            stderr=self.log, stdout=subprocess.DEVNULL)
        for _ in range(100):
            try:
                if self.post("/register", id=TEAMS[0], name="team 0")[0] == 200:
                    break
            except OSError:
                pass
            time.sleep(0.1)
        for t in TEAMS[1:]:
            self.post("/register", id=t, name="team " + t)
        for _ in range(200):  # warm up: threads, allocator arenas
            self.post("/state", id=TEAMS[0])
        time.sleep(0.5)

    def post(self, path, **fields):
        data = urllib.parse.urlencode(fields).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data)
        with urllib.request.urlopen(req, timeout=30) as r:
            return r.status, r.read()

    def rss(self):
        return rss_kib(self.proc.pid)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.log.close()


def open_many(port, n, request):
    """n connections that each sent `request` and read its first bytes."""
    sel = selectors.DefaultSelector()
    conns = []
    waiting = set()
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(request)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        conns.append(s)
        waiting.add(s)
        for key, _ in sel.select(timeout=0):
            key.fileobj.recv(65536)
            waiting.discard(key.fileobj)
    deadline = time.monotonic() + 120
    while waiting and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=1):
            key.fileobj.recv(65536)
            waiting.discard(key.fileobj)
    return sel, conns


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-veskd", default=os.path.join(HERE, "..", "build", "veskd"))
    ap.add_argument("-streams", type=int, default=10000)
    ap.add_argument("-awards", type=int, default=20)
    server_default, client_default = split_cpus()
    ap.add_argument("-server-cpus", default=server_default)
    ap.add_argument("-client-cpus", default=client_default)
    args = ap.parse_args()
    if args.awards >= len(TEAMS):
        sys.exit(f"at most {len(TEAMS) - 1} awards")
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    os.sched_setaffinity(0, parse_cpus(args.client_cpus))
    print(f"veskd on CPUs {args.server_cpus}, client on {args.client_cpus}")

    v = Veskd(args.veskd, args.server_cpus)
    try:
        before = v.rss()
        sel, conns = open_many(v.port, args.streams,
                               f"GET /state?id={TEAMS[0]} HTTP/1.1\r\nHost: x\r\n\r\n".encode())
        time.sleep(1)
        after = v.rss()
        print(f"{len(conns)} idle keep-alive connections: RSS {before} KiB before, {after} KiB "
              f"after: {(after - before) * 1024 / len(conns):.0f} bytes each")
        for s in conns:
            s.close()
    finally:
        v.stop()

    v = Veskd(args.veskd, args.server_cpus)
    try:
        before = v.rss()
        sel, conns = open_many(v.port, args.streams, b"GET /events HTTP/1.1\r\nHost: x\r\n\r\n")
        time.sleep(1)
        after = v.rss()
        print(f"{len(conns)} open /events streams: RSS {before} KiB before, {after} KiB after: "
              f"{(after - before) * 1024 / len(conns):.0f} bytes each")

        # Award i becomes the event with id first + i: the registrations
        # came before it.
        first = len(TEAMS) + 1
        sent, replied = {}, {}

        def answer():
            for i in range(args.awards):
                t0 = time.monotonic()
                sent[i] = t0
                status, body = v.post("/answer", id=TEAMS[i + 1], cat="bench", points="1",
                                      answer="right")
                replied[i] = time.monotonic()
                if b'"success"' not in body:
                    print("answer refused:", body, file=sys.stderr)
                time.sleep(max(0.0, t0 + 1 - time.monotonic()))

        arrived = {i: {} for i in range(args.awards)}  # award -> socket -> time
        markers = {f"id: {first + i}\nevent: award".encode(): i for i in range(args.awards)}
        pending = {s: b"" for s in conns}
        thread = threading.Thread(target=answer)
        thread.start()
        deadline = time.monotonic() + args.awards + 10
        while time.monotonic() < deadline:
            if not thread.is_alive() and all(len(a) == len(conns) for a in arrived.values()):
                break
            for key, _ in sel.select(timeout=0.2):
                s = key.fileobj
                now = time.monotonic()
                data = s.recv(65536)
                if not data:
                    sel.unregister(s)
                    continue
                buf = pending[s] + data
                for marker, i in markers.items():
                    if marker in buf and s not in arrived[i]:
                        arrived[i][s] = now
                pending[s] = buf[-64:]
        thread.join()
        worst_reply, worst_sent, medians = [], [], []
        for i in range(args.awards):
            times = list(arrived[i].values())
            if len(times) < len(conns):
                print(f"award {i}: reached {len(times)} of {len(conns)} streams")
            if not times or i not in replied:
                continue
            worst_reply.append(max(times) - replied[i])
            worst_sent.append(max(times) - sent[i])
            medians.append(statistics.median(times) - replied[i])
        print(f"{args.awards} awards, one a second, each to {len(conns)} streams:")
        print(f"  from the answer's reply: median of medians {statistics.median(medians)*1000:.0f} ms, "
              f"worst stream {max(worst_reply)*1000:.0f} ms")
        print(f"  from the answer's request: worst stream {max(worst_sent)*1000:.0f} ms")
        for s in conns:
            s.close()
    finally:
        v.stop()


if __name__ == "__main__":
    main()
