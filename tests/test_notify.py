"""veskd-notify against a webhook receiver on loopback: for a contest written
into events.log line by line, the receiver gets exactly the posts for the
first bloods, the messages and pause and resume, in order and once each:
also when it was down for a while and then answered 429 with Retry-After,
when veskd-notify was stopped or killed and started again, and when
events.log was moved aside and made again. TLS is verified, and the secret
part of the webhook URL never reaches the log."""

import http.server
import json
import os
import shutil
import signal
import ssl
import subprocess
import tempfile
import threading
import time
import unittest

import harness

NOTIFY = os.path.join(harness.BUILD_DIR, "veskd-notify")
# The part of the URL that works as a password.
SECRET = "hook-4fa9e1c07d2b/s3cr3t-t0ken"


class Receiver:
    """A webhook receiver. `answers` is a list of (status, headers) that the
    next attempts get, one each, before attempts are answered 204; every
    attempt is recorded with its time, the accepted ones in `posts`."""

    def __init__(self, port=None, context=None):
        self.port = port or harness.free_port()
        self.context = context
        self.answers = []
        self.attempts = []  # (monotonic time, status)
        self.posts = []  # (path, headers, parsed body)
        self.cond = threading.Condition()
        self.server = None

    def start(self):
        receiver = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers["Content-Length"]))
                with receiver.cond:
                    status, headers = receiver.answers.pop(0) if receiver.answers else (204, {})
                    receiver.attempts.append((time.monotonic(), status))
                    if status == 204:
                        receiver.posts.append((self.path, dict(self.headers), json.loads(body)))
                    receiver.cond.notify_all()
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", self.port), Handler)
        if self.context is not None:
            self.server.socket = self.context.wrap_socket(self.server.socket, server_side=True)
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def stop(self):
        if self.server is not None:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def wait(self, pred, timeout=15):
        with self.cond:
            if not self.cond.wait_for(lambda: pred(self), timeout):
                raise AssertionError(f"receiver: timed out; attempts {self.attempts}, "
                                     f"posts {[p[2] for p in self.posts]}")

    def bodies(self):
        with self.cond:
            return [p[2] for p in self.posts]


class Contest:
    """A state directory whose events.log the test writes as veskd would."""

    def __init__(self, tmp):
        self.state = os.path.join(tmp, "state")
        os.makedirs(self.state)
        self.log = os.path.join(self.state, "events.log")
        self.seq = 0
        self.clock = 1767225600

    def event(self, kind, **members):
        self.seq += 1
        self.clock += 1
        record = {"Seq": self.seq, "Time": self.clock, "Kind": kind, **members}
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(record, separators=(",", ":")) + "\n")
        return record


def award(contest, team, name, cat, points, solve):
    return contest.event("award", Team=team, Name=name, Category=cat, Points=points, Solve=solve)


class Notify(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="veskd-notify-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.contest = Contest(self.tmp)
        self.position = os.path.join(self.tmp, "position")
        self.receiver = Receiver()
        self.addCleanup(self.receiver.stop)
        self.procs = []

    def start(self, fmt="discord", url=None, args=()):
        url = url or f"http://127.0.0.1:{self.receiver.port}/{SECRET}"
        hook = os.path.join(self.tmp, "webhook")
        harness.write(hook, url + "\n", 0o600)
        log = open(os.path.join(self.tmp, f"notify{len(self.procs)}.log"), "w+")
        self.addCleanup(log.close)
        proc = subprocess.Popen(
            [NOTIFY, "-state", self.contest.state, "-position", self.position,
             "-webhook-file", hook, "-format", fmt, "-poll", "50ms", "-retry-min", "200ms",
             "-retry-max", "1s", *args],
            stdout=subprocess.DEVNULL, stderr=log)
        proc.log = log
        self.procs.append(proc)
        self.addCleanup(harness.stop_process, proc)
        return proc

    def stop(self, proc, sig=signal.SIGTERM):
        proc.send_signal(sig)
        self.assertEqual(proc.wait(timeout=15), 0 if sig == signal.SIGTERM else -sig)

    def logs(self):
        text = ""
        for proc in self.procs:
            proc.log.flush()
            proc.log.seek(0)
            text += proc.log.read()
        return text

    def wait_log(self, text, timeout=15):
        deadline = time.monotonic() + timeout
        while text not in self.logs():
            if time.monotonic() > deadline:
                raise AssertionError(f"{text!r} not logged:\n{self.logs()}")
            time.sleep(0.05)

    def tearDown(self):
        # Whatever happened, the secret part of the URL was never logged.
        self.assertNotIn("s3cr3t", self.logs())

    def scripted_contest(self):
        """Events of every kind; returns the texts veskd-notify announces."""
        c = self.contest
        c.event("register", Team="t1", Name="Red")
        c.event("register", Team="t2", Name="@everyone [x](https://evil.example)")
        award(c, "t1", "Red", "web", 100, 1)
        award(c, "t2", "@everyone [x](https://evil.example)", "web", 100, 2)
        award(c, "t2", "@everyone [x](https://evil.example)", "crypto", 200, 1)
        c.event("messages", Text="<p>Hint for <b>web 200</b> &amp; more</p>")
        c.event("freeze", Freeze=1767230000)
        c.event("pause")
        c.event("category", Category="pwn", Change="added")
        award(c, "t1", "Red", "crypto", 200, 3)
        c.event("resume")
        c.event("thaw")
        return [
            "**First blood** on web 100: Red",
            "**First blood** on crypto 200: \\@everyone \\[x\\]\\(https\\:\\/\\/evil\\.example\\)",
            "**Message from the organisers**\nHint for web 200 \\& more",
            "The contest is paused.",
            "The contest has resumed.",
        ]

    def test_a_scripted_contest_posts_exactly_the_announcements(self):
        self.receiver.start()
        want = self.scripted_contest()
        self.start()
        self.receiver.wait(lambda r: len(r.posts) >= len(want))
        time.sleep(0.5)  # nothing more comes
        self.assertEqual([b["content"] for b in self.receiver.bodies()], want)
        path, headers, body = self.receiver.posts[0]
        self.assertEqual(path, "/" + SECRET)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertTrue(headers["User-Agent"].startswith("veskd-notify/"), headers)
        self.assertEqual(body["allowed_mentions"], {"parse": []})
        self.assertIn("Following ", self.logs())
        self.assertIn(f"http://127.0.0.1:{self.receiver.port}/…", self.logs())

    def test_a_contest_served_by_veskd(self):
        # The events.log a real veskd writes, followed as it is written.
        server = harness.serve_examples(self.tmp)
        self.addCleanup(server.stop)
        server.wait_for_layout()
        self.contest.state = server.state
        self.receiver.start()
        self.start()
        answers = harness.read_answers()
        first, second = harness.TEAM_IDS[:2]
        for team, name in ((first, "@here <b>First</b>"), (second, "Second")):
            self.assertEqual(server.json("/register", id=team, name=name)["status"], "success")
        for team in (first, second):
            got = server.json("/answer", id=team, cat="basics", points="1",
                              answer=answers[("basics", 1)][0])
            self.assertEqual(got["status"], "success", got)
            server.wait_for_state(team, lambda st: any(a[1] == "self" for a in st["PointsLog"]))
        self.receiver.wait(lambda r: len(r.posts) >= 1)
        harness.write(os.path.join(server.state, "messages.html"), "<p>Hints at <i>noon</i></p>\n")
        self.receiver.wait(lambda r: len(r.posts) >= 2)
        os.remove(os.path.join(server.state, "enabled"))
        self.receiver.wait(lambda r: len(r.posts) >= 3)
        harness.write(os.path.join(server.state, "enabled"), "")
        self.receiver.wait(lambda r: len(r.posts) >= 4)
        time.sleep(0.5)
        self.assertEqual([b["content"] for b in self.receiver.bodies()], [
            "**First blood** on basics 1: \\@here \\<b\\>First\\<\\/b\\>",
            "**Message from the organisers**\nHints at noon",
            "The contest is paused.",
            "The contest has resumed.",
        ])

    def test_formats(self):
        # The same first blood in each form.
        award(self.contest, "t1", "<!channel> & co", "web", 100, 1)
        record = json.loads(harness.read(self.contest.log))
        cases = [
            ("slack", {"text": "First blood on web 100: &lt;!channel&gt; &amp; co", "mrkdwn": False}),
            ("json", {"Text": "First blood on web 100: <!channel> & co", "Event": record}),
        ]
        self.receiver.start()
        for fmt, want in cases:
            with self.subTest(fmt):
                if os.path.exists(self.position):
                    os.remove(self.position)
                proc = self.start(fmt)
                self.receiver.wait(lambda r: len(r.posts) >= 1)
                self.stop(proc)
                self.assertEqual(self.receiver.bodies(), [want])
                self.receiver.posts.clear()

    def test_receiver_down_then_busy(self):
        c = self.contest
        award(c, "t1", "Red", "web", 100, 1)
        self.start()
        # Nothing listens: the post is tried again with a growing wait.
        self.wait_log("trying again in 400ms")
        award(c, "t2", "Blue", "crypto", 100, 1)
        self.receiver.answers = [(429, {"Retry-After": "1"}), (503, {}), (429, {"Retry-After": "1"})]
        self.receiver.start()
        self.receiver.wait(lambda r: len(r.posts) >= 2)
        time.sleep(0.5)
        self.assertEqual([b["content"] for b in self.receiver.bodies()],
                         ["**First blood** on web 100: Red", "**First blood** on crypto 100: Blue"])
        times = [t for t, _ in self.receiver.attempts]
        self.assertEqual([s for _, s in self.receiver.attempts], [429, 503, 429, 204, 204])
        # Retry-After: 1 is waited for in full; the 503 gets the back-off.
        self.assertGreaterEqual(times[1] - times[0], 0.95)
        self.assertGreaterEqual(times[3] - times[2], 0.95)
        self.assertIn("failed: HTTP 429; trying again in 1s", self.logs())

    def test_restarts_send_nothing_twice(self):
        c = self.contest
        self.receiver.start()
        award(c, "t1", "Red", "web", 100, 1)
        proc = self.start()
        self.receiver.wait(lambda r: len(r.posts) >= 1)
        self.stop(proc)
        self.assertIn("Stopped after event 1", self.logs())

        # Events while it is stopped are posted once it is back, and only they.
        c.event("pause")
        c.event("register", Team="t2", Name="Blue")
        proc = self.start()
        self.receiver.wait(lambda r: len(r.posts) >= 2)
        # Killed while idle: its position was saved after the post.
        time.sleep(0.3)
        self.stop(proc, signal.SIGKILL)
        c.event("resume")
        proc = self.start()
        self.receiver.wait(lambda r: len(r.posts) >= 3)

        # events.log moved aside and made again, as an operator may.
        os.rename(c.log, c.log + ".1")
        award(c, "t2", "Blue", "crypto", 100, 1)
        self.receiver.wait(lambda r: len(r.posts) >= 4)
        # A new file with the same lines (an editor's save) repeats nothing.
        shutil.copy(c.log, c.log + ".new")
        os.rename(c.log + ".new", c.log)
        self.wait_log("Events 5 to 5 were dealt with before")
        # Moved aside with veskd restarted before the next event: numbered
        # from 1 again, the new events are told by their later times.
        os.rename(c.log, c.log + ".2")
        c.seq = 0
        c.event("resume")
        self.receiver.wait(lambda r: len(r.posts) >= 5)
        self.assertIn("Event 1 comes after event 5 dealt with before", self.logs())
        self.stop(proc)
        proc = self.start()
        time.sleep(0.5)
        self.stop(proc)
        self.assertEqual([b["content"] for b in self.receiver.bodies()],
                         ["**First blood** on web 100: Red", "The contest is paused.",
                          "The contest has resumed.", "**First blood** on crypto 100: Blue",
                          "The contest has resumed."])
        self.assertIn("events.log was replaced; following the new file", self.logs())
        # Stopped in a retry, the event waits for the next start.
        self.receiver.stop()
        c.event("pause")
        proc = self.start()
        self.wait_log("trying again")
        self.stop(proc)
        self.receiver.start()
        proc = self.start()
        self.receiver.wait(lambda r: len(r.posts) >= 6)
        self.assertEqual(self.receiver.bodies()[5]["content"], "The contest is paused.")

    def test_from_end(self):
        # Started late with -from-end, the history is not posted; what comes
        # after is, and a restart (the position saved) goes on as before.
        c = self.contest
        award(c, "t1", "Red", "web", 100, 1)
        c.event("pause")
        self.receiver.start()
        proc = self.start(args=["-from-end"])
        self.wait_log("Starting after event 2, the last already in")
        c.event("resume")
        self.receiver.wait(lambda r: len(r.posts) >= 1)
        self.stop(proc)
        c.event("pause")
        proc = self.start(args=["-from-end"])
        self.receiver.wait(lambda r: len(r.posts) >= 2)
        self.stop(proc)
        self.assertEqual([b["content"] for b in self.receiver.bodies()],
                         ["The contest has resumed.", "The contest is paused."])

    def test_tls_is_verified(self):
        cert, key = os.path.join(self.tmp, "cert.pem"), os.path.join(self.tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.receiver = Receiver(context=context)
        self.addCleanup(self.receiver.stop)
        self.receiver.start()
        award(self.contest, "t1", "Red", "web", 100, 1)
        url = f"https://127.0.0.1:{self.receiver.port}/{SECRET}"
        proc = self.start(url=url)
        self.wait_log("trying again")
        self.stop(proc)
        self.assertEqual(self.receiver.bodies(), [])
        self.assertRegex(self.logs(), r"failed: .*(certificate|SSL)")
        # Trusting the receiver's certificate, the same post goes through.
        self.start(url=url, args=["-ca-file", cert])
        self.receiver.wait(lambda r: len(r.posts) >= 1)

    def test_urls_that_are_refused(self):
        for url in [f"http://example.org/{SECRET}", f"http://127.example.org/{SECRET}",
                    f"ftp://127.0.0.1/{SECRET}", "not a url"]:
            with self.subTest(url):
                proc = self.start(url=url)
                self.assertEqual(proc.wait(timeout=15), 1)
        self.assertIn("must be https:// unless it is on a loopback address", self.logs())


if __name__ == "__main__":
    unittest.main(verbosity=2)
