// Test helpers for the puzzle compiler: a temporary puzzle source tree on
// disk, executables written as small shell scripts, and a capture of the
// log. Test code only; one fixture per test.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/log.h"

namespace transpile::testing {

class TempTree {
 public:
  TempTree() {
    static int serial = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("transpile_tree." + std::to_string(getpid()) + "." + std::to_string(++serial));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "tree");
  }
  ~TempTree() { std::filesystem::remove_all(root_); }

  // The tree's directory; files outside it (siblings of "tree") are for
  // checking that nothing reads them.
  std::filesystem::path Dir() const { return root_ / "tree"; }
  std::filesystem::path Outside() const { return root_; }
  // The view that start-up gives the development provider.
  platform::ViewPtr View() const {
    return platform::NewBasePathFs(platform::NewOsFs(), Dir().string());
  }

  void Write(const std::string& rel, const std::string& text, mode_t mode = 0644) const {
    write(Dir() / rel, text, mode);
  }
  void WriteOutside(const std::string& rel, const std::string& text) const {
    write(root_ / rel, text, 0644);
  }
  // An executable shell script with `body` after the "#!/bin/sh" line.
  void Script(const std::string& rel, const std::string& body, mode_t mode = 0755) const {
    write(Dir() / rel, "#!/bin/sh\n" + body, mode);
  }
  void Mkdir(const std::string& rel) const { std::filesystem::create_directories(Dir() / rel); }

 private:
  static void write(const std::filesystem::path& p, const std::string& text, mode_t mode) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    ::chmod(p.c_str(), mode);
  }

  std::filesystem::path root_;
};

// Collects log lines while it lives.
class LogCapture {
 public:
  LogCapture() : fd_(memfd_create("log", MFD_CLOEXEC)) { old_ = platform::SetLogFd(fd_); }
  ~LogCapture() {
    platform::SetLogFd(old_);
    ::close(fd_);
  }
  std::string Text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, size_t(n));
      at += n;
    }
    return out;
  }
  bool Has(const std::string& text) const { return Text().find(text) != std::string::npos; }
  // The lines without their "YYYY/MM/DD HH:MM:SS " prefix.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = Text();
    for (size_t at = 0; at < text.size();) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(std::min(at + 20, end), end - std::min(at + 20, end)));
      at = end + 1;
    }
    return lines;
  }

 private:
  int fd_;
  int old_;
};

// Everything a stream holds from its current position on.
inline std::string ReadAll(platform::ReadSeekCloser& f) {
  std::string out;
  char buf[4096];
  for (;;) {
    auto n = f.Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

}  // namespace transpile::testing
