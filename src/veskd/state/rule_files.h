// The contest rule files of the state directory ("release", "revoked",
// "divisions", "scoring") as the state store last read them. The store checks them at
// every refresh, reads a file again only when its version changed, and hands
// the three texts to its rule-files observer whenever one of them differs
// from what it handed over last; what the rules mean is the board's business
// (board/rules.h).
//
// Plain values; the observer runs on the maintenance thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace veskd {

inline constexpr const char* kReleaseFile = "release";
inline constexpr const char* kRevokedFile = "revoked";
inline constexpr const char* kDivisionsFile = "divisions";
inline constexpr const char* kScoringFile = "scoring";
// 100,000 lines of a few team IDs each fit in far less; a larger file is
// taken as one that cannot be read rather than held whole.
inline constexpr int64_t kMaxRuleFile = int64_t{64} << 20;

// One rule file: absent, present and read (its text), or present and not
// readable (the reason, with the text left empty).
struct RuleFile {
  bool present = false;
  std::optional<std::string> error;
  std::string text;
  bool operator==(const RuleFile&) const = default;
};

struct RuleFiles {
  RuleFile release, revoked, divisions, scoring;
  bool operator==(const RuleFiles&) const = default;
};

using RuleFilesObserver = std::function<void(const RuleFiles&)>;

}  // namespace veskd
