"""-metrics-bind over loopback: Prometheus text on its own listener, with
requests, answers, awards, the points log and the inventory counted."""

import re
import socket
import subprocess
import shutil
import tempfile
import unittest
import urllib.error
import urllib.request

import harness


def scrape(port, path="/metrics"):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}{path}", timeout=10) as r:
            return r.status, r.headers.get("Content-Type"), r.read().decode()
    except urllib.error.HTTPError as e:
        return e.code, e.headers.get("Content-Type"), e.read().decode()


def sample(text, series):
    m = re.search(rf"^{re.escape(series)} (\S+)$", text, re.M)
    return float(m.group(1)) if m else None


class Metrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-metrics-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        cls.port = harness.free_port()
        cls.server = harness.serve_examples(
            cls.tmp, args=["-metrics-bind", f"127.0.0.1:{cls.port}", "-answer-limit", "2/1m"])
        cls.addClassCleanup(cls.server.stop)

    def test_counts_what_the_contest_does(self):
        s = self.server
        s.wait_for_layout()
        team = harness.TEAM_IDS[0]
        self.assertEqual(s.json("/register", id=team, name="Counted")["status"], "success")
        s.json("/answer", id=team, cat="generated", points="1", answer="97")
        for _ in range(3):
            s.json("/answer", id=team, cat="basics", points="1", answer="nope")
        s.request("/content/generated/1/", id=team)
        s.request("/no/such/file")
        s.wait_for_state(team, lambda st: len(st["PointsLog"]) == 1)

        status, ctype, text = scrape(self.port)
        self.assertEqual(status, 200)
        self.assertEqual(ctype, "text/plain; version=0.0.4; charset=utf-8")
        want = {
            'veskd_http_requests_total{route="answer",status="200"}': 4,
            'veskd_http_requests_total{route="register",status="200"}': 1,
            'veskd_http_requests_total{route="content",status="200"}': 1,
            'veskd_http_requests_total{route="theme",status="404"}': 1,
            'veskd_http_request_duration_seconds_count{route="answer"}': 4,
            'veskd_answers_total{verdict="right"}': 1,
            'veskd_answers_total{verdict="wrong"}': 2,
            'veskd_answers_total{verdict="limited"}': 1,
            "veskd_awards_merged_total": 1,
            "veskd_points_log_lines": 1,
            "veskd_registered_teams": 1,
            "veskd_veskballs_loaded": 4,
            "veskd_answer_limit_keys": 1,
            'veskd_queue_length{queue="awards"}': 0,
        }
        for series, value in want.items():
            self.assertEqual(sample(text, series), value, series)
        with open(f"{s.state}/points.log", "rb") as f:
            self.assertEqual(sample(text, "veskd_points_log_bytes"), len(f.read()))
        self.assertGreater(sample(text, "veskd_refresh_duration_seconds_count"), 0)

    def test_open_connections(self):
        def open_now():
            return sample(scrape(self.port)[2], "veskd_http_open_connections")
        idle = socket.create_connection(("127.0.0.1", self.server.port))
        try:
            self.server.wait_for(lambda: open_now() == 1, lambda: f"1 connection, {open_now()}")
        finally:
            idle.close()
        self.server.wait_for(lambda: open_now() == 0, lambda: f"no connection, {open_now()}")

    def test_only_on_its_own_listener(self):
        self.assertEqual(scrape(self.port, "/")[0], 404)
        # The contest's port has no such route: it is a theme file there.
        status, _ = self.server.request("/metrics")
        self.assertEqual(status, 404)


class MetricsListenerFails(unittest.TestCase):
    def test_an_address_in_use_stops_start_up(self):
        tmp = tempfile.mkdtemp(prefix="veskd-metrics-busy-")
        self.addCleanup(shutil.rmtree, tmp, True)
        with socket.socket() as busy:
            busy.bind(("127.0.0.1", 0))
            busy.listen()
            addr = f"127.0.0.1:{busy.getsockname()[1]}"
            run = subprocess.run([harness.VESKD, "-state", tmp, "-theme", harness.THEME,
                                  "-bind", f"127.0.0.1:{harness.free_port()}",
                                  "-metrics-bind", addr],
                                 capture_output=True, text=True, timeout=20)
        self.assertEqual(run.returncode, 1, run.stderr)
        self.assertIn(f"Metrics on {addr}: ", run.stderr)
        self.assertNotIn("Listening on", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
