#include "platform/crash_testing.h"

#include <gtest/gtest.h>

#include "platform/testing.h"

namespace platform::testing {
namespace {

class CrashFsTest : public ::testing::Test {
 protected:
  CrashFsTest()
      : base(NewBasePathFs(NewOsFs(), dir.Path())), fs(std::make_shared<CrashFs>(base)) {
    std::filesystem::create_directory(dir / "d");
    std::filesystem::create_directory(dir / "e");
  }
  // Writes through the crash view, flushing the file when asked.
  void Put(const std::string& name, const std::string& bytes, bool sync, int flags = O_TRUNC) {
    auto f = fs->OpenFile(name, O_WRONLY | O_CREAT | flags, 0644);
    ASSERT_TRUE(f) << f.error().Text();
    ASSERT_TRUE((*f)->Write(bytes));
    if (sync) {
      ASSERT_TRUE((*f)->Sync());
    }
    ASSERT_TRUE((*f)->Close());
  }
  void SyncDir(const std::string& name) {
    auto d = fs->Open(name);
    ASSERT_TRUE(d);
    ASSERT_TRUE((*d)->Sync());
    (void)(*d)->Close();
  }
  // The file's bytes on disk, or "-" when it is not there.
  std::string On(const std::string& name) {
    auto b = ReadFile(*base, name);
    return b ? *b : "-";
  }

  TempDir dir;
  ViewPtr base;
  std::shared_ptr<CrashFs> fs;
};

TEST_F(CrashFsTest, FileBytesLastAsOfTheirLastFlush) {
  std::ofstream(dir / "d/old") << "before";  // there before the view saw it
  Put("d/old", "rewritten", false);
  Put("d/kept", "one", true);
  Put("d/kept", " two", false, O_APPEND);
  SyncDir("d");
  ASSERT_TRUE(fs->DropUnsynced());
  EXPECT_EQ(On("d/old"), "before");
  EXPECT_EQ(On("d/kept"), "one");

  // A torn append keeps a part of what was appended, never more.
  std::mt19937 rng(3);
  for (int i = 0; i < 20; ++i) {
    Put("d/kept", "+appended", false, O_APPEND);
    ASSERT_TRUE(fs->DropUnsynced(&rng));
    const std::string now = On("d/kept");
    EXPECT_TRUE(now.starts_with("one")) << now;
    EXPECT_TRUE(std::string("one+appended").starts_with(now)) << now;
    Put("d/kept", "one", true);
  }
}

TEST_F(CrashFsTest, NamesLastOnceTheirDirectoryIsFlushed) {
  Put("d/lost", "x", true);                // created; d never flushed
  Put("e/empty", "y", false);              // e flushed, bytes not
  Put("e/whole", "z", true);
  SyncDir("e");
  std::ofstream(dir / "d/moved") << "m";   // renamed into e, which is flushed after
  ASSERT_TRUE(fs->Rename("d/moved", "e/moved"));
  SyncDir("e");
  std::ofstream(dir / "d/back") << "b";    // renamed over another file, nothing flushed
  std::ofstream(dir / "d/over") << "o";
  ASSERT_TRUE(fs->Rename("d/back", "d/over"));
  std::ofstream(dir / "d/gone") << "g";    // removed, nothing flushed
  ASSERT_TRUE(fs->Remove("d/gone"));
  std::ofstream(dir / "e/gone") << "h";    // removed, then e flushed
  ASSERT_TRUE(fs->Remove("e/gone"));
  SyncDir("e");

  ASSERT_TRUE(fs->DropUnsynced());
  const std::pair<const char*, const char*> want[] = {
      {"d/lost", "-"},  {"e/empty", ""},  {"e/whole", "z"}, {"e/moved", "m"}, {"d/moved", "-"},
      {"d/back", "b"},  {"d/over", "o"},  {"d/gone", "g"},  {"e/gone", "-"},
  };
  for (const auto& [name, bytes] : want) EXPECT_EQ(On(name), bytes) << name;
}

TEST_F(CrashFsTest, TheMachineStopsAfterTheGivenChanges) {
  Put("d/a", "1", true);
  SyncDir("d");
  fs->StopAfter(2);
  auto f = fs->OpenFile("d/a", O_WRONLY | O_APPEND, 0);  // one
  ASSERT_TRUE(f);
  ASSERT_TRUE((*f)->Write("2"));                          // two
  EXPECT_FALSE(fs->Stopped());
  auto w = (*f)->Write("3");
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().Errno(), EIO);
  EXPECT_TRUE(fs->Stopped());
  EXPECT_FALSE((*f)->Sync());
  EXPECT_FALSE(fs->Stat("d/a"));
  EXPECT_FALSE(fs->Open("d/a"));
  (void)(*f)->Close();

  ASSERT_TRUE(fs->DropUnsynced());
  EXPECT_FALSE(fs->Stopped());
  EXPECT_EQ(On("d/a"), "1");
  Put("d/a", "after", true);
  EXPECT_EQ(On("d/a"), "after");
}

}  // namespace
}  // namespace platform::testing
