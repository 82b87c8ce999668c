/*
 * Reads a growing file through a descriptor that stays open between polls, so a rename does not
 * interrupt it. Poll opens the file if needed, lets readOn collect the finished lines, then
 * compares the file now under the name with the open one. If they differ, it drains the old file
 * and calls itself to open the new one. The next byte to read is always offset_ plus the size of
 * partial_, and the two must change together.
 */
#include "notify/follow.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/log.h"

namespace notify {

Follower::Follower(std::string path, const Position& from)
    : path_(std::move(path)), resume_(from) {}

Follower::~Follower() { closeFile(); }

void Follower::closeFile() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  partial_.clear();
  skipping_ = false;
}

platform::Status Follower::readOn(std::vector<LogLine>& lines) {
  struct stat st;
  if (fstat(fd_, &st) != 0) return platform::Fail(platform::Error::FromErrno("stat", path_, errno));
  // Bytes held in partial_ count as read, so a file cut back into an unfinished line is noticed
  // too.
  const int64_t read = offset_ + static_cast<int64_t>(partial_.size());
  if (st.st_size < read) {
    platform::Logf("{} was cut short; following it from its start", path_);
    offset_ = 0;
    partial_.clear();
    skipping_ = false;
  }
  char buf[64 << 10];
  for (;;) {
    // With offset_ 8 and "thr" held back, reading goes on at byte 11.
    const int64_t at = offset_ + static_cast<int64_t>(partial_.size());
    ssize_t n = pread(fd_, buf, sizeof buf, at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return platform::Fail(platform::Error::FromErrno("read", path_, errno));
    }
    if (n == 0) return {};
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      if (nl == std::string_view::npos) {
        partial_.append(chunk);
        if (partial_.size() > kMaxLine && !skipping_) {
          platform::Logf("{}: the line at byte {} is longer than {} bytes; it is passed over",
                         path_, offset_, kMaxLine);
          skipping_ = true;
        }
        // Dropping the bytes at once keeps memory bounded while the long line goes on; offset_
        // then stands inside that line, not at the end of one.
        if (skipping_) {
          offset_ += static_cast<int64_t>(partial_.size());
          partial_.clear();
        }
        break;
      }
      partial_.append(chunk.substr(0, nl));
      // Computed before the move below, which leaves the size of partial_ unspecified. The 1 is
      // the line feed, which is never stored.
      offset_ += static_cast<int64_t>(partial_.size()) + 1;
      if (!skipping_ && partial_.size() <= kMaxLine) {
        lines.push_back({std::move(partial_), Position{0, 0, device_, inode_, offset_}});
      }
      partial_.clear();
      skipping_ = false;
      chunk.remove_prefix(nl + 1);
    }
  }
}

platform::Result<std::vector<LogLine>> Follower::Poll() {
  std::vector<LogLine> lines;
  if (fd_ < 0) {
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      if (errno == ENOENT) return lines;
      return platform::Fail(platform::Error::FromErrno("open", path_, errno));
    }
    struct stat st;
    if (fstat(fd_, &st) != 0) {
      // closeFile may change errno, so it is kept first.
      int err = errno;
      closeFile();
      return platform::Fail(platform::Error::FromErrno("stat", path_, err));
    }
    device_ = st.st_dev;
    inode_ = st.st_ino;
    offset_ = 0;
    // An offset equal to the size is accepted: everything was read and nothing is new.
    if (resume_.device == device_ && resume_.inode == inode_ && resume_.offset <= st.st_size) {
      offset_ = resume_.offset;
    }
    // Used for the first file opened only; a later file starts at byte 0 even if it is given the
    // same inode number.
    resume_ = Position{};
  }
  if (auto st = readOn(lines); !st) return platform::Fail(st.error());

  // Whether the name now leads to another file: the log was moved aside. What
  // was appended to the old one up to the move is read before it is let go.
  struct stat named;
  if (stat(path_.c_str(), &named) != 0) {
    // The descriptor stays open, so bytes still appended to the moved file are found by the next
    // Poll.
    if (errno == ENOENT) return lines;  // moved, and not yet made again
    return platform::Fail(platform::Error::FromErrno("stat", path_, errno));
  }
  if (named.st_dev == device_ && named.st_ino == inode_) return lines;
  // Catches what was appended between the end of the first read and the look at the name.
  if (auto st = readOn(lines); !st) return platform::Fail(st.error());
  if (!partial_.empty()) {
    platform::Logf("{} was replaced with an unfinished line at its end; that line is passed over",
                   path_);
  }
  platform::Logf("{} was replaced; following the new file", path_);
  closeFile();
  // fd_ is -1 now, so this call takes the opening branch; its lines go after those of the old
  // file.
  auto more = Poll();
  if (!more) return more;
  lines.insert(lines.end(), std::make_move_iterator(more->begin()),
               std::make_move_iterator(more->end()));
  return lines;
}

}  // namespace notify
