// front/: the contest's HTTP face. The routes and their handlers, the
// wrong-answer limit that sits in front of judging, and the metrics and their
// listener; everything a request needs below this is asked of the contest
// core (server.h).
//
// The front end: one HTTPServer that routes every request under the base to
// the handler of one of the routes listed in routes.h (theme files, the state
// export, registration, answers, puzzle content, the contest clock, the
// standings feed), each given the request's VeskRequestHandler, and writes
// one access-log line per request.
//
// Routes are registered at construction and only read afterwards; Serve and
// the route handlers run on many threads at once: on the I/O thread that read
// the request, and the continuations they hand to the blocking pool where
// they may block (every request in development mode, registrations, awarding
// a correct answer) on a pool thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/http.h"
#include "http/router.h"
#include "http/server.h"
#include "veskd/board/team_answers.h"
#include "veskd/front/answer_limit.h"
#include "veskd/front/events.h"
#include "veskd/front/metrics.h"
#include "veskd/server.h"
#include "veskd/state/schedule.h"
#include "veskd/state/submissions.h"

namespace veskd {

using http::Request;
using http::ResponseWriter;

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
  // The live events behind the route "/events", which answers 503 without
  // them.
  std::shared_ptr<EventStreams> events;
  // The server's I/O and pool threads (http::ServerOptions); 0 leaves a
  // count to the CPUs veskd may use.
  int ioThreads = 0;
  int poolThreads = 0;
  // The key of every team's token for per-team puzzles (state/answer_secret.h);
  // never served, logged or exported.
  std::string answerSecret;
  // Judges the answers to per-team puzzles; without it they are judged as
  // the providers judge any answer.
  std::shared_ptr<TeamAnswers> teamAnswers;
};

struct Route;

class HTTPServer {
 public:
  // `base` is used as given; NewHTTPServer normalizes it.
  HTTPServer(std::string base, std::shared_ptr<const VeskServer> server,
             FrontEndOptions options = {});
  ~HTTPServer();

  // Registers base + the route's pattern with a wrapper that makes the
  // request's handler from the form values "pid" and "id".
  void Handle(const Route& route);

  // The entry for every request: routes it and writes the access-log line
  // once it is answered.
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
  void EventsHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;
  // Paid hints (hint_handler.cc).
  void HintHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const;

  const FrontEndOptions& Options() const { return options_; }

 private:
  // An answer on its way from the form values to its verdict.
  struct Answer;
  using LimitPlace = std::optional<AnswerLimiter::Place>;

  // The wrong-answer limit's key for this answer.
  std::string answerLimitKey(const VeskRequestHandler& h, const Request& r) const;
  // Takes a place of `key`'s allowance (nothing without a limit), or gives
  // the seconds to wait when none is free; and gives one back.
  std::expected<LimitPlace, int64_t> takePlace(const std::string& key) const;
  void releasePlace(const LimitPlace& place) const;
  // The rest of an answer once its team is known to be registered: the
  // unlock rule (by `snap`; none in development mode, where every puzzle of
  // the tree is open), the judgement and, for a right answer, the award.
  void judgeAnswer(ResponseWriter& w, const Request& r, const Answer& a,
                   const StateSnapshot* snap) const;
  // Everything that follows a final verdict: the submissions log and the
  // metrics. Called exactly once per answer.
  // `sharedWith` is the team whose own answer it was, for kVerdictShared.
  void recordVerdict(const Answer& a, const Request& r, std::string_view verdict,
                     std::string sharedWith = {}) const;
  // The judgement of the answer's text: by the providers, or for a per-team
  // puzzle by options_.teamAnswers, which may find it another team's
  // (`sharedWith` then names that team).
  Result<bool> judgeText(const Answer& a, std::string& sharedWith) const;
  // The parts of StateHandler and ContentHandler that follow once the export
  // or the snapshot is at hand, wherever that was.
  void serveState(ResponseWriter& w, const Request& r, const TeamExport& doc) const;
  void serveContent(ResponseWriter& w, const Request& r, const VeskRequestHandler& h,
                    const std::string& cat, int64_t points, const std::string& name,
                    const StateSnapshot& snap) const;
  // What a request for hints asks, and the rest of it once the snapshot is
  // at hand (hint_handler.cc).
  struct HintAsk;
  void serveHint(ResponseWriter& w, const HintAsk& ask, const StateSnapshot& snap) const;
  // The access-log line and the request metrics of one answered request.
  void logRequest(const Request& r, int status,
                  std::chrono::steady_clock::time_point start) const;

  class AnsweredWriter;

  http::ServeMux mux_;
  std::shared_ptr<const VeskServer> server_;
  std::string base_;
  FrontEndOptions options_;
  std::unique_ptr<http::Server> http_;
};

// Removes every trailing "/" from `base` and gives a non-empty one a leading
// "/", then registers every route of routes.h present with these options.
std::unique_ptr<HTTPServer> NewHTTPServer(std::string base,
                                          std::shared_ptr<const VeskServer> server,
                                          FrontEndOptions options = {});

// The reply to a request refused unjudged by the wrong-answer limit, with
// the seconds to wait.
void WriteLimited(ResponseWriter& w, std::string_view shortText, int64_t wait);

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
