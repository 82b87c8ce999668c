// Test helpers for the puzzle compiler: a temporary puzzle source tree on
// disk and executables written as small shell scripts. The log capture and
// ReadAll come from platform/testing.h. Test code only; one fixture per test.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/fs.h"
#include "platform/testing.h"

namespace transpile::testing {

// A temporary directory holding the puzzle source tree in "tree".
class TempTree {
 public:
  TempTree() { std::filesystem::create_directories(Dir()); }

  // The tree's directory; files outside it (siblings of "tree") are for
  // checking that nothing reads them.
  std::filesystem::path Dir() const { return root_ / "tree"; }
  std::filesystem::path Outside() const { return root_.Path(); }
  // The view that start-up gives the development provider.
  platform::ViewPtr View() const {
    return platform::NewBasePathFs(platform::NewOsFs(), Dir().string());
  }

  void Write(const std::string& rel, const std::string& text, mode_t mode = 0644) const {
    root_.Write("tree/" + rel, text, mode);
  }
  void WriteOutside(const std::string& rel, const std::string& text) const {
    root_.Write(rel, text);
  }
  // An executable shell script with `body` after the "#!/bin/sh" line.
  void Script(const std::string& rel, const std::string& body, mode_t mode = 0755) const {
    Write(rel, "#!/bin/sh\n" + body, mode);
  }
  void Mkdir(const std::string& rel) const { std::filesystem::create_directories(Dir() / rel); }

 private:
  platform::testing::TempDir root_;
};

}  // namespace transpile::testing
