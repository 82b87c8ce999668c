#include "veskd/front/httpd.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>

#include <fmt/format.h>

#include "jsend/jsend.h"
#include "http/fileserve.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/strings.h"
#include "veskd/front/access_log.h"
#include "veskd/front/routes.h"
#include "veskd/front/team_content.h"

namespace veskd {


int64_t ParsePoints(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
  }
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Accumulated as a negative number, which reaches the minimum exactly.
  int64_t v = 0;
  for (char c : text) {
    int digit = c - '0';
    if (v < (kMin + digit) / 10) return negative ? kMin : kMax;
    v = v * 10 - digit;
  }
  if (negative) return v;
  return v == kMin ? kMax : -v;
}

HTTPServer::HTTPServer(std::string base, std::shared_ptr<const VeskServer> server,
                       FrontEndOptions options)
    : server_(std::move(server)), base_(std::move(base)), options_(std::move(options)) {}

HTTPServer::~HTTPServer() = default;

void HTTPServer::Handle(const Route& route) {
  auto st = mux_.Handle(base_ + std::string(route.pattern),
                        [this, &route](ResponseWriter& w, Request& r) {
                          VeskRequestHandler vh =
                              server_->NewHandler(r.FormValue("pid"), r.FormValue("id"));
                          if (route.needsTeam) vh.LookUpTeam();
                          (this->*route.handler)(vh, w, r);
                        });
  if (!st) platform::Fatal(st.error().Text());
}

// Records the status a response sets and has the request logged once it is
// answered: when the handler returns, or, when the handler deferred the rest
// of its work to the pool, when that continuation has returned (the writer
// handed to the continuation is another of these, which reports instead).
// Everything else passes through.
class HTTPServer::AnsweredWriter : public ResponseWriter {
 public:
  AnsweredWriter(const HTTPServer& server, const Request& r,
                 std::chrono::steady_clock::time_point start, ResponseWriter& wrapped)
      : server_(&server), r_(&r), start_(start), wrapped_(&wrapped) {}

  http::Fields& Header() override { return wrapped_->Header(); }
  void WriteHeader(int code) override {
    status_ = code;
    wrapped_->WriteHeader(code);
  }
  void Write(std::string_view data) override { wrapped_->Write(data); }
  void Stream(std::unique_ptr<http::BodySource> body) override {
    wrapped_->Stream(std::move(body));
  }
  void Push(std::unique_ptr<http::PushSource> body) override {
    // Logged as answered once the stream starts.
    if (status_ == 0) status_ = 200;
    wrapped_->Push(std::move(body));
  }
  void Defer(http::Continuation rest) override {
    deferred_ = true;
    wrapped_->Defer([server = server_, r = r_, start = start_,
                     rest = std::move(rest)](ResponseWriter& w) {
      AnsweredWriter later(*server, *r, start, w);
      rest(later);
      later.Done();
    });
  }
  // Called once the handler has returned.
  void Done() const {
    if (!deferred_) server_->logRequest(*r_, status_, start_);
  }

 private:
  const HTTPServer* server_;
  const Request* r_;
  std::chrono::steady_clock::time_point start_;
  ResponseWriter* wrapped_;
  int status_ = 0;
  bool deferred_ = false;
};

void HTTPServer::ServeHTTP(ResponseWriter& w, Request& r) const {
  AnsweredWriter aw(*this, r, std::chrono::steady_clock::now(), w);
  if (server_->Config.Devel) {
    // In development mode any route may run a puzzle executable.
    aw.Defer([this, &r](ResponseWriter& w) { mux_.ServeHTTP(w, r); });
  } else {
    mux_.ServeHTTP(aw, r);
  }
  aw.Done();
}

void HTTPServer::logRequest(const Request& r, int status,
                            std::chrono::steady_clock::time_point start) const {
  platform::Logf("{} {} {} {}", r.RemoteAddr, r.Method, AccessLogTarget(r.Target), status);
  if (options_.metrics) {
    options_.metrics->ObserveRequest(RouteLabel(base_, r.Path), status,
                                     std::chrono::steady_clock::now() - start);
  }
}

platform::Result<uint16_t> HTTPServer::Serve(const std::string& bind) {
  http::ServerOptions opts;
  opts.ioThreads = options_.ioThreads;
  opts.poolThreads = options_.poolThreads;
  opts.onProtocolError = [](std::string_view remote, std::string_view method,
                            std::string_view target, int status) {
    platform::Logf("{} {} {} {}", remote, method, AccessLogTarget(target), status);
  };
  if (options_.metrics) {
    opts.onConnection = [metrics = options_.metrics](int delta) { metrics->Connection(delta); };
  }
  http_ = std::make_unique<http::Server>(
      [this](ResponseWriter& w, Request& r) { ServeHTTP(w, r); }, std::move(opts));
  return http_->Start(bind);
}

std::string ListeningAddress(std::string_view bind, uint16_t port) {
  const size_t colon = bind.rfind(':');
  return fmt::format("{}:{}", bind.substr(0, colon == std::string_view::npos ? 0 : colon), port);
}

void HTTPServer::Run(const std::string& bind) {
  auto port = Serve(bind);
  if (!port) platform::Fatal(port.error().Text());
  platform::Logf("Serving with {} I/O threads and {} pool threads", http_->IOThreads(),
                 http_->PoolThreads());
  // Only now is the address certain, port 0 resolved to the one picked.
  platform::Logf("Listening on {}", ListeningAddress(bind, *port));
  platform::Fatal(http_->Wait().Text());
}

void HTTPServer::ThemeHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const {
  std::string path = r.Path == "/" ? "/index.html" : r.Path;
  auto file = h.ThemeOpen(path);
  if (!file) {
    http::NotFound(w);
    return;
  }
  // A directory opens but cannot be read: it is answered as missing too.
  if (!http::ServeContent(w, r, path, file->ModTime, std::move(file->File))) http::NotFound(w);
}

bool NoneMatch(std::string_view header, std::string_view etag) {
  // A list of entity tags, compared weakly: a "W/" prefix does not count.
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view tag = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!tag.empty() && (tag.front() == ' ' || tag.front() == '\t')) tag.remove_prefix(1);
    while (!tag.empty() && (tag.back() == ' ' || tag.back() == '\t')) tag.remove_suffix(1);
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) return false;
  }
  return true;
}

namespace {

// A weight ("q=0.5") in thousandths, or -1 when it is not one.
int weight(std::string_view v) {
  if (v.empty() || v.size() > 5 || (v[0] != '0' && v[0] != '1')) return -1;
  int q = (v[0] - '0') * 1000;
  if (v.size() == 1) return q;
  if (v[1] != '.') return -1;
  int scale = 100;
  for (char c : v.substr(2)) {
    if (c < '0' || c > '9') return -1;
    q += (c - '0') * scale;
    scale /= 10;
  }
  return q > 1000 ? -1 : q;
}

// The response body as views of memory that the views' owner keeps alive.
class ViewsBody : public http::BodySource {
 public:
  explicit ViewsBody(ExportPieces::Views views) : views_(std::move(views)) {}
  int64_t Size() const override { return static_cast<int64_t>(views_.size); }
  platform::Result<size_t> Read(char* buf, size_t n) override {
    size_t done = 0;
    while (done < n && part_ < views_.parts.size()) {
      const std::string_view part = views_.parts[part_];
      const size_t take = std::min(n - done, part.size() - at_);
      std::memcpy(buf + done, part.data() + at_, take);
      done += take;
      at_ += take;
      if (at_ == part.size()) {
        ++part_;
        at_ = 0;
      }
    }
    return done;
  }
  // The pieces stay as they are while views_ holds them: they go to the
  // socket from where they lie.
  std::string_view NextView(size_t max) override {
    while (part_ < views_.parts.size() && at_ == views_.parts[part_].size()) {
      ++part_;
      at_ = 0;
    }
    if (part_ == views_.parts.size()) return {};
    const std::string_view view = views_.parts[part_].substr(at_, max);
    at_ += view.size();
    return view;
  }

 private:
  ExportPieces::Views views_;
  size_t part_ = 0;
  size_t at_ = 0;
};

}  // namespace

bool AcceptsGzip(std::string_view header) {
  int gzip = -1, any = -1, identity = -1;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view element = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t semi = element.find(';');
    const std::string_view coding = platform::TrimBlanks(element.substr(0, semi));
    int q = 1000;
    for (std::string_view params = semi == std::string_view::npos ? std::string_view()
                                                                  : element.substr(semi + 1);
         !params.empty();) {
      const size_t next = params.find(';');
      const std::string_view param = platform::TrimBlanks(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        q = weight(param.substr(2));
      }
    }
    if (q < 0 || coding.empty()) continue;
    int* slot = nullptr;
    if (platform::AsciiEqualFold(coding, "gzip") || platform::AsciiEqualFold(coding, "x-gzip")) {
      slot = &gzip;
    } else if (coding == "*") {
      slot = &any;
    } else if (platform::AsciiEqualFold(coding, "identity")) {
      slot = &identity;
    }
    if (slot) *slot = std::max(*slot, q);
  }
  const int g = gzip >= 0 ? gzip : std::max(any, 0);
  const int i = identity >= 0 ? identity : std::max(any, 0);
  return g > 0 && g >= i;
}

// The state document, with a validator: a client that sends the ETag of the
// document it holds gets 304 while the document is unchanged. /state only
// reads, whatever the method, so a POST is answered like a GET here. The body
// is gzip-encoded for a client that accepts it, with a validator of its own.
void HTTPServer::StateHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const {
  // After a change of the state the shared pieces are built again, which on
  // a large contest takes milliseconds: that waits on the pool, not on an
  // I/O thread that serves other connections meanwhile.
  if (std::optional<TeamExport> built = h.SharedExportIfBuilt()) {
    serveState(w, r, *built);
    return;
  }
  w.Defer([this, h, &r](ResponseWriter& w) { serveState(w, r, h.SharedExport()); });
}

void HTTPServer::serveState(ResponseWriter& w, const Request& r, const TeamExport& doc) const {
  std::string accepted;
  bool asked = false;
  for (const auto& f : r.Header) {
    if (!platform::AsciiEqualFold(f.name, "Accept-Encoding")) continue;
    if (asked) accepted.push_back(',');
    accepted.append(f.value);
    asked = true;
  }
  const bool gzip = asked && doc.CanGzip() && AcceptsGzip(accepted);
  const std::string etag = gzip ? doc.GzipETag() : doc.ETag;
  w.Header().set("Vary", "Accept-Encoding");
  w.Header().set("ETag", etag);
  auto held = r.Header.find("If-None-Match");
  if (held != r.Header.end() && !NoneMatch(held->value, etag)) {
    w.WriteHeader(304);
    return;
  }
  w.Header().set("Content-Type", "application/json");
  if (gzip) w.Header().set("Content-Encoding", "gzip");
  ExportPieces::Views body = gzip ? doc.Gzip() : doc.Views();
  w.Header().set("Content-Length", std::to_string(body.size));
  w.WriteHeader(200);
  w.Stream(std::make_unique<ViewsBody>(std::move(body)));
}

// The standings feed; it needs no team ID.
void HTTPServer::EventsHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const {
  if (!options_.events) {
    http::WriteError(w, "503 Service Unavailable: no live events from this server", 503);
    return;
  }
  options_.events->Serve(w, r, h.Registered() ? h.TeamID() : std::string());
}

void HTTPServer::CtftimeHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const {
  auto feed = h.CtftimeFeed(r.FormValue("division"));
  if (!feed) {
    http::WriteError(w, "Division not found", 404);
    return;
  }
  jsend::JSONWrite(w, platform::Result<std::string>(*feed));
}

void WriteLimited(ResponseWriter& w, std::string_view shortText, int64_t wait) {
  w.Header().set("Retry-After", std::to_string(wait));
  jsend::Sendf(w, jsend::kFail, shortText, "Too many wrong answers; try again in {} s", wait);
}

void HTTPServer::RegisterHandler(const VeskRequestHandler& h, ResponseWriter& w,
                                 Request& r) const {
  // A team ID that is not issued is a failed lookup and counts against the
  // peer's address, as an unregistered answer does. A peer past the limit is
  // refused before any lookup, so the reply tells nothing about the ID.
  auto place = takePlace(AnswerLimitKey(false, "", r.RemoteAddr));
  if (!place) {
    WriteLimited(w, "not registered", place.error());
    return;
  }
  // Registration writes a team file.
  w.Defer([this, h, &name = r.FormValue("name"), place = std::move(*place)](ResponseWriter& w) {
    auto st = h.Register(name);
    if (st || !st.error().IsNotExist()) releasePlace(place);
    if (!st) {
      jsend::Sendf(w, jsend::kFail, "not registered", st.error().Text());
      return;
    }
    jsend::Sendf(w, jsend::kSuccess, "registered", "Team ID registered");
  });
}

std::string_view AnswerVerdict(const Status& checked) {
  if (checked) return kVerdictRight;
  if (checked.error().kind() == platform::Error::Kind::kIncorrect) return kVerdictWrong;
  return kVerdictRefused;
}

struct HTTPServer::Answer {
  VeskRequestHandler h;
  // Form values, held by the request, which outlives the answer.
  const std::string* cat;
  int64_t points;
  const std::string* text;
  LimitPlace place;
};

std::string HTTPServer::answerLimitKey(const VeskRequestHandler& h, const Request& r) const {
  if (!options_.answerLimit) return {};
  // Only a registered team ID names a team; any other text would let one
  // guesser spread its answers over as many keys as it likes.
  return AnswerLimitKey(h.Registered(), h.TeamID(), r.RemoteAddr);
}

std::expected<HTTPServer::LimitPlace, int64_t> HTTPServer::takePlace(
    const std::string& key) const {
  if (!options_.answerLimit) return LimitPlace();
  auto place = options_.answerLimit->Take(key, AnswerLimiter::Clock::now());
  if (!place) return std::unexpected(place.error());
  return LimitPlace(std::move(*place));
}

void HTTPServer::releasePlace(const LimitPlace& place) const {
  if (place) options_.answerLimit->Release(*place);
}

void HTTPServer::recordVerdict(const Answer& a, const Request& r, std::string_view verdict,
                               std::string sharedWith) const {
  if (options_.submissions) {
    options_.submissions(Submission{platform::UnixSeconds(platform::Now()), r.RemoteAddr,
                                    a.h.TeamID(), a.h.ParticipantID(), *a.cat, a.points,
                                    verdict, *a.text, std::move(sharedWith)});
  }
  if (options_.metrics) options_.metrics->ObserveAnswer(verdict);
}

void HTTPServer::AnswerHandler(const VeskRequestHandler& h, ResponseWriter& w, Request& r) const {
  Answer a{h, &r.FormValue("cat"), ParsePoints(r.FormValue("points")), &r.FormValue("answer"),
           std::nullopt};
  // The limit comes first: a limited answer is never judged, and its reply
  // and cost do not depend on what it says. The place it takes counts as a
  // wrong answer until the answer turns out otherwise.
  auto place = takePlace(answerLimitKey(h, r));
  if (!place) {
    WriteLimited(w, "not accepted", place.error());
    recordVerdict(a, r, kVerdictLimited);
    return;
  }
  a.place = std::move(*place);
  // An answer whose team ID is not registered is refused unjudged, whatever
  // it says; as a failed lookup of the ID it keeps its place.
  if (!h.Registered()) {
    recordVerdict(a, r, kVerdictRefused);
    jsend::Sendf(w, jsend::kFail, "not accepted", "Error awarding points: Unregistered team ID: {}",
                 h.TeamID());
    return;
  }
  if (server_->Config.Devel) {
    judgeAnswer(w, r, a, nullptr);
    return;
  }
  // Whether the puzzle is open comes from the snapshot, which after a change
  // may have to read a file first: that waits on the pool.
  if (auto snap = server_->State->SnapshotIfReady()) {
    judgeAnswer(w, r, a, snap.get());
    return;
  }
  w.Defer([this, &r, a = std::move(a)](ResponseWriter& w) {
    judgeAnswer(w, r, a, server_->State->Snapshot().get());
  });
}

Result<bool> HTTPServer::judgeText(const Answer& a, std::string& sharedWith) const {
  if (auto own = a.h.PerTeam(*a.cat, a.points); !options_.teamAnswers || !own || !*own) {
    return a.h.JudgeAnswer(*a.cat, a.points, *a.text);
  }
  if (auto refused = a.h.AnswerRefusal(*a.cat, a.points)) return platform::Fail(*refused);
  auto verdict = options_.teamAnswers->Judge(
      a.h.TeamID(), *a.cat, a.points, *a.text,
      [&](const std::string& answer) { return a.h.JudgeAnswer(*a.cat, a.points, answer); },
      [&](const std::string& teamID) { return server_->State->TeamName(teamID).has_value(); });
  if (!verdict) return platform::Fail(verdict.error());
  sharedWith = std::move(verdict->sharedWith);
  return verdict->right;
}

void HTTPServer::judgeAnswer(ResponseWriter& w, const Request& r, const Answer& a,
                             const StateSnapshot* snap) const {
  // A puzzle the unlock rule does not open is refused unjudged, in the words
  // of a category that is not there, so that the reply tells nothing.
  if (snap && !a.h.PuzzleOpen(*a.cat, a.points, *snap)) {
    releasePlace(a.place);
    recordVerdict(a, r, kVerdictRefused);
    jsend::Sendf(w, jsend::kFail, "not accepted", NoSuchCategory(*a.cat));
    return;
  }
  // The answer is judged once, here; only a correct one goes on to award
  // points, which may wait for fsync or a full queue, and so on the pool.
  std::string sharedWith;
  auto judged = judgeText(a, sharedWith);
  if (judged && !*judged) {
    // Another team's answer gets the reply of any wrong one: the sender
    // learns nothing of whom it came from.
    if (sharedWith.empty()) {
      recordVerdict(a, r, kVerdictWrong);
    } else {
      recordVerdict(a, r, kVerdictShared, std::move(sharedWith));
    }
    jsend::Sendf(w, jsend::kFail, "not accepted", kIncorrectAnswer);
    return;
  }
  releasePlace(a.place);
  if (!judged) {
    recordVerdict(a, r, kVerdictRefused);
    jsend::Sendf(w, jsend::kFail, "not accepted", judged.error().Text());
    return;
  }
  w.Defer([this, &r, a](ResponseWriter& w) {
    auto st = a.h.AwardAnswer(*a.cat, a.points);
    recordVerdict(a, r, AnswerVerdict(st));
    if (!st) {
      jsend::Sendf(w, jsend::kFail, "not accepted", st.error().Text());
      return;
    }
    jsend::Sendf(w, jsend::kSuccess, "accepted", "{} point{} awarded in {}", a.points,
                 a.points == 1 ? "" : "s", *a.cat);
  });
}

void HTTPServer::ScheduleHandler(const VeskRequestHandler&, ResponseWriter& w, Request&) const {
  ContestSchedule s = options_.schedule();
  // The client tells a team that its wrong answers share one allowance
  // before the team runs out of it.
  if (options_.answerLimit) {
    const AnswerLimit& limit = options_.answerLimit->Limit();
    const auto window = std::chrono::ceil<std::chrono::seconds>(limit.Window).count();
    s.AnswerLimit = ContestSchedule::WrongAnswerLimit{limit.Count, std::max<int64_t>(1, window)};
  }
  jsend::JSONWrite(w, s);
}

void HTTPServer::ContentHandler(const VeskRequestHandler& h, ResponseWriter& w,
                                Request& r) const {
  // An attachment (HTML, SVG) opened from the puzzle page must not run as the
  // contest's origin, where it could read what the client keeps; nor may a
  // browser take a file for a type other than the one it is served as.
  w.Header().set("Content-Security-Policy", "sandbox");
  w.Header().set("X-Content-Type-Options", "nosniff");
  std::string_view rest = r.SubPath();
  size_t first = rest.find('/');
  size_t second = first == std::string_view::npos ? first : rest.find('/', first + 1);
  if (second == std::string_view::npos) {
    http::WriteError(w, "Not Found", 404);
    return;
  }
  std::string cat(rest.substr(0, first));
  int64_t points = ParsePoints(rest.substr(first + 1, second - first - 1));
  std::string name(rest.substr(second + 1));
  if (name.empty()) name = "puzzle.json";

  // Whether the puzzle is open comes from the snapshot, which after a change
  // may have to read a file first: that waits on the pool, not on an I/O
  // thread that serves other connections meanwhile.
  if (auto snap = server_->State->SnapshotIfReady()) {
    serveContent(w, r, h, cat, points, name, *snap);
    return;
  }
  w.Defer([this, h, &r, cat = std::move(cat), points, name = std::move(name)](ResponseWriter& w) {
    serveContent(w, r, h, cat, points, name, *server_->State->Snapshot());
  });
}

void HTTPServer::serveContent(ResponseWriter& w, const Request& r, const VeskRequestHandler& h,
                              const std::string& cat, int64_t points, const std::string& name,
                              const StateSnapshot& snap) const {
  auto file = h.PuzzlesOpen(cat, points, name, snap);
  if (!file) {
    http::WriteError(w, file.error().Text(), 404);
    return;
  }
  auto etag = MakeTeamCopy(h.PerTeam(cat, points), options_.answerSecret, h.TeamID(), cat,
                           points, name, *file);
  if (!etag) {
    http::WriteError(w, etag.error().Text(), 404);
    return;
  }
  // A team's own copy is for its browser alone, never for a cache between.
  if (!etag->empty()) w.Header().set("Cache-Control", "private");
  if (auto st = http::ServeContent(w, r, name, file->ModTime, std::move(file->File), *etag);
      !st) {
    http::WriteError(w, st.error().Text(), 404);
  }
}

std::unique_ptr<HTTPServer> NewHTTPServer(std::string base,
                                          std::shared_ptr<const VeskServer> server,
                                          FrontEndOptions options) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  // Routes are matched against cleaned paths, so the base is cleaned too; a
  // base without its leading "/" could never match at all.
  if (!base.empty()) {
    base = platform::CleanPath("/" + base);
    if (base == "/") base.clear();
  }
  auto s = std::make_unique<HTTPServer>(std::move(base), std::move(server), std::move(options));
  for (const Route& route : Routes()) {
    if (!route.present || route.present(s->Options())) s->Handle(route);
  }
  return s;
}

}  // namespace veskd
