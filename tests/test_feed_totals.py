"""The standings feed over loopback with point values near the 64-bit limits:
a team whose total passes 2^63 stays on top, its score shown as the largest
64-bit value, instead of wrapping below zero and dropping out."""

import json
import shutil
import tempfile
import unittest
import urllib.request

import harness

TEAMS = harness.TEAM_IDS
MAX = 2**63 - 1


class FeedTotals(unittest.TestCase):
    def test_totals_past_the_limit_stay_on_top(self):
        tmp = tempfile.mkdtemp(prefix="veskd-totals-")
        self.addCleanup(shutil.rmtree, tmp, True)
        s = harness.serve_examples(tmp, state_files=harness.in_progress(
            f"1700000000 {TEAMS[0]} huge {MAX - 1}\n"
            f"1700000001 {TEAMS[0]} vast {MAX - 2}\n"
            f"1700000002 {TEAMS[1]} generated 1\n"
            f"1700000003 {TEAMS[2]} huge {MAX}\n"
            f"1700000004 {TEAMS[2]} vast {MAX}\n"
            f"1700000005 {TEAMS[2]} low {-2**63}\n",
            {TEAMS[0]: "Alpha", TEAMS[1]: "Bravo", TEAMS[2]: "Charlie"}))
        self.addCleanup(s.stop)
        with urllib.request.urlopen(s.url + "/ctftime.json", timeout=10) as r:
            feed = json.loads(r.read())
        self.assertEqual([(t["pos"], t["team"], t["score"]) for t in feed["standings"]],
                         [(1, "Alpha", MAX), (2, "Charlie", MAX - 1), (3, "Bravo", 1)])


if __name__ == "__main__":
    unittest.main(verbosity=2)
