/*
 * Issues the console's token, checks it at sign-in and keeps the sessions that result. A sign-in
 * first takes a place in the failure limiter, then compares the digest of the given token with
 * that of the token file. Find checks the token file again whenever it knows the cookie, so
 * replacing the token ends the sessions opened with the old one. SignIn, Find and SignOut share
 * sessions_ under mu_.
 */
#include "veskd/console/sign_in.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <fmt/format.h>

#include "platform/strings.h"

namespace veskd {
namespace {

// Returns the 32 raw bytes rather than hexadecimal. Cookies go through it as well as tokens, so
// sessions_ is keyed by digest and holds no cookie itself.
std::string digestOf(std::string_view text) {
  std::string out(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(),
         reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

bool sameVersion(const platform::FileInfo& a, const platform::FileInfo& b) {
  return a.dev == b.dev && a.ino == b.ino && a.size == b.size && a.modTime == b.modTime &&
         a.changeTime == b.changeTime;
}

// A token file holds one line; an operator's editor may add a line end or
// blanks, which are not part of the token. Far more than any token.
constexpr int64_t kMaxTokenFile = 4096;

}  // namespace

bool DigestsEqual(std::string_view a, std::string_view b) {
  // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both sides.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

ConsoleSignIn::ConsoleSignIn(platform::ViewPtr state, platform::Env* env)
    : state_(std::move(state)),
      env_(env),
      failures_(AnswerLimit{kFailedSignIns, kFailedSignInWindow}) {}

std::string ConsoleSignIn::randomHex(size_t bytes) {
  std::string raw(bytes, '\0');
  if (auto st = env_->RandomBytes(reinterpret_cast<unsigned char*>(raw.data()), bytes); !st) {
    // An empty string stands for failure, which callers must test before they use the result.
    return "";
  }
  std::string hex;
  hex.reserve(bytes * 2);
  for (unsigned char c : raw) fmt::format_to(std::back_inserter(hex), "{:02x}", c);
  return hex;
}

platform::Result<bool> ConsoleSignIn::EnsureToken() {
  if (state_->Stat(kConsoleTokenFile)) return false;
  const std::string token = randomHex(32);
  if (token.empty()) return platform::Fail("no random bytes for the console token");
  // O_EXCL makes this fail when the file has appeared since the Stat above, so a token already
  // there is not overwritten.
  auto f = state_->OpenFile(kConsoleTokenFile, O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (!f) return platform::Fail(f.error());
  auto w = (*f)->Write(token + "\n");
  // Close runs whether or not the write and the sync worked, and their error is reported ahead of
  // its own.
  platform::Status st = w ? (*f)->Sync() : platform::Fail(w.error());
  auto closed = (*f)->Close();
  if (!st) return platform::Fail(st.error());
  if (!closed) return platform::Fail(closed.error());
  return true;
}

std::string ConsoleSignIn::tokenDigestLocked() {
  auto info = state_->Stat(kConsoleTokenFile);
  if (!info) {
    tokenFile_.reset();
    tokenDigest_.clear();
    return tokenDigest_;
  }
  // An unchanged file is not read again, so most lookups cost one Stat.
  if (tokenFile_ && sameVersion(*tokenFile_, *info)) return tokenDigest_;
  tokenFile_ = *info;
  tokenDigest_.clear();
  if (info->size > kMaxTokenFile) return tokenDigest_;
  if (auto text = platform::ReadFile(*state_, kConsoleTokenFile)) {
    const std::string_view token = platform::TrimSpace(*text);
    if (!token.empty()) tokenDigest_ = digestOf(token);
  }
  return tokenDigest_;
}

std::variant<ConsoleSignIn::Session, ConsoleSignIn::Refused> ConsoleSignIn::SignIn(
    std::string_view token, const std::string& peer, Clock::time_point now) {
  std::lock_guard lock(mu_);
  // The place taken counts as a failure unless the token turns out right.
  auto place = failures_.Take(peer, now);
  if (!place) return Refused{Refusal::kThrottled, place.error()};
  const std::string want = tokenDigestLocked();
  // Without a usable token the comparison is skipped and the place is given back below, so an
  // unset token does not count against the peer.
  if (!want.empty() && !DigestsEqual(digestOf(platform::TrimSpace(token)), want)) {
    return Refused{Refusal::kWrongToken};
  }
  failures_.Release(*place);
  if (want.empty()) return Refused{Refusal::kNoToken};
  Session s{randomHex(32), randomHex(32)};
  if (s.Cookie.empty() || s.Csrf.empty()) return Refused{Refusal::kNoToken};
  // Sessions past their life go first; beyond the bound, the one that ends
  // soonest makes room.
  for (auto it = sessions_.begin(); it != sessions_.end();) {
    it = it->second.expires <= now ? sessions_.erase(it) : std::next(it);
  }
  // With 256 sessions held, one goes and the new one brings the count back to 256.
  if (sessions_.size() >= kMaxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->second.expires < oldest->second.expires) oldest = it;
    }
    sessions_.erase(oldest);
  }
  sessions_[digestOf(s.Cookie)] = Held{s.Csrf, now + kSessionLife, want};
  return s;
}

std::optional<ConsoleSignIn::Session> ConsoleSignIn::Find(std::string_view cookie,
                                                          Clock::time_point now) {
  if (cookie.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(digestOf(cookie));
  if (it == sessions_.end()) return std::nullopt;
  const std::string current = tokenDigestLocked();
  // A session is over at the very instant of expires, as in the sweep in SignIn. A missing or
  // blank token file ends it too, since current is then empty.
  if (it->second.expires <= now || current.empty() ||
      !DigestsEqual(current, it->second.tokenDigest)) {
    sessions_.erase(it);
    return std::nullopt;
  }
  return Session{std::string(cookie), it->second.csrf};
}

void ConsoleSignIn::SignOut(std::string_view cookie) {
  std::lock_guard lock(mu_);
  sessions_.erase(digestOf(cookie));
}

}  // namespace veskd
