"""-version of veskd and vesk-pack: both print the version the build was
configured with (CMake's project version) and exit at once, whatever else
the command line holds."""

import os
import re
import subprocess
import tempfile
import unittest

import harness


def project_version():
    with open(os.path.join(harness.SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        m = re.search(r"^project\(veskd VERSION (\S+)", f.read(), re.M)
    if not m:
        raise AssertionError("CMakeLists.txt names no project version")
    return m.group(1)


class Version(unittest.TestCase):
    def test_both_programs_print_the_project_version(self):
        version = project_version()
        # veskd is run where no state directory exists: it must not get as
        # far as checking one. vesk-pack is not given its two arguments.
        cases = [
            (harness.VESKD, "veskd", ["-version"]),
            (harness.VESKD, "veskd", ["--version", "-bind", "127.0.0.1:1"]),
            (harness.VESK_PACK, "vesk-pack", ["-version"]),
            (harness.VESK_PACK, "vesk-pack", ["-mtime", "2026-12-20T09:00:00Z", "--version"]),
        ]
        with tempfile.TemporaryDirectory() as cwd:
            for binary, name, args in cases:
                with self.subTest(args=[name, *args]):
                    run = subprocess.run([os.path.abspath(binary), *args], cwd=cwd,
                                         capture_output=True, text=True, timeout=30)
                    self.assertEqual((run.returncode, run.stdout, run.stderr),
                                     (0, f"{name} {version}\n", ""))
                    self.assertEqual(os.listdir(cwd), [])

    def test_usage_lists_the_option(self):
        for binary in (harness.VESKD, harness.VESK_PACK):
            run = subprocess.run([binary, "-h"], capture_output=True, text=True, timeout=30)
            self.assertEqual(run.returncode, 2)
            self.assertIn("-version", run.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
