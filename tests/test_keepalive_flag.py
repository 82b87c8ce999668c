"""-events-keepalive is kept in whole milliseconds: a time below one would
be no wait at all, and every quiet stream would send keep-alive comments as
fast as the connection takes them. veskd refuses it before it looks at any
state directory, as it refuses a time that is not positive."""

import os
import subprocess
import tempfile
import unittest

import harness


class KeepAliveFlag(unittest.TestCase):
    def test_times_below_a_millisecond_are_refused(self):
        cases = [
            ("500us", "events-keepalive must be at least 1ms"),
            ("999999ns", "events-keepalive must be at least 1ms"),
            ("0s", "events-keepalive must be positive"),
        ]
        with tempfile.TemporaryDirectory() as cwd:
            for value, reason in cases:
                with self.subTest(value=value):
                    run = subprocess.run(
                        [os.path.abspath(harness.VESKD), "-events-keepalive", value],
                        cwd=cwd, capture_output=True, text=True, timeout=30)
                    self.assertEqual(run.returncode, 2, run.stderr)
                    self.assertEqual(run.stderr.splitlines()[0], reason)
                    self.assertEqual(os.listdir(cwd), [])


if __name__ == "__main__":
    unittest.main()
