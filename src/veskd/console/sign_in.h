// Who may use the console: the operator who holds the token in
// "console.token" in the state directory. Signing in with it opens a session
// named by a random cookie; each session carries its own token against
// cross-site requests (CSRF) and ends at sign-out, after kSessionLife, or
// once the token file holds another token. Failed sign-ins count against the
// peer's address and are refused for a while past kFailedSignIns.
//
// Tokens are compared through their SHA-256 digests with a constant-time
// compare, so neither the time taken nor the length tells anything of the
// token. Neither the token nor a session's cookie is ever logged.
//
// Thread-safe: one mutex guards the sessions and the token as last read.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "veskd/front/answer_limit.h"

namespace veskd {

inline constexpr const char* kConsoleTokenFile = "console.token";
inline constexpr std::chrono::hours kSessionLife{12};
inline constexpr int64_t kFailedSignIns = 5;
inline constexpr std::chrono::minutes kFailedSignInWindow{5};
inline constexpr size_t kMaxSessions = 256;

class ConsoleSignIn {
 public:
  using Clock = std::chrono::steady_clock;

  // `state` is the state directory; the token file is read through it.
  ConsoleSignIn(platform::ViewPtr state, platform::Env* env);

  // Writes a fresh random token (256 bits, as 64 hexadecimal digits) to the
  // token file with mode 0600 unless the file exists. True when it wrote one.
  platform::Result<bool> EnsureToken();

  struct Session {
    std::string Cookie;  // the cookie's value
    std::string Csrf;    // the form value every state-changing request carries
  };
  enum class Refusal { kWrongToken, kThrottled, kNoToken };
  struct Refused {
    Refusal Why;
    int64_t RetryAfter = 0;  // seconds, when throttled
  };
  // A new session for `token`, or why not. `peer` is the address without
  // its port.
  std::variant<Session, Refused> SignIn(std::string_view token, const std::string& peer,
                                        Clock::time_point now);

  // The session that `cookie` names, while it lasts.
  std::optional<Session> Find(std::string_view cookie, Clock::time_point now);
  void SignOut(std::string_view cookie);

 private:
  struct Held {
    std::string csrf;
    Clock::time_point expires;
    std::string tokenDigest;  // of the token signed in with
  };
  // The digest of the token file's token, read again when the file changed;
  // empty when there is none.
  std::string tokenDigestLocked();
  std::string randomHex(size_t bytes);

  platform::ViewPtr state_;
  platform::Env* env_;
  AnswerLimiter failures_;
  std::mutex mu_;
  std::unordered_map<std::string, Held> sessions_;  // by the cookie's digest
  std::optional<platform::FileInfo> tokenFile_;
  std::string tokenDigest_;
};

// Whether two digests are equal, in time that does not depend on where they
// differ.
bool DigestsEqual(std::string_view a, std::string_view b);

}  // namespace veskd
