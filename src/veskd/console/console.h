// console/: the organiser's console, served on a listener of its own
// (-console-bind) and never through the contest's port. It is a view over the
// state directory and the providers: what it shows is read from the same
// snapshots, files and inventories the contest serves, and what it does is a
// write of the plain file an operator would edit by hand ("messages.html",
// "enabled", "hours", "freeze", "teamids.txt", a team's file, the rule
// files), each replaced atomically and recorded as one line of "audit.log".
// So the files stay the one truth, and the console may be closed or
// restarted at any time.
//
// Requests come from the console's own HTTP server threads; the console
// guards what it keeps (sessions, the digest of the submissions log, the
// latest warnings) itself and is thread-safe.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/http.h"
#include "http/server.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "veskd/board/rules.h"
#include "veskd/board/unlock.h"
#include "veskd/console/sign_in.h"
#include "veskd/console/submission_digest.h"
#include "veskd/content/provider.h"
#include "veskd/front/answer_limit.h"

namespace veskd {

class State;

struct ConsoleOptions {
  std::shared_ptr<State> state;
  platform::ViewPtr stateDir;  // the same directory as the store's
  std::vector<std::shared_ptr<PuzzleProvider>> providers;
  bool devel = false;
  std::shared_ptr<AnswerLimiter> limiter;  // may be null
  std::shared_ptr<const RulesSource> rules;  // may be null
  // The address (without port) of a TLS proxy in front of the console, whose
  // X-Forwarded-Proto is believed; empty: none.
  std::string trustedProxy;
  platform::Env* env = platform::Env::Default();
};

class Console {
 public:
  explicit Console(ConsoleOptions options);

  // Writes the token file if there is none (and logs where it is). Call once
  // before serving.
  platform::Status Prepare();

  void ServeHTTP(http::ResponseWriter& w, http::Request& r);

  // Keeps `lines` (one write of the logger) where they are warnings an
  // operator should see on the overview.
  void ObserveLog(std::string_view lines);

 private:
  struct Caller;
  bool sameOrigin(const http::Request& r) const;
  bool viaTLS(const http::Request& r) const;
  void signIn(http::ResponseWriter& w, http::Request& r);
  void serveStatic(http::ResponseWriter& w, const http::Request& r);
  void serveGet(http::ResponseWriter& w, http::Request& r, const std::string& path);
  void servePost(http::ResponseWriter& w, http::Request& r, const std::string& path,
                 const std::string& peer);

  std::string overviewJSON();
  std::string teamsJSON();
  std::string teamJSON(const std::string& id);
  std::string puzzlesJSON();
  std::string submissionsJSON(http::Request& r);
  std::string auditJSON();
  std::string fileJSON(const std::string& name);

  // The issued team IDs, in file order, as "teamids.txt" holds them now.
  std::vector<std::string> issuedIDs();
  Inventories inventories();

  // Makes `change` (one at a time) and records it in "audit.log"; the reply
  // is {"ok":true} or the error. `refusal`, when given, turns an error of
  // `change` into the status of a refused request instead of a failure.
  void act(http::ResponseWriter& w, const std::string& peer, std::string_view action,
           std::string_view details, const std::function<platform::Status()>& change,
           const std::function<int(const platform::Error&)>& refusal = {});
  platform::Status audit(const std::string& peer, std::string_view action,
                         std::string_view details);

  ConsoleOptions options_;
  ConsoleSignIn signIn_;
  std::mutex digestMu_;
  SubmissionDigest digest_;
  std::mutex warningsMu_;
  std::deque<std::string> warnings_;
  std::mutex actMu_;  // one action at a time, so that two edits never interleave
};

// Serves `console` on `bind` with one I/O thread and a small pool.
platform::Result<std::unique_ptr<http::Server>> ServeConsole(std::shared_ptr<Console> console,
                                                             const std::string& bind);

// The console's static files (index.html and what it loads), built into the
// binary; null for an unknown name.
struct ConsoleFile {
  std::string_view Type;
  std::string_view Bytes;
};
const ConsoleFile* FindConsoleFile(std::string_view name);

}  // namespace veskd
