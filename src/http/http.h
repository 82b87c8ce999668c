// The HTTP request and response types that handlers see, independent of the
// connection code: a parsed Request, the ResponseWriter a handler answers
// through, and the plain replies every part of the server shares (error texts,
// not-found, redirects). No type of the HTTP library shows here; the
// connection code turns what it parses into these.
//
// A Request and a ResponseWriter belong to the one thread that runs the
// handler; the helper functions are thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace http {

// The platform's error vocabulary, used throughout the HTTP stack.
using platform::Error;
using platform::Result;
using platform::Status;

// Header fields in the order they were received or set. Names are matched
// without regard to ASCII case and kept as given; values are kept without the
// spaces and tabs at either end.
class Fields {
 public:
  struct Field {
    std::string name;
    std::string value;
  };
  using const_iterator = std::vector<Field>::const_iterator;

  // Replaces every field of `name` with one holding `value`, placed last.
  void set(std::string_view name, std::string_view value);
  // Adds a field after all others, whether or not `name` is there already.
  void insert(std::string_view name, std::string_view value);
  // Removes every field of `name`.
  void erase(std::string_view name);
  // The first field of `name`, or end().
  const_iterator find(std::string_view name) const;
  // The value of the first field of `name`; empty when there is none.
  std::string_view get(std::string_view name) const;
  bool contains(std::string_view name) const { return find(name) != end(); }

  const_iterator begin() const { return fields_.begin(); }
  const_iterator end() const { return fields_.end(); }
  size_t size() const { return fields_.size(); }
  void reserve(size_t n) { fields_.reserve(n); }

 private:
  std::vector<Field> fields_;
};

// Ordered name/value pairs; the first value of a name wins.
using Values = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string Method;
  std::string Target;    // the request target exactly as received
  std::string Path;      // the target's path with percent-escapes decoded
  std::string RawQuery;  // the target's query, still encoded, without "?"
  Fields Header;
  std::string Body;
  std::string RemoteAddr;  // "address:port" of the peer
  int VersionMajor = 1;
  int VersionMinor = 1;

  // The first value of `name` from a URL-encoded or multipart/form-data body,
  // or else from the query; empty when absent. Parsed once, on first use.
  const std::string& FormValue(std::string_view name);

  // For a handler of a subtree pattern ("/content/"), the part of Path below
  // the pattern; empty under an exact pattern. The router sets it before it
  // calls the handler; a request it did not route gives its whole Path.
  std::string_view SubPath() const { return std::string_view(Path).substr(subPathAt_); }

 private:
  friend class ServeMux;

  std::optional<Values> form_;
  size_t subPathAt_ = 0;
};

// Bytes of an open file that the connection may send straight from the file
// (sendfile(2)): `length` bytes of `fd` from `offset`. The descriptor stays
// the body source's and is open until the source is destroyed.
struct FileSpan {
  int fd = -1;
  int64_t offset = 0;
  int64_t length = 0;
};

// A body produced after the handler returned, pulled piece by piece by the
// connection: a file being served. Read fills up to n bytes and returns 0 only
// once all Size() bytes were delivered. Before each Read the connection asks
// NextSpan; when the next bytes are a file's, unchanged, the source returns
// them as a span (counted as delivered) and the connection sends them from the
// file itself. It then asks NextView: when the next bytes lie in memory that
// stays unchanged while the source lives, the source returns up to `max` of
// them (counted as delivered, empty when they are not such) and the
// connection sends them from there, many views in one write, without copying
// them first. Sources are read and destroyed on the connection's I/O thread,
// so they must not block for long: a file in the page cache is fine.
class BodySource {
 public:
  virtual ~BodySource() = default;
  virtual int64_t Size() const = 0;
  virtual Result<size_t> Read(char* buf, size_t n) = 0;
  virtual std::optional<FileSpan> NextSpan() { return std::nullopt; }
  virtual std::string_view NextView(size_t max) {
    (void)max;
    return {};
  }
};

// A body with no end that the connection sends as it comes: an event
// stream. The header goes out at once, with no length, so the connection
// ends with the stream. The connection calls Start once, then Pull whenever
// the source has woken it and whenever it has waited Quiet() without being
// woken (the server's sweep tells that, so up to a second late); what Pull appends is written before the next call, so a slow reader
// holds at most one Pull's pieces. The pieces are shared, not copied: many
// connections may send the same bytes. Start, Pull and the destructor run on the
// connection's I/O thread and must not block; the wake function given to
// Start may be called from any thread, any number of times, also after the
// source is gone.
class PushSource {
 public:
  virtual ~PushSource() = default;
  virtual void Start(std::function<void()> wake) = 0;
  // Appends the pieces to be sent now to `out`; `quiet` tells a call after
  // the quiet time rather than a wake. Returns false to end the stream once
  // `out` is sent; sets `more` when it left bytes for the next call.
  virtual bool Pull(std::vector<std::shared_ptr<const std::string>>& out, bool quiet,
                    bool& more) = 0;
  virtual std::chrono::milliseconds Quiet() const = 0;
};

class ResponseWriter;
void WriteError(ResponseWriter& w, std::string_view text, int code);

// The rest of a handler's work, handed to the blocking pool by
// ResponseWriter::Defer: it holds what the handler has already worked out and
// answers through the writer it is given.
using Continuation = std::function<void(ResponseWriter&)>;

// Handlers run on the I/O thread that read the request, which serves many
// other connections at the same time; a handler must not block there. What
// may block for long (running an executable, waiting for fsync, for a full
// queue, for a lock held across such work) goes to the blocking pool as a
// continuation:
//
//   w.Defer([h, judged](ResponseWriter& w) { ...award and answer... });
//   return;
//
// called before the handler has written anything. The handler then returns
// without writing; the server runs the continuation once, on a pool thread,
// and sends what it writes. The Request stays alive and unchanged until the
// continuation has run, so it may be captured by reference; header fields
// set before Defer carry over. Nothing runs twice: the continuation carries
// what was parsed, looked up and judged, so the handler does each only once.
// Where the work already runs on the pool, or once something was written,
// Defer runs the continuation at once, inside the call; writers without a
// pool (tests) do the same.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;
  // The response's header; changes after WriteHeader have no effect.
  virtual Fields& Header() = 0;
  // Sets the status; only the first call counts. Write without it means 200.
  virtual void WriteHeader(int code) = 0;
  virtual void Write(std::string_view data) = 0;
  // Hands over the whole body as a stream, sent after the handler returns;
  // the source owns whatever it reads from and releases it when destroyed.
  virtual void Stream(std::unique_ptr<BodySource> body) = 0;
  // Hands over an endless body (see PushSource), sent after the handler
  // returns; the connection serves no request after it. A writer that cannot
  // send one answers 501.
  virtual void Push(std::unique_ptr<PushSource> body) {
    (void)body;
    WriteError(*this, "501 Not Implemented", 501);
  }
  // See above.
  virtual void Defer(Continuation rest) { rest(*this); }
};

using Handler = std::function<void(ResponseWriter&, Request&)>;

// A plain-text error reply: the text and a line feed, as text/plain with UTF-8
// and X-Content-Type-Options: nosniff.
void WriteError(ResponseWriter& w, std::string_view text, int code);
// 404 "404 page not found".
void NotFound(ResponseWriter& w);
// A redirect to `location` (already percent-encoded) with `code`; GET and HEAD
// also get a short HTML body with a link.
void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int code);

// The reason phrase of a status code ("Not Found"), or "status code N".
std::string StatusText(int code);

// Percent-decodes a URL path; an error for a malformed escape.
Result<std::string> UnescapePath(std::string_view escaped);
// Percent-encodes a decoded path for a Location header; "/" stays.
std::string EscapePath(std::string_view path);

}  // namespace http
