#include "platform/log.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

std::mutex logMutex;
std::atomic<int> logFd{2};
std::atomic<const std::function<void(std::string_view)>*> logObserver{nullptr};

void appendPrefix(std::string& out, time_t now) {
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  out.append(buf, n);
}

// The prefix changes once a second; each thread formats it once a second
// (localtime_r takes a process-wide lock).
const std::string& currentPrefix() {
  thread_local time_t second = -1;
  thread_local std::string prefix;
  const time_t now = time(nullptr);
  if (now != second) {
    second = now;
    prefix.clear();
    appendPrefix(prefix, now);
  }
  return prefix;
}

void writeAll(std::string_view data) {
  if (const auto* observe = logObserver.load(std::memory_order_acquire)) (*observe)(data);
  const int fd = logFd.load();
  // A write of up to PIPE_BUF bytes lands whole, on a pipe as in a file, so
  // a short line needs no lock; the lock keeps longer ones, which may be
  // written in pieces, from interleaving with each other.
  if (data.size() <= PIPE_BUF) {
    ssize_t n;
    do {
      n = ::write(fd, data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0 || static_cast<size_t>(n) == data.size()) return;
    data.remove_prefix(static_cast<size_t>(n));
  }
  std::lock_guard<std::mutex> lock(logMutex);
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void Log(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 21);
  out.append(currentPrefix());
  out.append(line);
  if (line.empty() || line.back() != '\n') out.push_back('\n');
  writeAll(out);
}

void LogBatch::Add(std::string_view line) {
  const time_t now = time(nullptr);
  if (now != prefixSecond_) {
    prefix_.clear();
    appendPrefix(prefix_, now);
    prefixSecond_ = now;
  }
  buf_.append(prefix_);
  buf_.append(line);
  if (line.empty() || line.back() != '\n') buf_.push_back('\n');
}

void LogBatch::Flush() {
  if (buf_.empty()) return;
  writeAll(buf_);
  buf_.clear();
}

void Fatal(std::string_view text) {
  Log(text);
  _exit(1);
}

void SetLogObserver(std::function<void(std::string_view lines)> observe) {
  // The one set before stays allocated: a thread may still be calling it.
  logObserver.store(new std::function<void(std::string_view)>(std::move(observe)),
                    std::memory_order_release);
}

int SetLogFd(int fd) { return logFd.exchange(fd); }

}  // namespace platform
