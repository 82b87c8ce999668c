/*
 * Builds small source trees in temporary directories, packs them and reads the archives back, so
 * the packing checks, the ZIP writer and the ZIP reader are exercised together. Most tests start
 * from writeTree, overwrite a source or two, call packTree, and then compare the archive entries,
 * the error text or the names left in the output directory. Helpers that can fail hand back a
 * message that is empty on success, so comparing it with "" prints the cause when a test breaks.
 */
#include "pack/pack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/zipwriter.h"
#include "platform/testing.h"
#include "platform/zip.h"

namespace pack {
namespace {

namespace stdfs = std::filesystem;

using platform::testing::TempDir;

std::string readFile(const std::string& path) {
  // Binary mode keeps the bytes exact. A file that cannot be opened reads as an empty string
  // instead of failing.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The names in a directory, sorted.
std::vector<std::string> listDir(const TempDir& dir) {
  std::vector<std::string> names;
  // Names that start with a dot are included, so a leftover partial file such as
  // ".words.vb.partial" shows up in the comparisons.
  for (const auto& e : stdfs::directory_iterator(dir.Path())) names.push_back(e.path().filename());
  // The iterator gives the names in no set order; sorting makes them comparable with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// Every entry of an archive file, read back through the server's ZIP reader.
std::map<std::string, std::string> readArchive(const std::string& path,
                                               std::vector<std::string>* order = nullptr,
                                               std::vector<uint16_t>* methods = nullptr,
                                               platform::Time* mtime = nullptr) {
  auto file = platform::NewOsFs()->Open(path);
  EXPECT_TRUE(file.has_value()) << path;
  if (!file) return {};
  // The size is taken here because the next line moves the file into the shared pointer and leaves
  // *file empty.
  auto info = (*file)->Stat();
  std::shared_ptr<platform::File> shared(std::move(*file));
  auto archive = platform::ZipArchive::Open(shared, info->size);
  EXPECT_TRUE(archive.has_value()) << (archive ? "" : archive.error().Text());
  if (!archive) return {};
  std::map<std::string, std::string> out;
  for (const auto& e : (*archive)->Entries()) {
    // The vectors keep the order of the archive, which the returned map loses by sorting on names.
    if (order) order->push_back(e.name);
    if (methods) methods->push_back(e.method);
    // Overwritten for every entry, so the caller gets the time of the last one. That is enough
    // here, since ZipWriter is given a single time for the whole archive.
    if (mtime) *mtime = e.modTime;
    auto stream = (*archive)->OpenEntry(e);
    EXPECT_TRUE(stream.has_value()) << e.name;
    std::string data;
    char buf[4096];
    while (true) {
      auto n = (*stream)->Read(buf, sizeof buf);
      EXPECT_TRUE(n.has_value()) << e.name << ": " << (n ? "" : n.error().Text());
      // EXPECT_TRUE does not stop the loop, so this break has to cover a failed read as well as
      // the zero that marks the end of the stream.
      if (!n || *n == 0) break;
      data.append(buf, *n);
    }
    // If a name occurred twice, the later entry would win here; only `order` would show both.
    out[e.name] = data;
  }
  return out;
}

// Writes `entries` in the order given, all with the time `mtime`, and returns the error text, or
// "" when the archive is complete. Finish has to succeed before the file is closed, as an archive
// without its closing part cannot be opened.
std::string writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries,
                     platform::Time mtime) {
  auto file = platform::NewOsFs()->OpenFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!file) return file.error().Text();
  ZipWriter zip(**file, mtime);
  for (const auto& [name, data] : entries) {
    if (auto st = zip.Add(name, data); !st) return st.error().Text();
  }
  if (auto st = zip.Finish(); !st) return st.error().Text();
  (void)(*file)->Close();
  return "";
}

TEST(ZipWriter, EntriesReadBackThroughTheArchiveReader) {
  TempDir dir;
  std::string random(200000, '\0');
  // A fixed seed gives the same bytes on every run. The unsigned arithmetic wraps modulo 2^32, and
  // the top byte is taken because the low bits of such a generator repeat after short periods,
  // which could make the data compressible.
  uint32_t x = 12345;
  for (auto& c : random) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  // The checks on the method below go by position: index 2 must stay the repetitive text and index
  // 3 the random bytes.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"puzzles.txt", "1\n2\n"},
      {"empty", ""},
      {"content/1/text.txt", std::string(100000, 'a') + "end"},
      {"content/1/random.bin", random},
      {"content/2/ünïcode name.txt", "x"},
  };
  const std::string path = dir.Path() + "/a.zip";
  // 2026-12-20T03:50:07Z: MS-DOS times count two-second steps.
  ASSERT_EQ(writeZip(path, entries, platform::FromUnix(1797738607)), "");

  std::vector<std::string> order;
  std::vector<uint16_t> methods;
  platform::Time mtime;
  auto got = readArchive(path, &order, &methods, &mtime);
  ASSERT_EQ(order.size(), entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(order[i], entries[i].first);
    EXPECT_EQ(got[entries[i].first], entries[i].second) << entries[i].first;
  }
  EXPECT_EQ(methods[2], platform::zip::kDeflated);  // compressible
  EXPECT_EQ(methods[3], platform::zip::kStored);    // incompressible
  // The seconds part 7 is stored as 7 / 2 = 3 and read back as 6, one second less than was asked
  // for.
  EXPECT_EQ(platform::UnixSeconds(mtime), 1797738606);
  // The random bytes fill 200000 by themselves, so the text of 100003 bytes and the headers of all
  // five entries have to fit in the other 2000. That fails if the text is stored uncompressed.
  EXPECT_LT(stdfs::file_size(path), 200000u + 2000u);
}

TEST(ZipWriter, SameEntriesGiveSameBytesAndTheTimeIsRecorded) {
  TempDir dir;
  std::vector<std::pair<std::string, std::string>> entries = {{"a", "hello hello hello"}, {"b/c", "x"}};
  ASSERT_EQ(writeZip(dir.Path() + "/1.zip", entries, kDefaultEntryTime), "");
  ASSERT_EQ(writeZip(dir.Path() + "/2.zip", entries, kDefaultEntryTime), "");
  ASSERT_EQ(writeZip(dir.Path() + "/3.zip", entries, platform::FromUnix(1700000000)), "");
  EXPECT_EQ(readFile(dir / "1.zip"), readFile(dir / "2.zip"));
  // The two archives differ in nothing but the time asked for, so different bytes show that it is
  // recorded.
  EXPECT_NE(readFile(dir / "1.zip"), readFile(dir / "3.zip"));
  platform::Time mtime;
  readArchive(dir.Path() + "/1.zip", nullptr, nullptr, &mtime);
  EXPECT_EQ(platform::UnixSeconds(mtime), 315532800);  // 1980-01-01T00:00:00Z
  // Before the MS-DOS epoch the earliest time is recorded.
  ASSERT_EQ(writeZip(dir.Path() + "/4.zip", entries, platform::FromUnix(0)), "");
  // 1970 was asked for in one and 1980 in the other; equal bytes show that the earlier time was
  // raised to 1980.
  EXPECT_EQ(readFile(dir / "1.zip"), readFile(dir / "4.zip"));
}

// A small source tree: a header-form category, a YAML category with a file
// under another name and a script, and a category made by a program.
void writeTree(const TempDir& tree) {
  // In a File header the first name is the source and the second, when there is one, the name
  // offered: img.bin is packed as pic/img.bin. The summary and the hint both contain "secret" so
  // that a test can search puzzle.json for that one word.
  tree.Write("words/1/puzzle.md",
             "Author: A\nAnswer: one\nAnswer: One\nFile: notes.txt\nFile: img.bin pic/img.bin hidden\n"
             "Summary: secret summary\nHint: secret hint\n\n# One\n");
  tree.Write("words/1/notes.txt", "notes");
  // The data starts with a NUL, so its length of 3 must be given.
  tree.Write("words/1/img.bin", std::string("\0\1\2", 3));
  // As a name "10" sorts before "2", so this puzzle tells order by point value from order by
  // directory name. Its markup is there for the check on escaping in puzzle.json.
  tree.Write("words/10/puzzle.md", "Answer: ten\n\nTen <b>bold</b>\n");
  tree.Write("words/2/puzzle.md", "Answer: two\n\nTwo\n");
  // Here the source path and the offered name are separate fields, and src/d.txt is offered as
  // data.txt. The unquoted 0042 must stay text: read as a number it would lose its zeros and the
  // answer would change.
  tree.Write("yaml/5/puzzle.md",
             "---\npre:\n  attachments:\n    - filename: data.txt\n      filesystempath: src/d.txt\n"
             "  scripts:\n    - filename: s.js\n      filesystempath: s.js\n"
             "answers:\n  - 0042\n---\nBody\n");
  tree.Write("yaml/5/src/d.txt", "data");
  tree.Write("yaml/5/s.js", "console.log(1)");
  // The inventory is out of order and has a negative value, so packing has to sort it. The other
  // two commands put their arguments into what they print, which lets a test see which puzzle and
  // file were asked for. The mode 0755 is needed for the script to run.
  tree.Write("made/mkcategory",
             "#!/bin/sh\n"
             "case \"$1\" in\n"
             "inventory) echo '[3, -1]' ;;\n"
             "puzzle) echo \"{\\\"Pre\\\":{\\\"Attachments\\\":[\\\"f.txt\\\"],\\\"Body\\\":\\\"p$2\\\"},"
             "\\\"Answers\\\":[\\\"a$2\\\"]}\" ;;\n"
             "file) printf 'file %s %s' \"$2\" \"$3\" ;;\n"
             "*) exit 1 ;;\n"
             "esac\n",
             0755);
}

// Packs with default Options: digests are kept, puzzles without answers are refused, and places in
// messages start at the category because the tree has no name. `error` is set on failure and
// otherwise left as it was; it is not cleared, so a string reused after a failure still holds the
// old text.
std::vector<std::string> packTree(const TempDir& tree, const TempDir& out, std::string* error) {
  auto os = platform::NewOsFs();
  auto packed = PackTree(platform::NewBasePathFs(os, tree.Path()),
                         *platform::NewBasePathFs(os, out.Path()), Options{});
  if (!packed) {
    *error = packed.error().Text();
    return {};
  }
  return *packed;
}

TEST(PackTree, WritesOneVeskballPerCategory) {
  TempDir tree, out;
  writeTree(tree);
  std::string error;
  auto packed = packTree(tree, out, &error);
  ASSERT_EQ(error, "");
  EXPECT_EQ(packed, (std::vector<std::string>{"made", "words", "yaml"}));
  EXPECT_EQ(listDir(out), (std::vector<std::string>{"made.vb", "words.vb", "yaml.vb"}));

  std::vector<std::string> order;
  auto words = readArchive(out.Path() + "/words.vb", &order);
  // Puzzle 1's files follow its puzzle.json in the order offered, and 10 comes after 2. No
  // optional list appears, because no puzzle of this category needs one.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "puzzles.txt", "answers.txt", "content/1/puzzle.json", "content/1/notes.txt",
                       "content/1/pic/img.bin", "content/2/puzzle.json", "content/10/puzzle.json"}));
  EXPECT_EQ(words["puzzles.txt"], "1\n2\n10\n");
  EXPECT_EQ(words["answers.txt"], "1 one\n1 One\n2 two\n10 ten\n");
  EXPECT_EQ(words["content/1/notes.txt"], "notes");
  EXPECT_EQ(words["content/1/pic/img.bin"], std::string("\0\1\2", 3));
  const std::string& json = words["content/1/puzzle.json"];
  EXPECT_NE(json.find("\"AnswerHashes\":[\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"Answers\":null"), std::string::npos) << json;
  // The debug section stays in the record with its fields emptied, which is what removes the
  // author's summary and hint.
  EXPECT_NE(json.find("\"Debug\":{\"Log\":null,\"Errors\":null,\"Hints\":null,\"Summary\":\"\"}"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("secret"), std::string::npos) << json;
  // The quotes and the small letter matter: the page's heading is "One", and a looser search could
  // match the body instead of a leaked answer.
  EXPECT_EQ(json.find("\"one\""), std::string::npos) << json;
  EXPECT_NE(words["content/10/puzzle.json"].find("\\u003cb\\u003ebold"), std::string::npos);

  auto yaml = readArchive(out.Path() + "/yaml.vb");
  EXPECT_EQ(yaml["answers.txt"], "5 0042\n");
  EXPECT_EQ(yaml["content/5/data.txt"], "data");
  EXPECT_EQ(yaml["content/5/s.js"], "console.log(1)");

  auto made = readArchive(out.Path() + "/made.vb");
  // The program listed 3 before -1; the archive has them in ascending order, the negative value
  // first.
  EXPECT_EQ(made["puzzles.txt"], "-1\n3\n");
  EXPECT_EQ(made["answers.txt"], "-1 a-1\n3 a3\n");
  EXPECT_EQ(made["content/3/f.txt"], "file 3 f.txt");
  EXPECT_NE(made["content/-1/puzzle.json"].find("\"Body\":\"p-1\""), std::string::npos);
}

// The puzzles that ignore letter case are listed after answers.txt, outside
// content/; the answers themselves are written as given.
TEST(PackTree, AnswerCaseIsListedBesideTheAnswers) {
  TempDir tree, out;
  writeTree(tree);
  // This header and the one for puzzle 10 differ in letter case on purpose: both spellings must be
  // recognized.
  tree.Write("words/2/puzzle.md", "Answer: Open Sesame\nAnswer-Case: insensitive\n\nTwo\n");
  tree.Write("words/10/puzzle.md", "Answer: ten\nanswer-case: insensitive\n\nTen\n");
  std::string error;
  packTree(tree, out, &error);
  ASSERT_EQ(error, "");
  std::vector<std::string> order;
  auto words = readArchive(out / "words.vb", &order);
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(order[2], "answer-case.txt");
  EXPECT_EQ(words["answer-case.txt"], "2\n10\n");
  EXPECT_EQ(words["answers.txt"], "1 one\n1 One\n2 Open Sesame\n10 ten\n");
  EXPECT_EQ(words["content/2/puzzle.json"].find("Case"), std::string::npos);
  // A category without such a puzzle has no list.
  EXPECT_EQ(readArchive(out / "yaml.vb").count("answer-case.txt"), 0u);
}

// Paid hints go to hints.txt at the root, a puzzle's in its order, and no
// entry under content/ holds any of their texts; a veskball whose puzzles
// sell none has no list.
TEST(PackTree, PaidHintsAreListedOutsideTheContent) {
  TempDir tree, out;
  writeTree(tree);
  // The costs fall from 10 to 0, so the expected list shows that hints keep the author's order and
  // are not sorted by cost. The plain Hint between them is for authors and must not reach
  // hints.txt. The paid texts share the prefix "hint-", which the search through content/ relies
  // on.
  tree.Write("words/2/puzzle.md",
             "Answer: two\nAnswer-Case: insensitive\nPaid-Hint: 10 hint-alpha\n"
             "Hint: author-only\nPaid-Hint: 0 hint-beta\n\nTwo\n");
  // The YAML block keeps its line feeds, the last one included, so this text holds two line feeds
  // and one backslash, each of which needs an escape.
  tree.Write("words/10/puzzle.md",
             "---\nanswers: [ten]\npaidhints:\n  - cost: 25\n    text: |\n      hint-gamma\n"
             "      second line \\ done\n---\nTen\n");
  std::string error;
  packTree(tree, out, &error);
  ASSERT_EQ(error, "");
  std::vector<std::string> order;
  auto words = readArchive(out / "words.vb", &order);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[2], "answer-case.txt");
  EXPECT_EQ(order[3], "hints.txt");
  // In the last line, the escaped line feed after "done" belongs to the text, and the real one
  // after it ends the line. The backslash is doubled.
  EXPECT_EQ(words["hints.txt"],
            "2 10 hint-alpha\n2 0 hint-beta\n10 25 hint-gamma\\nsecond line \\\\ done\\n\n");
  for (const auto& [name, data] : words) {
    if (!name.starts_with("content/")) continue;
    EXPECT_EQ(data.find("hint-"), std::string::npos) << name << ": " << data;
  }
  // The author's hint is dropped along with the paid ones, since the whole debug section is
  // emptied.
  EXPECT_NE(words["content/2/puzzle.json"].find("\"Hints\":null"), std::string::npos);
  EXPECT_EQ(readArchive(out / "yaml.vb").count("hints.txt"), 0u);
}

// Per-team puzzles are listed after the other lists, keep their
// template answers in answers.txt and carry no digests; a puzzle whose
// answer lacks the marker is refused.
TEST(PackTree, PerTeamPuzzlesAreListedAndHaveNoDigests) {
  TempDir tree, out;
  writeTree(tree);
  tree.Write("words/2/puzzle.md",
             "Answer: flag{VESKTEAMTOKEN___}\nAnswer-Case: insensitive\nAnswer-Per-Team: yes\n\nTwo\n");
  tree.Write("yaml/5/puzzle.md", "---\nanswers: [\"VESKTEAMTOKEN___ 5\"]\nanswerperteam: true\n---\n");
  std::string error;
  packTree(tree, out, &error);
  ASSERT_EQ(error, "");
  std::vector<std::string> order;
  auto words = readArchive(out / "words.vb", &order);
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ(order[2], "answer-case.txt");
  EXPECT_EQ(order[3], "answer-per-team.txt");
  EXPECT_EQ(words["answer-per-team.txt"], "2\n");
  EXPECT_EQ(words["answers.txt"], "1 one\n1 One\n2 flag{VESKTEAMTOKEN___}\n10 ten\n");
  // Digests are left out puzzle by puzzle: puzzle 1 of the same category, checked next, keeps its
  // own.
  EXPECT_NE(words["content/2/puzzle.json"].find("\"AnswerHashes\":null"), std::string::npos)
      << words["content/2/puzzle.json"];
  EXPECT_NE(words["content/1/puzzle.json"].find("\"AnswerHashes\":[\""), std::string::npos);
  EXPECT_EQ(readArchive(out / "yaml.vb")["answer-per-team.txt"], "5\n");
  EXPECT_EQ(readArchive(out / "made.vb").count("answer-per-team.txt"), 0u);

  TempDir out2;
  // The first answer has the marker and the second does not. Each answer is checked, and the
  // message counts from 1, so it must name answer 2.
  tree.Write("words/2/puzzle.md",
             "Answer: flag{VESKTEAMTOKEN___}\nAnswer: flag{shared}\nAnswer-Per-Team: yes\n\nTwo\n");
  packTree(tree, out2, &error);
  EXPECT_NE(error.find("words/2: answer 2 holds no VESKTEAMTOKEN___, yet the puzzle's answers are "
                       "per team; put the marker where each team's token belongs"),
            std::string::npos)
      << error;
  // Only "words" is broken, yet "made" and "yaml" must not appear either: nothing is renamed into
  // place until every category has been packed.
  EXPECT_EQ(listDir(out2), std::vector<std::string>{});
}

TEST(PackTree, PackingTwiceGivesIdenticalBytes) {
  TempDir tree, out1, out2;
  writeTree(tree);
  std::string error;
  packTree(tree, out1, &error);
  // Later modification times on the sources must not matter.
  tree.Write("words/1/notes.txt", "notes");
  packTree(tree, out2, &error);
  // One check covers both packs, because packTree does not clear an error left by the first.
  ASSERT_EQ(error, "");
  for (const auto& name : listDir(out1)) {
    EXPECT_EQ(readFile(out1 / name), readFile(out2 / name)) << name;
  }
}

TEST(PackTree, FailuresNameThePuzzleAndLeaveNoVeskball) {
  struct Case {
    std::string what;
    // Path within the tree; it replaces a file of writeTree or adds a new one.
    std::string file;
    std::string content;
    std::string wantError;  // substring
    // Last, so that cases for plain files can omit it; the cases with programs pass 0755 to make
    // them executable.
    mode_t mode = 0644;
  };
  std::vector<Case> cases = {
      {"unknown header", "words/2/puzzle.md", "Title: x\n\nBody\n",
       "words/2: Unknown header field: title"},
      {"missing attachment", "words/2/puzzle.md", "Answer: a\nFile: gone.txt\n\nBody\n",
       "words/2: reading gone.txt"},
      {"puzzle without answers", "words/2/puzzle.md", "Author: a\n\nNo answer here.\n",
       "words/2: no answers, so it cannot be solved and no puzzle of its category above it ever "
       "opens; give it an answer, or pack with --allow-unanswerable"},
      {"answer with a line break", "yaml/5/puzzle.md", "---\nanswers:\n  - \"a\\nb\"\n---\n",
       "yaml/5: an answer holds a line break"},
      {"name that climbs out", "yaml/5/puzzle.md",
       "---\npre:\n  attachments:\n    - filename: ../../answers.txt\n      filesystempath: s.js\n---\n",
       "yaml/5: file name \"../../answers.txt\" is not a plain relative path"},
      {"file offered as puzzle.json", "words/10/puzzle.md", "Answer: a\nFile: notes.txt puzzle.json\n\n",
       "words/10: a file is offered as puzzle.json"},
      {"paid hint cost that is no number", "words/2/puzzle.md",
       "Answer: a\nPaid-Hint: 1.5 x\n\n",
       "words/2: line 2: paid-hint cost \"1.5\" is not a whole number of points (0 or more)"},
      {"paid hint longer than a line", "words/2/puzzle.md", [] {
         // The limit applies to the escaped line. Each "a" with its line feed takes 3 bytes there,
         // so 21900 of them make 65700, above the 65535 allowed, although the text itself has only
         // 43800 bytes and would fit.
         std::string src = "---\nanswers: [a]\npaidhints:\n  - cost: 1\n    text: |\n";
         for (int i = 0; i < 21900; ++i) src += "      a\n";
         return src + "---\n";
       }(),
       "words/2: paid hint 1 is longer than a line of hints.txt"},
      {"category name with a space", "two words/1/puzzle.md", "Answer: a\n\nBody\n",
       "category \"two words\": a category name may not be empty or hold white space"},
      {"category name with a no-break space", "two\u00a0words/1/puzzle.md", "Answer: a\n\nBody\n",
       "a category name may not be empty or hold white space"},
      {"category program that fails", "made/mkcategory", "#!/bin/sh\nexit 3\n", "made/mkcategory: exit status 3",
       0755},
      {"puzzle program that says why it fails", "words/3/mkpuzzle",
       "#!/bin/sh\necho 'Traceback (most recent call last):' >&2\necho \"KeyError: 'seed'\" >&2\nexit 1\n",
       "words/3: exit status 1; its standard error ends: \"Traceback (most recent call last):\\nKeyError: 'seed'\"",
       0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir tree, out;
    writeTree(tree);
    // The case that offers notes.txt as puzzle.json needs this source to exist, so that the
    // offered name is its only problem.
    tree.Write("words/10/notes.txt", "n");
    tree.Write(c.file, c.content, c.mode);
    // Stands for the result of an earlier pack, which a failed one must neither replace nor
    // remove.
    out.Write("words.vb", "previous veskball");
    std::string error;
    packTree(tree, out, &error);
    EXPECT_NE(error.find(c.wantError), std::string::npos) << error;
    // Nothing new, nothing partial, and the earlier veskball untouched.
    EXPECT_EQ(listDir(out), std::vector<std::string>{"words.vb"});
    EXPECT_EQ(readFile(out / "words.vb"), "previous veskball");
  }
}

// Every broken puzzle of the tree is reported, each with its place in the
// tree as the user named it, and still nothing is written.
TEST(PackTree, ReportsEveryBrokenPuzzle) {
  TempDir tree, out;
  writeTree(tree);
  tree.Write("words/2/puzzle.md", "Answer: two\nTwo\n");
  tree.Write("words/10/puzzle.md", "Title: x\n\n");
  tree.Write("yaml/5/puzzle.md", "---\nanswers: [a\n---\n");
  // The inventory succeeds and only the puzzle command fails, so the error has to name puzzle 3
  // and not just the program.
  tree.Write("made/mkcategory",
             "#!/bin/sh\ncase \"$1\" in inventory) echo '[3]' ;; *) exit 4 ;; esac\n", 0755);
  platform::testing::LogCapture log;
  auto os = platform::NewOsFs();
  auto packed = PackTree(platform::NewBasePathFs(os, tree.Path()),
                         *platform::NewBasePathFs(os, out.Path()), Options{kDefaultEntryTime, "mytree"});
  ASSERT_FALSE(packed);
  std::vector<std::string> lines;
  std::istringstream in(packed.error().Text());
  // Cuts each line at its first ": ", which leaves the place and drops the message. The expected
  // places are ordered by category name and then by point value, so 2 comes before 10.
  for (std::string line; std::getline(in, line);) lines.push_back(line.substr(0, line.find(": ")));
  EXPECT_EQ(lines, (std::vector<std::string>{"mytree/made/mkcategory, puzzle 3", "mytree/words/2",
                                              "mytree/words/10", "mytree/yaml/5"}))
      << packed.error().Text();
  EXPECT_NE(packed.error().Text().find("mytree/words/2: Parsing RFC822 headers: line 2: "),
            std::string::npos);
  EXPECT_TRUE(listDir(out).empty());
}

// A file linked from outside the tree (the server's team IDs, say) would be
// content that every team downloads.
TEST(PackTree, RefusesFilesLinkedFromOutsideTheTree) {
  TempDir elsewhere;
  elsewhere.Write("teamids.txt", "secret-team-id\n");
  // The error names the resolved target, and the temporary directory may itself lie behind a link,
  // so the expected path is resolved too.
  const std::string secret = stdfs::canonical(elsewhere / "teamids.txt").string();
  struct Case {
    std::string link;
    std::string wantError;  // before ": leads to"
  };
  // Two ways in: an offered file, which fails when its content is read for the archive, and the
  // puzzle source itself, which fails when the puzzle is compiled.
  const std::vector<Case> cases = {
      {"words/10/notes.txt", "words/10: reading notes.txt: open words/10/notes.txt"},
      {"words/2/puzzle.md", "words/2: open words/2/puzzle.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    TempDir tree, out;
    writeTree(tree);
    tree.Write("words/10/puzzle.md", "Answer: a\nFile: notes.txt\n\nBody\n");
    tree.Write("words/10/notes.txt", "notes");
    // create_symlink fails if the name is already taken, so the regular file has to go first.
    stdfs::remove(tree / c.link);
    stdfs::create_symlink(secret, tree / c.link);
    std::string error;
    packTree(tree, out, &error);
    EXPECT_NE(error.find(c.wantError + ": leads to " + secret + ", outside the puzzle tree " +
                         stdfs::canonical(tree.Path()).string()),
              std::string::npos)
        << error;
    EXPECT_TRUE(listDir(out).empty());
  }

  // Links that stay inside the tree are followed.
  TempDir tree, out;
  writeTree(tree);
  tree.Write("words/10/puzzle.md", "Answer: a\nFile: notes.txt\n\nBody\n");
  tree.Write("words/10/src/notes.txt", "linked notes");
  // A relative target counts from the directory of the link, so this leads to
  // words/10/src/notes.txt.
  stdfs::create_symlink("src/notes.txt", tree / "words/10/notes.txt");
  tree.Write("words/2/real.md", "Answer: two\n\nTwo\n");
  stdfs::remove(tree / "words/2/puzzle.md");
  stdfs::create_symlink("real.md", tree / "words/2/puzzle.md");
  std::string error;
  packTree(tree, out, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(readArchive(out / "words.vb")["content/10/notes.txt"], "linked notes");
}

TEST(PackTree, AllowUnanswerablePacksWithAWarning) {
  TempDir tree, out;
  writeTree(tree);
  tree.Write("words/2/puzzle.md", "Author: a\n\nNo answer here.\n");
  // Has to exist before PackTree runs, as the warning is logged during packing.
  platform::testing::LogCapture log;
  auto os = platform::NewOsFs();
  Options options;
  options.allowUnanswerable = true;
  auto packed = PackTree(platform::NewBasePathFs(os, tree.Path()),
                         *platform::NewBasePathFs(os, out.Path()), options);
  ASSERT_TRUE(packed) << packed.error().Text();
  const auto lines = log.Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Warning: words/2: no answers, so it cannot be solved"),
            lines.end())
      << ::testing::PrintToString(lines);
  // Puzzle 2 is still listed although it has no answer: the option turns the refusal into a
  // warning and does not skip the puzzle.
  EXPECT_EQ(readArchive(out / "words.vb")["puzzles.txt"], "1\n2\n10\n");
}

TEST(PackTree, RefusesACategoryGivenAsTheTree) {
  TempDir tree, out;
  writeTree(tree);
  auto os = platform::NewOsFs();
  // Roots the view at a single category and names it as a user would who gave that directory by
  // mistake.
  auto pack = [&](const std::string& dir) {
    return PackTree(platform::NewBasePathFs(os, tree / dir), *platform::NewBasePathFs(os, out.Path()),
                    Options{kDefaultEntryTime, "mytree/" + dir});
  };
  auto words = pack("words");
  ASSERT_FALSE(words);
  // The directories are listed by name, not by point value, hence 1, 10, 2.
  EXPECT_EQ(words.error().Text(),
            "mytree/words is a category, not a puzzle tree: its directories 1, 10, 2 hold puzzles; "
            "give the directory that holds the categories");
  // This category has no puzzle directories, only its program, so it covers the other reason for
  // the refusal.
  auto made = pack("made");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Text(),
            "mytree/made is a category, not a puzzle tree: it holds mkcategory; give the directory "
            "that holds the categories");
  EXPECT_TRUE(listDir(out).empty());
}

TEST(PackTree, AnEmptyCategoryIsPackedWithAWarning) {
  TempDir tree, out;
  // A directory whose name is no number gives the category no puzzles, but the category itself
  // still counts and is packed.
  tree.Write("empty/notes/readme.txt", "not a puzzle");
  tree.Write("one/1/puzzle.md", "Answer: a\n\nBody\n");
  platform::testing::LogCapture log;
  std::string error;
  EXPECT_EQ(packTree(tree, out, &error), (std::vector<std::string>{"empty", "one"})) << error;
  EXPECT_TRUE(log.HasLine("Warning: empty: category empty has no puzzles (no numbered puzzle "
                          "directories)"))
      << log.Text();
  // The warning must be limited to the empty category; "one" has a puzzle and gets none.
  EXPECT_EQ(log.Text().find("category one"), std::string::npos);
}

}  // namespace
}  // namespace pack
