// Runs an executable and captures its standard output: the puzzle and
// category executables of a puzzle source tree are run this way.
//
// The arguments reach the program one by one, with no shell in between. The
// child gets a small fixed environment (PATH of the system's directories,
// HOME, LANG=C.UTF-8), standard input on /dev/null, standard output and
// standard error on pipes, no other descriptor of the server's, and a
// process group of its own, so that at the deadline or when
// its output grows past the bound the whole group is killed. The child is
// always reaped before Run returns and no descriptor outlives the call.
//
// Run is thread-safe; any number of runs may go on at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"

namespace platform {

struct RunOptions {
  // Working directory of the child; empty keeps the caller's. A relative
  // program path is always taken from the caller's working directory.
  std::string dir;
  // After this the process group is killed and the output no longer read.
  Duration timeout = std::chrono::seconds(2);
  // Output beyond this many bytes kills the process group and fails the run.
  size_t maxOutput = size_t{64} << 20;
};

// argv[0] is the program's path; no search of PATH is made. The value is the
// standard output as far as it was read, also when the run failed. The status
// says why a run failed: "start PATH: reason", "exit status N", "stopped
// after 2 s, its time limit" (killed at the deadline), "signal: ..." when it
// died of a signal of its own, "output larger than N bytes", or an error of
// the pipe, poll or wait. A failed run's status ends with the last lines of
// what the program wrote to standard error (of its last 4 KiB), quoted on
// one line ("exit status 1; its standard error ends: \"KeyError: 'x'\""); a
// program that cannot start for a missing "#!" interpreter is told which
// one, and about CRLF line ends when the name ends in a carriage return.
Partial<std::string> Run(const std::vector<std::string>& argv, const RunOptions& options = {});

}  // namespace platform
