#include "http/fileserve.h"

#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <random>

#include "platform/mime.h"
#include "platform/strings.h"

namespace http {

using namespace ::platform;
namespace {

constexpr size_t kSniffLen = 512;

// A non-negative decimal integer, digits only.
std::optional<int64_t> parseCount(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// Modification times of zero or of the Unix epoch itself mean "not known".
bool unknownTime(Time t) { return IsZero(t) || UnixSeconds(t) == 0; }

enum class Cond { kNone, kTrue, kFalse };

// Whether a list of entity tags holds "*" or `etag`, the file's own tag
// (none when empty). Strong comparison takes a weak tag ("W/...") for no
// match; weak comparison ignores the "W/".
bool listsTag(std::string_view tags, std::string_view etag, bool strong) {
  while (!tags.empty()) {
    size_t comma = tags.find(',');
    std::string_view tag = TrimBlanks(tags.substr(0, comma));
    if (tag == "*") return true;
    if (!strong && tag.starts_with("W/")) tag.remove_prefix(2);
    if (!etag.empty() && tag == etag) return true;
    tags.remove_prefix(comma == std::string_view::npos ? tags.size() : comma + 1);
  }
  return false;
}

// If-Match holds for "*" (the file exists) or the file's own tag.
Cond checkIfMatch(const Request& r, std::string_view etag) {
  std::string_view im = TrimBlanks(r.Header.get("If-Match"));
  if (im.empty()) return Cond::kNone;
  return listsTag(im, etag, true) ? Cond::kTrue : Cond::kFalse;
}

Cond checkIfNoneMatch(const Request& r, std::string_view etag) {
  std::string_view inm = TrimBlanks(r.Header.get("If-None-Match"));
  if (inm.empty()) return Cond::kNone;
  return listsTag(inm, etag, false) ? Cond::kFalse : Cond::kTrue;
}

// The date in header `name`, in Unix seconds; nothing when it is absent or
// malformed or the file's time is not known, for then it decides nothing.
std::optional<int64_t> headerDate(const Request& r, std::string_view name, Time modtime) {
  std::string_view text = r.Header.get(name);
  if (text.empty() || unknownTime(modtime)) return std::nullopt;
  return ParseHTTPDate(text);
}

Cond checkIfUnmodifiedSince(const Request& r, Time modtime) {
  auto t = headerDate(r, "If-Unmodified-Since", modtime);
  if (!t) return Cond::kNone;
  return UnixSeconds(modtime) <= *t ? Cond::kTrue : Cond::kFalse;
}

Cond checkIfModifiedSince(const Request& r, Time modtime) {
  if (r.Method != "GET" && r.Method != "HEAD") return Cond::kNone;
  auto t = headerDate(r, "If-Modified-Since", modtime);
  if (!t) return Cond::kNone;
  return UnixSeconds(modtime) <= *t ? Cond::kFalse : Cond::kTrue;
}

// If-Range with a date holds when the file still has exactly that time, and
// with an entity tag when it is the file's own tag, strongly compared.
Cond checkIfRange(const Request& r, Time modtime, std::string_view etag) {
  if (r.Method != "GET" && r.Method != "HEAD") return Cond::kNone;
  std::string_view ir = TrimBlanks(r.Header.get("If-Range"));
  if (ir.empty()) return Cond::kNone;
  if (ir.front() == '"' || ir.starts_with("W/")) {
    return !etag.empty() && ir == etag ? Cond::kTrue : Cond::kFalse;
  }
  if (unknownTime(modtime)) return Cond::kFalse;
  auto t = ParseHTTPDate(ir);
  if (!t) return Cond::kFalse;
  return UnixSeconds(modtime) == *t ? Cond::kTrue : Cond::kFalse;
}

void writeNotModified(ResponseWriter& w) {
  Fields& h = w.Header();
  h.erase("Content-Type");
  h.erase("Content-Length");
  h.erase("Content-Encoding");
  w.WriteHeader(304);
}

std::string contentRange(const ByteRange& br, int64_t size) {
  return "bytes " + std::to_string(br.Start) + "-" + std::to_string(br.Start + br.Length - 1) +
         "/" + std::to_string(size);
}

std::string newBoundary() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string b(30, '0');
  for (char& c : b) c = kHex[rng() & 15];
  return b;
}

// The body of a response as pieces: literal text (multipart framing) and
// ranges of the file, read in order.
class FileBody : public BodySource {
 public:
  struct Piece {
    std::string text;
    ByteRange range;  // used when text is empty
  };

  FileBody(std::unique_ptr<ReadSeekCloser> file, std::vector<Piece> pieces)
      : file_(std::move(file)), pieces_(std::move(pieces)) {
    for (const Piece& p : pieces_) size_ += p.text.empty() ? p.range.Length : p.text.size();
  }
  ~FileBody() override { (void)file_->Close(); }

  int64_t Size() const override { return size_; }

  // A range piece's bytes that lie unchanged in a descriptor go out as a
  // span: the whole piece, or up to where the file changes its bytes.
  std::optional<FileSpan> NextSpan() override {
    if (index_ >= pieces_.size() || !pieces_[index_].text.empty()) return std::nullopt;
    const ByteRange& range = pieces_[index_].range;
    const int64_t at = range.Start + static_cast<int64_t>(offset_);
    const int64_t left = range.Length - static_cast<int64_t>(offset_);
    Stretch s = file_->StretchAt(at);
    if (!s.asIs || !s.extent || s.length <= 0) return std::nullopt;
    FileSpan span{s.extent->fd, s.extent->offset + at, std::min(left, s.length)};
    advance(static_cast<size_t>(span.length), static_cast<size_t>(range.Length));
    return span;
  }

  // Framing text, and a range of a file held in memory, go out as views.
  std::string_view NextView(size_t max) override {
    if (index_ >= pieces_.size()) return {};
    const Piece& p = pieces_[index_];
    std::string_view bytes = p.text;
    if (bytes.empty()) {
      const int64_t at = p.range.Start + static_cast<int64_t>(offset_);
      Stretch s = file_->StretchAt(at);
      if (!s.asIs || !s.memory || s.length <= 0 || p.range.Start < 0 ||
          p.range.Start + p.range.Length > static_cast<int64_t>(s.memory->size())) {
        return {};
      }
      bytes = s.memory->substr(static_cast<size_t>(p.range.Start),
                               static_cast<size_t>(p.range.Length));
      max = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(max), s.length));
    }
    const std::string_view view = bytes.substr(offset_, max);
    advance(view.size(), bytes.size());
    return view;
  }

  Result<size_t> Read(char* buf, size_t n) override {
    while (index_ < pieces_.size()) {
      const Piece& p = pieces_[index_];
      if (!p.text.empty()) {
        size_t k = std::min(n, p.text.size() - offset_);
        std::memcpy(buf, p.text.data() + offset_, k);
        advance(k, p.text.size());
        return k;
      }
      int64_t left = p.range.Length - static_cast<int64_t>(offset_);
      if (left <= 0) {
        advance(0, 0);
        continue;
      }
      // Spans and views move on without the file, so it is sought to the
      // piece's next byte unless it already stands there.
      const int64_t at = p.range.Start + static_cast<int64_t>(offset_);
      if (offset_ == 0 || at != filePos_) {
        auto moved = file_->Seek(at, Whence::kStart);
        if (!moved) return std::unexpected(moved.error());
        filePos_ = at;
      }
      // Only the changed bytes are read where the rest goes out as spans or
      // views, so that the next unchanged stretch is sent from where it lies.
      Stretch s = file_->StretchAt(at);
      if (!s.asIs && (s.extent || s.memory)) left = std::min(left, s.length);
      size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
      auto got = file_->Read(buf, want);
      if (!got) {
        filePos_ = -1;
        return got;
      }
      if (*got == 0) return Fail("file ended before its served length");
      filePos_ += static_cast<int64_t>(*got);
      advance(*got, static_cast<size_t>(p.range.Length));
      return *got;
    }
    return 0;
  }

 private:
  void advance(size_t k, size_t pieceSize) {
    offset_ += k;
    if (offset_ >= pieceSize) {
      ++index_;
      offset_ = 0;
    }
  }

  std::unique_ptr<ReadSeekCloser> file_;
  std::vector<Piece> pieces_;
  int64_t size_ = 0;
  size_t index_ = 0;
  size_t offset_ = 0;
  // Where the file stands, -1 when not known (at first, and after a failed
  // read).
  int64_t filePos_ = -1;
};

// Sets Content-Type, unless the handler did, from the name's extension or
// else from the first bytes, and Last-Modified when the time is known.
// Returns the content type.
std::string setEntityHeaders(Fields& h, std::string_view name, std::string_view head,
                             Time modtime) {
  std::string ctype;
  if (auto it = h.find("Content-Type"); it != h.end()) {
    ctype = it->value;
  } else {
    ctype = mime::TypeByExtension(mime::Extension(name));
    if (ctype.empty()) ctype = mime::DetectContentType(head);
    h.set("Content-Type", ctype);
  }
  if (!unknownTime(modtime)) h.set("Last-Modified", FormatHTTPDate(modtime));
  return ctype;
}

enum class Precondition { kServe, kFailed, kNotModified };

// What the conditional headers make of the request: serve the file, answer
// 412, or answer 304.
Precondition checkPreconditions(const Request& r, Time modtime, std::string_view etag) {
  Cond c = checkIfMatch(r, etag);
  if (c == Cond::kNone) c = checkIfUnmodifiedSince(r, modtime);
  if (c == Cond::kFalse) return Precondition::kFailed;
  Cond noneMatch = checkIfNoneMatch(r, etag);
  if (noneMatch == Cond::kFalse) {
    const bool getOrHead = r.Method == "GET" || r.Method == "HEAD";
    return getOrHead ? Precondition::kNotModified : Precondition::kFailed;
  }
  if (noneMatch == Cond::kNone && checkIfModifiedSince(r, modtime) == Cond::kFalse) {
    return Precondition::kNotModified;
  }
  return Precondition::kServe;
}

// The ranges to serve: none for the whole file. A Range header that If-Range
// voids counts as absent, and ranges that add up to more than the file
// (overlapping ones, say) are answered with the whole file rather than
// amplified.
Result<std::vector<ByteRange>> requestedRanges(const Request& r, Time modtime,
                                               std::string_view etag, int64_t size) {
  std::string_view header = r.Header.get("Range");
  if (!header.empty() && checkIfRange(r, modtime, etag) == Cond::kFalse) header = {};
  auto ranges = ParseRange(header, size);
  if (!ranges) return ranges;
  int64_t asked = 0;
  for (const ByteRange& br : *ranges) asked += br.Length;
  if (asked > size) ranges->clear();
  return ranges;
}

struct BodyPlan {
  int code = 200;
  std::vector<FileBody::Piece> pieces;
};

// The status and the body's pieces for `ranges` of a file of `size` bytes:
// the whole file, one range (206 with Content-Range), or several as
// multipart/byteranges, whose Content-Type replaces the file's.
BodyPlan planBody(Fields& h, const std::vector<ByteRange>& ranges, int64_t size,
                  const std::string& ctype) {
  BodyPlan plan;
  if (ranges.empty()) {
    plan.pieces.push_back({"", ByteRange{0, size}});
    return plan;
  }
  plan.code = 206;
  if (ranges.size() == 1) {
    h.set("Content-Range", contentRange(ranges.front(), size));
    plan.pieces.push_back({"", ranges.front()});
    return plan;
  }
  std::string boundary = newBoundary();
  for (size_t i = 0; i < ranges.size(); ++i) {
    const ByteRange& br = ranges[i];
    std::string part = i == 0 ? "" : "\r\n";
    part += "--" + boundary + "\r\nContent-Range: " + contentRange(br, size) +
            "\r\nContent-Type: " + ctype + "\r\n\r\n";
    plan.pieces.push_back({std::move(part), {}});
    plan.pieces.push_back({"", br});
  }
  plan.pieces.push_back({"\r\n--" + boundary + "--\r\n", {}});
  h.set("Content-Type", "multipart/byteranges; boundary=" + boundary);
  return plan;
}

}  // namespace

Result<std::vector<ByteRange>> ParseRange(std::string_view header, int64_t size) {
  const auto invalid = [] { return Fail("invalid range"); };
  std::vector<ByteRange> out;
  if (header.empty()) return out;
  constexpr std::string_view kPrefix = "bytes=";
  if (!header.starts_with(kPrefix)) return invalid();
  header.remove_prefix(kPrefix.size());
  bool noOverlap = false;
  while (true) {
    size_t comma = header.find(',');
    std::string_view item = TrimBlanks(header.substr(0, comma));
    if (!item.empty()) {
      size_t dash = item.find('-');
      if (dash == std::string_view::npos) return invalid();
      std::string_view first = TrimBlanks(item.substr(0, dash));
      std::string_view last = TrimBlanks(item.substr(dash + 1));
      ByteRange br;
      if (first.empty()) {
        // A suffix: the final N bytes.
        auto n = parseCount(last);
        if (!n) return invalid();
        if (*n == 0 || size == 0) {
          noOverlap = true;
        } else {
          br.Start = size - std::min(*n, size);
          br.Length = size - br.Start;
          out.push_back(br);
        }
      } else {
        auto start = parseCount(first);
        if (!start) return invalid();
        std::optional<int64_t> end;
        if (!last.empty()) {
          end = parseCount(last);
          if (!end || *end < *start) return invalid();
        }
        if (*start >= size) {
          noOverlap = true;
        } else {
          br.Start = *start;
          int64_t e = end ? std::min(*end, size - 1) : size - 1;
          br.Length = e - br.Start + 1;
          out.push_back(br);
        }
      }
    }
    if (comma == std::string_view::npos) break;
    header.remove_prefix(comma + 1);
  }
  if (out.empty() && noOverlap) {
    return Fail(Error(std::string(kRangeNoOverlap), Error::Kind::kOutOfRange));
  }
  return out;
}

std::string FormatHTTPDate(Time t) {
  time_t secs = static_cast<time_t>(UnixSeconds(t));
  struct tm tm;
  gmtime_r(&secs, &tm);
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
           tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<int64_t> ParseHTTPDate(std::string_view text) {
  std::string s(text);
  static constexpr const char* kFormats[] = {
      "%a, %d %b %Y %H:%M:%S GMT",  // IMF-fixdate
      "%A, %d-%b-%y %H:%M:%S GMT",  // RFC 850
      "%a %b %e %H:%M:%S %Y",       // asctime
  };
  for (const char* f : kFormats) {
    struct tm tm {};
    const char* end = strptime(s.c_str(), f, &tm);
    if (end != nullptr && *end == '\0') return static_cast<int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

Status ServeContent(ResponseWriter& w, const Request& r, std::string_view name, Time modtime,
                    std::unique_ptr<ReadSeekCloser> content, std::string_view etag) {
  auto failClosed = [&](Error e) -> Status {
    (void)content->Close();
    return Fail(std::move(e));
  };

  // The first bytes are read even when the name gives the type: a directory or
  // an unreadable file shows here, before anything is answered.
  char head[kSniffLen];
  auto got = ReadFull(*content, head, sizeof head);
  if (!got) return failClosed(got.error());
  // No seek back to the start: the body seeks to each range it reads.
  auto end = content->Seek(0, Whence::kEnd);
  if (!end) return failClosed(end.error());
  const int64_t size = *end;

  Fields& h = w.Header();
  const std::string ctype = setEntityHeaders(h, name, std::string_view(head, *got), modtime);
  if (!etag.empty()) h.set("ETag", etag);
  if (Precondition p = checkPreconditions(r, modtime, etag); p != Precondition::kServe) {
    (void)content->Close();
    if (p == Precondition::kNotModified) {
      writeNotModified(w);
    } else {
      WriteError(w, "412 precondition failed", 412);
    }
    return {};
  }
  auto ranges = requestedRanges(r, modtime, etag, size);
  if (!ranges) {
    (void)content->Close();
    if (ranges.error().kind() == Error::Kind::kOutOfRange) {
      h.set("Content-Range", "bytes */" + std::to_string(size));
    }
    WriteError(w, ranges.error().Text(), 416);
    return {};
  }

  BodyPlan plan = planBody(h, *ranges, size, ctype);
  auto body = std::make_unique<FileBody>(std::move(content), std::move(plan.pieces));
  h.set("Accept-Ranges", "bytes");
  h.set("Content-Length", std::to_string(body->Size()));
  w.WriteHeader(plan.code);
  if (r.Method != "HEAD") w.Stream(std::move(body));
  return {};
}

}  // namespace http
