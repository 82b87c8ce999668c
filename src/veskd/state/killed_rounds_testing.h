// The harness of the crash tests: a child process works against the store
// and reports each operation the store acknowledged, until it is killed at a
// random moment; round after round, for about three seconds.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>

namespace veskd::testutil {

struct KilledRounds {
  std::string acks;  // the lines the children wrote before they died
  int rounds = 0;
};

// Collects the child's acknowledgements until `until`, then kills it and
// reads what it had reported before dying.
inline void KillAt(pid_t child, int ackFd, std::chrono::steady_clock::time_point until,
                   std::string& acks) {
  using namespace std::chrono_literals;
  char buf[4096];
  for (bool killed = false;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (!killed && left <= 0ms) {
      ::kill(child, SIGKILL);
      killed = true;
    }
    pollfd p{ackFd, POLLIN, 0};
    if (::poll(&p, 1, killed ? -1 : static_cast<int>(left.count()) + 1) <= 0) continue;
    const ssize_t n = ::read(ackFd, buf, sizeof buf);
    if (n > 0) acks.append(buf, static_cast<size_t>(n));
    if (n == 0 && killed) break;
  }
  int status;
  ::waitpid(child, &status, 0);
}

// Runs `child(round, ackFd)` in a forked process for each round (it must not
// return) and kills it 5 to 300 ms in: at least 3 rounds, and more while
// three seconds have not passed, up to 40; `seed` draws the moments.
inline KilledRounds RunKilledRounds(unsigned seed,
                                    const std::function<void(int round, int ackFd)>& child) {
  using namespace std::chrono_literals;
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> lifetimeMs(5, 300);
  KilledRounds out;
  const auto stop = std::chrono::steady_clock::now() + 3s;
  for (; out.rounds < 3 || (std::chrono::steady_clock::now() < stop && out.rounds < 40);
       ++out.rounds) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2 failed";
      break;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
      ADD_FAILURE() << "fork failed";
      break;
    }
    if (pid == 0) {
      ::close(fds[0]);
      child(out.rounds, fds[1]);
      ::_exit(0);
    }
    ::close(fds[1]);
    KillAt(pid, fds[0],
           std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs(rng)),
           out.acks);
    ::close(fds[0]);
  }
  return out;
}

}  // namespace veskd::testutil
