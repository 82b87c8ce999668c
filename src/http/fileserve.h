// Serving one open file as an HTTP response: content type from the name or
// the content, Last-Modified and the conditional requests that go with it,
// byte ranges (one, or several as multipart/byteranges), HEAD. The file is
// read only through Read and Seek, in chunks, after the handler returns.
//
// The functions are thread-safe; a served file belongs to its response.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/fs.h"
#include "http/http.h"

namespace http {

using platform::ReadSeekCloser;
using platform::Time;

// Answers `r` with `content` under `name` (whose extension picks the content
// type) and `modtime` (zero: none). Takes the file and closes it when the
// response is done. An error when the file cannot be read or repositioned
// before anything was answered; the caller answers then, and the file is
// already closed.
//
// `etag`, when not empty, is a strong entity tag of exactly these bytes, with
// its quotes: it is sent as ETag (on a 304 too) and If-Match, If-None-Match
// and If-Range compare against it. Without one only "*" matches a tag.
Status ServeContent(ResponseWriter& w, const Request& r, std::string_view name, Time modtime,
                    std::unique_ptr<ReadSeekCloser> content, std::string_view etag = {});

struct ByteRange {
  int64_t Start = 0;
  int64_t Length = 0;
  bool operator==(const ByteRange&) const = default;
};

// The text of the error ParseRange gives when no range of a well-formed header
// overlaps the body (its kind is kOutOfRange), which a 416 reply then
// describes with the body's size; a malformed header gives "invalid range".
inline constexpr std::string_view kRangeNoOverlap = "invalid range: failed to overlap";

// The ranges a "bytes=" Range header asks of a body of `size` bytes, clipped
// to it; ranges wholly past the end are left out. An error when none is left
// (kRangeNoOverlap) or the header is malformed. The error's text is the 416
// reply's.
Result<std::vector<ByteRange>> ParseRange(std::string_view header, int64_t size);

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string FormatHTTPDate(Time t);
// Accepts that form and the two obsolete ones (RFC 850, asctime), and gives
// Unix seconds: a Time counts nanoseconds and cannot hold the years before
// 1678 or after 2262 that a client may send.
std::optional<int64_t> ParseHTTPDate(std::string_view text);

}  // namespace http
