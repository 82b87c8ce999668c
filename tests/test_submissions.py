"""submissions.log over loopback: every judged answer is one line of eight
tab-separated fields, whatever the answer and the IDs hold; and every accepted
answer is one line of event.log."""

import os
import re
import unittest

import harness


class Submissions(harness.ServedExamples):
    def lines(self):
        path = os.path.join(self.server.state, "submissions.log")
        if not os.path.exists(path):
            return []
        with open(path, "rb") as f:
            return f.read().split(b"\n")[:-1]

    def test_every_judged_answer_is_one_line(self):
        s = self.server
        s.wait_for_layout()
        team = harness.TEAM_IDS[0]
        self.assertEqual(s.json("/register", id=team, name="Loggers")["status"], "success")
        sent = [
            # (participant ID, category, points, answer, verdict)
            ("ada\tlovelace", "generated", "1", "96\nor\r97\\", "wrong"),
            ("ada", "generated", "1", "97", "right"),
            ("ada", "generated", "1", "97", "refused"),   # already awarded
            ("bo", "nosuch", "abc", "caf\u00e9 \u2028", "refused"),  # category not held
        ]
        for pid, cat, points, text, verdict in sent:
            s.json("/answer", id=team, pid=pid, cat=cat, points=points, answer=text)
            if verdict == "right":
                # A repeat is refused only once the award is merged.
                s.wait_for_state(team, lambda st: len(st["PointsLog"]) == 1)
        s.wait_for(lambda: len(self.lines()) == len(sent), lambda: f"lines {self.lines()}")

        fields = [line.split(b"\t") for line in self.lines()]
        for f in fields:
            self.assertEqual(len(f), 8, f)
            self.assertRegex(f[0].decode(), r"^\d{10}$")
            self.assertRegex(f[1].decode(), r"^127\.0\.0\.1:\d+$")
            self.assertEqual(f[2], team.encode())
        self.assertEqual([f[3:] for f in fields], [
            [b"ada\\tlovelace", b"generated", b"1", b"wrong", b"96\\nor\\r97\\\\"],
            [b"ada", b"generated", b"1", b"right", b"97"],
            [b"ada", b"generated", b"1", b"refused", b"97"],
            [b"bo", b"nosuch", b"0", b"refused", "caf\u00e9 \\u2028".encode()],
        ])
        # The accepted answer's event line is unchanged by the new log.
        with open(os.path.join(s.state, "event.log")) as f:
            self.assertTrue(re.search(rf"^\d+ GOOD ada {team} generated 1$", f.read(), re.M))

class EventLog(harness.ServedExamples):
    def test_an_accepted_answer_is_one_event_line(self):
        s = self.server
        s.wait_for_layout()
        team = harness.TEAM_IDS[1]
        self.assertEqual(s.json("/register", id=team, name="Forgers")["status"], "success")
        forged = f"p1\n1700000000 GOOD forged {harness.TEAM_IDS[2]} crypto 999"
        reply = s.json("/answer", id=team, pid=forged, cat="generated", points="1", answer="97")
        self.assertEqual(reply["status"], "success")
        path = os.path.join(s.state, "event.log")

        def mine():
            with open(path, "rb") as f:
                return [line for line in f.read().split(b"\n") if b"p1" in line]

        s.wait_for(lambda: mine(), "the event line")
        self.assertEqual(len(mine()), 1, mine())
        self.assertRegex(mine()[0].decode(), r"^\d+ GOOD p1\\n1700000000 GOOD forged "
                         + harness.TEAM_IDS[2] + " crypto 999 " + team + " generated 1$")


if __name__ == "__main__":
    unittest.main(verbosity=2)
