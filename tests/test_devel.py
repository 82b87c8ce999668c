"""Development mode end to end: the real veskd serves a puzzle source tree
(a Markdown puzzle, a YAML puzzle, a puzzle executable and a category
executable) over loopback, compiling on every request. Opens everything,
serves puzzle.json and files, judges and awards answers, and picks up a
puzzle added to the tree while it runs."""

import hashlib
import json
import os
import shutil
import socket
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import harness
from harness import write

MKPUZZLE = r"""#!/bin/sh
case "$1" in
  "") echo '{"Pre":{"Authors":["Gen"],"Attachments":["primes.txt"],"Body":"<p>Which prime?</p>"},"Answers":["97"]}' ;;
  -file) if [ "$2" = primes.txt ]; then printf '2 3 5 7'; else exit 1; fi ;;
  -answer) if [ "$2" = 97 ]; then echo correct; else echo wrong; fi ;;
esac
"""

MKCATEGORY = r"""#!/bin/sh
case "$1" in
  inventory) echo '[2, 1]' ;;
  puzzle) printf '{"Pre":{"Body":"<p>What is %s times 6?</p>","Attachments":["sheet.txt"]},"Answers":["%s"]}' "$2" "$(($2 * 6))" ;;
  file) printf 'sheet %s: %s\n' "$2" "$3" ;;
  answer) if [ "$3" = "$(($2 * 6))" ]; then echo correct; else echo wrong; fi ;;
  *) exit 2 ;;
esac
"""


class DevelopmentMode(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="veskd-devel-")
        cls.tree = os.path.join(cls.tmp, "tree")
        t = cls.tree
        write(os.path.join(t, "notes/10/puzzle.md"),
              "Author: Ada\nAnswer: imagination\nFile: hint.txt\n\n"
              "# Shopping\n\nRead <em>the</em> hint & think.\n")
        write(os.path.join(t, "notes/10/hint.txt"), "the hint\n")
        write(os.path.join(t, "notes/20/puzzle.md"),
              "---\npre:\n  authors: [Bea]\nanswers: ['0042']\n---\nA *YAML* puzzle.\n")
        write(os.path.join(t, "gen/1/mkpuzzle"), MKPUZZLE, 0o755)
        write(os.path.join(t, "calc/mkcategory"), MKCATEGORY, 0o755)
        write(os.path.join(cls.tmp, "secret/10/puzzle.md"), "Answer: leak\n\nOutside.\n")
        theme = os.path.join(cls.tmp, "theme")
        write(os.path.join(theme, "index.html"), "<html></html>")
        # The tree is named relative to the server's working directory, so the
        # puzzle executable is found although it runs in its own directory.
        cls.server = harness.Veskd(puzzles="tree", theme=theme, refresh="100ms", team_ids=None,
                                   cwd=cls.tmp)
        cls.team = cls.wait_for_team_id()
        cls.fetch("/register", id=cls.team, name="Dev Testers")

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def wait_for_team_id(cls):
        """The first team ID of teamids.txt, written by the first refresh."""
        first = []

        def written():
            try:
                with open(os.path.join(cls.server.state, "teamids.txt"), encoding="utf-8") as f:
                    first.append(f.readline().strip())
            except OSError:
                return False
            return first[-1] != ""

        cls.server.wait_for(written, "team IDs in teamids.txt", timeout=20)
        return first[-1]

    @classmethod
    def fetch(cls, path, post=False, **form):
        """(status, body bytes) of one request; form values in the query or the body."""
        url = f"http://127.0.0.1:{cls.server.port}{path}"
        data = urllib.parse.urlencode(form).encode()
        if post:
            req = urllib.request.Request(url, data=data)
        else:
            req = urllib.request.Request(url + ("?" + data.decode() if form else ""))
        try:
            with urllib.request.urlopen(req, timeout=10) as resp:
                return resp.status, resp.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def state_export(self, team=None):
        status, body = self.fetch("/state", id=team if team is not None else self.team)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def content(self, path):
        return self.fetch("/content/" + path, id=self.team)

    def answer(self, cat, points, answer):
        status, body = self.fetch("/answer", post=True, id=self.team, pid="p1", cat=cat,
                                  points=str(points), answer=answer)
        self.assertEqual(status, 200, body)
        return json.loads(body)

    def test_every_puzzle_is_open_with_the_end_marker(self):
        export = self.state_export()
        self.assertEqual(export["Config"], {"Devel": True})
        self.assertEqual(export["Puzzles"]["notes"], [10, 20, 0])
        self.assertEqual(export["Puzzles"]["gen"], [1, 0])
        self.assertEqual(export["Puzzles"]["calc"], [1, 2, 0])
        self.assertEqual(export["TeamNames"].get("self"), "Dev Testers")
        self.assertEqual(self.state_export(team="")["Puzzles"], {})

    def test_puzzle_json_is_compiled_with_answers(self):
        for path in ("notes/10/", "notes/10/puzzle.json"):
            status, body = self.content(path)
            self.assertEqual(status, 200, body)
            self.assertIn(b"\\u003cem\\u003ethe\\u003c/em\\u003e", body)
            p = json.loads(body)
            self.assertEqual(p["Pre"]["Authors"], ["Ada"])
            self.assertEqual(p["Pre"]["Attachments"], ["hint.txt"])
            self.assertEqual(p["Answers"], ["imagination"])
            self.assertEqual(p["Pre"]["AnswerHashes"],
                             [hashlib.sha256(b"imagination").hexdigest()])
        status, body = self.content("notes/20/puzzle.json")
        self.assertEqual(status, 200, body)
        p = json.loads(body)
        self.assertEqual((p["Pre"]["Authors"], p["Answers"]), (["Bea"], ["0042"]))
        self.assertIn("<em>YAML</em>", p["Pre"]["Body"])

        status, body = self.content("gen/1/puzzle.json")
        self.assertEqual(status, 200, body)
        # The answer "97" is found from its digest: the packer's warning comes first.
        body = json.loads(body)["Pre"]["Body"]
        self.assertTrue(body.startswith('<div class="devel-verdict" role="note"><p><strong>'
                                        'vesk-pack warns:</strong></p><ul><li>answer 1 (digits '
                                        'only, 2 characters) can be found'), body)
        self.assertTrue(body.endswith("</div>\n<p>Which prime?</p>"), body)
        status, body = self.content("calc/2/")
        self.assertEqual(status, 200, body)
        p = json.loads(body)
        self.assertEqual(p["Answers"], ["12"])
        self.assertEqual(p["Pre"]["AnswerHashes"], [hashlib.sha256(b"12").hexdigest()])

    def test_files_are_served(self):
        cases = [("notes/10/hint.txt", b"the hint\n"), ("gen/1/primes.txt", b"2 3 5 7"),
                 ("calc/1/sheet.txt", b"sheet 1: sheet.txt\n")]
        for path, want in cases:
            status, body = self.content(path)
            self.assertEqual((status, body), (200, want), path)
        status, body = self.content("notes/10/puzzle.md")
        self.assertEqual(status, 404)
        self.assertIn(b"Not listed in attachments or scripts: puzzle.md", body)
        status, body = self.content("gen/1/missing.txt")
        self.assertEqual(status, 404)
        self.assertIn(b"exit status 1", body)
        status, body = self.content("notes/30/puzzle.json")
        self.assertEqual((status, body), (404, b"Category not found\n"))

    def test_answers_are_judged_and_awarded(self):
        wrong = self.answer("notes", 10, "Imagination")
        self.assertEqual(wrong["status"], "fail")
        self.assertEqual(wrong["data"]["description"], "Incorrect answer")
        self.assertEqual(self.answer("../secret", 10, "leak")["data"]["description"],
                         "Incorrect answer")
        self.assertEqual(self.answer("calc", 2, "13")["status"], "fail")

        right = [("notes", 10, "imagination"), ("notes", 20, "0042"), ("gen", 1, "97"),
                 ("calc", 2, "12")]
        for cat, points, answer in right:
            got = self.answer(cat, points, answer)
            self.assertEqual(got, {"status": "success", "data": {
                "short": "accepted", "description": f"{points} point{'' if points == 1 else 's'} awarded in {cat}"}})
        again = self.answer("notes", 10, "imagination")
        self.assertEqual(again["status"], "fail")
        self.assertTrue(again["data"]["description"].startswith("Error awarding points: "), again)

        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            log = self.state_export()["PointsLog"]
            if len(log) >= len(right):
                break
            time.sleep(0.1)
        self.assertEqual(sorted((a[1], a[2], a[3]) for a in log),
                         sorted(("self", c, p) for c, p, _ in right))

    def test_added_puzzle_appears_at_the_next_request(self):
        write(os.path.join(self.tree, "notes/5/puzzle.md"), "Answer: new\n\nJust added.\n")
        self.addCleanup(shutil.rmtree, os.path.join(self.tree, "notes/5"))
        self.assertEqual(self.state_export()["Puzzles"]["notes"], [5, 10, 20, 0])
        status, body = self.content("notes/5/puzzle.json")
        self.assertEqual(status, 200, body)
        self.assertEqual(json.loads(body)["Answers"], ["new"])

    def test_puzzle_executable_gets_no_descriptor_or_environment_of_veskd(self):
        # The program reports what it was given in its puzzle's body.
        probe = f"""#!{sys.executable}
import json, os
fds = {{}}
for name in os.listdir("/proc/self/fd"):
    try:
        fds[name] = os.readlink("/proc/self/fd/" + name)
    except OSError:
        pass  # the listing's own descriptor, closed by now
given = {{"fds": fds, "env": dict(os.environ)}}
answer = "an answer far too long to be found from its digest"
print(json.dumps({{"Pre": {{"Body": json.dumps(given)}}, "Answers": [answer]}}))
"""
        write(os.path.join(self.tree, "probe/1/mkpuzzle"), probe, 0o755)
        self.addCleanup(shutil.rmtree, os.path.join(self.tree, "probe"))
        # A connection veskd holds open while the program runs.
        idle = socket.create_connection(("127.0.0.1", self.server.port))
        self.addCleanup(idle.close)
        status, body = self.content("probe/1/puzzle.json")
        self.assertEqual(status, 200, body)
        given = json.loads(json.loads(body)["Pre"]["Body"])
        self.assertEqual(sorted(given["fds"]), ["0", "1", "2"], given["fds"])
        self.assertEqual(given["fds"]["0"], "/dev/null")
        self.assertTrue(given["fds"]["2"].startswith("pipe:"), given["fds"])
        self.assertEqual(sorted(given["env"]), ["HOME", "LANG", "PATH"], given["env"])
        self.assertEqual(given["env"]["PATH"], "/usr/local/bin:/usr/bin:/bin")
        self.assertEqual(given["env"]["LANG"], "C.UTF-8")

    def test_a_failing_puzzle_program_shows_the_end_of_its_standard_error(self):
        cases = [
            ("#!/bin/sh\necho 'reading seed.txt' >&2\necho 'seed.txt: no such file' >&2\nexit 1\n",
             'exit status 1; its standard error ends: "reading seed.txt\\nseed.txt: no such file"'),
            ("#!/bin/sh\r\necho '{}'\r\n",
             'no such file or directory: its interpreter "/bin/sh\\r" is missing because the script '
             'has CRLF line ends (save it with LF line ends)'),
        ]
        self.addCleanup(shutil.rmtree, os.path.join(self.tree, "broken"), True)
        for points, (program, reason) in enumerate(cases, start=1):
            write(os.path.join(self.tree, f"broken/{points}/mkpuzzle"), program, 0o755)
            status, body = self.content(f"broken/{points}/puzzle.json")
            self.assertEqual(status, 404)
            self.assertIn(reason, body.decode())
            self.server.wait_for(lambda: f"tree/broken/{points}: " in self.server.stderr()
                                 and reason in self.server.stderr(), "the error in the log")

    def test_the_packers_verdict_shows_on_the_page_and_in_the_log(self):
        self.addCleanup(shutil.rmtree, os.path.join(self.tree, "verdict"), True)
        write(os.path.join(self.tree, "verdict/1/puzzle.md"),
              "Author: A\nFile: absent<i>.txt\n\nNo answer here.\n")
        status, body = self.content("verdict/1/puzzle.json")
        self.assertEqual(status, 200, body)
        p = json.loads(body)
        unanswerable = ("no answers, so it cannot be solved and no puzzle of its category above "
                        "it ever opens; give it an answer, or pack with --allow-unanswerable")
        self.assertEqual(p["Debug"]["Errors"][0], unanswerable)
        self.assertTrue(p["Debug"]["Errors"][1].startswith("reading absent<i>.txt: "), p["Debug"])
        self.assertTrue(p["Pre"]["Body"].startswith(
            '<div class="devel-verdict" role="note"><p><strong>vesk-pack refuses this puzzle:'
            '</strong></p><ul><li>' + unanswerable + '</li><li>reading absent&lt;i&gt;.txt: '),
            p["Pre"])
        self.assertTrue(p["Pre"]["Body"].endswith("</ul></div>\n<p>No answer here.</p>\n"))
        line = "tree/verdict/1: vesk-pack refuses it: " + unanswerable
        self.server.wait_for(lambda: line in self.server.stderr(), "the verdict in the log")
        self.content("verdict/1/puzzle.json")
        self.assertEqual(self.server.stderr().count(line), 1, "logged once while unchanged")

        # Answered, the puzzle is judged again and the refusal is gone.
        write(os.path.join(self.tree, "verdict/1/puzzle.md"),
              "Answer: a sentence long enough to keep its digest secret\n\nAnswered.\n")
        p = json.loads(self.content("verdict/1/puzzle.json")[1])
        self.assertEqual(p["Pre"]["Body"], "<p>Answered.</p>\n")
        self.assertIsNone(p["Debug"].get("Errors"))

    def test_a_compile_error_is_logged_once_per_change(self):
        source = os.path.join(self.tree, "drafts/1/puzzle.md")
        self.addCleanup(shutil.rmtree, os.path.join(self.tree, "drafts"))
        write(source, "Answer: a\n# Heading under the header\n")
        first = "tree/drafts/1: Parsing RFC822 headers: line 2: malformed header line"
        for _ in range(3):
            status, body = self.content("drafts/1/puzzle.json")
            self.assertEqual(status, 404)
            self.assertIn(b"line 2: malformed header line", body)
        self.server.wait_for(lambda: first in self.server.stderr(), "the compile error")
        self.assertEqual(self.server.stderr().count(first), 1)

        write(source, "Title: x\n\nBody\n")
        self.content("drafts/1/puzzle.json")
        self.content("drafts/1/puzzle.json")
        second = "tree/drafts/1: Unknown header field: title"
        self.server.wait_for(lambda: second in self.server.stderr(), "the second compile error")
        self.assertEqual(self.server.stderr().count(second), 1)

        # Mended, then broken again the first way: logged again.
        write(source, "Answer: a\n\nBody\n")
        self.assertEqual(self.content("drafts/1/puzzle.json")[0], 200)
        write(source, "Answer: a\n# Heading under the header\n")
        self.content("drafts/1/puzzle.json")
        self.server.wait_for(lambda: self.server.stderr().count(first) == 2, "the error again")


class JudgedOnce(unittest.TestCase):
    """Each answer runs the puzzle's program once for its judgement, counted
    by a mkpuzzle that appends a line to a file at every run."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="veskd-judged-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.runs = os.path.join(self.tmp, "runs")
        write(os.path.join(self.tmp, "tree/count/1/mkpuzzle"),
              "#!/bin/sh\n"
              f"echo \"run $*\" >> '{self.runs}'\n"
              "echo '{\"Pre\":{\"Body\":\"<p>Count</p>\"},\"Answers\":[\"97\"]}'\n", 0o755)
        self.server = harness.Veskd(puzzles="tree", refresh="100ms", cwd=self.tmp)
        self.addCleanup(self.server.stop)
        self.server.wait_for_layout()
        self.team = harness.TEAM_IDS[0]
        self.assertEqual(self.server.json("/register", id=self.team, name="Counters")["status"],
                         "success")

    def run_count(self):
        if not os.path.exists(self.runs):
            return 0
        with open(self.runs, encoding="utf-8") as f:
            return len(f.readlines())

    def test_an_answer_runs_the_program_once(self):
        for answer, description in [("96", "Incorrect answer"),
                                    ("97", "1 point awarded in count")]:
            before = self.run_count()
            got = self.server.json("/answer", id=self.team, cat="count", points="1",
                                   answer=answer)
            self.assertEqual(got["data"]["description"], description)
            self.assertEqual(self.run_count() - before, 1, answer)

    def test_an_unregistered_answer_runs_no_program(self):
        before = self.run_count()
        for team_id in ("", "made-up", harness.TEAM_IDS[1]):
            got = self.server.json("/answer", id=team_id, cat="count", points="1", answer="97")
            self.assertEqual(got["data"]["description"],
                             "Error awarding points: Unregistered team ID: " + team_id)
        self.assertEqual(self.run_count(), before)


if __name__ == "__main__":
    unittest.main()
