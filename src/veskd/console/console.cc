/*
 * Serves the operators' web console. ServeHTTP is the one entry for requests and sorts them into
 * the sign-in, static files, reads and changes. Reads build JSON from a state snapshot, the
 * current rules and a digest of the submissions log. Changes must pass the session, origin and
 * token checks and then run inside act, which takes them one at a time and records each success in
 * "audit.log". Most changes are made by rewriting or removing a file of the state directory; a
 * rename goes through State. digestMu_ guards the digest, warningsMu_ the kept log lines and
 * actMu_ the changes.
 */
#include "veskd/console/console.h"

#include <fcntl.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <unordered_set>

#include "award/total.h"
#include "http/form.h"
#include "platform/clock.h"
#include "platform/json.h"
#include "platform/lines.h"
#include "platform/log.h"
#include "platform/path.h"
#include "platform/strings.h"
#include "veskd/state/schedule.h"
#include "veskd/state/state.h"
#include "veskd/state/submissions.h"

namespace veskd {
namespace {

constexpr std::string_view kCookie = "veskd_console";
// Larger files are not offered for editing in the browser.
constexpr int64_t kMaxEditedFile = 1 << 20;
constexpr int64_t kMaxIssued = 1000;
constexpr size_t kWarningsKept = 50;
// Bounds the entries that match the filters, not the entries looked at, so a narrow filter still
// reaches far back.
constexpr size_t kSubmissionsShown = 500;

// The files the console may show and replace as a whole, each an operator's
// own file of the state directory.
const std::set<std::string, std::less<>> kEditable = {
    "messages.html", "hours", "freeze", "title", "release", "revoked", "divisions"};

// Beginnings of the log lines that an operator should see on the overview:
// the readings of the state directory's files and the providers' changes.
// Access-log lines begin with the peer's address and never match.
constexpr std::string_view kWarningStarts[] = {
    "hours ",      "Ignoring freeze", "Withdrawing category", "Replacing category",
    "Can't ",      "Cannot ",         "Submissions log:",     "teamids.txt",
    "release",     "revoked",         "divisions",            "Error ",
    "Console: ",   "Opening new points"};

// Drops the port, so that one peer compares equal across its connections: "[host]:80" and
// "host:80" both give "host". Text without a colon comes back whole.
std::string peerAddress(std::string_view remote) {
  if (!remote.empty() && remote.front() == '[') {
    const size_t close = remote.find(']');
    if (close != std::string_view::npos) return std::string(remote.substr(1, close - 1));
  }
  const size_t colon = remote.rfind(':');
  return std::string(colon == std::string_view::npos ? remote : remote.substr(0, colon));
}

// The value of the first cookie called `name`, as a view into `header`, or an empty view when
// there is none. For "a=1; b=2" and "b", the first pass takes "a=1" and leaves " b=2", whose blank
// is trimmed before the name is compared. The split is at the first "=", so a value may itself
// hold one.
std::string_view cookieValue(std::string_view header, std::string_view name) {
  while (!header.empty()) {
    const size_t semi = header.find(';');
    std::string_view part = platform::TrimBlanks(header.substr(0, semi));
    header = semi == std::string_view::npos ? std::string_view() : header.substr(semi + 1);
    const size_t eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) return part.substr(eq + 1);
  }
  return {};
}

void reply(http::ResponseWriter& w, int code, std::string_view json) {
  w.Header().set("Content-Type", "application/json");
  w.WriteHeader(code);
  w.Write(json);
}

// The text goes through the JSON writer's escaping, so messages that quote file names or input
// cannot break the object.
void replyError(http::ResponseWriter& w, int code, std::string_view text) {
  std::string out = R"({"error":)";
  platform::AppendJsonString(out, text);
  out += '}';
  reply(w, code, out);
}

// A document answered with its digest as the validator, so that a console
// that polls gets 304 while nothing changed.
void replyDocument(http::ResponseWriter& w, const http::Request& r, const std::string& json) {
  // std::hash need only give equal results within one run of the program. After a restart the tag
  // may differ for the same text, which costs a client no more than one full reply.
  const std::string etag = fmt::format("\"{:016x}\"", std::hash<std::string>{}(json));
  w.Header().set("ETag", etag);
  if (r.Header.get("If-None-Match") == etag) {
    w.WriteHeader(304);
    return;
  }
  reply(w, 200, json);
}

}  // namespace

struct Console::Caller {
  std::string peer;
  std::optional<ConsoleSignIn::Session> session;
};

// The members after options_ are built from options_ and not from the parameter, which has been
// moved from by then. options_ must therefore stay declared before signIn_ and digest_ in the
// class.
Console::Console(ConsoleOptions options)
    : options_(std::move(options)),
      signIn_(options_.stateDir, options_.env),
      digest_(options_.stateDir) {}

// Makes sure that a sign-in token exists before the console is used. The value EnsureToken returns
// tells whether it wrote one just now, which only changes the wording of the log line; the line
// names the file and not the token.
platform::Status Console::Prepare() {
  auto wrote = signIn_.EnsureToken();
  if (!wrote) {
    return platform::Fail(
        fmt::format("Console: can't write the sign-in token: {}", wrote.error().Text()));
  }
  auto path = options_.stateDir->RealPath(kConsoleTokenFile);
  platform::Logf("Console sign-in token {} {}", *wrote ? "written to" : "in",
                 path ? *path : std::string(kConsoleTokenFile));
  return {};
}

// Takes a chunk of log output that may hold several lines and keeps those whose text starts like
// one in kWarningStarts. The match is on the text after the 20 characters of date and time, so a
// changed log prefix would stop all matches.
void Console::ObserveLog(std::string_view lines) {
  while (!lines.empty()) {
    const size_t nl = lines.find('\n');
    std::string_view line = lines.substr(0, nl);
    lines = nl == std::string_view::npos ? std::string_view() : lines.substr(nl + 1);
    // "YYYY/MM/DD HH:MM:SS " comes first.
    if (line.size() <= 20) continue;
    const std::string_view text = line.substr(20);
    bool keep = false;
    for (std::string_view start : kWarningStarts) {
      if (text.starts_with(start)) keep = true;
    }
    if (!keep) continue;
    // Taken only once a line is to be kept, so that ordinary log traffic does not wait for a
    // console that is reading the warnings.
    std::lock_guard lock(warningsMu_);
    // The whole line is kept, with its time, and the oldest one makes room once there are more
    // than kWarningsKept.
    warnings_.emplace_back(line);
    if (warnings_.size() > kWarningsKept) warnings_.pop_front();
  }
}

// Any client can send X-Forwarded-Proto, so it counts only when the connection comes from the
// configured proxy. Without a configured proxy the answer is always no.
bool Console::viaTLS(const http::Request& r) const {
  return !options_.trustedProxy.empty() && peerAddress(r.RemoteAddr) == options_.trustedProxy &&
         platform::AsciiEqualFold(r.Header.get("X-Forwarded-Proto"), "https");
}

// Compares the whole Origin, scheme and port included, with one put together from the Host header.
// A proxy in front must therefore pass on the Host the browser used and be known to viaTLS, or
// every change is refused. A request that lacks either header is refused too.
bool Console::sameOrigin(const http::Request& r) const {
  const std::string_view origin = r.Header.get("Origin");
  const std::string_view host = r.Header.get("Host");
  if (origin.empty() || host.empty()) return false;
  return origin == std::string(viaTLS(r) ? "https://" : "http://") + std::string(host);
}

void Console::ServeHTTP(http::ResponseWriter& w, http::Request& r) {
  // These are set before any branch, so that refusals and static files carry them as well as
  // documents.
  w.Header().set("Cache-Control", "no-store");
  w.Header().set("X-Content-Type-Options", "nosniff");
  w.Header().set("X-Frame-Options", "DENY");
  w.Header().set("Referrer-Policy", "no-referrer");
  w.Header().set("Content-Security-Policy",
                 "default-src 'self'; img-src 'self' data:; frame-ancestors 'none'; "
                 "form-action 'self'; base-uri 'none'");
  const std::string path = r.Path;
  const bool get = r.Method == "GET" || r.Method == "HEAD";
  const std::string peer = peerAddress(r.RemoteAddr);

  // The sign-in and the static files are handled before the session is looked up, because the
  // sign-in page must load for someone who has no session yet. The sign-in has no session token to
  // check, so the origin check stands alone here.
  if (path == "/sign-in") {
    if (r.Method != "POST" || !sameOrigin(r)) return replyError(w, 403, "Forbidden");
    return signIn(w, r);
  }
  if (FindConsoleFile(path == "/" ? "index.html" : std::string_view(path).substr(1))) {
    if (!get) return replyError(w, 403, "Forbidden");
    return serveStatic(w, r);
  }

  auto session = signIn_.Find(cookieValue(r.Header.get("Cookie"), kCookie),
                              ConsoleSignIn::Clock::now());
  if (get) {
    if (!session) return replyError(w, 401, "Sign in first");
    // The session cookie is HttpOnly, so a reloaded page cannot read anything from it; here it
    // gets the token that its later POSTs must carry.
    if (path == "/api/session") {
      std::string out = R"({"csrf":)";
      platform::AppendJsonString(out, session->Csrf);
      out += '}';
      return reply(w, 200, out);
    }
    return serveGet(w, r, path);
  }
  // Every other request changes something: it must come from the console's
  // own page, in a session, with that session's token.
  if (r.Method != "POST" || !session || !sameOrigin(r) ||
      !DigestsEqual(r.FormValue("csrf"), session->Csrf)) {
    // One answer for every cause, a missing session included, where a read without a session gets
    // 401 instead.
    return replyError(w, 403, "Forbidden");
  }
  if (path == "/sign-out") {
    // The session is ended on the server and the cookie is expired in the browser. The cookie's
    // name and path must match those set at sign-in, or the browser keeps the old one.
    signIn_.SignOut(session->Cookie);
    w.Header().set("Set-Cookie",
                   fmt::format("{}=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict", kCookie));
    return reply(w, 200, R"({"ok":true})");
  }
  servePost(w, r, path, peer);
}

void Console::signIn(http::ResponseWriter& w, http::Request& r) {
  const std::string peer = peerAddress(r.RemoteAddr);
  auto got = signIn_.SignIn(r.FormValue("token"), peer, ConsoleSignIn::Clock::now());
  // SignIn gives either a refusal or a session. Each refusal named in the switch returns, so that
  // std::get below is reached with a session; a new kind of refusal needs a case of its own, or
  // std::get throws.
  if (auto* refused = std::get_if<ConsoleSignIn::Refused>(&got)) {
    switch (refused->Why) {
      case ConsoleSignIn::Refusal::kThrottled:
        w.Header().set("Retry-After", std::to_string(refused->RetryAfter));
        return replyError(
            w, 429, fmt::format("Too many failed sign-ins; try again in {} s", refused->RetryAfter));
      case ConsoleSignIn::Refusal::kNoToken:
        return replyError(w, 503, "No sign-in token: write one into console.token");
      case ConsoleSignIn::Refusal::kWrongToken:
        // Lines that start with "Console: " match kWarningStarts, so failed and successful
        // sign-ins can show among the overview's warnings.
        platform::Logf("Console: failed sign-in from {}", peer);
        return replyError(w, 403, "Wrong token");
    }
  }
  const auto& s = std::get<ConsoleSignIn::Session>(got);
  // "Secure" is added only when the browser came by TLS: over plain HTTP a browser may refuse to
  // store such a cookie, and the sign-in would not last beyond this reply.
  w.Header().set("Set-Cookie",
                 fmt::format("{}={}; Path=/; Max-Age={}; HttpOnly; SameSite=Strict{}", kCookie,
                             s.Cookie, std::chrono::seconds(kSessionLife).count(),
                             viaTLS(r) ? "; Secure" : ""));
  platform::Logf("Console: signed in from {}", peer);
  std::string out = R"({"csrf":)";
  platform::AppendJsonString(out, s.Csrf);
  out += '}';
  reply(w, 200, out);
}

// ServeHTTP has already found this path, so the lookup cannot come back null; both must map "/" to
// "index.html" in the same way.
void Console::serveStatic(http::ResponseWriter& w, const http::Request& r) {
  const ConsoleFile* f = FindConsoleFile(r.Path == "/" ? "index.html" : r.Path.substr(1));
  w.Header().set("Content-Type", f->Type);
  w.WriteHeader(200);
  if (r.Method != "HEAD") w.Write(f->Bytes);
}

void Console::serveGet(http::ResponseWriter& w, http::Request& r, const std::string& path) {
  if (path == "/api/overview") return replyDocument(w, r, overviewJSON());
  if (path == "/api/teams") return replyDocument(w, r, teamsJSON());
  if (path == "/api/team") return replyDocument(w, r, teamJSON(r.FormValue("id")));
  if (path == "/api/puzzles") return replyDocument(w, r, puzzlesJSON());
  if (path == "/api/submissions") return replyDocument(w, r, submissionsJSON(r));
  if (path == "/api/audit") return replyDocument(w, r, auditJSON());
  if (path == "/api/file") {
    const std::string& name = r.FormValue("name");
    // The name comes from the request, so it is held against the fixed set before it is used as a
    // path. Other files of the state directory, such as the sign-in token, are thus out of reach.
    if (!kEditable.contains(name)) return replyError(w, 404, "No such file");
    return replyDocument(w, r, fileJSON(name));
  }
  if (path == "/teamids.txt") {
    std::string text;
    // The download is built from the list and not copied from the file: empty lines and repeated
    // IDs are gone, and every ID ends with a line feed.
    for (const std::string& id : issuedIDs()) text += id + "\n";
    w.Header().set("Content-Type", "text/plain; charset=utf-8");
    w.Header().set("Content-Disposition", "attachment; filename=\"teamids.txt\"");
    w.WriteHeader(200);
    w.Write(text);
    return;
  }
  replyError(w, 404, "Not found");
}

// The IDs in file order, each once, at its first place. A file that is absent or cannot be read
// gives an empty list and no error, so the overview then shows 0 issued. IDs are not checked
// against the registration rules here.
std::vector<std::string> Console::issuedIDs() {
  std::vector<std::string> ids;
  auto text = platform::ReadFile(*options_.stateDir, "teamids.txt");
  if (!text) return ids;
  std::unordered_set<std::string> seen;
  platform::LineReader lines(*text);
  while (auto line = lines.Next()) {
    if (line->empty()) continue;
    if (seen.emplace(*line).second) ids.emplace_back(*line);
  }
  return ids;
}

// Provider order is kept because it decides which provider's category counts when two share a
// name.
Inventories Console::inventories() {
  Inventories out;
  for (const auto& p : options_.providers) out.push_back(p->Inventory());
  return out;
}

// Schedule, snapshot and rules are each fetched once, so that the figures drawn from any one of
// them agree with each other.
std::string Console::overviewJSON() {
  State& state = *options_.state;
  const ContestSchedule schedule = state.Schedule();
  const auto snap = state.Snapshot();
  const PointsLogVersion& log = *snap->Log;

  size_t registered = 0;
  // A team counts as registered when it has a regular file under "teams"; a directory that cannot
  // be listed counts as none.
  if (auto entries = platform::ReadDir(*options_.stateDir, "teams")) {
    for (const auto& e : *entries) registered += e.IsRegular() ? 1 : 0;
  }
  std::map<std::string, award::Total> totals;
  for (size_t i = 0; i < log.Size(); ++i) {
    const auto a = log[i];
    totals[a.TeamID].Add(a.Points);
  }
  // Hint costs go in as negative points before anyone is counted. A team with an award of 100 and
  // hints for 150 ends at -50 and is not counted as scoring, though it has an award.
  for (const HintPurchase& p : state.Hints()->Purchases()) totals[p.TeamID].Add(-p.Cost);
  size_t scoring = 0;
  for (const auto& [team, total] : totals) scoring += total.Positive() ? 1 : 0;

  platform::JsonWriter j;
  j.BeginObject();
  j.Key("Enabled").Bool(schedule.Enabled);
  j.Key("NextChange");
  schedule.NextChange ? j.Int(schedule.NextChange->sec) : j.Null();
  j.Key("Freeze");
  schedule.Freeze ? j.Int(schedule.Freeze->sec) : j.Null();
  j.Key("Now").Int(schedule.Now.sec);
  j.Key("Title");
  schedule.Title ? j.String(*schedule.Title) : j.Null();
  j.Key("NextRelease");
  const auto rules = options_.rules ? options_.rules->Current() : nullptr;
  // Asked with the schedule's own time, so that the next release and "Now" in one document cannot
  // disagree.
  const auto next = rules && rules->release ? rules->release->Next(schedule.Now) : std::nullopt;
  next ? j.Int(next->sec) : j.Null();
  j.Key("TeamsIssued").Int(static_cast<int64_t>(issuedIDs().size()));
  j.Key("TeamsRegistered").Int(static_cast<int64_t>(registered));
  j.Key("TeamsScoring").Int(static_cast<int64_t>(scoring));
  j.Key("Awards").Int(static_cast<int64_t>(log.Size()));
  {
    // The digest is brought up to date and read under one lock, which ends with this block so that
    // the rest of the document does not hold it.
    std::lock_guard lock(digestMu_);
    digest_.Update();
    j.Key("PerMinute").BeginArray();
    for (const auto& [minute, verdicts] : digest_.PerMinute()) {
      // The digest counts by whole minutes; the document gives the second at which the minute
      // starts, so minute 10 becomes 600.
      j.BeginObject().Key("Minute").Int(minute * 60);
      for (const auto& [verdict, n] : verdicts) j.Key(verdict).Int(n);
      j.EndObject();
    }
    j.EndArray();
  }
  j.Key("Limited");
  // An empty list means that a limiter runs and holds nobody; null means that there is no limiter.
  if (options_.limiter) {
    j.StringList(options_.limiter->Held(AnswerLimiter::Clock::now()));
  } else {
    j.Null();
  }
  j.Key("Queues").BeginObject();
  j.Key("awards").Int(static_cast<int64_t>(state.QueuedAwards()));
  j.Key("events").Int(static_cast<int64_t>(state.PendingEvents()));
  j.Key("submissions").Int(static_cast<int64_t>(state.PendingSubmissions()));
  j.EndObject();
  {
    std::lock_guard lock(warningsMu_);
    // Read from the back, so the newest warning comes first.
    j.Key("Warnings").StringList(std::vector<std::string>(warnings_.rbegin(), warnings_.rend()));
  }
  j.EndObject();
  return j.Take();
}

std::string Console::teamsJSON() {
  State& state = *options_.state;
  const auto snap = state.Snapshot();
  const PointsLogVersion& log = *snap->Log;
  struct Row {
    award::Total score;
    int64_t solves = 0, last = 0;
  };
  std::unordered_map<std::string, Row> rows;
  // Issued IDs come first, in file order; a team that appears only in the points log is added
  // behind them, so an ID taken off the list does not hide its points.
  std::vector<std::string> order = issuedIDs();
  std::unordered_set<std::string> listed(order.begin(), order.end());
  for (size_t i = 0; i < log.Size(); ++i) {
    const auto a = log[i];
    Row& row = rows[a.TeamID];
    row.score.Add(a.Points);
    ++row.solves;
    // The maximum is taken rather than the last entry, so the result does not depend on the log
    // being in time order.
    row.last = std::max(row.last, a.When);
    if (listed.insert(a.TeamID).second) order.push_back(a.TeamID);
  }
  // This may create a row for a team that is neither issued nor in the log, but it adds nothing to
  // `order`, so such a team is not listed.
  for (const HintPurchase& p : state.Hints()->Purchases()) rows[p.TeamID].score.Add(-p.Cost);
  const auto rules = options_.rules ? options_.rules->Current() : nullptr;
  // Held until the function returns, because `counts` refers to a table inside the digest that
  // another Update could change.
  std::lock_guard lock(digestMu_);
  digest_.Update();
  const auto& counts = digest_.Teams();

  platform::JsonWriter j;
  j.BeginArray();
  for (const std::string& id : order) {
    auto name = state.TeamName(id);
    // A team without awards or hints gets a row of zeros here, and "LastSolve" is then null and
    // not time 0.
    const Row& row = rows[id];
    auto c = counts.find(id);
    // The pointer leads into the rules, which `rules` keeps alive for the whole loop.
    const std::string* division = rules && rules->divisions ? rules->divisions->Of(id) : nullptr;
    j.BeginObject();
    j.Key("ID").String(id);
    j.Key("Name");
    name ? j.String(*name) : j.Null();
    j.Key("Division");
    division ? j.String(*division) : j.Null();
    j.Key("Revoked").Bool(rules && rules->revoked && rules->revoked->Revoked(id));
    j.Key("Score").Int(row.score.Clamped());
    j.Key("Solves").Int(row.solves);
    j.Key("LastSolve");
    row.solves ? j.Int(row.last) : j.Null();
    j.Key("Wrong").Int(c == counts.end() ? 0 : c->second.Wrong);
    j.Key("Limited").Int(c == counts.end() ? 0 : c->second.Limited);
    j.EndObject();
  }
  j.EndArray();
  return j.Take();
}

// An unknown ID is no error: the document then has a null name and empty lists. Solves follow the
// log's order, while submissions run from the newest back.
std::string Console::teamJSON(const std::string& id) {
  State& state = *options_.state;
  const auto snap = state.Snapshot();
  const PointsLogVersion& log = *snap->Log;
  auto name = state.TeamName(id);
  const auto rules = options_.rules ? options_.rules->Current() : nullptr;
  platform::JsonWriter j;
  j.BeginObject();
  j.Key("ID").String(id);
  j.Key("Name");
  name ? j.String(*name) : j.Null();
  j.Key("Revoked").Bool(rules && rules->revoked && rules->revoked->Revoked(id));
  j.Key("Solves").BeginArray();
  for (size_t i = 0; i < log.Size(); ++i) {
    const auto a = log[i];
    if (a.TeamID != id) continue;
    j.BeginArray().Int(a.When).String(a.Category).Int(a.Points).EndArray();
  }
  j.EndArray();
  std::lock_guard lock(digestMu_);
  digest_.Update();
  j.Key("Submissions").BeginArray();
  const auto& recent = digest_.Recent();
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) {
    if (it->TeamID != id) continue;
    j.BeginObject();
    j.Key("When").Int(it->When).Key("Peer").String(it->Peer);
    j.Key("Participant").String(it->ParticipantID).Key("Category").String(it->Category);
    j.Key("Points").Int(it->Points).Key("Verdict").String(it->Verdict);
    j.Key("Answer").String(it->Answer);
    if (!it->SharedWith.empty()) j.Key("From").String(it->SharedWith);
    j.EndObject();
  }
  j.EndArray();
  j.EndObject();
  return j.Take();
}

// Joins three sources by category and points: the inventories decide which puzzles are listed, the
// log gives solves and first blood, and the digest gives wrong answers. An award for a puzzle that
// no provider lists any more is counted in a cell but not shown.
std::string Console::puzzlesJSON() {
  State& state = *options_.state;
  const auto snap = state.Snapshot();
  const PointsLogVersion& log = *snap->Log;
  const Inventories inv = inventories();
  const auto unlocked = UnlockedPuzzles(inv, log, options_.devel);

  struct Cell {
    int64_t solves = 0;
    // The place in the log of the first award, optional because 0 is a valid place. The log's
    // order decides first blood, not the times in it.
    std::optional<size_t> first;
  };
  std::map<std::pair<std::string, int64_t>, Cell> cells;
  for (size_t i = 0; i < log.Size(); ++i) {
    const auto a = log[i];
    Cell& c = cells[{a.Category, a.Points}];
    ++c.solves;
    if (!c.first) c.first = i;
  }
  std::map<std::string, std::vector<int64_t>> categories;
  for (const auto& list : inv) {
    // A later provider's category replaces an earlier one of the same name, as in UnlockedPuzzles,
    // so that the listed puzzles and the open ones come from the same provider.
    for (const Category& cat : *list) categories[cat.Name] = cat.Puzzles;
  }
  const auto rules = options_.rules ? options_.rules->Current() : nullptr;
  const ScoringRules* scoring = rules ? rules->scoring.get() : nullptr;
  std::lock_guard lock(digestMu_);
  digest_.Update();
  const auto& wrong = digest_.WrongByPuzzle();

  platform::JsonWriter j;
  j.BeginArray();
  for (const auto& [name, puzzles] : categories) {
    std::set<int64_t> open;
    // The set may hold the end marker 0, which does no harm because only the category's own point
    // values are looked up in it.
    if (auto u = unlocked.find(name); u != unlocked.end()) open.insert(u->second.begin(), u->second.end());
    j.BeginObject().Key("Category").String(name).Key("Puzzles").BeginArray();
    for (int64_t points : puzzles) {
      const Cell& c = cells[{name, points}];
      auto w = wrong.find({name, points});
      j.BeginObject();
      j.Key("Points").Int(points);
      j.Key("Open").Bool(open.contains(points));
      j.Key("Solves").Int(c.solves);
      j.Key("FirstBlood");
      if (c.first) {
        const auto a = log[*c.first];
        auto teamName = state.TeamName(a.TeamID);
        j.BeginObject().Key("Team").String(a.TeamID).Key("Name");
        teamName ? j.String(*teamName) : j.Null();
        j.Key("When").Int(a.When).EndObject();
      } else {
        j.Null();
      }
      j.Key("Wrong").Int(w == wrong.end() ? 0 : w->second);
      // What it is worth now under dynamic scoring (held by its solvers).
      j.Key("Value");
      // Null without scoring rules, and also while nobody has solved the puzzle, since the value
      // asked for depends on the number of solvers.
      scoring && c.solves > 0 ? j.Int(scoring->Value(name, points, c.solves)) : j.Null();
      j.EndObject();
    }
    j.EndArray().EndObject();
  }
  j.EndArray();
  return j.Take();
}

std::string Console::submissionsJSON(http::Request& r) {
  const std::string& team = r.FormValue("team");
  const std::string& cat = r.FormValue("cat");
  const std::string& points = r.FormValue("points");
  const std::string& verdict = r.FormValue("verdict");
  const std::string& peer = r.FormValue("peer");
  std::lock_guard lock(digestMu_);
  digest_.Update();
  platform::JsonWriter j;
  j.BeginObject().Key("Submissions").BeginArray();
  size_t shown = 0;
  const auto& recent = digest_.Recent();
  // Walks from the newest entry back and stops once enough matches are written, so a long result
  // loses its oldest entries.
  for (auto it = recent.rbegin(); it != recent.rend() && shown < kSubmissionsShown; ++it) {
    // An empty filter lets everything through, and filters that are set must all match. Points are
    // compared as text, so "0100" does not find 100. A peer may be given with or without its port.
    if ((!team.empty() && it->TeamID != team) || (!cat.empty() && it->Category != cat) ||
        (!points.empty() && std::to_string(it->Points) != points) ||
        (!verdict.empty() && it->Verdict != verdict) ||
        (!peer.empty() && peerAddress(it->Peer) != peer && it->Peer != peer)) {
      continue;
    }
    ++shown;
    j.BeginObject();
    j.Key("When").Int(it->When).Key("Peer").String(it->Peer).Key("Team").String(it->TeamID);
    j.Key("Participant").String(it->ParticipantID).Key("Category").String(it->Category);
    j.Key("Points").Int(it->Points).Key("Verdict").String(it->Verdict);
    j.Key("Answer").String(it->Answer);
    if (!it->SharedWith.empty()) j.Key("From").String(it->SharedWith);
    j.EndObject();
  }
  j.EndArray();
  j.Key("Shared").BeginArray();
  // This list and the one after it cover the whole digest; neither the filters nor the limit above
  // apply to them.
  for (const auto& s : digest_.SharedWrongAnswers()) {
    j.BeginObject().Key("Category").String(s.Category).Key("Points").Int(s.Points);
    j.Key("Answer").String(s.Answer).Key("Teams").StringList(s.Teams).EndObject();
  }
  j.EndArray();
  // Only a contest with per-team puzzles logs such answers.
  const auto passed = digest_.PassedAnswers();
  if (!passed.empty()) {
    j.Key("Passed").BeginArray();
    for (const auto& p : passed) {
      j.BeginObject().Key("Category").String(p.Category).Key("Points").Int(p.Points);
      j.Key("Team").String(p.Team).Key("From").String(p.From);
      j.Key("Count").Int(p.Count).Key("Last").Int(p.Last).EndObject();
    }
    j.EndArray();
  }
  j.EndObject();
  return j.Take();
}

std::string Console::auditJSON() {
  platform::JsonWriter j;
  j.BeginArray();
  // The lines collected below are views into this text, so they may be used only inside this
  // block. A missing or unreadable log gives an empty list.
  if (auto text = platform::ReadFile(*options_.stateDir, "audit.log")) {
    std::vector<std::string_view> lines;
    platform::LineReader reader(*text);
    while (auto line = reader.Next()) lines.push_back(*line);
    // The audit log is kept as written; the newest actions come first here.
    std::vector<std::string> kept;
    for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
      std::string_view f[4];
      std::string_view rest = *it;
      // Splits at the first three tabs only, and whatever follows stays together as the details. A
      // line with fewer tabs gives empty strings for the missing fields instead of being dropped.
      for (int k = 0; k < 3; ++k) {
        const size_t tab = rest.find('\t');
        f[k] = rest.substr(0, tab);
        rest = tab == std::string_view::npos ? std::string_view() : rest.substr(tab + 1);
      }
      f[3] = rest;
      j.BeginObject().Key("Time").String(f[0]).Key("Peer").String(f[1]);
      j.Key("Action").String(f[2]).Key("Details").String(f[3]).EndObject();
    }
  }
  j.EndArray();
  return j.Take();
}

std::string Console::fileJSON(const std::string& name) {
  platform::JsonWriter j;
  j.BeginObject().Key("Name").String(name);
  auto info = options_.stateDir->Stat(name);
  // A file that is too large or not a regular one is reported with "Exists" true and a null
  // "Text", which lets a client tell it from an absent file. The size is checked before the read,
  // so a large file is not loaded just to be turned down.
  auto text = info && info->IsRegular() && info->size <= kMaxEditedFile
                  ? platform::ReadFile(*options_.stateDir, name)
                  : platform::Result<std::string>(platform::Fail("not shown"));
  j.Key("Exists").Bool(info.has_value());
  j.Key("Text");
  text ? j.String(*text) : j.Null();
  // The notes are those of the reader that the server's schedule uses, so the operator sees how
  // the file is understood.
  if (name == "hours" && text) {
    platform::LineReader lines(*text);
    const HoursReading reading = ReadHours(lines);
    j.Key("Notes").StringList(reading.notes);
  }
  j.EndObject();
  return j.Take();
}

// Appends one line of four fields with tabs between them: time, peer, action, details. The action
// is written as it is, so callers must keep tabs and line feeds out of it; auditJSON depends on
// that when it splits the line.
platform::Status Console::audit(const std::string& peer, std::string_view action,
                                std::string_view details) {
  std::string line = platform::FormatRFC3339(platform::Now());
  line += '\t';
  AppendSubmissionField(line, peer);
  line += '\t';
  line += action;
  line += '\t';
  AppendSubmissionField(line, details);
  line += '\n';
  auto f = options_.stateDir->OpenFile("audit.log", O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (!f) return platform::Fail(f.error());
  auto w = (*f)->Write(line);
  // The line counts as recorded only once it is flushed to disk. The file is closed in either
  // case, and a failed write or flush is reported ahead of a failed close.
  platform::Status st = w ? (*f)->Sync() : platform::Fail(w.error());
  auto closed = (*f)->Close();
  if (!st) return st;
  return closed;
}

// Runs one change and answers the request. `refusal`, where given, turns the store's error into a
// status code for the operator; without it a failure is logged and answered with 500. A change
// that failed is not written to the audit log.
void Console::act(http::ResponseWriter& w, const std::string& peer, std::string_view action,
                  std::string_view details, const std::function<platform::Status()>& change,
                  const std::function<int(const platform::Error&)>& refusal) {
  // Held over both the change and its audit line. Some changes read a file and write it back, and
  // two of them interleaved would lose one; the lock also keeps the audit lines in the order of
  // the changes.
  std::lock_guard lock(actMu_);
  if (auto st = change(); !st) {
    // A change the store refuses (a name another team holds) is the
    // operator's to mend, not a failure of the server.
    if (refusal) return replyError(w, refusal(st.error()), st.error().Text());
    platform::Logf("Console: {} failed: {}", action, st.error().Text());
    return replyError(w, 500, st.error().Text());
  }
  // The change has been made by now, so a failed audit is logged and the answer is still a
  // success; an error would lead the operator to repeat the change.
  if (auto st = audit(peer, action, details); !st) {
    platform::Logf("Console: can't append to audit.log: {}", st.error().Text());
  }
  reply(w, 200, R"({"ok":true})");
}

void Console::servePost(http::ResponseWriter& w, http::Request& r, const std::string& path,
                        const std::string& peer) {
  const platform::View& dir = *options_.stateDir;
  // Returns an action and does nothing yet: act calls it once it holds the lock. Name and text are
  // kept by value because this lambda's parameters are gone by then, while `dir` outlives the
  // call.
  auto writeFile = [&dir](const std::string& name, std::string text) {
    return [&dir, name, text = std::move(text)] {
      return platform::WriteFileAtomically(dir, name, text);
    };
  };
  auto removeFile = [&dir](const std::string& name) {
    return [&dir, name]() -> platform::Status {
      auto st = dir.Remove(name);
      // A file that is already gone is the state asked for, so pausing or unfreezing twice
      // succeeds both times.
      if (!st && st.error().IsNotExist()) return {};
      return st;
    };
  };

  if (path == "/api/broadcast") {
    const std::string& text = r.FormValue("text");
    // Only the size goes into the audit log, not the message itself.
    return act(w, peer, "broadcast", fmt::format("{} bytes", text.size()),
               writeFile("messages.html", text));
  }
  // The contest is paused by the absence of "enabled" and resumed by writing it again; the text
  // inside is a note for whoever opens the file.
  if (path == "/api/pause") return act(w, peer, "pause", "", removeFile("enabled"));
  if (path == "/api/resume") {
    return act(w, peer, "resume", "",
               writeFile("enabled", "enabled: remove or rename to suspend the contest.\n"));
  }
  // Reads the submitted text as the server would and writes nothing, so it goes neither through
  // act nor into the audit log. An operator can try a schedule before saving it.
  if (path == "/api/check-hours") {
    platform::LineReader lines(r.FormValue("text"));
    const HoursReading reading = ReadHours(lines);
    platform::JsonWriter j;
    j.BeginObject().Key("Notes").StringList(reading.notes);
    j.Key("Unreadable");
    reading.unreadableLine ? j.Int(static_cast<int64_t>(*reading.unreadableLine)) : j.Null();
    j.EndObject();
    return reply(w, 200, j.str());
  }
  if (path == "/api/freeze") {
    const std::string& time = r.FormValue("time");
    // Parsed only to refuse a bad time before the file is touched. What is stored is the
    // operator's own text, trimmed, and not the parsed value written anew.
    auto at = ParseFreeze(time);
    if (!at) return replyError(w, 400, "Not an RFC 3339 time: " + at.error().Text());
    const std::string text(platform::TrimSpace(time));
    return act(w, peer, "freeze", text, writeFile("freeze", text + "\n"));
  }
  if (path == "/api/unfreeze") return act(w, peer, "unfreeze", "", removeFile("freeze"));
  if (path == "/api/file") {
    const std::string& name = r.FormValue("name");
    // The same set as for reading, checked again because this name comes from another request and
    // decides which file is replaced.
    if (!kEditable.contains(name)) return replyError(w, 404, "No such file");
    const std::string& text = r.FormValue("text");
    return act(w, peer, "edit " + name, fmt::format("{} bytes", text.size()), writeFile(name, text));
  }
  if (path == "/api/issue") {
    const auto n = platform::ParseInt64(r.FormValue("count"));
    // Checked before the conversion to size_t below, where a negative count would turn into a huge
    // one.
    if (!n || *n < 1 || *n > kMaxIssued) {
      return replyError(w, 400, fmt::format("Issue from 1 to {} team IDs at a time", kMaxIssued));
    }
    // Capturing by reference is fine here: act calls the function before it returns, while all the
    // locals still exist.
    return act(w, peer, "issue", fmt::format("{} team IDs", *n), [&]() -> platform::Status {
      auto ids = DrawTeamIDs(*options_.env, static_cast<size_t>(*n));
      if (!ids) return platform::Fail("no random bytes for team IDs");
      std::string text;
      if (auto old = platform::ReadFile(dir, "teamids.txt")) {
        text = std::move(*old);
      } else if (!old.error().IsNotExist()) {
        return platform::Fail(old.error());
      }
      // Without this, a last line that lacks its line feed would run into the first new ID: "abc"
      // followed by "k7mq2xtb" would become one ID, "abck7mq2xtb".
      if (!text.empty() && text.back() != '\n') text += '\n';
      // The old text and the new IDs are written as one replacement, so a reader sees either the
      // old list or the full new one.
      return platform::WriteFileAtomically(dir, "teamids.txt", text + *ids);
    });
  }
  if (path == "/api/rename") {
    const std::string& id = r.FormValue("id");
    const std::string& name = r.FormValue("name");
    // The store judges the name as it judges a registration.
    return act(
        w, peer, "rename", id, [&] { return options_.state->RenameTeam(id, name); },
        [](const platform::Error& e) { return e.IsNotExist() ? 404 : 400; });
  }
  if (path == "/api/revoke" || path == "/api/restore") {
    const bool revoke = path == "/api/revoke";
    const std::string& id = r.FormValue("id");
    // An ID with a line break would add lines of its own to "revoked", and one with a blank at
    // either end could never equal the trimmed line it is compared with below.
    if (id.empty() || id.find_first_of(" \t\r\n#") != std::string::npos) {
      return replyError(w, 400, "Not a team ID");
    }
    // Revoking and restoring share one rewrite of "revoked", and both can be repeated without
    // further effect.
    return act(w, peer, revoke ? "revoke" : "restore", id, [&]() -> platform::Status {
      std::string old;
      if (auto t = platform::ReadFile(dir, "revoked")) {
        old = std::move(*t);
      } else if (!t.error().IsNotExist()) {
        return platform::Fail(t.error());
      }
      std::string text;
      bool present = false;
      platform::LineReader lines(old);
      while (auto line = lines.Next()) {
        // Only a line that holds nothing but the ID counts, blanks around it aside. All other
        // lines are copied, so the operator's comments survive.
        const bool same = platform::TrimSpace(*line) == id;
        present = present || same;
        // Restoring drops every line with the ID and not just the first, since a single one left
        // would keep the team revoked.
        if (same && !revoke) continue;
        text.append(*line).push_back('\n');
      }
      // Added only when no line holds the ID yet. For "a" and "b", revoking "b" leaves the two
      // lines as they are, while revoking "c" adds a third.
      if (revoke && !present) text += id + "\n";
      return platform::WriteFileAtomically(dir, "revoked", text);
    });
  }
  replyError(w, 404, "Not found");
}

// The handler holds its own share of the console, so the console lives at least as long as the
// server that calls it, even if the caller lets go of its pointer.
platform::Result<std::unique_ptr<http::Server>> ServeConsole(std::shared_ptr<Console> console,
                                                             const std::string& bind) {
  // The console has its own thread: what blocks there (a flush, a read of
  // the submissions log) holds up only the console.
  return http::ServeOnOneThread(
      [console](http::ResponseWriter& w, http::Request& r) { console->ServeHTTP(w, r); }, bind);
}

}  // namespace veskd
