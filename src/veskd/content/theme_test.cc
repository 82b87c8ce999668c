/*
 * Runs a Theme over a real temporary directory through a base-path view. SetUp puts files inside
 * the theme directory and next to it, so the tests can tell a confined name from one that gets
 * out, and a later rewrite shows that nothing is kept between calls.
 */
#include "veskd/content/theme.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing.h"

namespace veskd {
namespace {

namespace fs = std::filesystem;

using platform::testing::ReadAll;
using platform::testing::TempDir;

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    top_.Write("theme/index.html", "<p>hi</p>");
    top_.Write("theme/js/app.js", "app");
    // "themex" begins with "theme", so a check that merely compared the start of the path would
    // let this file through.
    top_.Write("themex/secret.txt", "sibling");
    top_.Write("outside.txt", "outside");
    theme_ = NewTheme(platform::NewBasePathFs(platform::NewOsFs(), top_ / "theme"));
  }

  TempDir top_;
  std::shared_ptr<Theme> theme_;
};

TEST_F(ThemeTest, OpensFilesInsideTheDirectoryOnly) {
  // A known whole second lets the time be compared exactly.
  fs::last_write_time(top_ / "theme/index.html",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds(std::chrono::seconds(1600000000))));
  auto f = theme_->Open("/index.html");
  ASSERT_TRUE(f);
  EXPECT_EQ(ReadAll(*f->File), "<p>hi</p>");
  EXPECT_EQ(platform::UnixSeconds(f->ModTime), 1600000000);
  EXPECT_TRUE(f->File->Close());

  // A ".." that stays inside the directory is allowed; the names below climb out and must look
  // like missing files.
  EXPECT_EQ(ReadAll(*theme_->Open("/js/../index.html")->File), "<p>hi</p>");
  EXPECT_EQ(ReadAll(*theme_->Open("js//app.js")->File), "app");
  for (const char* bad : {"/missing.html", "/../outside.txt", "/../themex/secret.txt",
                          "/js/../../outside.txt"}) {
    auto r = theme_->Open(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().IsNotExist()) << bad << ": " << r.error().Text();
  }
  EXPECT_TRUE(theme_->Open("/js").has_value()) << "a directory opens like a file";
}

TEST_F(ThemeTest, ServesChangesAtOnce) {
  EXPECT_EQ(ReadAll(*theme_->Open("/index.html")->File), "<p>hi</p>");
  top_.Write("theme/index.html", "<p>new</p>");
  fs::last_write_time(top_ / "theme/index.html",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  auto f = theme_->Open("/index.html");
  EXPECT_EQ(ReadAll(*f->File), "<p>new</p>");
  EXPECT_EQ(platform::UnixSeconds(f->ModTime), 1700000000);
}

}  // namespace
}  // namespace veskd
