// The line reader used for every text file veskd reads: a line ends at a line
// feed, a carriage return just before it is dropped, the last line needs no
// line feed, and a line longer than 65,535 bytes (carriage return counted, line
// feed not) ends the reading without a message. One reader per thread.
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
  // over-long line, or after a read error (see Error()).
  std::optional<std::string_view> Next();
  // The read error that ended reading, if any.
  const std::optional<platform::Error>& Err() const { return err_; }

 private:
  bool fill();

  ReadSeekCloser* in_;
  std::string buf_;
  size_t pos_ = 0;
  bool eof_ = false;
  bool done_ = false;
  std::optional<platform::Error> err_;
};

}  // namespace platform
