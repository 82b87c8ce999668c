// Follows events.log as veskd appends to it: hands out each complete line
// once, with where it ends, and keeps a line that is still being written
// until its line feed arrives. When the log is moved aside and a new one
// created under the name, the rest of the old file is read first and the new
// one is then followed from its start; a log cut short in place is followed
// from its start again. The follower only ever opens the log to read.
// Not thread-safe; the feed has one thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "notify/position.h"
#include "platform/error.h"

namespace notify {

struct LogLine {
  std::string text;  // without its line feed
  Position end;      // the file and the byte after the line; seq and time are left 0
};

class Follower {
 public:
  // Starts at `from` when it names the file now found at `path` and lies
  // within it, else at the start of whatever file is found there.
  Follower(std::string path, const Position& from);
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // The complete lines appended since the last call, oldest first; none when
  // there is no log yet. A line longer than `kMaxLine` is passed over with a
  // log line.
  platform::Result<std::vector<LogLine>> Poll();

  static constexpr size_t kMaxLine = 8 << 20;

 private:
  // Reads the open file from offset_ to its end into lines.
  platform::Status readOn(std::vector<LogLine>& lines);
  void closeFile();

  std::string path_;
  Position resume_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int64_t offset_ = 0;   // the end of the last complete line handed out
  std::string partial_;  // bytes after offset_ already read
  bool skipping_ = false;  // inside a line that is too long
};

}  // namespace notify
