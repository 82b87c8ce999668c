"""docs/nginx.conf.example in front of the real veskd: the example file,
adapted to temporary paths, loopback ports and a self-signed certificate,
serves the contest over HTTPS and redirects plain HTTP to it. Skipped when
nginx is not installed."""

import http.client
import json
import os
import re
import shutil
import ssl
import subprocess
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import harness

NGINX = shutil.which("nginx") or next(
    (p for p in ("/usr/sbin/nginx", "/usr/local/sbin/nginx") if os.path.exists(p)), None)
EXAMPLE = os.path.join(harness.SOURCE_DIR, "docs", "nginx.conf.example")

if NGINX is None:
    print("test_nginx: skipped, nginx is not installed (Debian package nginx)")


def adapt(text, tmp, https_port, http_port, veskd_port, cert, key):
    """The example with every machine-specific line replaced; each line must
    be found, so a change to the example that the test no longer matches fails."""
    replacements = [
        (r"^user www-data;\n", ""),
        (r"^pid /run/nginx\.pid;", f"pid {tmp}/nginx.pid;"),
        (r"^error_log /var/log/nginx/error\.log;", f"error_log {tmp}/error.log;"),
        (r"access_log /var/log/nginx/access\.log;", f"access_log {tmp}/access.log;"),
        (r"server 127\.0\.0\.1:8080;", f"server 127.0.0.1:{veskd_port};"),
        (r"listen 80;", f"listen 127.0.0.1:{http_port};"),
        (r"\n *listen \[::\]:80;", ""),
        (r"listen 443 ssl http2;", f"listen 127.0.0.1:{https_port} ssl http2;"),
        (r"\n *listen \[::\]:443 ssl http2;", ""),
        (r"ssl_certificate /etc/ssl/contest/fullchain\.pem;", f"ssl_certificate {cert};"),
        (r"ssl_certificate_key /etc/ssl/contest/privkey\.pem;", f"ssl_certificate_key {key};"),
        (r"return 301 https://\$host\$request_uri;",
         f"return 301 https://$host:{https_port}$request_uri;"),
    ]
    for pattern, repl in replacements:
        text, n = re.subn(pattern, repl, text, flags=re.M)
        if n == 0:
            raise AssertionError(f"{pattern!r} not found in docs/nginx.conf.example")
    temp_paths = "".join(f"    {d}_temp_path {tmp}/{d};\n"
                         for d in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return text.replace("http {\n", "http {\n" + temp_paths, 1)


class NoRedirect(urllib.request.HTTPRedirectHandler):
    def redirect_request(self, *args, **kwargs):
        return None


@unittest.skipIf(NGINX is None, "nginx is not installed")
class NginxInFront(harness.ServedExamples):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cert, key = os.path.join(cls.tmp, "cert.pem"), os.path.join(cls.tmp, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1",
                        "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)

        cls.https_port, cls.http_port = harness.free_port(), harness.free_port()
        with open(EXAMPLE) as f:
            conf = adapt(f.read(), cls.tmp, cls.https_port, cls.http_port, cls.server.port, cert, key)
        conf_path = os.path.join(cls.tmp, "nginx.conf")
        with open(conf_path, "w") as f:
            f.write(conf)
        args = [NGINX, "-p", cls.tmp, "-c", conf_path, "-e", os.path.join(cls.tmp, "error.log")]
        check = subprocess.run(args + ["-t"], capture_output=True, text=True, timeout=30)
        if check.returncode != 0:
            raise AssertionError("nginx -t refused the adapted example:\n" + check.stderr)
        cls.nginx = subprocess.Popen(args + ["-g", "daemon off;"], stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.addClassCleanup(harness.stop_process, cls.nginx, True)
        cls.tls = ssl.create_default_context(cafile=cert)
        deadline = time.monotonic() + 15
        while True:
            try:
                cls.fetch("/state")
                break
            except (urllib.error.URLError, ConnectionError) as e:
                if cls.nginx.poll() is not None or time.monotonic() > deadline:
                    raise AssertionError(f"nginx did not come up: {e}")
                time.sleep(0.1)

    @classmethod
    def fetch(cls, path, **fields):
        data = urllib.parse.urlencode(fields).encode() if fields else None
        url = f"https://localhost:{cls.https_port}{path}"
        with urllib.request.urlopen(url, data=data, context=cls.tls, timeout=10) as r:
            return r.status, dict(r.headers), r.read()

    def test_contest_over_https(self):
        status, headers, body = self.fetch("/state")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertIn("max-age", headers["Strict-Transport-Security"])
        self.assertEqual(json.loads(body)["Puzzles"], {})

        team = harness.TEAM_IDS[0]
        _, _, body = self.fetch("/register", id=team, name="Behind TLS")
        self.assertEqual(json.loads(body)["status"], "success")
        _, _, body = self.fetch("/state", id=team)
        state = json.loads(body)
        self.assertEqual(state["TeamNames"], {"self": "Behind TLS"})
        self.assertIn("basics", state["Puzzles"])

        status, headers, body = self.fetch("/")
        self.assertEqual(status, 200)
        self.assertIn(b'src="js/app.js"', body)
        # veskd saw the requests, from the proxy.
        self.assertIn("127.0.0.1:", self.server.stderr())
        self.assertRegex(self.server.stderr(), r"POST /register 200")

    def test_events_pass_through_at_once(self):
        # An event reaches a stream opened through the proxy as veskd sends
        # it: a proxy that buffered the stream would hold the few bytes of
        # one event back, and the read would time out.
        conn = http.client.HTTPSConnection("localhost", self.https_port, context=self.tls,
                                           timeout=10)
        self.addCleanup(conn.close)
        conn.request("GET", "/events")
        stream = conn.getresponse()
        self.assertEqual(stream.status, 200)
        self.assertTrue(stream.headers["Content-Type"].startswith("text/event-stream"))
        sent = time.monotonic()
        _, _, body = self.fetch("/register", id=harness.TEAM_IDS[1], name="Streamed")
        self.assertEqual(json.loads(body)["status"], "success")
        # Frames until the registration's; the categories found at start-up
        # may come first.
        frame = {}
        while frame.get("event") != "register":
            frame = {}
            while (line := stream.fp.readline()) != b"\n":
                if not line:
                    self.fail(f"the stream ended; {frame}")
                key, _, value = line.decode().rstrip("\n").partition(": ")
                if key:  # "" for a comment line
                    frame[key] = value
        print(f"the register event came through nginx {time.monotonic() - sent:.3f} s after "
              "the registration was sent")
        event = json.loads(frame["data"])
        self.assertEqual((event["Kind"], event["Name"]), ("register", "Streamed"))
        self.assertEqual(frame["id"], str(event["Seq"]))

    def test_plain_http_is_redirected(self):
        opener = urllib.request.build_opener(NoRedirect)
        with self.assertRaises(urllib.error.HTTPError) as caught:
            opener.open(f"http://localhost:{self.http_port}/state?x=1", timeout=10)
        self.assertEqual(caught.exception.code, 301)
        self.assertEqual(caught.exception.headers["Location"],
                         f"https://localhost:{self.https_port}/state?x=1")


if __name__ == "__main__":
    unittest.main(verbosity=2)
