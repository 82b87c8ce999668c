"""Registration over loopback: what a display name may be, and what the board
and the standings feed show once it is registered."""

import json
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


if __name__ == "__main__":
    unittest.main(verbosity=2)
