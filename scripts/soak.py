#!/usr/bin/env python3
"""Soak test: mixed load against a running-for-real veskd, with the server's
descriptors, threads and resident memory sampled every second.

    scripts/soak.py [--minutes N] [--veskd PATH] [--out DIR]

Builds a contest in a temporary directory (veskballs of four categories of
eight puzzles, 50 issued team IDs), starts veskd on a free loopback port and
keeps up, for N minutes: state polls, puzzle and attachment downloads, wrong and right
answers, registrations, idle connections and connections that send their
header a byte a second, and a veskball that is added and removed again.
Writes samples.csv (one row a second, with the awards in points.log) and
veskd.log into DIR, prints figures at intervals and a summary, and exits 1
when descriptors, threads or memory keep growing after the warm-up (the
first 30 %, by when every team has solved about everything), when the
server dies, or when requests fail.
"""

import argparse
import csv
import http.client
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse
import zipfile

CATEGORIES = ["alpha", "bravo", "charlie", "delta"]
POINTS = [1, 2, 3, 4, 5, 6, 7, 8]
ATTACHMENT_BYTES = 256 << 10
LOG_KEEP_BYTES = 256 << 20


def answer(cat, points):
    return f"{cat}-{points}-answer"


def make_veskball(path, cat):
    rng = random.Random(cat)
    words = ["flag", "cipher", "team", "points", "packet", "0x41", "\n"]
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("puzzles.txt", "".join(f"{p}\n" for p in POINTS))
        z.writestr("answers.txt", "".join(f"{p} {answer(cat, p)}\n" for p in POINTS))
        for p in POINTS:
            body = "<p>" + " ".join(rng.choice(words) for _ in range(300)) + "</p>"
            z.writestr(f"content/{p}/puzzle.json", json.dumps(
                {"Pre": {"Authors": ["soak"], "Attachments": ["data.bin"], "Body": body},
                 "Answers": []}))
            data = " ".join(rng.choice(words) for _ in range(ATTACHMENT_BYTES // 4))
            z.writestr(f"content/{p}/data.bin", data.encode()[:ATTACHMENT_BYTES])


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Counters:
    def __init__(self):
        self.lock = threading.Lock()
        self.counts = {}

    def add(self, key, n=1):
        with self.lock:
            self.counts[key] = self.counts.get(key, 0) + n

    def snapshot(self):
        with self.lock:
            return dict(self.counts)


class Load:
    """The client side: every worker runs until `stop` is set."""

    def __init__(self, port, team_ids, stop, counters):
        self.port = port
        self.stop = stop
        self.c = counters
        self.free_ids = list(team_ids)
        self.registered = []
        self.ids_lock = threading.Lock()

    def conn(self):
        return http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)

    def request(self, conn, method, path, fields=None, expect=200):
        """One request on a keep-alive connection; a new one after a failure."""
        body, headers = None, {}
        if fields is not None:
            body = urllib.parse.urlencode(fields)
            headers["Content-Type"] = "application/x-www-form-urlencoded"
        try:
            conn.request(method, path, body=body, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
        except (OSError, http.client.HTTPException) as e:
            self.c.add("error " + type(e).__name__)
            conn.close()
            return None, None
        self.c.add("requests")
        if expect is not None and resp.status != expect:
            self.c.add(f"unexpected {resp.status} {path.split('?')[0]}")
        return resp.status, data

    def team(self):
        with self.ids_lock:
            return random.choice(self.registered) if self.registered else None

    def poller(self):
        conn = self.conn()
        while not self.stop.is_set():
            t = self.team() or "nobody"
            status, data = self.request(conn, "GET", f"/state?id={t}&pid=soak")
            if status == 200:
                try:
                    json.loads(data)
                except ValueError:
                    self.c.add("bad state json")
            time.sleep(0.05)

    def downloader(self):
        conn = self.conn()
        while not self.stop.is_set():
            t = self.team()
            if t is None:
                time.sleep(0.1)
                continue
            cat = random.choice(CATEGORIES)
            name = random.choice(["puzzle.json", "data.bin"])
            # The lowest puzzle of a category is always open; the others may
            # not be yet, and a 404 is then the right answer.
            p = random.choice(POINTS)
            status, _ = self.request(conn, "GET", f"/content/{cat}/{p}/{name}?id={t}",
                                     expect=200 if p == POINTS[0] else None)
            if status not in (200, 404):
                self.c.add(f"download status {status}")
            time.sleep(0.02)

    def answerer(self):
        conn = self.conn()
        while not self.stop.is_set():
            t = self.team()
            if t is None:
                time.sleep(0.1)
                continue
            cat, p = random.choice(CATEGORIES), random.choice(POINTS)
            right = random.random() < 0.3
            fields = {"id": t, "cat": cat, "points": str(p),
                      "answer": answer(cat, p) if right else "wrong-" + str(random.random())}
            status, data = self.request(conn, "POST", "/answer", fields)
            if status == 200:
                outcome = json.loads(data).get("status")
                self.c.add(f"answer {'right' if right else 'wrong'} {outcome}")
            time.sleep(0.05)

    def registrar(self):
        conn = self.conn()
        while not self.stop.is_set():
            with self.ids_lock:
                t = self.free_ids.pop() if self.free_ids else None
            if t is None:
                # Every issued ID is in use: registering one again is refused.
                t = self.team()
            status, data = self.request(conn, "POST", "/register",
                                        {"id": t, "name": f"team {t}"})
            if status == 200:
                outcome = json.loads(data).get("status")
                self.c.add(f"register {outcome}")
                if outcome == "success":
                    with self.ids_lock:
                        self.registered.append(t)
            time.sleep(0.5)

    def idler(self):
        """Connections that send nothing; a new one when the server drops one."""
        while not self.stop.is_set():
            s = socket.create_connection(("127.0.0.1", self.port))
            s.settimeout(1)
            self.c.add("idle opened")
            while not self.stop.is_set():
                try:
                    if s.recv(1) == b"":
                        self.c.add("idle closed by server")
                        break
                except socket.timeout:
                    continue
                except OSError:
                    break
            s.close()

    def trickler(self):
        """A request header sent a byte a second."""
        req = b"GET /state?id=slow HTTP/1.1\r\nHost: soak\r\nX-Pad: " + b"x" * 200 + b"\r\n\r\n"
        while not self.stop.is_set():
            s = socket.create_connection(("127.0.0.1", self.port))
            self.c.add("slow opened")
            try:
                for b in req:
                    if self.stop.is_set():
                        break
                    s.sendall(bytes([b]))
                    time.sleep(1)
                else:
                    s.settimeout(10)
                    if s.recv(1):
                        self.c.add("slow answered")
            except OSError:
                self.c.add("slow closed by server")
            s.close()


def sample(pid):
    fds = len(os.listdir(f"/proc/{pid}/fd"))
    threads = rss = 0
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return fds, threads, rss


def count_lines(path):
    try:
        with open(path, "rb") as f:
            return f.read().count(b"\n")
    except OSError:
        return 0


def slope_per_minute(xs, ys):
    n = len(xs)
    mx, my = sum(xs) / n, sum(ys) / n
    var = sum((x - mx) ** 2 for x in xs)
    return 0.0 if var == 0 else 60 * sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / var


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--minutes", type=float, default=10)
    here = os.path.dirname(os.path.abspath(__file__))
    ap.add_argument("--veskd", default=os.path.join(here, "..", "build", "veskd"))
    ap.add_argument("--out", default=os.path.join(here, "..", "build", "soak"),
                    help="where samples.csv and veskd.log go (default build/soak)")
    # Few enough teams that between them they solve every puzzle within the
    # first minutes: after that the contest's data stops growing, and what
    # still grows is the server's own.
    ap.add_argument("--teams", type=int, default=50)
    args = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="veskd-soak-")
    out = args.out
    os.makedirs(out, exist_ok=True)
    for d in ("state", "veskballs", "theme", "spare"):
        os.makedirs(os.path.join(tmp, d))
    with open(os.path.join(tmp, "theme", "index.html"), "w") as f:
        f.write("<!doctype html><title>soak</title>\n")
    team_ids = [f"soak{i:04d}" for i in range(args.teams)]
    with open(os.path.join(tmp, "state", "teamids.txt"), "w") as f:
        f.write("".join(t + "\n" for t in team_ids))
    for cat in CATEGORIES:
        make_veskball(os.path.join(tmp, "veskballs", cat + ".vb"), cat)
    make_veskball(os.path.join(tmp, "spare", "echo.vb"), "echo")

    port = free_port()
    log_path = os.path.join(out, "veskd.log")
    log = open(log_path, "a")
    log.truncate(0)
    proc = subprocess.Popen(
        [args.veskd, "-theme", os.path.join(tmp, "theme"), "-state", os.path.join(tmp, "state"),
         "-veskballs", os.path.join(tmp, "veskballs"), "-bind", f"127.0.0.1:{port}",
         "-refresh", "1s"], stdout=log, stderr=log)
    deadline = time.time() + 20
    while True:
        try:
            socket.create_connection(("127.0.0.1", port)).close()
            break
        except OSError:
            if time.time() > deadline or proc.poll() is not None:
                sys.exit("veskd did not start; see " + os.path.join(out, "veskd.log"))
            time.sleep(0.1)
    time.sleep(2)  # the first refresh lays out the state directory

    stop = threading.Event()
    counters = Counters()
    load = Load(port, team_ids, stop, counters)
    workers = ([load.poller] * 8 + [load.downloader] * 4 + [load.answerer] * 4 +
               [load.registrar] * 1 + [load.idler] * 20 + [load.trickler] * 10)
    threads = [threading.Thread(target=w, daemon=True) for w in workers]

    def veskballs():
        spare = os.path.join(tmp, "spare", "echo.vb")
        live = os.path.join(tmp, "veskballs", "echo.vb")
        while not stop.wait(15):
            shutil.copy(spare, live + ".tmp")
            os.rename(live + ".tmp", live)
            counters.add("veskball added")
            if stop.wait(15):
                break
            os.remove(live)
            counters.add("veskball removed")
    threads.append(threading.Thread(target=veskballs, daemon=True))
    for t in threads:
        t.start()

    rows = []
    points_log = os.path.join(tmp, "state", "points.log")
    log_cut = 0  # log bytes cut off so far
    start = time.time()
    end = start + args.minutes * 60
    report_every = max(30, int(args.minutes * 60 / 20))
    died = False
    with open(os.path.join(out, "samples.csv"), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["seconds", "fds", "threads", "rss_kb", "requests", "awards", "log_bytes"])
        print(f"{'s':>5} {'fds':>5} {'threads':>7} {'rss MiB':>8} {'requests':>9} {'awards':>7}",
              flush=True)
        next_report = 0
        while time.time() < end:
            time.sleep(1)
            if proc.poll() is not None:
                died = True
                break
            t = round(time.time() - start)
            try:
                fds, nthreads, rss = sample(proc.pid)
            except OSError:
                died = True
                break
            reqs = counters.snapshot().get("requests", 0)
            awards = count_lines(points_log)
            # The server logs every points-log line it reads, for every state
            # export: the log is counted, and cut short before it fills the disk
            # (it is appended to, so the server writes on at its new end).
            size = os.path.getsize(log_path)
            if size > LOG_KEEP_BYTES:
                log_cut += size
                os.truncate(log_path, 0)
                size = 0
            rows.append((t, fds, nthreads, rss))
            w.writerow([t, fds, nthreads, rss, reqs, awards, log_cut + size])
            f.flush()
            if t >= next_report:
                print(f"{t:5d} {fds:5d} {nthreads:7d} {rss / 1024:8.1f} {reqs:9d} {awards:7d}",
                      flush=True)
                next_report = t + report_every
    stop.set()
    # Requests under way finish before the server goes.
    join_by = time.time() + 15
    for t in threads:
        t.join(timeout=max(0.1, join_by - time.time()))
    code = proc.poll()
    if code is None:
        proc.terminate()
        proc.wait(10)
    log.close()

    shutil.rmtree(tmp, ignore_errors=True)
    log_total = log_cut + os.path.getsize(log_path)
    print(f"veskd wrote {log_total / 2**20:.0f} MiB of log "
          f"({log_total / 2**20 / max(1, rows[-1][0] if rows else 1) * 60:.0f} MiB a minute)")
    counts = counters.snapshot()
    print("\nclient counts:")
    for k in sorted(counts):
        print(f"  {k}: {counts[k]}")
    failures = []
    if died:
        failures.append(f"veskd exited with {code}")
    errors = sum(v for k, v in counts.items() if k.startswith(("error", "unexpected", "bad")))
    if errors > counts.get("requests", 0) // 1000:
        failures.append(f"{errors} failed requests")
    if counts.get("answer right success", 0) == 0 or counts.get("register success", 0) == 0:
        failures.append("no registration or right answer went through")

    # After the warm-up (the first 30 %, at least a minute), the last fifth
    # may not sit clearly above the first fifth.
    warm = [r for r in rows if r[0] >= max(60, args.minutes * 18)]
    if len(warm) >= 10:
        k = max(1, len(warm) // 5)
        print(f"\nafter warm-up ({warm[0][0]} s on, {len(warm)} samples):")
        print(f"  {'':8} {'min':>8} {'max':>8} {'first':>8} {'last':>8} {'slope/min':>10}")
        for i, name, unit, allowance in ((1, "fds", 1, 10), (2, "threads", 1, 2),
                                         (3, "rss MiB", 1024, 8)):
            ys = [r[i] / unit for r in warm]
            first, last = sum(ys[:k]) / k, sum(ys[-k:]) / k
            slope = slope_per_minute([r[0] for r in warm], ys)
            print(f"  {name:8} {min(ys):8.1f} {max(ys):8.1f} {first:8.1f} {last:8.1f} "
                  f"{slope:10.3f}")
            if last > first * 1.1 + allowance:
                failures.append(f"{name} grew from {first:.1f} to {last:.1f}")
    else:
        failures.append("too short a run to judge growth")

    print(f"\nsamples: {os.path.join(out, 'samples.csv')}")
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
