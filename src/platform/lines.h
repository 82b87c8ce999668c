// The line reader used for every text file veskd reads: a line ends at a line
// feed, a carriage return just before it is dropped, the last line needs no
// line feed, and a line longer than 65,535 bytes (carriage return counted, line
// feed not) ends the reading without a message.
//
// Reading is a loop over Next() until it gives nullopt; status() then tells
// an end that is no error (the end of the text, an over-long line) from a read
// error that cut the text short after the lines already given. A caller that
// takes a failed read for the end of the file need not ask. One reader per
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace platform {

class LineReader {
 public:
  static constexpr size_t kMaxLine = 65535;

  explicit LineReader(ReadSeekCloser& in) : in_(&in) {}
  // Reads lines out of an in-memory text.
  explicit LineReader(std::string_view text) : in_(nullptr), buf_(text) {}

  // The next line, valid until the following call; nullopt at the end, after an
  // over-long line, or after a read error (see status()).
  std::optional<std::string_view> Next();
  // Why reading ended: the read error that ended it, or ok. Ok, too, while
  // Next() still gives lines.
  const Status& status() const { return status_; }

 private:
  bool fill();

  ReadSeekCloser* in_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool done_ = false;
  Status status_;
};

// Whether some line of `in` is exactly `want`. Reading stops at the first
// match; a read error or an over-long line ends it as if the text ended there.
bool ContainsLine(ReadSeekCloser& in, std::string_view want);

}  // namespace platform
