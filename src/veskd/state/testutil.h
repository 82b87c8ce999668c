// Fixtures shared by the state store's tests: a store over a real temporary
// state directory with a clock the test sets. The directory and the log
// capture are platform/testing.h's. Test code only.
#pragma once

#include <gtest/gtest.h>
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

#include "platform/testing.h"
#include "veskd/state/state.h"
#include "veskd/state/state_testing.h"

namespace veskd::testutil {

using platform::testing::LogCapture;
using platform::testing::TempDir;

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
    state = NewState(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()), &env);
  }
  // Lays out the directory as the first refresh does.
  void Initialize() { StateTesting::Refresh(*state); }

  std::string P(const std::string& name) const { return dir / name; }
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
  // Issues `id` and registers it, by default under a name of its own (no
  // two teams may hold one name).
  void Register(const std::string& id, const std::string& name = "") {
    std::ofstream(P("teamids.txt"), std::ios::app) << id << "\n";
    ASSERT_TRUE(state->SetTeamName(id, name.empty() ? "Team " + id : name));
  }

  LogCapture log;
  TempDir dir;
  std::atomic<int64_t> now{kStart};
  platform::testing::ClockEnv env{[this] { return platform::FromUnix(now.load()); }};
  std::shared_ptr<State> state;
};

}  // namespace veskd::testutil
