// Fixtures that every suite's tests share, and the benchmarks too: a real
// temporary directory, a capture of the log, an environment with a clock the
// test sets, and reading a stream to its end. Test and benchmark code only;
// no library links against it. A fixture belongs to one test at a time: none
// of it is thread-safe apart from the logging it captures.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace platform::testing {

// A fresh directory under the system's temporary directory, removed with
// everything in it when the fixture goes.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veskd-test-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  // Writes `data` to the file `name` under the directory, making the
  // directories on the way, and gives the file `mode`.
  void Write(const std::string& name, const std::string& data, mode_t mode = 0644) const {
    const std::filesystem::path p = *this / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << data;
    ::chmod(p.c_str(), mode);
  }

 private:
  std::string path_;
};

// Sends the log to an anonymous in-memory file for the capture's lifetime and
// puts the previous destination back afterwards.
class LogCapture {
 public:
  LogCapture() : fd_(::memfd_create("veskd-log", MFD_CLOEXEC)) {
    if (fd_ < 0) std::abort();
    old_ = platform::SetLogFd(fd_);
  }
  ~LogCapture() {
    platform::SetLogFd(old_);
    ::close(fd_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything logged so far, prefixes included.
  std::string Text() const {
    std::string out;
    char buf[65536];
    for (off_t off = 0;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, off);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      off += n;
    }
    return out;
  }
  // The messages logged so far, without their date-and-time prefixes.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::istringstream in(Text());
    for (std::string line; std::getline(in, line);) {
      out.push_back(line.size() >= kPrefix ? line.substr(kPrefix) : line);
    }
    return out;
  }
  // Whether some message is exactly `exact`.
  bool HasLine(const std::string& exact) const { return Count(exact) > 0; }
  // Whether `substring` occurs anywhere in the raw text, prefixes and line
  // feeds included.
  bool Contains(const std::string& substring) const {
    return Text().find(substring) != std::string::npos;
  }
  // How many messages are exactly `exact`.
  size_t Count(const std::string& exact) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += l == exact;
    return n;
  }
  void Clear() {
    (void)::ftruncate(fd_, 0);
    (void)::lseek(fd_, 0, SEEK_SET);
  }
  // The messages so far; the capture starts over empty.
  std::vector<std::string> Take() {
    auto lines = Lines();
    Clear();
    return lines;
  }

 private:
  static constexpr size_t kPrefix = 20;  // "YYYY/MM/DD HH:MM:SS "
  int fd_;
  int old_ = -1;
};

// The real system's environment but for its clock, which reads `now`.
class ClockEnv : public EnvWrapper {
 public:
  explicit ClockEnv(std::function<Time()> now)
      : EnvWrapper(Env::Default()), now_(std::move(now)) {}
  Time Now() override { return now_(); }

 private:
  const std::function<Time()> now_;
};

// Everything a stream holds from its current position on; stops quietly at
// the first error, which the caller's comparison then shows.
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

}  // namespace platform::testing
