/*
 * Runs a theme over a real temporary directory tree and checks what Open lets through: files under
 * the theme directory are served with their modification times, and an edit shows at the next
 * Open. SetUp also puts files beside the theme directory, so a path that climbs out has something
 * real to hit and a refusal is not just a missing target.
 */
#include "veskd/theme.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace veskd {
namespace {

namespace fs = std::filesystem;

std::string readAll(ReadSeekCloser& f) {
  std::string out;
  char buf[512];
  for (;;) {
    auto r = f.Read(buf, sizeof buf);
    // A failed read ends the loop as the end of the file does, so it shows up as short text in the
    // caller's comparison.
    if (!r || *r == 0) break;
    out.append(buf, *r);
  }
  return out;
}

class ThemeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "veskd-theme-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    top_ = tmpl;
    fs::create_directories(top_ + "/theme/js");
    // "themex" begins with the name of the theme directory, so a containment check that merely
    // compared string prefixes would wrongly accept it.
    fs::create_directories(top_ + "/themex");
    write("theme/index.html", "<p>hi</p>");
    write("theme/js/app.js", "app");
    write("themex/secret.txt", "sibling");
    write("outside.txt", "outside");
    theme_ = NewTheme(platform::NewBasePathFs(platform::NewOsFs(), top_ + "/theme"));
  }
  void TearDown() override { fs::remove_all(top_); }
  void write(const std::string& name, const std::string& data) {
    std::ofstream(top_ + "/" + name, std::ios::binary) << data;
  }

  std::string top_;
  std::shared_ptr<Theme> theme_;
};

TEST_F(ThemeTest, OpensFilesInsideTheDirectoryOnly) {
  fs::last_write_time(top_ + "/theme/index.html",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds(std::chrono::seconds(1600000000))));
  auto f = theme_->Open("/index.html");
  ASSERT_TRUE(f);
  EXPECT_EQ(readAll(*f->File), "<p>hi</p>");
  EXPECT_EQ(platform::UnixSeconds(f->ModTime), 1600000000);
  EXPECT_TRUE(f->File->Close());

  EXPECT_EQ(readAll(*theme_->Open("/js/../index.html")->File), "<p>hi</p>");
  EXPECT_EQ(readAll(*theme_->Open("js//app.js")->File), "app");
  for (const char* bad : {"/missing.html", "/../outside.txt", "/../themex/secret.txt",
                          "/js/../../outside.txt"}) {
    auto r = theme_->Open(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().IsNotExist()) << bad << ": " << r.error().Text();
  }
  EXPECT_TRUE(theme_->Open("/js").has_value()) << "a directory opens like a file";
}

TEST_F(ThemeTest, ServesChangesAtOnce) {
  EXPECT_EQ(readAll(*theme_->Open("/index.html")->File), "<p>hi</p>");
  write("theme/index.html", "<p>new</p>");
  // Set after the write, which itself moves the modification time; a fixed value allows an exact
  // comparison below.
  fs::last_write_time(top_ + "/theme/index.html",
                      fs::file_time_type::clock::from_sys(
                          std::chrono::sys_seconds(std::chrono::seconds(1700000000))));
  auto f = theme_->Open("/index.html");
  EXPECT_EQ(readAll(*f->File), "<p>new</p>");
  EXPECT_EQ(platform::UnixSeconds(f->ModTime), 1700000000);
}

}  // namespace
}  // namespace veskd
