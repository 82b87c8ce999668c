"""The Debian package, made by scripts/package.sh from the build tree this
suite runs in: it holds what an installation needs, with its dependencies
computed; lintian finds nothing wrong with it; its systemd unit passes
systemd's checks with its hardening intact; and, unpacked into a scratch
root, its vesk-pack packs its example tree and its veskd serves the result
with its theme."""

import glob
import gzip
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import harness

# The exposure that `systemd-analyze security` may give the unit, in tenths
# (its scale is 0.0 to 10.0). The unit rates below this; a change that lifts
# a restriction without a need shows here.
SECURITY_THRESHOLD = 15


def sanitized_build():
    try:
        with open(os.path.join(harness.BUILD_DIR, "CMakeCache.txt"), encoding="utf-8") as f:
            return re.search(r"^VESKD_SANITIZE:BOOL=(ON|TRUE|1)$", f.read(), re.M) is not None
    except OSError:
        return False


def run(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=600, **kwargs)


def tree(top):
    """{relative path: (bytes, executable)} of every file below top."""
    files = {}
    for dirpath, _, names in os.walk(top):
        for name in names:
            path = os.path.join(dirpath, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, top)] = (f.read(), os.access(path, os.X_OK))
    return files


# A package of sanitizer binaries is of no use; the normal build packages them.
@unittest.skipIf(sanitized_build(), "the sanitizer build is not packaged")
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-package-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, True)
        out = os.path.join(cls.tmp, "out")
        made = run([os.path.join(harness.SOURCE_DIR, "scripts", "package.sh"), out],
                   env={**os.environ, "VESKD_PREBUILT": harness.BUILD_DIR})
        if made.returncode != 0:
            raise AssertionError("scripts/package.sh failed:\n" + made.stdout[-4000:] +
                                 made.stderr[-4000:])
        debs = glob.glob(os.path.join(out, "veskd_*.deb"))
        if len(debs) != 1:
            raise AssertionError(f"expected one veskd package in {out}: {os.listdir(out)}")
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp, "root")
        unpacked = run(["dpkg-deb", "-x", cls.deb, cls.root])
        if unpacked.returncode != 0:
            raise AssertionError(unpacked.stderr)

    def field(self, name):
        return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

    def installed(self, path):
        return os.path.join(self.root, path.lstrip("/"))

    def test_contents(self):
        for path in ["/usr/bin/veskd", "/usr/bin/vesk-pack", "/usr/share/veskd/theme/index.html",
                     "/usr/share/doc/veskd/copyright", "/usr/share/doc/veskd/changelog.gz",
                     "/lib/systemd/system/veskd.service", "/etc/default/veskd"]:
            self.assertTrue(os.path.isfile(self.installed(path)), path)
        for page, title in [("/usr/share/man/man8/veskd.8.gz", ".TH VESKD 8"),
                            ("/usr/share/man/man1/vesk-pack.1.gz", ".TH VESK\\-PACK 1")]:
            with gzip.open(self.installed(page), "rt", encoding="utf-8") as f:
                self.assertTrue(f.read().startswith(title), page)
        # The theme and the example tree arrive as they are in the source,
        # programs still executable and nothing compressed.
        self.assertEqual(tree(self.installed("/usr/share/veskd/theme")), tree(harness.THEME))
        self.assertEqual(tree(self.installed("/usr/share/doc/veskd/examples")),
                         tree(harness.EXAMPLES))

    def test_control(self):
        installed = run([self.installed("/usr/bin/veskd"), "-version"])
        self.assertEqual(installed.stdout, f"veskd {self.field('Version')}\n")
        conffiles = run(["dpkg-deb", "-I", self.deb, "conffiles"]).stdout.split()
        self.assertEqual(conffiles, ["/etc/default/veskd"])
        # Every shared library the programs load comes from a package the
        # package depends on.
        depends = {re.split(r"[\s(:]", alt.strip())[0]
                   for dep in self.field("Depends").split(",") for alt in dep.split("|")}
        for binary in ("/usr/bin/veskd", "/usr/bin/vesk-pack"):
            libs = re.findall(r"=> (/\S+)", run(["ldd", self.installed(binary)]).stdout)
            self.assertTrue(libs, binary)
            for lib in libs:
                owner = run(["dpkg", "-S", os.path.realpath(lib)])
                if owner.returncode != 0:  # registered under the path before /usr was merged
                    owner = run(["dpkg", "-S", lib])
                package = owner.stdout.split(":")[0]
                self.assertIn(package, depends, f"{binary} loads {lib}")

    def test_lintian(self):
        lint = run(["lintian", "--fail-on", "error,warning", self.deb])
        problems = [line for line in lint.stdout.splitlines() if re.match(r"[EW]: ", line)]
        self.assertEqual((lint.returncode, problems), (0, []), lint.stdout + lint.stderr)

    def check_unit(self, name):
        """Runs systemd's checks on the installed unit `name`; returns the
        output of its security rating and the unit's path."""
        # systemd checks a unit together with the units it refers to, so the
        # scratch root gets the system's own beside it.
        units = self.installed("/lib/systemd/system")
        copied = run(["cp", "-Rn", "/lib/systemd/system/.", units])
        self.assertEqual(copied.returncode, 0, copied.stderr)
        unit = os.path.join(units, name)
        # MANPATH lets it find the manual page the unit names.
        env = {**os.environ, "MANPATH": self.installed("/usr/share/man")}
        verify = run(["systemd-analyze", "verify", f"--root={self.root}", unit], env=env)
        self.assertEqual((verify.returncode, verify.stdout + verify.stderr), (0, ""))
        security = run(["systemd-analyze", "security", "--offline=true", f"--root={self.root}",
                        f"--threshold={SECURITY_THRESHOLD}", unit])
        self.assertEqual(security.returncode, 0, security.stdout + security.stderr)
        return security.stdout, unit

    def test_unit(self):
        security, unit = self.check_unit("veskd.service")
        self.assertRegex(security,
                         r"Overall exposure level for veskd.service: \d\.\d (OK|SAFE|PERFECT)")

        # The resource bounds are set, and are the ones the README explains.
        with open(unit, encoding="utf-8") as f:
            settings = dict(re.findall(r"^(MemoryMax|TasksMax|LimitNOFILE)=(\S+)$", f.read(), re.M))
        self.assertEqual(sorted(settings), ["LimitNOFILE", "MemoryMax", "TasksMax"])
        with open(os.path.join(harness.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
            readme = f.read()
        for key, value in settings.items():
            self.assertIn(f"`{key}={value}`", readme)

    def test_notify(self):
        # The feed is installed with its manual page and a unit that systemd
        # accepts, that starts only when asked and keeps the contest's sandbox.
        self.assertTrue(os.path.isfile(self.installed("/usr/bin/veskd-notify")))
        with gzip.open(self.installed("/usr/share/man/man8/veskd-notify.8.gz"), "rt") as f:
            self.assertTrue(f.read().startswith(".TH VESKD\\-NOTIFY 8"))
        depends = self.field("Depends")
        self.assertIn("libcurl4", depends)
        installed = run([self.installed("/usr/bin/veskd-notify"), "-version"])
        self.assertEqual(installed.stdout, f"veskd-notify {self.field('Version')}\n")

        security, _ = self.check_unit("veskd-notify.service")
        self.assertRegex(security,
                         r"Overall exposure level for veskd-notify.service: \d\.\d (OK|SAFE|PERFECT)")
        # Installed, neither enabled on a first installation nor started: it
        # cannot run before its webhook is given.
        scripts = run(["dpkg-deb", "-I", self.deb, "postinst"]).stdout
        self.assertIn("deb-systemd-helper debian-installed 'veskd-notify.service'", scripts)
        self.assertNotRegex(scripts, r"deb-systemd-invoke .*'veskd-notify\.service'")

    def test_installed_programs_serve_the_installed_examples(self):
        veskballs = os.path.join(self.tmp, "veskballs")
        packed = run([self.installed("/usr/bin/vesk-pack"),
                      self.installed("/usr/share/doc/veskd/examples"), veskballs])
        self.assertEqual(packed.returncode, 0, packed.stderr)
        self.assertEqual(sorted(os.listdir(veskballs)),
                         ["arithmetic.vb", "basics.vb", "ciphers.vb", "generated.vb"])

        s = harness.Veskd(veskballs=veskballs, binary=self.installed("/usr/bin/veskd"),
                          theme=self.installed("/usr/share/veskd/theme"))
        self.addCleanup(s.stop)
        status, page = s.request("/")
        with open(os.path.join(harness.THEME, "index.html"), "rb") as f:
            self.assertEqual((status, page), (200, f.read()))

        s.wait_for_layout()
        team = harness.TEAM_IDS[0]
        registered = s.json("/register", id=team, name="Installed")
        self.assertEqual(registered["status"], "success", registered)
        state = s.wait_for_state(team, lambda st: st["TeamNames"].get("self") == "Installed"
                                 and "basics" in st["Puzzles"])
        self.assertEqual(state["Puzzles"]["basics"][0], 1)
        with zipfile.ZipFile(os.path.join(veskballs, "basics.vb")) as z:
            packed_puzzle = z.read("content/1/puzzle.json")
        self.assertEqual(s.request("/content/basics/1/", id=team), (200, packed_puzzle))
        right = s.json("/answer", id=team, cat="basics", points="1", answer="open sesame")
        self.assertEqual(right["status"], "success", right)


if __name__ == "__main__":
    unittest.main(verbosity=2)
