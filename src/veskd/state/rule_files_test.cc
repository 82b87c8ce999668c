// The refresh's reading of the rule files: handed over at the first
// refresh and then only when a file's bytes (or whether it exists, or can be
// read) changed.
#include "veskd/state/rule_files.h"

#include <gtest/gtest.h>

#include "veskd/state/state_testing.h"
#include "veskd/state/testutil.h"

namespace veskd {
namespace {

class RuleFilesTest : public testutil::StateTest {
 protected:
  RuleFilesTest() {
    state->SetRuleFilesObserver([this](const RuleFiles& f) { seen.push_back(f); });
  }
  std::vector<RuleFiles> seen;
};

TEST_F(RuleFilesTest, HandedOverOncePerChange) {
  StateTesting::Refresh(*state);
  StateTesting::Refresh(*state);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], RuleFiles());

  Write("revoked", "team1\n");
  Write("divisions", "students team2\n");
  StateTesting::Refresh(*state);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].revoked, (RuleFile{true, std::nullopt, "team1\n"}));
  EXPECT_EQ(seen[1].divisions, (RuleFile{true, std::nullopt, "students team2\n"}));
  EXPECT_FALSE(seen[1].release.present);

  // The same bytes written again are no change.
  Write("revoked", "team1\n");
  StateTesting::Refresh(*state);
  StateTesting::Refresh(*state);
  EXPECT_EQ(seen.size(), 2u);

  // Too large to be read: said once, until the file changes again.
  std::filesystem::resize_file(P("revoked"), int64_t{65} << 20);
  StateTesting::Refresh(*state);
  StateTesting::Refresh(*state);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_TRUE(seen[2].revoked.present);
  EXPECT_EQ(seen[2].revoked.error, "68157440 bytes is more than a rule file may hold");
  EXPECT_EQ(seen[2].divisions, seen[1].divisions);

  std::filesystem::remove(P("revoked"));
  StateTesting::Refresh(*state);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].revoked, RuleFile());
}

}  // namespace
}  // namespace veskd
