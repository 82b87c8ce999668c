/*
 * Exercises the file system layer on real files in a temporary directory, and the line reader on
 * texts held in memory. The file system tests set up names inside and outside a root and then
 * check contents, listing order and how errors classify. The reader tests feed LineReader by
 * string view and by stream, as the two take different paths once the buffer runs out.
 * FailingAfterText supplies the one case a MemoryFile is not used for, a stream that breaks after
 * some good data.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/lines.h"
#include "platform/testing.h"

namespace platform {
namespace {

using platform::testing::TempDir;

TEST(BasePathFsTest, ConfinesNamesToRoot) {
  TempDir tmp;
  auto os = NewOsFs();
  ASSERT_TRUE(os->Mkdir(tmp.Path() + "/root", 0755));
  // The name "rootx" begins with "root", so a confinement check that compared bare string prefixes
  // would let this sibling through.
  ASSERT_TRUE(os->Mkdir(tmp.Path() + "/rootx", 0755));
  ASSERT_TRUE(WriteFile(*os, tmp.Path() + "/root/a.txt", "inside"));
  ASSERT_TRUE(WriteFile(*os, tmp.Path() + "/rootx/b.txt", "sibling"));
  ASSERT_TRUE(WriteFile(*os, tmp.Path() + "/secret", "outside"));

  auto fs = NewBasePathFs(os, tmp.Path() + "/root");
  EXPECT_EQ(ReadFile(*fs, "/a.txt").value(), "inside");
  EXPECT_EQ(ReadFile(*fs, "a.txt").value(), "inside");
  // No directory "x" was made: the name must be cleaned as text before it reaches the disk.
  EXPECT_EQ(ReadFile(*fs, "x/../a.txt").value(), "inside");
  // Joined to the root as plain text, each of these names a file that exists, so the not-exist
  // error can only come from the confinement. The last one steps out, back in and out again.
  for (const char* bad : {"../secret", "/../secret", "../rootx/b.txt", "../root/../secret"}) {
    auto r = ReadFile(*fs, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().IsNotExist()) << bad;
  }
  EXPECT_TRUE(fs->Open("/").has_value());
  EXPECT_EQ(fs->RealPath("sub/../a.txt").value(), tmp.Path() + "/root/a.txt");
  EXPECT_FALSE(fs->RealPath("../secret"));
}

TEST(FsTest, ReadDirSortedAndErrors) {
  TempDir tmp;
  auto fs = NewBasePathFs(NewOsFs(), tmp.Path());
  for (const char* n : {"b", "a", "C", "a.b"}) ASSERT_TRUE(WriteFile(*fs, n, n));
  ASSERT_TRUE(fs->Mkdir("d", 0755));
  // symlink() bypasses `fs` and so needs the full path. The target "d" is relative to the link's
  // own directory and names the directory just made.
  ASSERT_EQ(symlink("d", (tmp.Path() + "/link").c_str()), 0);
  // Names come in byte order, not creation order: "C" (0x43) sorts before "a" (0x61), and "a"
  // before the longer "a.b".
  auto entries = ReadDir(*fs, "/");
  ASSERT_TRUE(entries);
  std::string names;
  for (auto& e : *entries) names += e.name + (e.IsDir() ? "/ " : " ");
  EXPECT_EQ(names, "C a a.b b d/ link ");  // the link reports itself, not its target

  auto missing = fs->Open("nope");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().IsNotExist());
  EXPECT_NE(missing.error().Text().find("no such file or directory"), std::string::npos);

  // "a" was written above, so O_EXCL with O_CREAT must fail instead of opening it.
  auto excl = fs->OpenFile("a", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_FALSE(excl);
  EXPECT_TRUE(excl.error().IsExist());
  EXPECT_TRUE(fs->RemoveAll("d"));
  EXPECT_FALSE(fs->Stat("d"));
}

TEST(MemoryFileTest, ReadSeek) {
  MemoryFile f("hello world");
  char buf[5];
  // The text has 11 bytes, so five back from the end is offset 6, the "w".
  ASSERT_EQ(f.Seek(-5, Whence::kEnd).value(), 6);
  ASSERT_EQ(ReadFull(f, buf, 5).value(), 5u);
  EXPECT_EQ(std::string(buf, 5), "world");
  // The end of the data is a successful read of zero bytes, not an error; LineReader relies on
  // that to tell the two apart.
  EXPECT_EQ(f.Read(buf, 5).value(), 0u);
  EXPECT_FALSE(f.Seek(-1, Whence::kStart));
}

TEST(LineReaderTest, LineRules) {
  struct Case {
    std::string text;
    std::vector<std::string> want;
  };
  const std::string longLine(LineReader::kMaxLine, 'x');
  // The limit counts a carriage return before the line feed, and one that
  // ends the text.
  const std::string longLineCR = longLine.substr(1) + "\r";
  // longLine is exactly at the limit of 65,535 bytes, so one more byte, be it "x" or a carriage
  // return, ends the reading: "lost" is never given, although its own line is short. longLineCR
  // swaps one "x" for the carriage return and just fits.
  const Case cases[] = {
      {"", {}},
      {"a\nb", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"\n\n", {"", ""}},
      {"a\rb\n", {"a\rb"}},
      {longLine + "\nnext", {longLine, "next"}},
      {"ok\n" + longLine + "x\nlost\n", {"ok"}},
      {"ok\n" + longLine + "x", {"ok"}},
      {longLineCR + "\nnext", {longLine.substr(1), "next"}},
      {"ok\n" + longLine + "\r\nlost\n", {"ok"}},
      {longLineCR, {longLine.substr(1)}},
      {"ok\n" + longLine + "\r", {"ok"}},
  };
  for (const auto& c : cases) {
    for (bool stream : {false, true}) {
      MemoryFile file(c.text);
      auto reader = stream ? LineReader(file) : LineReader(std::string_view(c.text));
      std::vector<std::string> got;
      while (auto line = reader.Next()) got.emplace_back(*line);
      EXPECT_EQ(got, c.want) << c.text.substr(0, 20) << " stream=" << stream;
      // An over-long line is no error either, so the status is ok for every case in the table.
      EXPECT_TRUE(reader.status()) << c.text.substr(0, 20) << " stream=" << stream;
    }
  }
}

TEST(LineReaderTest, ContainsLineMatchesWholeLines) {
  // The middle line is one byte over the limit, which puts "late" out of reach.
  const std::string text = "100 yes\r\n100 no\n" + std::string(LineReader::kMaxLine + 1, 'x') + "\nlate\n";
  for (auto [want, found] : {std::pair{"100 yes", true}, {"100 no", true}, {"100", false},
                             {"100 yes\r", false}, {"late", false}}) {
    // ContainsLine reads the stream forward, so every question gets a fresh file.
    MemoryFile file(text);
    EXPECT_EQ(ContainsLine(file, want), found) << want;
  }
}

// Gives its text in one read, then fails every read after it.
class FailingAfterText : public ReadSeekCloser {
 public:
  explicit FailingAfterText(std::string text) : text_(std::move(text)) {}
  Status Close() override { return {}; }
  Result<size_t> Read(char* buf, size_t n) override {
    if (given_) return Fail("read held.txt: input/output error");
    given_ = true;
    // Text beyond n would be lost, as no later read succeeds. LineReader asks for 64 KiB at a
    // time, so the short text used here fits in one read.
    const size_t k = std::min(n, text_.size());
    std::copy_n(text_.data(), k, buf);
    return k;
  }
  Result<int64_t> Seek(int64_t, Whence) override { return Fail("seek: not supported"); }

 private:
  std::string text_;
  bool given_ = false;
};

TEST(LineReaderTest, AReadErrorEndsReadingAndIsReported) {
  // "thr" has no line feed, so the reader must read again to learn whether the line is complete.
  // That read fails, and the fragment is withheld rather than given as a last line.
  FailingAfterText file("one\ntwo\nthr");
  LineReader reader(file);
  std::vector<std::string> got;
  while (auto line = reader.Next()) got.emplace_back(*line);
  EXPECT_EQ(got, (std::vector<std::string>{"one", "two"}));
  ASSERT_FALSE(reader.status());
  EXPECT_EQ(reader.status().error().Text(), "read held.txt: input/output error");
  EXPECT_FALSE(reader.Next());
}

}  // namespace
}  // namespace platform
