"""Registration over loopback: what a display name may be, and what the board
and the standings feed show once it is registered."""

import json
import shutil
import tempfile
import unittest
import urllib.request

import harness


class Names(harness.ServedExamples):
    def register(self, team, name):
        body = self.server.json("/register", id=team, name=name)
        return body["status"], body["data"]["description"]

    def test_names_too_long_or_unprintable_are_refused(self):
        s = self.server
        s.wait_for_layout()
        refused = [
            ("x" * 101, "Team name is longer than 100 characters"),
            ("\u00e9" * 101, "Team name is longer than 100 characters"),
            ("x" * 9_000_000, "Team name is longer than 100 characters"),
            ("two\nlines", "Team name holds a control character"),
            ("tab\tinside", "Team name holds a control character"),
        ]
        for name, reason in refused:
            self.assertEqual(self.register(harness.TEAM_IDS[0], name), ("fail", reason))
        # Bytes that are not UTF-8 cannot go through urlencode's str path.
        data = b"id=" + harness.TEAM_IDS[0].encode() + b"&name=caf%C3"
        with urllib.request.urlopen(s.url + "/register", data=data, timeout=10) as r:
            self.assertEqual(json.loads(r.read())["data"],
                             {"short": "not registered",
                              "description": "Team name is not valid UTF-8"})

        # A name of exactly 100 code points, several bytes each, is fine.
        name = "\u00e9\u4e2d" * 50
        self.assertEqual(self.register(harness.TEAM_IDS[0], name), ("success", "Team ID registered"))
        self.assertEqual(s.json("/state", id=harness.TEAM_IDS[0])["TeamNames"], {"self": name})

    def test_a_name_another_team_holds_is_refused(self):
        s = self.server
        s.wait_for_layout()
        first, second = harness.TEAM_IDS[1], harness.TEAM_IDS[2]
        self.assertEqual(self.register(first, "\u00c9quipe Rouge"), ("success", "Team ID registered"))
        for name in ["\u00e9quipe rouge", "  \u00c9QUIPE ROUGE\n"]:
            self.assertEqual(self.register(second, name),
                             ("fail", "Team name is already held by another team"))
        self.assertEqual(self.register(second, "\u00c9quipe Bleue"), ("success", "Team ID registered"))


class UnusableTeamIDs(unittest.TestCase):
    def test_listed_ids_with_white_space_are_logged_and_refused(self):
        tmp = tempfile.mkdtemp(prefix="veskd-teamids-")
        self.addCleanup(shutil.rmtree, tmp, True)
        s = harness.serve_examples(tmp, team_ids=["team0001", "team 0002", "team0003\t"])
        self.addCleanup(s.stop)
        s.wait_for(lambda: "teamids.txt line 3" in s.stderr(), "the warnings")
        log = s.stderr()
        for line in (2, 3):
            self.assertIn(f" teamids.txt line {line}: team ID holds white space; it cannot be "
                          "registered\n", log)
        self.assertNotIn("teamids.txt line 1", log)
        reply = s.json("/register", id="team 0002", name="Spaced")
        self.assertEqual(reply["data"], {
            "short": "not registered",
            "description": "Team ID holds white space, so it cannot be registered; ask the "
                           "organisers for a corrected one"})
        self.assertEqual(s.json("/register", id="team0001", name="Fine")["status"], "success")


if __name__ == "__main__":
    unittest.main(verbosity=2)
