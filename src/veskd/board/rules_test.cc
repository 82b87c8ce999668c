// The rule files' readers (what each line means, which lines are skipped
// and why), the release rules applied to inventories at moments around
// their times, and the source's log of a change: revocations, restorations,
// strikes, and a file that cannot be read.
#include "veskd/board/rules.h"

#include <gtest/gtest.h>

#include "platform/testing.h"

namespace veskd {
namespace {

// Every time below is an offset from this constant, so a release can be asked about one second
// before it and at it, whatever the real clock says.
constexpr int64_t kT = 1798000000;  // 2026-12-23T...; the tests' "now"

std::string at(int64_t t) { return platform::FormatRFC3339(platform::FromUnix(t)); }
platform::UnixTime u(int64_t t) { return {t, 0}; }

// Each text is read on its own and the whole list of notes is compared, so a surplus message fails
// a case as surely as a missing one. Texts with two bad lines show that reading goes on after a
// skipped line.
TEST(RulesRead, SkipsWhatCannotBeReadAndSaysWhere) {
  struct Case {
    const char* file;
    std::string text;
    std::vector<std::string> notes;
  };
  const std::string t = at(kT);
  const std::vector<Case> cases = {
      {"release", "# comment\n\n" + t + " web\n" + t + " web 200 # why\n", {}},
      {"release", "tomorrow web\n", {"release line 1: the time is not an RFC 3339 time; skipped"}},
      {"release", t + "\n", {"release line 1: a time and a category are needed; skipped"}},
      {"release", t + " web 2x\n" + t + " web \"200\"\n",
       {"release line 1: the point value is not a whole number; skipped",
        "release line 2: the point value is not a whole number; skipped"}},
      {"release", t + " web 1 2\n",
       {"release line 1: more than a time, a category and a point value; skipped"}},
      {"release", t + " * 100\n", {"release line 1: \"*\" takes no point value; skipped"}},
      {"release", t + " \"open quote\n" + t + " \"a\"b\n",
       {"release line 1: a quote is not closed; skipped",
        "release line 2: a quote is not closed; skipped"}},
      {"revoked", "team1\nteam2 web\nteam3 web x\nteam4 web 100\n",
       {"revoked line 2: a team ID alone, or a team ID, a category and a point value, are "
        "needed; skipped",
        "revoked line 3: the point value is not a whole number; skipped"}},
      {"divisions", "students a b\npros c a\n",
       {"divisions line 2: team ID a is in division students already (line 1); it counts there"}},
      {"divisions", "x " + std::string(70000, 'y') + "\nz\n",
       {"divisions line 1: longer than 65535 bytes; it and the lines after it are not read"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> notes;
    // The std::string makes this a comparison of characters; two const char* would be compared by
    // address.
    if (c.file == std::string("release")) ReleaseRules::Read(c.text, notes);
    if (c.file == std::string("revoked")) RevokedRules::Read(c.text, notes);
    if (c.file == std::string("divisions")) DivisionRules::Read(c.text, notes);
    EXPECT_EQ(notes, c.notes) << c.file << ": " << c.text.substr(0, 80);
  }
}

TEST(RulesRead, QuotedNamesAndExactIDs) {
  std::vector<std::string> notes;
  // The C++ escapes hide what the file holds: its second line names the category * in quotes, its
  // third a category with quotes in its name, each written there as a backslash and a quote.
  auto release = ReleaseRules::Read(at(kT) + " \"web basics\" 200\n" + at(kT) + " \"*\"\n" +
                                        at(kT) + " \"say \\\"hi\\\"\"\n",
                                    notes);
  EXPECT_TRUE(notes.empty());
  EXPECT_TRUE(release->PuzzleHeld("web basics", 200, u(kT - 1)));
  // A point value on the line holds back that one puzzle, not the category.
  EXPECT_FALSE(release->PuzzleHeld("web basics", 100, u(kT - 1)));
  EXPECT_TRUE(release->CategoryHeld("*", u(kT - 1)));  // a category of that name, not all
  EXPECT_FALSE(release->CategoryHeld("web", u(kT - 1)));
  EXPECT_TRUE(release->CategoryHeld("say \"hi\"", u(kT - 1)));

  auto revoked = RevokedRules::Read("Team1\n\"team two\" web 100\n", notes);
  EXPECT_TRUE(revoked->Revoked("Team1"));
  EXPECT_FALSE(revoked->Revoked("team1"));
  EXPECT_FALSE(revoked->Revoked("Team1 "));
  EXPECT_TRUE(revoked->Hides("team two", "web", 100));
  EXPECT_FALSE(revoked->Hides("team two", "web", 200));
  // The same words split elsewhere: a key made by joining the fields with spaces would be "team
  // two web 100" for both and hide the wrong team's award.
  EXPECT_FALSE(revoked->Hides("team", "two web", 100));

  // Two lines for one division add up, and Names lists it once, at the place of its first line.
  auto divisions = DivisionRules::Read("students a b\npros c\nstudents d\n", notes);
  EXPECT_EQ(divisions->Names(), (std::vector<std::string>{"students", "pros"}));
  EXPECT_EQ(*divisions->Of("d"), "students");
  EXPECT_EQ(*divisions->Of("c"), "pros");
  // A team in no division gives a null pointer, so a caller must test the result before
  // dereferencing it.
  EXPECT_EQ(divisions->Of("e"), nullptr);
  EXPECT_TRUE(notes.empty());
}

TEST(ReleaseRules, HoldsBackUntilTheLatestLineAndCutsTheWalk) {
  std::vector<std::string> notes;
  // The lines need no order in time. The category web has two, and the later one, T+100, counts.
  auto r = ReleaseRules::Read(at(kT) + " web\n" + at(kT + 100) + " web\n" + at(kT + 50) +
                                  " crypto 3\n" + at(kT + 20) + " crypto 5\n" + at(kT - 10) +
                                  " *\n" + at(kT + 70) + " misc 9\n",
                              notes);
  ASSERT_TRUE(notes.empty());
  const std::vector<Category> inventory = {
      {"crypto", {1, 2, 3, 4, 5}}, {"web", {100, 200}}, {"misc", {1, 2}}};
  struct Moment {
    int64_t now;
    std::vector<Category> offered;
    std::optional<int64_t> next;
  };
  // At T the first web line is due but the one for T+100 still holds the category. Puzzle 3 of
  // crypto is held until T+50, so that list ends at 2 and the unlisted 4 goes with it; the flag
  // true marks such a cut list. Next gives T+20, when crypto 5 is due, though 3 still blocks it.
  // At T+60 it gives T+70, for a misc 9 the inventory lacks: Next goes by the lines alone.
  const std::vector<Moment> moments = {
      {kT - 20, {}, kT - 10},  // "*" holds every category
      {kT, {{"crypto", {1, 2}, true}, {"misc", {1, 2}}}, kT + 20},
      {kT + 60, {{"crypto", {1, 2, 3, 4, 5}}, {"misc", {1, 2}}}, kT + 70},
      {kT + 100, {{"crypto", {1, 2, 3, 4, 5}}, {"web", {100, 200}}, {"misc", {1, 2}}}, {}},
  };
  for (const Moment& m : moments) {
    // Apply changes the list in place, so each moment needs its own copy of the full inventory.
    std::vector<Category> offered = inventory;
    r->Apply(offered, u(m.now));
    EXPECT_EQ(offered, m.offered) << "at T" << m.now - kT;
    auto next = r->Next(u(m.now));
    EXPECT_EQ(next ? std::optional<int64_t>(next->sec) : std::nullopt, m.next) << m.now - kT;
  }
  EXPECT_TRUE(r->PuzzleHeld("crypto", 3, u(kT + 49)));
  EXPECT_FALSE(r->PuzzleHeld("crypto", 3, u(kT + 50)));
  EXPECT_TRUE(r->PuzzleHeld("web", 100, u(kT + 99)));  // a held category holds its puzzles
  EXPECT_FALSE(r->PuzzleHeld("crypto", 4, u(kT)));     // not listed: released from the start

  // A held list ends without the end marker, so the walk stops before it.
  EXPECT_EQ(UnlockedList({1, 2}, 2, false, true), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(UnlockedList({1, 2}, 2, false, false), (std::vector<int64_t>{1, 2, 0}));
  EXPECT_FALSE(IsUnlocked({1, 2}, 2, false, 0, true));
  EXPECT_EQ(UnlockedList({1, 2}, 0, true, true), (std::vector<int64_t>{1, 2}));
}

TEST(Offer, RefusesRevokedTeamsAndHeldPuzzles) {
  std::vector<std::string> notes;
  auto rules = std::make_shared<ContestRules>();
  rules->release = ReleaseRules::Read(at(kT) + " web 200\n", notes);
  rules->revoked = RevokedRules::Read("gone\n", notes);
  // Both offers share one set of rules and differ in the moment alone: a second before the
  // release, and the release itself.
  const Offer before{rules, u(kT - 1)}, after{rules, u(kT)};
  EXPECT_EQ(before.AnswerRefusal("team", "web", 200), "No such category: web");
  EXPECT_EQ(before.AnswerRefusal("team", "web", 100), std::nullopt);
  EXPECT_EQ(after.AnswerRefusal("team", "web", 200), std::nullopt);
  // A revocation has no time, and it refuses even a puzzle that is open.
  EXPECT_EQ(after.AnswerRefusal("gone", "web", 100), "This team ID has been revoked");
  EXPECT_EQ(after.RegisterRefusal("gone"), "This team ID has been revoked");
  EXPECT_EQ(after.RegisterRefusal("team"), std::nullopt);
  EXPECT_EQ(Offer{}.AnswerRefusal("gone", "web", 200), std::nullopt);
}

TEST(RulesSource, LogsChangesOnceAndKeepsRulesOfAnUnreadableFile) {
  platform::testing::LogCapture log;
  RulesSource source;
  RuleFiles files;
  source.Update(files);
  EXPECT_EQ(source.Current(), nullptr);
  EXPECT_TRUE(log.Lines().empty());

  // The members give, in order, whether the file is there, the error of reading it, and its text.
  files.revoked = {true, std::nullopt, "a\na web 100\nb\nbad line here at all\n"};
  source.Update(files);
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "revoked line 4: a team ID alone, or a team ID, a category and a point value, "
                "are needed; skipped",
                "Revoked team ID a", "Revoked team ID b", "Struck award a web 100"}));
  auto first = source.Current();
  ASSERT_TRUE(first && first->revoked);
  EXPECT_TRUE(first->revoked->Revoked("b"));

  // The same texts again change nothing and log nothing.
  log.Clear();
  source.Update(files);
  EXPECT_EQ(source.Current(), first);
  EXPECT_TRUE(log.Lines().empty());

  files.revoked = {true, "open revoked: permission denied", ""};
  source.Update(files);
  // A second update with the same error adds nothing: one message is expected for the two.
  source.Update(files);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Cannot read revoked: open revoked: "
                                                   "permission denied; its rules stay as last "
                                                   "read"}));
  EXPECT_EQ(source.Current(), first);

  log.Clear();
  files.revoked = {true, std::nullopt, "b\nc\x1b[2J\n"};
  source.Update(files);
  // Changes are measured against the rules kept through the failed read, so b, revoked all along,
  // is not logged again. The escape byte of c's name is logged as readable text and cannot act on
  // a terminal.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Revoked team ID c\\x1b[2J",
                                                   "Restored team ID a",
                                                   "Restored award a web 100"}));

  log.Clear();
  // A missing file, unlike an unreadable one, takes its rules away: both remaining teams are
  // restored and no rules are left.
  files.revoked = {};
  source.Update(files);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Restored team ID b",
                                                   "Restored team ID c\\x1b[2J"}));
  EXPECT_EQ(source.Current(), nullptr);
}

}  // namespace
}  // namespace veskd
