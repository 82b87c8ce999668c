/*
 * Converts a Position to one line of five numbers and back, and loads or saves that line as a
 * file. The order of the fields is fixed by FormatPosition and ParsePosition together, so a change
 * to one needs the same change to the other.
 */
#include "notify/position.h"

#include <vector>

#include <fmt/format.h>

#include "platform/fs.h"
#include "platform/strings.h"

namespace notify {

std::string FormatPosition(const Position& p) {
  return fmt::format("{} {} {} {} {}\n", p.seq, p.time, static_cast<uint64_t>(p.device),
                     static_cast<uint64_t>(p.inode), p.offset);
}

platform::Result<Position> ParsePosition(std::string_view text) {
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<int64_t> fields;
  // A sixth number is enough to refuse the text, so reading stops there. A field that is negative
  // or not a number ends the loop with text left over, which the check below refuses as well.
  while (!text.empty() && fields.size() < 6) {
    // The last field has no space after it, so npos becomes the length of the rest.
    size_t sp = std::min(text.find(' '), text.size());
    auto n = platform::ParseInt64(text.substr(0, sp));
    if (!n || *n < 0) break;
    fields.push_back(*n);
    text.remove_prefix(std::min(sp + 1, text.size()));
  }
  if (fields.size() != 5 || !text.empty()) {
    return platform::Fail("not a position (SEQ TIME DEVICE INODE OFFSET)");
  }
  return Position{fields[0], fields[1], static_cast<dev_t>(fields[2]),
                  static_cast<ino_t>(fields[3]), fields[4]};
}

platform::Result<Position> LoadPosition(const std::string& path) {
  auto text = platform::ReadFile(*platform::NewOsFs(), path);
  if (!text) {
    // Only a missing file counts as a fresh start; another read error is passed on, since an empty
    // position would make the feed begin again at the top of the log.
    if (text.error().IsNotExist()) return Position{};
    return platform::Fail(text.error());
  }
  auto p = ParsePosition(*text);
  if (!p) return platform::Fail(path + ": " + p.error().Text());
  return p;
}

platform::Status SavePosition(const std::string& path, const Position& p) {
  return platform::WriteFileAtomically(*platform::NewOsFs(), path, FormatPosition(p));
}

}  // namespace notify
