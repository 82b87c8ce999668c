// The freeze file: read at the first call after each change, by any kind of
// edit, and a file that is not a freeze time logged once per version.
#include <gtest/gtest.h>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

class FreezeFileTest : public testutil::StateTest {
 protected:
  FreezeFileTest() {
    Initialize();
    log.Clear();
  }
  std::optional<int64_t> Freeze() {
    auto t = state->Freeze();
    if (!t) return std::nullopt;
    return t->sec;
  }
};

TEST_F(FreezeFileTest, EveryEditShowsAtTheNextCall) {
  EXPECT_EQ(Freeze(), std::nullopt);
  Write("freeze", "2020-01-01T10:00:00Z\n");
  EXPECT_EQ(Freeze(), 1577872800);
  // In place with the same size, most likely within the same timestamp tick.
  Write("freeze", "2020-01-01T11:00:00Z\n");
  EXPECT_EQ(Freeze(), 1577876400);
  Write("freeze.new", "  2020-01-01T12:00:00+01:30  \n");
  std::filesystem::rename(P("freeze.new"), P("freeze"));
  EXPECT_EQ(Freeze(), 1577874600);
  Write("freeze", "2020-01-01T12:30:00.5+01:00");
  EXPECT_EQ(Freeze(), 1577878200);
  EXPECT_EQ(state->Freeze()->nsec, 500'000'000);
  std::remove(P("freeze").c_str());
  EXPECT_EQ(Freeze(), std::nullopt);
  EXPECT_TRUE(log.Take().empty());
}

TEST_F(FreezeFileTest, WhatIsNotATimeFreezesNothingAndIsLoggedOnce) {
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"", "Ignoring freeze: "},
      {"tomorrow\n", "Ignoring freeze: "},
      {"2020-01-01T10:00:00Z 2020-01-01T11:00:00Z", "Ignoring freeze: "},
      {std::string(5000, ' '), "Ignoring freeze: 5000 bytes is too long for a time"},
  };
  for (const auto& [text, logged] : bad) {
    SCOPED_TRACE(text.substr(0, 50));
    Write("freeze", "2020-01-01T10:00:00Z");
    ASSERT_TRUE(Freeze());
    Write("freeze", text);
    EXPECT_EQ(Freeze(), std::nullopt);
    EXPECT_EQ(Freeze(), std::nullopt);
    auto lines = log.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(logged)) << lines[0];
  }
}

}  // namespace
}  // namespace veskd
