#!/usr/bin/env python3
"""Teams polling /state on a fixed schedule, as the web client does, for a
load run that is not a closed loop: every team polls every PERIOD seconds
over its own keep-alive connection, starting at a random offset within the
first period, whatever the server's latency. A team whose previous poll has
not come back when the next is due sends it as soon as it has (a browser
does the same); the latency counted is from the time the poll was due, so a
slow server shows as latency and as a lower rate, not as fewer polls offered.

    bench/pace.py HOST:PORT TEAMS PERIOD DURATION [--gzip] [--no-etag]
                  [--procs N] [--path /state] [--timeout S]

Team IDs are those of bench/contest.py (t00000 ...). With --gzip the polls
send "Accept-Encoding: gzip, deflate, br" as browsers do; each poll sends
If-None-Match with the ETag of the team's last document unless --no-etag.
The teams are split over N processes (default 8). A poll not answered within
the timeout (default 60 s) counts as an error, and its connection is dropped. Prints one line of
key=value results: the offered and achieved rates, counts of 200 and 304,
the mean body of a 200, and latency percentiles in milliseconds."""
import argparse
import asyncio
import multiprocessing
import random
import time


async def poll(reader, writer, host, team, tag, args):
    head = f"GET {args.path}?id=t{team:05d} HTTP/1.1\r\nHost: {host}\r\n"
    if args.gzip:
        head += "Accept-Encoding: gzip, deflate, br\r\n"
    if tag and not args.no_etag:
        head += f"If-None-Match: {tag}\r\n"
    writer.write((head + "\r\n").encode())
    raw = await reader.readuntil(b"\r\n\r\n")
    lines = raw.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    length, got = 0, None
    for line in lines[1:]:
        name, _, value = line.partition(":")
        name = name.strip().lower()
        if name == "content-length":
            length = int(value)
        elif name == "etag":
            got = value.strip()
    # Read and dropped in pieces: a StreamReader asked for a whole large body
    # at once keeps pausing and resuming its socket.
    left = length
    while left > 0:
        chunk = await reader.read(min(left, 1 << 20))
        if not chunk:
            raise asyncio.IncompleteReadError(b"", left)
        left -= len(chunk)
    return status, length, got


async def team_loop(host, port, team, args, start, stats):
    rng = random.Random(team)
    due = start + rng.uniform(0, args.period)
    tag = None
    reader = writer = None
    end = start + args.duration
    while due < end:
        now = time.monotonic()
        if due > now:
            await asyncio.sleep(due - now)
        try:
            if writer is None:
                reader, writer = await asyncio.wait_for(
                    asyncio.open_connection(host, port, limit=1 << 20), args.timeout)
            status, length, got = await asyncio.wait_for(poll(reader, writer, host, team, tag, args),
                                                         args.timeout)
            tag = got or tag
            done = time.monotonic()
            stats["lat"].append(done - due)
            if status == 200:
                stats["ok"] += 1
                stats["bytes"] += length
            elif status == 304:
                stats["nm"] += 1
            else:
                stats["other"] += 1
        except (OSError, asyncio.IncompleteReadError, asyncio.TimeoutError, ValueError, IndexError):
            stats["errors"] += 1
            if writer is not None:
                writer.close()
            reader = writer = None
        due += args.period


async def run_share(args, teams, start):
    host, _, port = args.address.rpartition(":")
    stats = {"lat": [], "ok": 0, "nm": 0, "other": 0, "errors": 0, "bytes": 0}
    await asyncio.gather(*(team_loop(host, int(port), t, args, start, stats) for t in teams))
    return stats


def worker(args, teams, start, out):
    out.put(asyncio.run(run_share(args, teams, start)))


def percentile(sorted_values, p):
    if not sorted_values:
        return 0.0
    i = min(len(sorted_values) - 1, int(round(p / 100 * (len(sorted_values) - 1))))
    return sorted_values[i] * 1000


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("address")
    ap.add_argument("teams", type=int)
    ap.add_argument("period", type=float)
    ap.add_argument("duration", type=float)
    ap.add_argument("--gzip", action="store_true")
    ap.add_argument("--no-etag", action="store_true")
    ap.add_argument("--procs", type=int, default=8)
    ap.add_argument("--path", default="/state")
    ap.add_argument("--timeout", type=float, default=60)
    args = ap.parse_args()

    start = time.monotonic() + 1.0  # every process is up by then
    out = multiprocessing.Queue()
    procs = [multiprocessing.Process(target=worker,
                                     args=(args, range(i, args.teams, args.procs), start, out))
             for i in range(args.procs)]
    for p in procs:
        p.start()
    shares = [out.get() for _ in procs]
    for p in procs:
        p.join()
    lat = sorted(x for s in shares for x in s["lat"])
    ok = sum(s["ok"] for s in shares)
    nm = sum(s["nm"] for s in shares)
    body = sum(s["bytes"] for s in shares)
    # Polls due within the run, whether or not they were answered in it.
    offered = args.teams * args.duration / args.period
    print(f"offered={offered / args.duration:.0f}/s achieved={len(lat) / args.duration:.0f}/s "
          f"200={ok} 304={nm} other={sum(s['other'] for s in shares)} "
          f"errors={sum(s['errors'] for s in shares)} mean_200_bytes={body / ok if ok else 0:.0f} "
          f"p50={percentile(lat, 50):.1f}ms p90={percentile(lat, 90):.1f}ms "
          f"p99={percentile(lat, 99):.1f}ms max={percentile(lat, 100):.1f}ms")


if __name__ == "__main__":
    main()
