#!/usr/bin/env python3
"""What an idle keep-alive connection costs veskd, and whether a fresh /state
is still answered quickly while many are held open.

    bench/idle.py [-veskd PATH] [-connections 10000] [-samples 20]

Starts veskd over a fresh state directory with one registered team, reads its
RSS, opens the connections (each asks for /state once and reads the answer, as
a browser tab does, then stays open and silent), reads the RSS again, and then
times fresh /state requests on new connections. Prints RSS per connection and
the latencies. Loopback only; stops veskd at the end."""

import argparse
import os
import resource
import selectors
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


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


def request(port, path):
    """One request on a new connection; returns (seconds, status line)."""
    t0 = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(f"GET {path} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n".encode())
        data = b""
        while chunk := s.recv(65536):
            data += chunk
    return time.perf_counter() - t0, data.split(b"\r\n", 1)[0].decode()


def open_idle(port, n, path):
    """n connections that each got one answer and now sit idle."""
    sel = selectors.DefaultSelector()
    conns = []
    req = f"GET {path} HTTP/1.1\r\nHost: x\r\n\r\n".encode()
    for _ in range(n):
        s = socket.create_connection(("127.0.0.1", port))
        s.sendall(req)
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        conns.append(s)
        # Drain answers as they come so no connection waits on a full buffer.
        for key, _ in sel.select(timeout=0):
            try:
                if key.fileobj.recv(65536):
                    sel.unregister(key.fileobj)
            except BlockingIOError:
                pass
    deadline = time.monotonic() + 60
    while sel.get_map() and time.monotonic() < deadline:
        for key, _ in sel.select(timeout=1):
            try:
                if key.fileobj.recv(65536):
                    sel.unregister(key.fileobj)
            except BlockingIOError:
                pass
    return conns


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-veskd", default=os.path.join(HERE, "..", "build", "veskd"))
    ap.add_argument("-connections", type=int, default=10000)
    ap.add_argument("-samples", type=int, default=20)
    args = ap.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))

    tmp = tempfile.mkdtemp(prefix="veskd-idle-")
    os.mkdir(f"{tmp}/state")
    with open(f"{tmp}/state/teamids.txt", "w") as f:
        f.write("idleteam\n")
    port = free_port()
    log = open(f"{tmp}/veskd.log", "wb")
    proc = subprocess.Popen([args.veskd, "-theme", os.path.join(HERE, "..", "theme"), "-state",
                             f"{tmp}/state", "-veskballs", f"{tmp}/none", "-bind",
                             f"127.0.0.1:{port}"], stderr=log, stdout=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                request(port, "/register?id=idleteam&name=idle")
                break
            except OSError:
                time.sleep(0.1)
        for _ in range(200):  # warm up: threads, allocator arenas
            request(port, "/state?id=idleteam")
        time.sleep(0.5)
        before = rss_kib(proc.pid)
        conns = open_idle(port, args.connections, "/state?id=idleteam")
        time.sleep(1)
        after = rss_kib(proc.pid)
        times = []
        for _ in range(args.samples):
            t, status = request(port, "/state?id=idleteam")
            if not status.endswith("200 OK"):
                print("unexpected answer:", status, file=sys.stderr)
            times.append(t * 1000)
        times.sort()
        print(f"{len(conns)} idle connections: RSS {before} KiB before, {after} KiB after: "
              f"{(after - before) * 1024 / len(conns):.0f} bytes each")
        print(f"fresh /state with them open, {len(times)} samples: "
              f"median {times[len(times) // 2]:.2f} ms, worst {times[-1]:.2f} ms")
        for s in conns:
            s.close()
    finally:
        proc.kill()
        proc.wait()
        log.close()


if __name__ == "__main__":
    main()
