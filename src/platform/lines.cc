/*
 * Splits a text into lines over one buffer in which everything from pos_ on is still unread.
 * Next() looks for a line feed and, when there is none, has fill() drop the consumed part and
 * append up to 64 KiB more. A reader made from a string view has no stream, so fill() declines at
 * once and the rest of the buffer is the last line.
 */
#include "platform/lines.h"

namespace platform {
namespace {
constexpr size_t kChunk = 64 * 1024;
}

bool LineReader::fill() {
  if (in_ == nullptr || eof_) return false;
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  const size_t old = buf_.size();
  buf_.resize(old + kChunk);
  auto n = in_->Read(buf_.data() + old, kChunk);
  if (!n) {
    // Drops the room made for the failed read, so its zero bytes are not taken for text.
    buf_.resize(old);
    status_ = Fail(n.error());
    eof_ = true;
    return false;
  }
  buf_.resize(old + *n);
  if (*n == 0) {
    eof_ = true;
    return false;
  }
  return true;
}

std::optional<std::string_view> LineReader::Next() {
  if (done_) return std::nullopt;
  size_t scanFrom = pos_;
  for (;;) {
    size_t nl = buf_.find('\n', scanFrom);
    if (nl != std::string::npos) {
      size_t len = nl - pos_;
      if (len > kMaxLine) break;
      std::string_view line(buf_.data() + pos_, len);
      pos_ = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    if (buf_.size() - pos_ > kMaxLine) break;
    // Taken before fill() resets pos_; the bytes already searched are not searched again.
    const size_t scanned = buf_.size() - pos_;
    if (!fill()) {
      if (!status_ || pos_ >= buf_.size()) break;
      // The last line needs no line feed.
      std::string_view line(buf_.data() + pos_, buf_.size() - pos_);
      pos_ = buf_.size();
      done_ = true;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      return line;
    }
    scanFrom = scanned;  // fill() moved the unread part to the front
  }
  done_ = true;
  return std::nullopt;
}

bool ContainsLine(ReadSeekCloser& in, std::string_view want) {
  LineReader lines(in);
  while (auto line = lines.Next()) {
    if (*line == want) return true;
  }
  return false;
}

}  // namespace platform
