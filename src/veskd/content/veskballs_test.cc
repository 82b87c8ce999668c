/*
 * Runs the veskball provider against real ZIP files in temporary directories. The helpers build
 * the archives by running Python, so python3 has to be installed, and the tests call refresh()
 * themselves in place of Maintain, which does not return. Many tests compare the captured log
 * lines whole, so the wording and the order of the provider's messages are part of what is
 * checked. Taking the log also empties it, so a later Take shows only what came since.
 */
#include "veskd/content/veskballs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "pack/pack.h"
#include "platform/testing.h"

namespace veskd {
namespace {

// "yes", "no" or the error's text.
std::string said(const Result<bool>& r) { return r ? (*r ? "yes" : "no") : r.error().Text(); }

namespace fs = std::filesystem;

using platform::testing::LogCapture;
using platform::testing::TempDir;

// Two digits a byte, so "a" gives 61. The unsigned loop variable matters: a signed char of 0x80 or
// more would shift to a negative index.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Writes a veskball with Python's zipfile, entries in the order given, all
// dated 2021-06-07 08:09:10.
void writeVeskball(const std::string& path,
                   const std::vector<std::pair<std::string, std::string>>& entries,
                   bool deflate = true) {
  // Names and data go into the script as hex, so quotes, newlines and arbitrary bytes need no
  // escaping. The path goes in as it is, both here and on the command line, and so must not hold a
  // single quote.
  std::string script = "import zipfile\n";
  script += "z = zipfile.ZipFile('" + path + "', 'w', zipfile." +
            (deflate ? "ZIP_DEFLATED" : "ZIP_STORED") + ")\n";
  for (const auto& [name, data] : entries) {
    script += "i = zipfile.ZipInfo(bytes.fromhex('" + hex(name) +
              "').decode(), (2021, 6, 7, 8, 9, 10))\n";
    // writestr goes by the ZipInfo's own compression type, which starts out as stored, so without
    // this line `deflate` would have no effect.
    script += "i.compress_type = z.compression\n";
    script += "z.writestr(i, bytes.fromhex('" + hex(data) + "'))\n";
  }
  script += "z.close()\n";
  const std::string scriptPath = path + ".py";
  std::ofstream(scriptPath) << script;
  // A failure here returns from this helper only; the calling test is marked failed but goes on.
  ASSERT_EQ(std::system(("python3 '" + scriptPath + "'").c_str()), 0);
  fs::remove(scriptPath);
}

void writeText(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

std::shared_ptr<Veskballs> provider(const TempDir& dir) {
  return NewVeskballs(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()));
}

std::map<std::string, std::vector<int64_t>> inventory(Veskballs& v) {
  std::map<std::string, std::vector<int64_t>> out;
  // Held in a local so that the list outlives the loop even if a rescan replaces the provider's
  // own pointer.
  const SharedInventory shared = v.Inventory();
  for (auto& c : *shared) out[c.Name] = c.Puzzles;
  return out;
}

// Opens the entry and reads until Read returns 0. An error from either step is returned, so a test
// sees a damaged entry as well as a missing one.
Result<std::string> readAll(Veskballs& v, const std::string& cat, int64_t points,
                            const std::string& name) {
  auto f = v.Open(cat, points, name);
  if (!f) return std::unexpected(f.error());
  std::string out;
  char buf[4096];
  for (;;) {
    auto r = f->File->Read(buf, sizeof buf);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) break;
    out.append(buf, *r);
  }
  EXPECT_TRUE(f->File->Close());
  return out;
}

// Puzzle 100 with its list, answer and content: the tests expect {100}, "yes" and "{}" back from a
// category made of it.
const std::vector<std::pair<std::string, std::string>> kBasic = {
    {"puzzles.txt", "100\n"},
    {"answers.txt", "100 yes\n"},
    {"content/100/puzzle.json", "{}"},
};

// One provider is taken through an empty directory, additions, an unchanged rescan, removals and a
// directory that cannot be listed; each stage builds on what the one before left open.
TEST(VeskballsTest, RefreshAddsAndDropsCategories) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  v->refresh();
  EXPECT_TRUE(log.Take().empty());
  EXPECT_TRUE(v->Inventory()->empty());
  EXPECT_EQ(v->Open("a", 100, "puzzle.json").error().Text(), "No such category: a");
  EXPECT_EQ(v->CheckAnswer("a", 100, "yes").error().Text(), "No such category: a");

  writeVeskball(dir / "a.vb", kBasic);
  // The suffix is matched with case, so this file is passed over without a log line. The next one
  // is nothing but the suffix and becomes the category with the empty name.
  writeVeskball(dir / "b.VB", kBasic);
  writeVeskball(dir / ".vb", kBasic, /*deflate=*/false);
  writeText(dir / "junk.vb", "this is no archive\n");
  // A directory with the suffix is tried like a file and fails; the archive inside it is not
  // found, since a rescan lists only the top level.
  fs::create_directory(dir / "sub.vb");
  writeVeskball(dir / "sub.vb/inner.vb", kBasic);
  v->refresh();
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[0], "Adding category: ");
  EXPECT_EQ(lines[1], "Adding category: a");
  EXPECT_TRUE(lines[2].find("junk.vb") != std::string::npos &&
              lines[2].find("not a ZIP archive") != std::string::npos)
      << lines[2];
  EXPECT_NE(lines[3].find("sub.vb"), std::string::npos) << lines[3];
  EXPECT_EQ(inventory(*v), (std::map<std::string, std::vector<int64_t>>{{"", {100}}, {"a", {100}}}));
  EXPECT_TRUE(v->CheckAnswer("", 100, "yes").value());

  // An unchanged directory logs only the veskballs that still fail.
  v->refresh();
  lines = log.Take();
  // Neither junk.vb nor sub.vb was refused for its lists, so openNew does not remember them and
  // logs both again.
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("junk.vb"), std::string::npos);

  fs::remove(dir / "a.vb");
  fs::remove(dir / "junk.vb");
  fs::remove_all(dir / "sub.vb");
  v->refresh();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Removing category: a"});
  EXPECT_EQ(v->Open("a", 100, "puzzle.json").error().Text(), "No such category: a");

  // A directory that cannot be listed changes nothing.
  const std::string moved = dir.Path() + "-moved";
  fs::rename(dir.Path(), moved);
  v->refresh();
  lines = log.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("Error listing veskballs: ")) << lines[0];
  // This category is made of stored entries, which are not kept in memory, so the read goes
  // through the archive file that is still open, although its path no longer leads anywhere.
  EXPECT_EQ(readAll(*v, "", 100, "puzzle.json").value(), "{}");
  fs::rename(moved, dir.Path());
}

// The bytes of a veskball, made by writeVeskball.
std::string veskballBytes(const TempDir& dir,
                          const std::vector<std::pair<std::string, std::string>>& entries) {
  writeVeskball(dir / "made.zip", entries);
  std::ifstream in(dir / "made.zip", std::ios::binary);
  std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  fs::remove(dir / "made.zip");
  return out;
}

// Differs from kBasic in the point values, the answer and the content, so each shows on its own
// which archive is served.
const std::vector<std::pair<std::string, std::string>> kNewer = {
    {"puzzles.txt", "100\n200\n"},
    {"answers.txt", "100 again\n"},
    {"content/100/puzzle.json", "{\"new\":1}"},
};

// A new file moved over an open veskball: a complete one replaces it at the
// next rescan, a half-written one leaves the old archive in service (its file
// is untouched) and is reported once, and streams opened before go on reading
// the old file.
TEST(VeskballsTest, VeskballRenamedOver) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  writeVeskball(dir / "c.vb", kBasic);
  v->refresh();
  auto before = v->Open("c", 100, "puzzle.json");
  ASSERT_TRUE(before);
  const std::string newer = veskballBytes(dir, kNewer);

  // A ZIP archive's central directory stands at its end, so the first half alone cannot be opened.
  writeText(dir / "c.tmp", newer.substr(0, newer.size() / 2));
  fs::rename(dir / "c.tmp", dir / "c.vb");
  v->refresh();
  // The second rescan finds the same rejected file and stays silent, which leaves two lines in
  // all: Adding and one Keeping.
  v->refresh();
  auto lines = log.Take();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines[1].rfind("Keeping category c: its veskball changed and does not read: ", 0), 0u)
      << lines[1];
  EXPECT_EQ(readAll(*v, "c", 100, "puzzle.json").value(), "{}");
  EXPECT_TRUE(v->CheckAnswer("c", 100, "yes").value());

  writeText(dir / "c.tmp", newer);
  fs::rename(dir / "c.tmp", dir / "c.vb");
  v->refresh();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Replacing category: c"});
  EXPECT_EQ(readAll(*v, "c", 100, "puzzle.json").value(), "{\"new\":1}");
  EXPECT_EQ(inventory(*v)["c"], (std::vector<int64_t>{100, 200}));
  EXPECT_FALSE(v->CheckAnswer("c", 100, "yes").value());

  std::string old(16, '\0');
  EXPECT_EQ(platform::ReadFull(*before->File, old.data(), old.size()).value(), 2u);
  EXPECT_EQ(old.substr(0, 2), "{}");
  v->refresh();
  EXPECT_TRUE(log.Take().empty());
}

// A veskball written over in place, as cp(1) does: the old index no longer
// describes the file, so while the file does not read whole the category is
// withdrawn, and it comes back once it does.
TEST(VeskballsTest, VeskballOverwrittenInPlace) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  const std::string newer = veskballBytes(dir, kNewer);
  // `logStarts` are looked for anywhere in the log line, so the third step can match on "/c.vb"
  // alone. The steps share one provider, and what each expects depends on the state the one before
  // it left.
  struct Step {
    std::string bytes;  // what the file holds after the step
    std::vector<std::string> logStarts;
    std::string served;  // puzzle.json of 100, or "" when the category is not open
  };
  // The half file withdraws the category, 10 bytes more are tried as a new veskball that fails,
  // and the whole one adds it again. The empty file then withdraws it once more.
  const Step steps[] = {
      {newer, {"Replacing category: c"}, "{\"new\":1}"},
      {newer.substr(0, newer.size() / 2),
       {"Withdrawing category c: its veskball was changed in place and does not read: "},
       ""},
      {newer.substr(0, newer.size() / 2 + 10), {"/c.vb"}, ""},  // tried again as a new veskball
      {newer, {"Adding category: c"}, "{\"new\":1}"},
      {"", {"Withdrawing category c: "}, ""},  // truncated
  };
  writeVeskball(dir / "c.vb", kBasic);
  v->refresh();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Adding category: c"});
  for (const Step& step : steps) {
    SCOPED_TRACE(step.logStarts[0]);
    {
      // Same inode, new bytes.
      std::ofstream out(dir / "c.vb", std::ios::binary | std::ios::trunc);
      // `out` closes at the end of this block, so the bytes are in the file before the rescan
      // looks.
      out << step.bytes;
    }
    v->refresh();
    auto lines = log.Take();
    ASSERT_EQ(lines.size(), step.logStarts.size()) << ::testing::PrintToString(lines);
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(step.logStarts[i]), std::string::npos) << lines[i];
    }
    auto got = readAll(*v, "c", 100, "puzzle.json");
    if (step.served.empty()) {
      EXPECT_EQ(got.error().Text(), "No such category: c");
    } else {
      EXPECT_EQ(got.value(), step.served);
    }
  }
}

TEST(VeskballsTest, InventoryReadsPointValues) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  // Carriage returns are stripped and the values sorted, so this gives 100, 200, 300.
  writeVeskball(dir / "crlf.vb", {{"puzzles.txt", "300\r\n100\r\n200\r\n"}});
  writeVeskball(dir / "dup.vb", {{"puzzles.txt", "100\n100"}});
  // Of the eight lines six are no plain decimal integers in range and are logged; +7 and -3 are
  // kept, giving {-3, 7}.
  writeVeskball(dir / "bad.vb",
                {{"puzzles.txt", " 5\n1e2\n\n+7\n-3\n99999999999999999999\n10 \n0x10\n"}});
  writeVeskball(dir / "none.vb", {{"answers.txt", "1 a\n"}, {"content/1/puzzle.json", "p"}});
  // The overlong line ends the list: 1 before it is kept, 3 after it is not, and no "Reading
  // points" line is expected for it.
  writeVeskball(dir / "long.vb", {{"puzzles.txt", "1\n" + std::string(70000, '2') + "\n3\n"}});
  v->refresh();
  // The lines that are not numbers are logged once, when the veskball is opened.
  std::vector<std::string> lines;
  for (auto& l : log.Take()) {
    if (l.starts_with("Reading points for ")) lines.push_back(l);
  }
  auto inv = inventory(*v);
  EXPECT_EQ(inv, (std::map<std::string, std::vector<int64_t>>{
                     {"crlf", {100, 200, 300}}, {"dup", {100, 100}}, {"bad", {-3, 7}}, {"long", {1}}}));
  EXPECT_EQ(inventory(*v), inv);
  EXPECT_TRUE(log.Take().empty());
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Reading points for bad: parsing \" 5\": invalid syntax",
                       "Reading points for bad: parsing \"\": invalid syntax",
                       "Reading points for bad: parsing \"0x10\": invalid syntax",
                       "Reading points for bad: parsing \"10 \": invalid syntax",
                       "Reading points for bad: parsing \"1e2\": invalid syntax",
                       "Reading points for bad: parsing \"99999999999999999999\": value out of range",
                   }));
  // Without puzzles.txt the category is left out, yet still served.
  EXPECT_EQ(readAll(*v, "none", 1, "puzzle.json").value(), "p");
  EXPECT_TRUE(v->CheckAnswer("none", 1, "a").value());
}

TEST(VeskballsTest, CheckAnswerMatchesWholeLines) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  // Covers a line ending in CR LF, an answer with a space in it, negative points, and a last line
  // without a newline whose two spaces must both count.
  writeVeskball(dir / "c.vb", {{"answers.txt", "200 other\r\n100 Yes Sir\n-5 neg\n100 two  spaces"}});
  writeVeskball(dir / "noanswers.vb", {{"puzzles.txt", "1\n"}});
  // The long first line ends the reading, so the answer after it is not known: the check below
  // says false rather than failing.
  writeVeskball(dir / "long.vb", {{"answers.txt", std::string(70000, 'x') + "\n1 a\n"}});
  v->refresh();
  struct Case {
    int64_t points;
    std::string answer;
    bool want;
  } cases[] = {{100, "Yes Sir", true},     {100, "yes sir", false}, {100, " Yes Sir", false},
               {100, "Yes Sir ", false},   {200, "Yes Sir", false}, {200, "other", true},
               {-5, "neg", true},          {100, "two  spaces", true}, {100, "two spaces", false},
               {100, "", false}};
  for (const Case& c : cases) {
    auto r = v->CheckAnswer("c", c.points, c.answer);
    ASSERT_TRUE(r) << c.answer;
    EXPECT_EQ(*r, c.want) << c.points << " " << c.answer;
  }
  EXPECT_EQ(v->CheckAnswer("noanswers", 1, "a").error().Text(), "No answers.txt file");
  EXPECT_FALSE(v->CheckAnswer("long", 1, "a").value());
}

// A small veskball whose lists inflate past their bounds is refused, once,
// with a log line, rather than read at every request.
TEST(VeskballsTest, ListsPastTheirBoundsRefuseTheVeskball) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  writeVeskball(dir / "ok.vb", kBasic);
  // One line over the bound. The puzzles.txt beside it reads, so the refusal comes from the
  // answers.
  writeVeskball(dir / "answers.vb", {{"puzzles.txt", "1\n"},
                                     {"answers.txt", std::string(kMaxListLines + 1, '\n')}});
  writeVeskball(dir / "puzzles.vb", {{"puzzles.txt", std::string(kMaxListLines + 1, '\n')}});
  v->refresh();
  EXPECT_EQ(log.Take(), (std::vector<std::string>{
                            "Refusing veskball answers.vb: answers.txt holds more than 1048576 lines",
                            "Adding category: ok",
                            "Refusing veskball puzzles.vb: puzzles.txt holds more than 1048576 lines",
                        }));
  EXPECT_EQ(inventory(*v), (std::map<std::string, std::vector<int64_t>>{{"ok", {100}}}));
  EXPECT_EQ(v->CheckAnswer("answers", 1, "a").error().Text(), "No such category: answers");

  // Not read again while the file stays as it is; the shared inventory stays too.
  const SharedInventory before = v->Inventory();
  v->refresh();
  EXPECT_TRUE(log.Take().empty());
  // Two shared pointers compare equal only when they point to the same list, so this shows that
  // the rescan built no new one.
  EXPECT_EQ(v->Inventory(), before);

  // The name ends in .new, so it is no veskball until the rename, which puts another inode under
  // answers.vb; sameFile then fails and openNew forgets the refusal.
  writeVeskball(dir / "answers.vb.new", kBasic);
  fs::rename(dir / "answers.vb.new", dir / "answers.vb");
  v->refresh();
  EXPECT_EQ(log.Take(), std::vector<std::string>{"Adding category: answers"});
  EXPECT_NE(v->Inventory(), before);
  EXPECT_TRUE(v->CheckAnswer("answers", 100, "yes").value());
}

TEST(VeskballsTest, AnswerCaseListJudgesItsPuzzlesWithCaseFolded) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  // Only puzzle 1 is in answer-case.txt, so "OPEN sesame" passes there while "exact case" fails
  // for 2. A trailing space still fails for 1, since folding case does not trim.
  writeVeskball(dir / "c.vb", {{"puzzles.txt", "1\n2\n"},
                               {"answers.txt", "1 Open Sesame\n2 Exact Case\n"},
                               {"answer-case.txt", "1\n"}});
  v->refresh();
  struct Case {
    int64_t points;
    std::string answer;
    bool want;
  } cases[] = {{1, "Open Sesame", true}, {1, "OPEN sesame", true}, {1, "open sesame ", false},
               {2, "Exact Case", true},  {2, "exact case", false}};
  for (const Case& c : cases) {
    auto r = v->CheckAnswer("c", c.points, c.answer);
    ASSERT_TRUE(r) << c.answer;
    EXPECT_EQ(*r, c.want) << c.points << " " << c.answer;
  }
}

TEST(VeskballsTest, PerTeamListNamesItsPuzzles) {
  TempDir dir;
  auto v = provider(dir);
  // The second line of answer-per-team.txt is no number and is passed over without refusing the
  // veskball. The category plain has no such list, so its puzzle gets "no" as well.
  writeVeskball(dir / "c.vb", {{"puzzles.txt", "1\n2\n"},
                               {"answers.txt", "1 a-VESKTEAMTOKEN___\n2 b\n"},
                               {"answer-per-team.txt", "1\nnot a number\n"}});
  writeVeskball(dir / "plain.vb", kBasic);
  v->refresh();
  EXPECT_EQ(said(v->PerTeam("c", 1)), "yes");
  EXPECT_EQ(said(v->PerTeam("c", 2)), "no");
  EXPECT_EQ(said(v->PerTeam("plain", 100)), "no");
  auto missing = v->PerTeam("gone", 1);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
  EXPECT_EQ(missing.error().Text(), "No such category: gone");
  // The provider judges the template; the team's token is the front end's.
  EXPECT_EQ(said(v->CheckAnswer("c", 1, "a-VESKTEAMTOKEN___")), "yes");
}

TEST(VeskballsTest, PaidHintsComeFromTheHintList) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  writeVeskball(dir / "a.vb", {{"puzzles.txt", "100\n200\n300\n"},
                               {"answers.txt", "100 yes\n"},
                               {"hints.txt", "100 10 first\n200 5 x\\ny \\\\ z\n100 0 second\n"}});
  writeVeskball(dir / "plain.vb", kBasic);
  // The first hint line reads and the second has a negative cost; the single bad line is enough to
  // refuse all of bad.vb.
  writeVeskball(dir / "bad.vb", {{"puzzles.txt", "1\n"},
                                 {"answers.txt", "1 a\n"},
                                 {"hints.txt", "1 1 fine\n1 -1 owed\n"}});
  v->refresh();
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{
                "Adding category: a",
                "Refusing veskball bad.vb: hints.txt line 2: a hint line is \"POINTS COST TEXT\" "
                "with whole numbers of points",
                "Adding category: plain",
            }));
  using Hints = std::vector<PaidHint>;
  EXPECT_EQ(v->PaidHints("a", 100).value(), (Hints{{10, "first"}, {0, "second"}}));
  EXPECT_EQ(v->PaidHints("a", 200).value(), (Hints{{5, "x\ny \\ z"}}));
  EXPECT_EQ(v->PaidHints("a", 300).value(), Hints{});
  EXPECT_EQ(v->PaidHints("plain", 100).value(), Hints{});
  // Points that puzzles.txt does not list, in two categories, then a refused category and one that
  // was not there at all; the four errors are alike in kind.
  for (auto [cat, points] : {std::pair<std::string, int64_t>{"a", 400}, {"plain", 200},
                             {"bad", 1}, {"none", 100}}) {
    auto r = v->PaidHints(cat, points);
    ASSERT_FALSE(r) << cat << " " << points;
    EXPECT_TRUE(r.error().IsNotExist()) << cat << " " << points;
  }
}

// What a source offers reaches a team through the packer and the provider
// unchanged, and nothing a team may download holds a hint's text.
TEST(VeskballsTest, PackedHintsRoundTrip) {
  TempDir tree, dir;
  LogCapture log;  // the packer warns of the one-letter answers
  // Puzzle 1 gives its hint in a header line with a backslash, puzzle 2 in YAML with a carriage
  // return and a newline: characters that could break or change a line of hints.txt if they were
  // written as they are.
  tree.Write("c/1/puzzle.md", "Answer: a\nPaid-Hint: 3 look \\ closer\n\nOne\n");
  tree.Write("c/2/puzzle.md",
             "---\nanswers: [b]\npaidhints:\n  - {cost: 0, text: \"free\\r\\nhint\"}\n"
             "  - {cost: 9, text: dear}\n---\nTwo\n");
  tree.Write("c/3/puzzle.md", "Answer: c\n\nThree\n");
  auto os = platform::NewOsFs();
  auto packed = pack::PackTree(platform::NewBasePathFs(os, tree.Path()),
                               *platform::NewBasePathFs(os, dir.Path()), pack::Options{});
  ASSERT_TRUE(packed) << packed.error().Text();
  auto v = provider(dir);
  v->refresh();
  using Hints = std::vector<PaidHint>;
  EXPECT_EQ(v->PaidHints("c", 1).value(), (Hints{{3, "look \\ closer"}}));
  EXPECT_EQ(v->PaidHints("c", 2).value(), (Hints{{0, "free\r\nhint"}, {9, "dear"}}));
  EXPECT_EQ(v->PaidHints("c", 3).value(), Hints{});
  for (int64_t points : {1, 2, 3}) {
    const std::string json = readAll(*v, "c", points, "puzzle.json").value();
    // One word out of each hint, looked for in every puzzle's JSON, so a hint filed under the
    // wrong puzzle shows too.
    for (const char* text : {"closer", "free", "dear"}) {
      EXPECT_EQ(json.find(text), std::string::npos) << points << ": " << json;
    }
  }
}

TEST(VeskballsTest, OpenPathRules) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  // answers.txt and the content of puzzle 200 are there to be reached for from puzzle 100.
  // content/100/dir/ is an entry for a directory, whereas content/100/a exists only through the
  // path of b.png.
  writeVeskball(dir / "c.vb", {{"answers.txt", "100 secret\n"},
                               {"content/100/puzzle.json", "p100"},
                               {"content/100/a/b.png", "png"},
                               {"content/100/dir/", ""},
                               {"content/200/puzzle.json", "p200"},
                               {"content/-5/puzzle.json", "neg"}});
  v->refresh();
  auto f = v->Open("c", 100, "puzzle.json");
  ASSERT_TRUE(f);
  // ZIP entry times carry no zone and count in steps of two seconds; the expected value takes them
  // as UTC, so the result must not depend on the machine's zone.
  EXPECT_EQ(platform::UnixSeconds(f->ModTime), 1623053350);  // 2021-06-07 08:09:10 UTC
  EXPECT_TRUE(f->File->Close());

  struct Case {
    int64_t points;
    std::string name;
    const char* want;  // content, or null for not found
  } cases[] = {
      {100, "puzzle.json", "p100"},       {100, "a/b.png", "png"},
      {100, "/puzzle.json", "p100"},      {100, "a/../puzzle.json", "p100"},
      {100, "./a//b.png", "png"},         {-5, "puzzle.json", "neg"},
      {100, "../../answers.txt", nullptr}, {100, "../200/puzzle.json", nullptr},
      {100, "a/../../200/puzzle.json", nullptr}, {100, "", nullptr},
      {100, "dir", nullptr},              {100, "a", nullptr},
      {300, "puzzle.json", nullptr},      {100, "..", nullptr},
  };
  // The cleaned path decides: "a/../puzzle.json" stays in content/100 and is served, while
  // "a/../../200/puzzle.json" becomes content/200/puzzle.json and is not, although that entry
  // exists.
  for (const Case& c : cases) {
    auto r = readAll(*v, "c", c.points, c.name);
    if (c.want) {
      EXPECT_EQ(r.value_or("error: " + r.error().Text()), c.want) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Text(), fmt::format("stat content/{}/{}: no such file or directory",
                                              c.points, c.name));
    }
  }
}

// A download that began before its category was withdrawn reads on to the end.
TEST(VeskballsTest, DroppedCategoryStreamStaysReadable) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  std::string big;
  // A fixed formula gives varied but repeatable text of a little over 400000 bytes, so wrong or
  // misplaced bytes would show in the comparison.
  for (int i = 0; big.size() < 400000; ++i) big += std::to_string(i * 7919 % 10007) + ",";
  writeVeskball(dir / "c.vb", {{"content/1/big.bin", big}});
  v->refresh();
  auto f = v->Open("c", 1, "big.bin");
  ASSERT_TRUE(f);
  std::string got(1000, '\0');
  ASSERT_EQ(platform::ReadFull(*f->File, got.data(), got.size()).value(), got.size());

  fs::remove(dir / "c.vb");
  v->refresh();
  EXPECT_EQ(log.Take().back(), "Removing category: c");
  // Fill the descriptor table slot the veskball used with another file.
  writeText(dir / "other", std::string(500000, 'z'));
  auto other = platform::NewOsFs()->Open(dir / "other");
  ASSERT_TRUE(other);

  char buf[8192];
  for (;;) {
    auto r = f->File->Read(buf, sizeof buf);
    ASSERT_TRUE(r) << r.error().Text();
    if (*r == 0) break;
    // Added to the 1000 bytes read before the drop, so the comparison also shows a byte lost or
    // repeated across it.
    got.append(buf, *r);
  }
  EXPECT_TRUE(got == big);
  EXPECT_TRUE(f->File->Close());
  EXPECT_EQ(v->Open("c", 1, "big.bin").error().Text(), "No such category: c");
}

// Bytes [start, start+n) of an open file, read after a seek.
std::string readRange(platform::ReadSeekCloser& f, int64_t start, size_t n) {
  EXPECT_EQ(f.Seek(start, platform::Whence::kStart).value(), start);
  std::string out(n, '\0');
  auto got = platform::ReadFull(f, out.data(), n);
  EXPECT_TRUE(got) << got.error().Text();
  // A range that runs past the end comes back shorter, which lets callers ask for one byte too
  // many and see that nothing follows.
  out.resize(got.value_or(0));
  return out;
}

// Deflated entries served from their kept inflated bytes read exactly as the
// archive's own stream of the entry does, whole and in ranges; entries too
// big to keep and stored ones stay streams; a veskball renamed over the old
// one is served with its own bytes.
TEST(VeskballsTest, KeptInflatedBytesMatchTheStream) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  // A fixed seed gives the same noise in every run. The text compresses well, the noise hardly,
  // and `big` passes the limit for kept entries.
  std::mt19937 rng(11);
  std::string text, noise, big;
  for (int i = 0; text.size() < 200000; ++i) text += std::to_string(i * 7919 % 10007) + " flag\n";
  for (int i = 0; i < 70000; ++i) noise += static_cast<char>(rng());
  while (big.size() <= static_cast<size_t>(Veskballs::kMaxCachedEntry)) big += text;
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"content/1/puzzle.json", R"({"Pre":{"Body":"<p>x</p>"}})"},
      {"content/1/text.txt", text},
      {"content/1/noise.bin", noise},
      {"content/1/empty", ""},
      {"content/1/big.txt", big},
  };
  writeVeskball(dir / "c.vb", entries);
  writeVeskball(dir / "s.vb", {{"content/1/text.txt", text}}, /*deflate=*/false);
  v->refresh();

  // A second reader of the same archive, apart from the provider, whose streams serve as the
  // reference.
  auto file = platform::NewOsFs()->Open(dir / "c.vb");
  ASSERT_TRUE(file);
  std::shared_ptr<platform::File> shared(std::move(*file));
  auto archive = platform::ZipArchive::Open(shared, shared->Stat().value().size);
  ASSERT_TRUE(archive) << archive.error().Text();

  for (const auto& [path, data] : entries) {
    const std::string name = path.substr(path.rfind('/') + 1);
    const bool kept = data.size() <= static_cast<size_t>(Veskballs::kMaxCachedEntry);
    const auto size = static_cast<int64_t>(data.size());
    for (int round = 0; round < 2; ++round) {  // the first fills, the second is served kept
      auto served = v->Open("c", 1, name);
      ASSERT_TRUE(served) << name;
      // Open wraps kept bytes in a MemoryFile and otherwise returns the archive's stream, so the
      // type tells which way was taken.
      EXPECT_EQ(dynamic_cast<platform::MemoryFile*>(served->File.get()) != nullptr, kept) << name;
      auto plain = (*archive)->OpenEntry(*(*archive)->Find(path));
      ASSERT_TRUE(plain) << name;
      EXPECT_EQ(served->File->Seek(0, platform::Whence::kEnd).value(),
                (*plain)->Seek(0, platform::Whence::kEnd).value()) << name;
      // The first range asks for one byte beyond the end, {size - 1, 10} for nine. For the empty
      // entry size - 1 is -1, which is skipped below.
      const std::vector<std::pair<int64_t, size_t>> ranges = {
          {0, data.size() + 1}, {0, 1}, {size / 2, 4097}, {size - 1, 10}, {size / 3, 1}, {0, 512}};
      for (auto [start, n] : ranges) {
        if (start < 0) continue;
        const std::string want = readRange(**plain, start, n);
        EXPECT_TRUE(readRange(*served->File, start, n) == want) << name << " " << start << "+" << n;
      }
      EXPECT_TRUE(readRange(*served->File, 0, data.size() + 1) == data) << name;
      EXPECT_TRUE(served->File->Close());
    }
  }
  auto stored = v->Open("s", 1, "text.txt");
  ASSERT_TRUE(stored);
  EXPECT_EQ(dynamic_cast<platform::MemoryFile*>(stored->File.get()), nullptr);
  EXPECT_TRUE(stored->File->Close());

  writeVeskball(dir / "new.zip", {{"content/1/text.txt", "replaced " + text}});
  fs::rename(dir / "new.zip", dir / "c.vb");
  v->refresh();
  // Kept bytes are looked up in the cache of the archive now served, so the old text cannot come
  // back after the replacement.
  EXPECT_TRUE(readAll(*v, "c", 1, "text.txt").value() == "replaced " + text);
}

// Requests keep working while rescans add and drop a category under them.
TEST(VeskballsTest, RequestsDuringRefreshes) {
  TempDir dir;
  LogCapture log;
  auto v = provider(dir);
  writeVeskball(dir / "stay.vb", kBasic);
  // Has no .vb suffix, so it is only a source for copies, not a category.
  writeVeskball(dir / "spare", kBasic);
  v->refresh();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      while (!stop) {
        if (readAll(*v, "stay", 100, "puzzle.json").value_or("") != "{}") ++bad;
        if (!v->CheckAnswer("stay", 100, "yes").value_or(false)) ++bad;
        auto flip = readAll(*v, "flip", 100, "puzzle.json");
        // flip may be there or not, but each read must give the whole content or exactly the error
        // for a missing category; anything between counts as bad.
        if (flip ? *flip != "{}" : flip.error().Text() != "No such category: flip") ++bad;
        if (!inventory(*v).contains("stay")) ++bad;
      }
    });
  }
  // Even rounds add flip and odd ones remove it, 20 times each, ending without it. The copy is
  // finished before refresh() runs on the same thread, so a rescan finds a whole archive.
  for (int i = 0; i < 40; ++i) {
    if (i % 2 == 0) {
      fs::copy_file(dir / "spare", dir / "flip.vb");
    } else {
      fs::remove(dir / "flip.vb");
    }
    v->refresh();
  }
  stop = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad, 0);
}

}  // namespace
}  // namespace veskd
