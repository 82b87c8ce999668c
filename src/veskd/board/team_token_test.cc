// Team tokens against values computed apart from this code (Python's hmac,
// hashlib and base64 over the documented message), so that a change of the
// message layout or the base32 bit order, which would change every team's
// answers, shows.
#include "veskd/board/team_token.h"

#include <gtest/gtest.h>

#include <string>

namespace veskd {
namespace {

std::string counting(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i));
  return s;
}

TEST(TeamToken, MatchesIndependentlyComputedValues) {
  const std::string secret = counting(32);  // bytes 0, 1, ..., 31
  struct Case {
    std::string_view team, category;
    int64_t points;
    std::string_view want;
  };
  const Case cases[] = {
      {"2a3b4c5d", "crypto", 100, "rbflhvbv7lhptell"},
      {"2a3b4c5d", "crypto", 200, "eqvuc4qhmyaksz6f"},
      {"7xyz=abc", "crypto", 100, "5rh4yzodhbchtequ"},
      {"2a3b4c5d", "web", 100, "ob36aubaojpguurk"},
      {"ab", "c", -1, "zeu7dzpbufmn36ni"},
      // The same bytes split differently between team and category.
      {"ab", "c", 1, "wk24ppslojjriq5g"},
      {"a", "bc", 1, "4xydi3fbt5hejuqn"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TeamToken(secret, c.team, c.category, c.points), c.want)
        << c.team << " " << c.category << " " << c.points;
  }
  EXPECT_EQ(TeamToken("", "", "", 0), "kj7udfsjlt3thbyh");
}

TEST(TeamToken, HasTheMarkersLengthAndDependsOnTheSecret) {
  EXPECT_EQ(kTeamTokenMarker, "VESKTEAMTOKEN___");
  const std::string a = TeamToken(counting(32), "2a3b4c5d", "crypto", 100);
  const std::string b = TeamToken(std::string(32, 'x'), "2a3b4c5d", "crypto", 100);
  EXPECT_EQ(a.size(), kTeamTokenMarker.size());
  EXPECT_NE(a, b);
  EXPECT_EQ(b.find_first_not_of("abcdefghijklmnopqrstuvwxyz234567"), std::string::npos) << b;
}

}  // namespace
}  // namespace veskd
