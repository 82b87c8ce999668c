"""veskd's log over loopback: team IDs are credentials and stay out of it.
The access log writes the values of "id" and "pid" as "…", and the points log
read at start is counted, not written line by line."""

import re
import shutil
import socket
import tempfile
import unittest
import urllib.request

import harness

TEAMS = harness.TEAM_IDS


class TeamIDsStayOutOfTheLog(unittest.TestCase):
    def test_access_log_and_points_log_at_start(self):
        tmp = tempfile.mkdtemp(prefix="veskd-logs-")
        self.addCleanup(shutil.rmtree, tmp, True)
        s = harness.serve_examples(tmp, state_files=harness.in_progress(
            f"1700000000 {TEAMS[0]} generated 1\n"
            f"1700000001 {TEAMS[1]} basics 1\nnot an award\n",
            {TEAMS[0]: "Alpha", TEAMS[1]: "Bravo"}))
        self.addCleanup(s.stop)

        with urllib.request.urlopen(f"{s.url}/state?id={TEAMS[0]}", timeout=10) as r:
            self.assertEqual(r.status, 200)
        with urllib.request.urlopen(f"{s.url}/content/generated/2/?pid=ada&id={TEAMS[1]}",
                                    timeout=10) as r:
            self.assertEqual(r.status, 200)
        self.assertEqual(s.request(f"/register?id={TEAMS[2]}", name="Charlie")[0], 200)
        # A request refused before it reaches a route is logged the same way.
        with socket.create_connection(("127.0.0.1", s.port), timeout=10) as c:
            c.sendall(f"GET /state?%69d={TEAMS[3]} HTTP/1.1\r\nHost: x\r\n"
                      f"X-Big: {'a' * 1100000}\r\n\r\n".encode())
            self.assertIn(b" 431 ", c.recv(100))

        s.wait_for(lambda: " 431" in s.stderr(), "the refused request's line")
        log = s.stderr()
        self.assertNotIn("no such file", log)
        for team in TEAMS:
            self.assertNotIn(team, log)
        for line in [r"GET /state\?id=… 200", r"GET /content/generated/2/\?pid=…&id=… 200",
                     r"POST /register\?id=… 200", r"GET /state\?%69d=… 431"]:
            self.assertRegex(log, r"127\.0\.0\.1:\d+ " + line + "\n")
        self.assertIn(" Skipping malformed award line not an award: ", log)
        self.assertRegex(log, r"\d\d:\d\d:\d\d Points log read: 2 awards\n")


if __name__ == "__main__":
    unittest.main(verbosity=2)
