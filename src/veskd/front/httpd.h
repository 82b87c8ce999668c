// front/: the contest's HTTP face. The routes and their handlers, the
// wrong-answer limit that sits in front of judging, and the metrics and their
// listener; everything a request needs below this is asked of the contest
// core (server.h).
//
// The front end: one HTTPServer that routes every request under the base to
// one of five route handlers (theme files, the state export, registration,
// answers, puzzle content) or to the standings feed, each given the
// request's VeskRequestHandler, and writes one access-log line per request.
//
// Routes are registered at construction and only read afterwards; Serve and
// the route handlers run on many threads at once: on the I/O thread that read
// the request, or on the blocking pool for requests that may block (every
// request in development mode, registrations, correct answers).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "http/router.h"
#include "http/server.h"
#include "veskd/front/answer_limit.h"
#include "veskd/front/metrics.h"
#include "veskd/server.h"
#include "veskd/state/schedule.h"
#include "veskd/state/submissions.h"

namespace veskd {

using http::Request;
using http::ResponseWriter;

// Records the status a response sets into an integer shared by every copy
// (owned by the caller, 0 until a status is set), so the access log can show
// it; everything else passes through.
class StatusResponseWriter : public ResponseWriter {
 public:
  StatusResponseWriter(int& statusCode, ResponseWriter& wrapped)
      : statusCode_(&statusCode), wrapped_(&wrapped) {}

  http::Fields& Header() override { return wrapped_->Header(); }
  void WriteHeader(int code) override {
    *statusCode_ = code;
    wrapped_->WriteHeader(code);
  }
  void Write(std::string_view data) override { wrapped_->Write(data); }
  void Stream(std::unique_ptr<http::BodySource> body) override {
    wrapped_->Stream(std::move(body));
  }
  bool RunOnPool() override {
    movedToPool_ = wrapped_->RunOnPool();
    return movedToPool_;
  }
  // Whether the request goes to the pool, to be served (and logged) there.
  bool MovedToPool() const { return movedToPool_; }

 private:
  int* statusCode_;
  ResponseWriter* wrapped_;
  bool movedToPool_ = false;
};

// What start-up adds to the five routes; each member left empty leaves its
// feature off, and every response stays as without it.
struct FrontEndOptions {
  // Refuses answers, unjudged, past the wrong-answer limit.
  std::shared_ptr<AnswerLimiter> answerLimit;
  // Receives every judged answer, for the submissions log.
  std::function<void(Submission)> submissions;
  // The contest clock behind the route "/schedule", which exists only with it.
  std::function<ContestSchedule()> schedule;
  std::shared_ptr<Metrics> metrics;
  // The server's I/O and pool threads (http::ServerOptions); 0 leaves a
  // count to the CPUs veskd may use.
  int ioThreads = 0;
  int poolThreads = 0;
};

using VeskHandlerFunc =
    std::function<void(const VeskRequestHandler&, ResponseWriter&, Request&)>;

class HTTPServer {
 public:
  // `base` is used as given; NewHTTPServer normalizes it.
  HTTPServer(std::string base, std::shared_ptr<const VeskServer> server,
             FrontEndOptions options = {});
  ~HTTPServer();

  // Registers base + pattern with a wrapper that makes the request's handler
  // from the form values "pid" and "id".
  void HandleVeskFunc(const std::string& pattern, VeskHandlerFunc handler);

  // The entry for every request: routes it and writes the access-log line.
  void ServeHTTP(ResponseWriter& w, Request& r) const;

  // Listens on host:port, logs "Serving with N I/O threads and M pool
  // threads" and "Listening on HOST:PORT" with the bound port and serves for
  // ever; on any failure logs its text and exits with status 1
  // (a listener that could not be opened is never announced).
  [[noreturn]] void Run(const std::string& bind);

  // Listens on `bind` and serves in the background until the HTTPServer is
  // destroyed; returns the bound port (port 0 picks a free one).
  platform::Result<uint16_t> Serve(const std::string& bind);

  const std::string& Base() const { return base_; }

  // The route handlers.
  void ThemeHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;
  void StateHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;
  void RegisterHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;
  void AnswerHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;
  void ContentHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;
  void ScheduleHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;
  void CtftimeHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;

  const FrontEndOptions& Options() const { return options_; }

 private:
  // The wrong-answer limit's key for this answer, and how many seconds it
  // must still wait (nothing: judge it). Called once per answer, before it
  // is judged.
  std::optional<int64_t> answerLimited(const std::string& key) const;
  std::string answerLimitKey(const VeskRequestHandler& h, const Request& r) const;
  // Everything that follows a final verdict: the limit's count, the
  // submissions log and the metrics. Called exactly once per answer.
  void recordVerdict(const VeskRequestHandler& h, const Request& r, const std::string& limitKey,
                     const std::string& cat, int64_t points, const std::string& answer,
                     std::string_view verdict) const;

  http::ServeMux mux_;
  std::shared_ptr<const VeskServer> server_;
  std::string base_;
  FrontEndOptions options_;
  std::unique_ptr<http::Server> http_;
};

// Removes every trailing "/" from `base` and gives a non-empty one a leading
// "/", then registers the five routes and the standings feed.
// With options, also "/schedule" when options.schedule is set.
std::unique_ptr<HTTPServer> NewHTTPServer(std::string base,
                                          std::shared_ptr<const VeskServer> server,
                                          FrontEndOptions options = {});

// The verdict of an answer from the result of CheckAnswer.
std::string_view AnswerVerdict(const Status& checked);

// Whether an If-None-Match header value lets a document with `etag` be sent:
// false when one of its entity tags (or "*") matches.
bool NoneMatch(std::string_view header, std::string_view etag);

// Whether a response to a request with this Accept-Encoding value is sent
// gzip-encoded: when gzip (or x-gzip, or else "*") has a weight above 0 and
// identity is not explicitly weighted higher. Malformed elements count as
// absent; a request without the header gets identity.
bool AcceptsGzip(std::string_view acceptEncoding);

// The address a server listens on, as logged: the host part of `bind` as
// given (empty for every interface) and the port it was bound to.
std::string ListeningAddress(std::string_view bind, uint16_t port);

// A point value from form text: a signed decimal integer with an optional
// sign, clamped to the 64-bit range; any other text is 0.
int64_t ParsePoints(std::string_view text);

}  // namespace veskd
