"""/schedule over loopback: whether the contest is enabled, the next change
that "hours" makes, the freeze time, and the server's time."""

import calendar
import os
import time
import unittest

import harness


def rfc3339(t):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))


class Schedule(harness.ServedExamples):
    def test_schedule_follows_the_state_files(self):
        s = self.server
        s.wait_for_layout()
        got = s.json("/schedule")
        self.assertEqual(list(got), ["Enabled", "NextChange", "Freeze", "Now"])
        self.assertTrue(got["Enabled"])
        # The fresh "hours" disables the contest at 3019-10-31T00:00:00Z.
        self.assertEqual(got["NextChange"], calendar.timegm((3019, 10, 31, 0, 0, 0)))
        self.assertIsNone(got["Freeze"])
        self.assertLess(abs(got["Now"] - time.time()), 5)

        # Without "enabled" the schedule cannot open the contest.
        os.rename(os.path.join(s.state, "enabled"), os.path.join(s.state, "enabled.off"))
        s.wait_for(lambda: not s.json("/schedule")["Enabled"], "the contest to be suspended")
        self.assertIsNone(s.json("/schedule")["NextChange"])
        os.rename(os.path.join(s.state, "enabled.off"), os.path.join(s.state, "enabled"))
        s.wait_for(lambda: s.json("/schedule")["Enabled"], "the contest to resume")

        # A start an hour ahead, an end an hour later, a freeze before the end.
        now = int(time.time())
        start, end = now + 3600, now + 7200
        harness.write(os.path.join(s.state, "hours"),
                      f"- {rfc3339(now - 60)}\n+ {rfc3339(start)}\n- {rfc3339(end)}\n")
        harness.write(os.path.join(s.state, "freeze"), rfc3339(end - 1800) + "\n")
        s.wait_for(lambda: not s.json("/schedule")["Enabled"], "the contest to wait for its start")
        got = s.json("/schedule")
        self.assertEqual((got["NextChange"], got["Freeze"]), (start, end - 1800))

        # A "title" names the contest; the clock gains "Title" only while it exists.
        harness.write(os.path.join(s.state, "title"), "Winter <Hunt>\nnotes\n")
        self.assertEqual(s.json("/schedule")["Title"], "Winter <Hunt>")
        os.remove(os.path.join(s.state, "title"))
        self.assertNotIn("Title", s.json("/schedule"))

        status, body = s.request("/schedule/")
        self.assertEqual(status, 404)  # an exact route: below it are theme files


if __name__ == "__main__":
    unittest.main(verbosity=2)
