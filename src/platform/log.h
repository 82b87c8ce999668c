// The logger: every line goes to standard error prefixed with the local time
// as "YYYY/MM/DD HH:MM:SS ". Each line is one write(2) (up to PIPE_BUF bytes
// without a lock, longer ones under a mutex), so lines from concurrent threads
// never interleave; LogBatch writes many lines with one call. All functions
// are thread-safe.
#pragma once

#include <functional>

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes one line; a trailing line feed is added unless the text ends in one.
void Log(std::string_view line);

template <class... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Collects lines and writes them, each with its own prefix, in one write(2).
class LogBatch {
 public:
  void Add(std::string_view line);
  void Flush();  // writes and clears; a no-op when empty
  void Reserve(size_t bytes) { buf_.reserve(bytes); }
  ~LogBatch() { Flush(); }

 private:
  std::string buf_;
  std::string prefix_;
  long prefixSecond_ = -1;
};

// Logs the text and ends the process with exit status 1.
[[noreturn]] void Fatal(std::string_view text);

// Hands every write of log lines (whole lines with their prefixes, one or
// more) to `observe` as well, on the thread that logs, before it is written.
// Set once, before the threads that log start; it must not log itself.
void SetLogObserver(std::function<void(std::string_view lines)> observe);

// Redirects log output to `fd` (tests); returns the previous descriptor.
int SetLogFd(int fd);

}  // namespace platform
