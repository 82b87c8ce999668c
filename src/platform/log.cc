#include "platform/log.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>
#include <mutex>

namespace platform {
namespace {

std::mutex logMutex;
std::atomic<int> logFd{2};

void appendPrefix(std::string& out, time_t now) {
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[32];
  size_t n = strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
  out.append(buf, n);
}

void writeAll(std::string_view data) {
  std::lock_guard<std::mutex> lock(logMutex);
  const int fd = logFd.load();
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
  appendPrefix(out, time(nullptr));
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

int SetLogFd(int fd) { return logFd.exchange(fd); }

}  // namespace platform
