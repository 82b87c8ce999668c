"""vesk-pack over the example tree: every category packs into a valid,
reproducible veskball that keeps the answers out of puzzle.json; a broken
puzzle fails the pack cleanly; and the real veskd serves what was packed."""

import hashlib
import json
import os
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import harness

CATEGORIES = ["arithmetic", "basics", "ciphers", "generated"]
MARKER = "VESKTEAMTOKEN___"


def entries(path):
    with zipfile.ZipFile(path) as z:
        return {i.filename: z.read(i) for i in z.infolist()}


class PackExamples(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="pack-test-")
        cls.out = os.path.join(cls.tmp, "out")
        cls.packing = harness.pack(harness.EXAMPLES, cls.out)
        cls.answers = harness.read_answers()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def test_every_category_packs_into_a_valid_archive(self):
        self.assertEqual(self.packing.returncode, 0, self.packing.stderr)
        self.assertEqual(sorted(os.listdir(self.out)), [c + ".vb" for c in CATEGORIES])
        for cat in CATEGORIES:
            path = os.path.join(self.out, cat + ".vb")
            # Info-ZIP's own test of every entry, and Python's reader.
            check = subprocess.run(["unzip", "-tq", path], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
            with zipfile.ZipFile(path) as z:
                self.assertIsNone(z.testzip())

    def test_lists_and_puzzles_match_the_documented_answers(self):
        self.assertEqual(self.packing.returncode, 0, self.packing.stderr)
        self.assertEqual(sorted({c for c, _ in self.answers}), CATEGORIES)
        for cat in CATEGORIES:
            with self.subTest(category=cat):
                got = entries(os.path.join(self.out, cat + ".vb"))
                points = sorted(p for c, p in self.answers if c == cat)
                self.assertEqual(got["puzzles.txt"].decode(), "".join(f"{p}\n" for p in points))
                want = "".join(f"{p} {a}\n" for p in points for a in self.answers[(cat, p)])
                self.assertEqual(got["answers.txt"].decode(), want)
                for p in points:
                    puzzle = json.loads(got[f"content/{p}/puzzle.json"])
                    self.assertIsNone(puzzle["Answers"])
                    self.assertEqual(puzzle["Debug"],
                                     {"Log": None, "Errors": None, "Hints": None, "Summary": ""})
                    # A per-team puzzle's answers hold the marker; it has no digests.
                    per_team = any(MARKER in a for a in self.answers[(cat, p)])
                    self.assertEqual(puzzle["Pre"]["AnswerHashes"],
                                     None if per_team else
                                     [hashlib.sha256(a.encode()).hexdigest()
                                      for a in self.answers[(cat, p)]])
                    for name in puzzle["Pre"]["Attachments"] + puzzle["Pre"]["Scripts"]:
                        self.assertIn(f"content/{p}/{name}", got)

        basics = entries(os.path.join(self.out, "basics.vb"))
        self.assertTrue(basics["content/2/notes.txt"].startswith(b"Shopping list"))
        self.assertEqual(basics["answer-per-team.txt"], b"4\n")
        self.assertIn(b"flag{" + MARKER.encode() + b"}", basics["content/4/dump.bin"])
        self.assertIn(b"<svg", basics["content/2/map.svg"])  # the hidden file
        ciphers = entries(os.path.join(self.out, "ciphers.vb"))
        self.assertEqual(ciphers["content/1/message.txt"], b"SXCCOH\n")
        self.assertIn(b"caesar-decoder", ciphers["content/1/decoder.js"])
        generated = entries(os.path.join(self.out, "generated.vb"))
        self.assertTrue(generated["content/1/primes.txt"].endswith(b"83\n89\n"))
        arithmetic = entries(os.path.join(self.out, "arithmetic.vb"))
        self.assertIn(b"37\n x 73", arithmetic["content/3/worksheet.txt"])

    def test_packing_again_gives_identical_bytes(self):
        # A copy of the tree elsewhere, with fresh modification times.
        tree = os.path.join(self.tmp, "copy")
        shutil.copytree(harness.EXAMPLES, tree, copy_function=shutil.copy)
        out = os.path.join(self.tmp, "again")
        run = harness.pack(tree, out)
        self.assertEqual(run.returncode, 0, run.stderr)
        for cat in CATEGORIES:
            with open(os.path.join(self.out, cat + ".vb"), "rb") as a, \
                    open(os.path.join(out, cat + ".vb"), "rb") as b:
                self.assertEqual(a.read(), b.read(), cat)

    def test_entry_time_option(self):
        out = os.path.join(self.tmp, "timed")
        run = harness.pack(harness.EXAMPLES, out, "-mtime", "2027-01-02T03:04:06Z")
        self.assertEqual(run.returncode, 0, run.stderr)
        with zipfile.ZipFile(os.path.join(out, "basics.vb")) as z:
            self.assertEqual({i.date_time for i in z.infolist()}, {(2027, 1, 2, 3, 4, 6)})

    def test_broken_puzzles_are_all_reported_and_leave_no_veskball(self):
        tree = os.path.join(self.tmp, "broken")
        shutil.copytree(harness.EXAMPLES, tree)
        harness.write(os.path.join(tree, "basics", "2", "puzzle.md"), "Title: no such field\n\nBody\n")
        harness.write(os.path.join(tree, "basics", "3", "puzzle.md"),
                      "Answer: x\nAuthor: A\n# Heading right under the header\n")
        os.chmod(os.path.join(tree, "generated", "1", "mkpuzzle"), 0o644)
        harness.write(os.path.join(tree, "ciphers", "2", "mkpuzzle"), "#!/bin/sh\nsleep 30\n",
                      0o755)
        out = os.path.join(self.tmp, "broken-out")
        os.mkdir(out)
        with open(os.path.join(out, "basics.vb"), "wb") as f:
            f.write(b"the veskball of an earlier pack")
        run = harness.pack(tree, out)
        self.assertEqual(run.returncode, 1)
        for problem in (
                f"{tree}/basics/2: Unknown header field: title",
                f'{tree}/basics/3: Parsing RFC822 headers: line 3: malformed header line '
                f'"# Heading right under the header"',
                f"{tree}/ciphers/2: stopped after 2 s, its time limit",
                f"{tree}/generated/1: mkpuzzle is not executable (chmod +x mkpuzzle)"):
            self.assertIn("Packing failed: " + problem, run.stderr)
        self.assertIn(f"No new veskball was written to {out}", run.stderr)
        self.assertEqual(os.listdir(out), ["basics.vb"])
        with open(os.path.join(out, "basics.vb"), "rb") as f:
            self.assertEqual(f.read(), b"the veskball of an earlier pack")

    def test_guessable_answers_warned_and_digests_left_out_on_request(self):
        self.assertEqual(self.packing.returncode, 0, self.packing.stderr)
        warned = [line.split("Warning: ", 1)[1] for line in self.packing.stderr.splitlines()
                  if "can be found from its digest" in line]
        # Each short or one-word answer by its position, never by its text.
        tree = harness.EXAMPLES
        self.assertIn(f"{tree}/generated/1: answer 1 (digits only, 2 characters) can be found "
                      "from its digest in puzzle.json; pack with -no-hashes to leave the "
                      "digests out", warned)
        self.assertIn(f"{tree}/basics/2: answer 1 (one word of letters)", "\n".join(warned))
        self.assertIn(f"{tree}/arithmetic/mkcategory, puzzle 3: answer 1 (digits only, 4 "
                      "characters)", "\n".join(warned))
        for answers in self.answers.values():
            for answer in answers:
                self.assertNotIn(f"({answer})", self.packing.stderr)
        flagged = {w.split(": answer", 1)[0] for w in warned}
        self.assertNotIn(f"{tree}/basics/1", flagged)  # "open sesame": two words, 11 characters

        out = os.path.join(self.tmp, "no-hashes")
        run = harness.pack(harness.EXAMPLES, out, "-no-hashes")
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertNotIn("can be found from its digest", run.stderr)
        for cat in CATEGORIES:
            plain = entries(os.path.join(out, cat + ".vb"))
            hashed = entries(os.path.join(self.out, cat + ".vb"))
            self.assertEqual(plain["answers.txt"], hashed["answers.txt"])
            for name, data in plain.items():
                if not name.endswith("puzzle.json"):
                    continue
                puzzle, with_hashes = json.loads(data), json.loads(hashed[name])
                self.assertIsNone(puzzle["Pre"]["AnswerHashes"], name)
                if (cat, name) != ("basics", "content/4/puzzle.json"):  # per team: none
                    self.assertIsNotNone(with_hashes["Pre"]["AnswerHashes"], name)
                with_hashes["Pre"]["AnswerHashes"] = None
                self.assertEqual(puzzle, with_hashes, name)

    def test_paid_hints_are_kept_outside_the_content(self):
        self.assertEqual(self.packing.returncode, 0, self.packing.stderr)
        basics = entries(os.path.join(self.out, "basics.vb"))
        self.assertEqual(basics["hints.txt"].decode(),
                         "2 1 The answer is on the shopping list, not on the map.\n"
                         "2 2 The last line of the list says which item to give.\n")
        ciphers = entries(os.path.join(self.out, "ciphers.vb"))
        self.assertEqual(ciphers["hints.txt"].decode(),
                         "1 5 Each letter stands three places after the one it hides.\n"
                         "1 10 Move every letter back by three:\\nS becomes P, X becomes U.\\n\n")
        texts = [b"shopping list, not", b"which item to give", b"three places after",
                 b"back by three"]
        for cat in CATEGORIES:
            got = entries(os.path.join(self.out, cat + ".vb"))
            if cat not in ("basics", "ciphers"):
                self.assertNotIn("hints.txt", got, cat)
            for name, data in got.items():
                if name.startswith("content/"):
                    for text in texts:
                        self.assertNotIn(text, data, name)

    def test_a_category_given_as_the_tree_is_refused(self):
        out = os.path.join(self.tmp, "category-out")
        category = os.path.join(harness.EXAMPLES, "basics")
        run = harness.pack(category, out)
        self.assertEqual(run.returncode, 1)
        self.assertIn(f"Packing failed: {category} is a category, not a puzzle tree: its "
                      "directories 1, 2, 3, 4 hold puzzles", run.stderr)
        self.assertEqual(os.listdir(out), [])

    def test_malformed_command_line(self):
        for args in ([], [harness.EXAMPLES], ["-nosuchflag", harness.EXAMPLES, self.tmp]):
            run = subprocess.run([harness.VESK_PACK, *args], capture_output=True, text=True)
            self.assertEqual(run.returncode, 2, args)
            self.assertIn("TREE OUTDIR", run.stderr)


class ServePackedExamples(harness.ServedExamples):
    """The packed example contest served by the real veskd."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.out = os.path.join(cls.tmp, "veskballs")

    def test_contest_from_veskballs(self):
        s = self.server
        team = harness.TEAM_IDS[0]
        self.assertEqual(s.json("/register", id=team, name="Packers")["status"], "success")
        state = s.wait_for_state(team, lambda st: len(st["Puzzles"]) == len(CATEGORIES))
        self.assertEqual(state["Puzzles"], {c: [1] for c in CATEGORIES})

        status, body = s.request("/content/basics/2/", id=team)
        self.assertEqual(status, 404)
        self.assertIn(b"Category not found", body)

        packed = entries(os.path.join(self.out, "basics.vb"))
        status, body = s.request("/content/basics/1/", id=team)
        self.assertEqual((status, body), (200, packed["content/1/puzzle.json"]))

        wrong = s.json("/answer", id=team, cat="basics", points="1", answer="Open Sesame")
        self.assertEqual(wrong["status"], "fail")
        self.assertEqual(wrong["data"]["description"], "Incorrect answer")
        right = s.json("/answer", id=team, cat="basics", points="1", answer="open sesame")
        self.assertEqual(right["data"]["description"], "1 point awarded in basics")

        state = s.wait_for_state(team, lambda st: st["Puzzles"]["basics"] == [1, 2])
        self.assertEqual([a[1:] for a in state["PointsLog"]], [["self", "basics", 1]])
        status, body = s.request("/content/basics/2/notes.txt", id=team)
        self.assertEqual((status, body), (200, packed["content/2/notes.txt"]))

        # A category made by its program is judged from the packed answers.
        made = s.json("/answer", id=team, cat="arithmetic", points="1", answer="42")
        self.assertEqual(made["status"], "success", made)


if __name__ == "__main__":
    unittest.main(verbosity=2)
