// Fixtures shared by the state store's tests: a real temporary state
// directory, a store over it with a clock the test sets, and a capture of the
// log. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "veskd/state/state.h"
#include "veskd/state/state_testing.h"

namespace veskd::testutil {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "veskd-state-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Sends the log to an anonymous file for the capture's lifetime.
class LogCapture {
 public:
  LogCapture() : fd_(::memfd_create("veskd-log", MFD_CLOEXEC)) { old_ = platform::SetLogFd(fd_); }
  ~LogCapture() {
    platform::SetLogFd(old_);
    ::close(fd_);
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
  bool Has(const std::string& message) const {
    for (const auto& l : Lines()) {
      if (l == message) return true;
    }
    return false;
  }
  size_t Count(const std::string& message) const {
    size_t n = 0;
    for (const auto& l : Lines()) n += l == message;
    return n;
  }
  void Clear() {
    (void)::ftruncate(fd_, 0);
    ::lseek(fd_, 0, SEEK_SET);
  }

 private:
  static constexpr size_t kPrefix = 20;  // "YYYY/MM/DD HH:MM:SS "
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
  int fd_;
  int old_;
};

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool WaitFor(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::shared_ptr<State> OpenState(const std::string& dir) {
  return NewState(platform::NewBasePathFs(platform::NewOsFs(), dir));
}

// A store over a fresh temporary directory whose clock reads `now`.
class StateTest : public ::testing::Test {
 protected:
  static constexpr int64_t kStart = 1577836800;  // 2020-01-01T00:00:00Z

  StateTest() { Reopen(); }

  void Reopen() {
    state = OpenState(dir.Path());
    StateTesting::SetClock(*state, [this] { return platform::FromUnix(now.load()); });
  }
  // Lays out the directory as the first refresh does.
  void Initialize() { StateTesting::Refresh(*state); }

  std::string P(const std::string& name) const { return dir.Path() + "/" + name; }
  std::string Read(const std::string& name) const { return ReadText(P(name)); }
  void Write(const std::string& name, const std::string& text) const { WriteText(P(name), text); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(P(name)); }
  std::vector<std::string> Entries(const std::string& name) const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(P(name))) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Issues `id` and registers it.
  void Register(const std::string& id, const std::string& name = "Team") {
    std::ofstream(P("teamids.txt"), std::ios::app) << id << "\n";
    ASSERT_TRUE(state->SetTeamName(id, name));
  }

  LogCapture log;
  TempDir dir;
  std::atomic<int64_t> now{kStart};
  std::shared_ptr<State> state;
};

}  // namespace veskd::testutil
