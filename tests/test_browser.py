"""The default web client in a real browser: Debian's chromium, driven by
playwright-core from tests/browser/contest.mjs, against the real veskd
serving the packed example contest. Screenshots go to VESKD_BUILD_DIR/screenshots.

Needs node, npm and chromium on PATH; without them the test fails (CI
installs them), it never passes silently."""

import os
import random
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

HERE = os.path.dirname(os.path.abspath(__file__))
BROWSER_DIR = os.path.join(HERE, "browser")

XSS_NAME = "<img src=x onerror=alert(1)>"


def require(program):
    path = shutil.which(program)
    if path is None:
        raise AssertionError(f"{program} is not on PATH; the browser tests need node, npm and "
                             "chromium (scripts/install-deps.sh installs them)")
    return path


def ensure_playwright():
    """Installs playwright-core and axe-core from the committed lock file
    once; it brings no browser."""
    modules = os.path.join(BROWSER_DIR, "node_modules")
    if all(os.path.exists(os.path.join(modules, m, "package.json"))
           for m in ("playwright-core", "axe-core")):
        return
    npm = require("npm")
    env = dict(os.environ, PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD="1")
    run = subprocess.run([npm, "ci", "--no-audit", "--no-fund"], cwd=BROWSER_DIR, env=env,
                         capture_output=True, text=True, timeout=300)
    if run.returncode != 0:
        raise AssertionError("npm ci in tests/browser failed:\n" + run.stdout + run.stderr)


class ClientLogic(unittest.TestCase):
    def test_contest_logic_under_node(self):
        node = require("node")
        run = subprocess.run([node, "--test", os.path.join(BROWSER_DIR, "contest.test.mjs"),
                              os.path.join(BROWSER_DIR, "schedule.test.mjs"),
                              os.path.join(BROWSER_DIR, "client.test.mjs")],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


class ClientEvents(unittest.TestCase):
    def test_event_stream_logic_under_node(self):
        node = require("node")
        run = subprocess.run([node, "--test", os.path.join(BROWSER_DIR, "live.test.mjs")],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


class ClientRules(unittest.TestCase):
    def test_rules_logic_under_node(self):
        node = require("node")
        run = subprocess.run([node, "--test", os.path.join(BROWSER_DIR, "rules.test.mjs")],
                             capture_output=True, text=True, timeout=120)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


class BrowserRules(unittest.TestCase):
    """The contest rules in the browser: a release time on the board and the
    held puzzle shown at it, division tabs on the scoreboard with ranks
    within, the team's division, and a revoked team's notice, in light and
    dark."""

    def test_release_divisions_and_revoked(self):
        node, chromium = require("node"), require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-rules-")
        self.addCleanup(shutil.rmtree, tmp, True)
        veskballs = os.path.join(tmp, "veskballs")
        packed = harness.pack(harness.EXAMPLES, veskballs)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        server = harness.Veskd(veskballs=veskballs)
        self.addCleanup(server.stop)
        server.wait_for_layout()
        alpha, bravo, charlie, gone = harness.TEAM_IDS
        answers = harness.read_answers()
        for team, name, solves in ((bravo, "Bravo", [("basics", 1)]),
                                   (charlie, "Charlie", [("arithmetic", 1)]),
                                   (alpha, "Alpha", [("basics", 1), ("basics", 2)]),
                                   (gone, "Gone", [("generated", 1)])):
            self.assertEqual(server.json("/register", id=team, name=name)["status"], "success")
            for cat, points in solves:
                env = server.json("/answer", id=team, cat=cat, points=str(points),
                                  answer=answers[(cat, points)][0])
                self.assertEqual(env["status"], "success", env)
        server.wait_for_state(alpha, lambda st: len(st["PointsLog"]) == 5)
        soon, later = int(time.time()) + 25, int(time.time()) + 7200
        stamp = lambda t: time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(t))
        for name, text in (("divisions", f"students {alpha} {charlie}\npros {bravo}\n"),
                           ("revoked", f"{gone}\n"),
                           ("release", f"{stamp(soon)} arithmetic 2\n{stamp(later)} ciphers\n")):
            with open(os.path.join(server.state, name), "w") as f:
                f.write(text)
        server.wait_for_state(charlie, lambda st: "Divisions" in st
                              and st["Puzzles"].get("arithmetic") == [1])
        server.wait_for(lambda: "Revoked team ID" in server.stderr(), "the revocation")

        shots = os.path.join(harness.BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        env = dict(os.environ, VESK_URL=server.url + "/", CHROMIUM=chromium, SHOT_DIR=shots,
                   TEAM_ID=charlie, REVOKED_ID=gone, RELEASE_SOON=str(soon),
                   RELEASE_LATER=str(later))
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "rules.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")


class BrowserContest(harness.ServedExamples):
    @classmethod
    def setUpClass(cls):
        cls.node = require("node")
        cls.chromium = require("chromium")
        ensure_playwright()
        super().setUpClass()

    def test_play_the_example_contest(self):
        s = self.server
        xss_team = harness.TEAM_IDS[2]
        # Another team, with a hostile name, scores first.
        self.assertEqual(s.json("/register", id=xss_team, name=XSS_NAME)["status"], "success")
        answer = s.json("/answer", id=xss_team, cat="generated", points="1", answer="97")
        self.assertEqual(answer["status"], "success", answer)
        s.wait_for_state(xss_team, lambda st: len(st["PointsLog"]) == 1)
        # The operators' broadcast, after initialization has written its own.
        with open(os.path.join(s.state, "messages.html"), "w") as f:
            f.write('<p>Welcome! <b id="operator-markup">Hints</b> at noon.</p>\n')

        shots = os.path.join(harness.BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        env = dict(os.environ, VESK_URL=s.url + "/", CHROMIUM=self.chromium, SHOT_DIR=shots,
                   TEAM_ID=harness.TEAM_IDS[1], XSS_TEAM_ID=xss_team, XSS_NAME=XSS_NAME)
        run = subprocess.run([self.node, os.path.join(BROWSER_DIR, "contest.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{s.stderr()[-4000:]}")
        for name in ("board.png", "scoreboard.png"):
            self.assertGreater(os.path.getsize(os.path.join(shots, name)), 0)


class BrowserLive(unittest.TestCase):
    """Live updates: a solve in one browser shows in another without a
    reload, and a server without the event stream leaves the page polling."""

    def test_solve_shows_in_another_browser(self):
        node, chromium = require("node"), require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-live-")
        self.addCleanup(shutil.rmtree, tmp, True)
        server = harness.serve_examples(tmp)
        self.addCleanup(server.stop)
        server.wait_for_layout()
        watcher, solver = harness.TEAM_IDS[:2]
        for team, name in ((watcher, "Watcher"), (solver, "Solver")):
            self.assertEqual(server.json("/register", id=team, name=name)["status"], "success")
        server.wait_for_state(watcher, lambda st: "basics" in st["Puzzles"]
                              and "arithmetic" in st["Puzzles"])
        answers = harness.read_answers()
        env = dict(os.environ, VESK_URL=server.url + "/", CHROMIUM=chromium,
                   WATCHER_ID=watcher, SOLVER_ID=solver, ANSWER_1=answers[("basics", 1)][0],
                   ANSWER_2=answers[("arithmetic", 1)][0])
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "live.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")


class BrowserNames(unittest.TestCase):
    """Teams with awkward names, more teams than the chart draws, the board
    by keyboard, phone width, and a reset under a signed-in page."""

    LONG = "The Extraordinarily Long-Winded Society of Puzzle Enthusiasts and Friends"
    MULTI = "First line\nSecond line"
    SHARED = "Twins"

    def test_names_chart_keyboard_and_reset(self):
        node = require("node")
        chromium = require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-names-")
        self.addCleanup(shutil.rmtree, tmp, True)
        ids = [f"team{n:04d}" for n in range(1, 12)]
        server = harness.serve_examples(tmp, team_ids=ids)
        self.addCleanup(server.stop)
        watcher, scorers = ids[0], ids[1:]
        names = [self.LONG, self.MULTI, "   ", self.SHARED, self.SHARED, "Alpha", "Bravo",
                 "Charlie", "Delta", "Echo"]
        self.assertEqual(server.json("/register", id=watcher, name="Watcher")["status"], "success")
        # Registration refuses a name with a line feed and a name another team
        # holds; an operator can still write either into a team file.
        by_hand = {names.index(self.MULTI), len(names) - 1 - names[::-1].index(self.SHARED)}
        for n, (team, name) in enumerate(zip(scorers, names)):
            if n in by_hand:
                harness.write(os.path.join(server.state, "teams", team), name + "\n")
            else:
                self.assertEqual(server.json("/register", id=team, name=name)["status"],
                                 "success")
            got = server.json("/answer", id=team, cat="generated", points="1", answer="97")
            self.assertEqual(got["status"], "success", got)
        server.wait_for_state(watcher, lambda st: len(st["PointsLog"]) == len(scorers))

        shots = os.path.join(harness.BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        env = dict(os.environ, VESK_URL=server.url + "/", CHROMIUM=chromium, SHOT_DIR=shots,
                   TEAM_ID=watcher, LONG_NAME=self.LONG, MULTI_NAME=self.MULTI,
                   SHARED_NAME=self.SHARED, STATE_DIR=server.state)
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "names.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")
        for name in ("names-scoreboard.png", "after-reset.png", "scoreboard-phone.png"):
            self.assertGreater(os.path.getsize(os.path.join(shots, name)), 0)


class BrowserSchedule(unittest.TestCase):
    """The contest clock: start and end countdowns, the paused notice and the
    frozen scoreboard, over veskballs packed without answer digests (the
    client never needs them)."""

    def test_countdown_paused_and_frozen(self):
        node = require("node")
        chromium = require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-schedule-")
        self.addCleanup(shutil.rmtree, tmp, True)
        veskballs = os.path.join(tmp, "veskballs")
        packed = harness.pack(harness.EXAMPLES, veskballs, "-no-hashes")
        self.assertEqual(packed.returncode, 0, packed.stderr)
        server = harness.Veskd(veskballs=veskballs)
        self.addCleanup(server.stop)
        server.wait_for_layout()
        team = harness.TEAM_IDS[0]
        self.assertEqual(server.json("/register", id=team, name="Clock Watchers")["status"],
                         "success")
        shots = os.path.join(harness.BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        env = dict(os.environ, VESK_URL=server.url + "/", CHROMIUM=chromium, SHOT_DIR=shots,
                   STATE_DIR=server.state, TEAM_ID=team)
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "schedule.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")
        for name in ("countdown.png", "paused.png", "frozen.png"):
            self.assertGreater(os.path.getsize(os.path.join(shots, name)), 0)
        # The answer given while suspended is merged once the contest resumed.
        server.wait_for_state(team, lambda st: len(st["PointsLog"]) == 1)


class BrowserCrowd(unittest.TestCase):
    """A contest of 300 teams six hours in, with a wrong-answer limit: every
    page in both colour schemes at desktop and phone width, checked by axe
    and photographed; the scoreboard's search, own row and time axis; the
    answer form's trimming, counted wrong answers and limit countdown; the
    state poll; attachments fetched without the team ID in their address."""

    TEAMS = 300
    LEADER = "The Extraordinarily Long-Winded Society of Puzzle Enthusiasts"
    # Every example puzzle but the last of ciphers, which only the leader solves.
    PUZZLES = [("arithmetic", [1, 2, 3]), ("basics", [1, 2, 3]), ("ciphers", [1]),
               ("generated", [1, 2])]

    def lay_out(self, now):
        """The state files of a contest that opened six hours ago and ends in
        two, as harness.in_progress lays one out: the leader
        solved everything, first, with the contest's last award 70 minutes
        ago; the others a random share; "mine" two puzzles; "rival" and
        "fresh" nothing ("fresh" is not registered)."""
        rng = random.Random(7)
        start, last = now - 6 * 3600, now - 70 * 60
        names = {f"crowd{n:03d}": f"Team {n} {rng.choice(['Red', 'Blue', 'Café', 'Ünïcode'])}"
                 for n in range(1, self.TEAMS)}
        names["crowd000"] = self.LEADER
        names["crowd150"] = XSS_NAME
        names["mine0001"] = "Home Team"
        names["rival001"] = "Rivals"
        awards = []
        for cat, values in self.PUZZLES:
            for v in values:
                awards.append((start + 60 * (len(awards) + 1), "crowd000", cat, v))
        awards.append((last, "crowd000", "ciphers", 2))
        for n in range(1, self.TEAMS):
            skill = 0.25 + 0.75 * rng.random()
            for cat, values in self.PUZZLES:
                when = start + 900
                for v in values:
                    if rng.random() > skill:
                        break
                    when = min(last - 60, when + rng.randrange(60, 5400))
                    awards.append((when, f"crowd{n:03d}", cat, v))
        awards += [(start + 3600, "mine0001", "arithmetic", 1), (start + 7200, "mine0001", "basics", 1)]
        awards.sort()
        self.ranked = len({team for _, team, _, _ in awards})
        files = harness.in_progress("".join(f"{t} {team} {cat} {v}\n" for t, team, cat, v in awards),
                                    names)
        files["messages.html"] = "<p>Welcome to the winter round. Hints at the top of every hour.</p>\n"
        files["hours"] = f"+ {stamp(start)}\n- {stamp(now + 2 * 3600)}\n"
        return files

    def test_crowded_contest_in_both_schemes(self):
        node = require("node")
        chromium = require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-crowd-")
        self.addCleanup(shutil.rmtree, tmp, True)
        ids = [f"crowd{n:03d}" for n in range(self.TEAMS)] + ["mine0001", "rival001", "fresh001"]
        now = int(time.time())
        server = harness.serve_examples(tmp, team_ids=ids, args=["-answer-limit", "3/1m"],
                                        state_files=self.lay_out(now))
        self.addCleanup(server.stop)
        server.wait_for_state("mine0001", lambda st: len(st["PointsLog"]) > self.TEAMS)

        shots = os.path.join(harness.BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        env = dict(os.environ, VESK_URL=server.url + "/", CHROMIUM=chromium, SHOT_DIR=shots,
                   STATE_DIR=server.state, TEAM_ID="mine0001", RIVAL_ID="rival001",
                   FRESH_ID="fresh001", LEADER_NAME=self.LEADER, XSS_NAME=XSS_NAME,
                   TEAMS=str(self.ranked))
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "crowd.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=600)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")
        for scheme in ("light", "dark"):
            for device in ("desktop", "phone"):
                for view in ("board", "puzzle", "scoreboard"):
                    name = f"{view}-{device}-{scheme}.png"
                    self.assertGreater(os.path.getsize(os.path.join(shots, name)), 0, name)


def stamp(unix):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(unix))

class BrowserConsole(unittest.TestCase):
    """The organiser's console: signing in, a solve appearing live, a hostile
    name as text, a broadcast seen by a team, a freeze, and phone widths."""

    def test_console(self):
        node = require("node")
        chromium = require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-console-")
        self.addCleanup(shutil.rmtree, tmp, True)
        console_port = harness.free_port()
        server = harness.serve_examples(tmp, args=["-console-bind", f"127.0.0.1:{console_port}"])
        self.addCleanup(server.stop)
        server.wait_for_layout()
        scorer, xss_team, watcher = harness.TEAM_IDS[0], harness.TEAM_IDS[1], harness.TEAM_IDS[2]
        self.assertEqual(server.json("/register", id=scorer, name="Live Scorers")["status"], "success")
        self.assertEqual(server.json("/register", id=xss_team, name=XSS_NAME)["status"], "success")
        token = harness.read(os.path.join(server.state, "console.token")).strip()
        shots = os.path.join(harness.BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        env = dict(os.environ, CONSOLE_URL=f"http://127.0.0.1:{console_port}/",
                   VESK_URL=server.url + "/", CHROMIUM=chromium, SHOT_DIR=shots, TOKEN=token,
                   TEAM_ID=scorer, WATCHER_ID=watcher, XSS_NAME=XSS_NAME,
                   ANSWER=harness.read_answers()[("basics", 1)][0])
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "console.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")
        for name in ("console-overview.png", "console-teams.png", "console-teams-phone.png"):
            self.assertGreater(os.path.getsize(os.path.join(shots, name)), 0)


class BrowserAttachment(unittest.TestCase):
    """An HTML attachment runs sandboxed, away from the contest's origin."""

    PAGE = ("<!doctype html><title>attached</title><h1>A page attached</h1>\n"
            "<script>document.body.dataset.ran = 'yes';\n"
            "fetch('/leak?' + localStorage.getItem('vesk-probe'));</script>\n")

    def test_html_attachment_cannot_read_local_storage(self):
        node = require("node")
        chromium = require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-attachment-")
        self.addCleanup(shutil.rmtree, tmp, True)
        tree = os.path.join(tmp, "tree")
        harness.write(os.path.join(tree, "web/1/puzzle.md"),
                      "Answer: sandboxed\nFile: page.html\n\nOpen the page.\n")
        harness.write(os.path.join(tree, "web/1/page.html"), self.PAGE)
        veskballs = os.path.join(tmp, "veskballs")
        packed = harness.pack(tree, veskballs)
        self.assertEqual(packed.returncode, 0, packed.stderr)
        server = harness.Veskd(veskballs=veskballs)
        self.addCleanup(server.stop)
        server.wait_for_layout()
        team = harness.TEAM_IDS[0]
        self.assertEqual(server.json("/register", id=team, name="Sandbox")["status"], "success")
        env = dict(os.environ, VESK_URL=server.url + "/", CHROMIUM=chromium,
                   ATTACHMENT=f"content/web/1/page.html?id={team}", SECRET="probe-" + team)
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "attachment.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")


class BrowserScoring(unittest.TestCase):
    """Dynamic scoring from a scoring file: three teams solve the same puzzle
    over HTTP until it decays, and the client's totals, ranks, tiles and
    puzzle page follow the values and bonuses of the state document, axe
    clean in both colour schemes."""

    SCORING = "decay * 50% 3\nbonus * 3 2 1\n"
    EARLY = "Early Birds"

    def test_values_and_bonuses_in_the_client(self):
        node = require("node")
        chromium = require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-scoring-")
        self.addCleanup(shutil.rmtree, tmp, True)
        server = harness.serve_examples(tmp, state_files={"scoring": self.SCORING})
        self.addCleanup(server.stop)
        server.wait_for_layout()
        watcher, early, hostile = harness.TEAM_IDS[0], harness.TEAM_IDS[1], harness.TEAM_IDS[2]
        for team, name in ((watcher, "Watchers"), (early, self.EARLY), (hostile, XSS_NAME)):
            self.assertEqual(server.json("/register", id=team, name=name)["status"], "success")
        answers = harness.read_answers()
        # One at a time, each in the log before the next, so the solvers' order is fixed.
        solves = [(early, 1), (early, 2), (early, 3), (hostile, 3), (watcher, 3)]
        for n, (team, points) in enumerate(solves, 1):
            got = server.json("/answer", id=team, cat="arithmetic", points=str(points),
                              answer=answers[("arithmetic", points)][0])
            self.assertEqual(got["status"], "success", got)
            server.wait_for_state(watcher, lambda st, n=n: len(st["PointsLog"]) == n)
        state = server.json("/state", id=watcher)
        self.assertEqual(state["Values"]["arithmetic"]["3"], 2, state)

        shots = os.path.join(harness.BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        env = dict(os.environ, VESK_URL=server.url + "/", CHROMIUM=chromium, SHOT_DIR=shots,
                   TEAM_ID=watcher, EARLY_NAME=self.EARLY, XSS_NAME=XSS_NAME)
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "scoring.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")
        for scheme in ("light", "dark"):
            for view in ("board", "scoreboard"):
                name = f"scoring-{view}-{scheme}.png"
                self.assertGreater(os.path.getsize(os.path.join(shots, name)), 0, name)


class BrowserHints(unittest.TestCase):
    """Paid hints of the example tree: the puzzle page lists them with their
    cost, buys one only once the team confirms in a dialog and shows its
    text; the scoreboard takes the costs off the totals, axe clean in both
    colour schemes."""

    def test_hints_in_the_client(self):
        node = require("node")
        chromium = require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-hints-")
        self.addCleanup(shutil.rmtree, tmp, True)
        server = harness.serve_examples(tmp)
        self.addCleanup(server.stop)
        server.wait_for_layout()
        watcher, rival = harness.TEAM_IDS[0], harness.TEAM_IDS[1]
        for team, name in ((watcher, "Watchers"), (rival, XSS_NAME)):
            self.assertEqual(server.json("/register", id=team, name=name)["status"], "success")
        answers = harness.read_answers()
        for n, (team, points) in enumerate([(watcher, 1), (watcher, 2), (watcher, 3), (rival, 1)], 1):
            got = server.json("/answer", id=team, cat="basics", points=str(points),
                              answer=answers[("basics", points)][0])
            self.assertEqual(got["status"], "success", got)
            server.wait_for_state(watcher, lambda st, n=n: len(st["PointsLog"]) == n)
        got = server.json("/hint", id=rival, cat="basics", points="2", n="1")
        self.assertEqual(got["status"], "success", got)
        server.wait_for_state(watcher, lambda st: len(st.get("Hints", [])) == 1)

        shots = os.path.join(harness.BUILD_DIR, "screenshots")
        os.makedirs(shots, exist_ok=True)
        env = dict(os.environ, VESK_URL=server.url + "/", CHROMIUM=chromium, SHOT_DIR=shots,
                   TEAM_ID=watcher, RIVAL_NAME=XSS_NAME)
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "hints.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")
        state = server.json("/state", id=watcher)
        self.assertEqual(sorted(h[4] for h in state["Hints"] if h[1] == "self"), [1, 2])


class BrowserUnderBase(unittest.TestCase):
    """Served under -base /ctf/, the theme's files live in its ctf directory
    and every request of the client stays below /ctf/."""

    def test_client_under_a_base(self):
        node = require("node")
        chromium = require("chromium")
        ensure_playwright()
        tmp = tempfile.mkdtemp(prefix="browser-base-")
        self.addCleanup(shutil.rmtree, tmp, True)
        theme = os.path.join(tmp, "theme")
        os.mkdir(theme)
        os.symlink(harness.THEME, os.path.join(theme, "ctf"))
        server = harness.serve_examples(tmp, theme=theme, base="/ctf/")
        self.addCleanup(server.stop)
        env = dict(os.environ, VESK_URL=server.url + "/", ENTRY="index.html", CHROMIUM=chromium,
                   TEAM_ID=harness.TEAM_IDS[0])
        run = subprocess.run([node, os.path.join(BROWSER_DIR, "under-base.mjs")], cwd=BROWSER_DIR,
                             env=env, capture_output=True, text=True, timeout=300)
        print(run.stdout, end="")
        self.assertEqual(run.returncode, 0,
                         f"{run.stdout}\n{run.stderr}\nveskd log:\n{server.stderr()[-4000:]}")


if __name__ == "__main__":
    unittest.main(verbosity=2)
