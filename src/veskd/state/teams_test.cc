/*
 * Runs registration, name lookup and the check of the ID list against real files in a state
 * directory. A test starts from a freshly initialized state and a short "teamids.txt", which many
 * tests replace, then compares the returned error text and the files left in "teams". The two
 * racing tests hold their threads at a flag and count the outcomes, so that they show one winner
 * whatever the order of the threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using testutil::StateTest;

class TeamsTest : public StateTest {
 protected:
  TeamsTest() {
    Initialize();
    // The second line ends in a carriage return and a line feed, and the third ID really ends in a
    // space: tests below rely on both.
    Write("teamids.txt", "abcd2345\nzz=zz=zz\r\nspace \n");
  }
  // Success reads as "ok", so one comparison covers both outcomes and a failure shows the reason.
  std::string Err(const Status& st) { return st ? "ok" : st.error().Text(); }
  std::string Err(const Result<std::string>& r) { return r ? "ok" : r.error().Text(); }
};

TEST_F(TeamsTest, RegistersOnceAndReadsTheNameBack) {
  ASSERT_TRUE(state->SetTeamName("abcd2345", "  The Team \n"));
  // The file keeps the name as sent plus one line feed, hence two at the end here; white space is
  // trimmed only when the name is read.
  EXPECT_EQ(Read("teams/abcd2345"), "  The Team \n\n");
  EXPECT_EQ(state->TeamName("abcd2345"), "The Team");

  EXPECT_EQ(Err(state->SetTeamName("abcd2345", "Other")), "Team ID is already registered");
  EXPECT_EQ(Read("teams/abcd2345"), "  The Team \n\n");

  // A line ended by a carriage return and a line feed still matches.
  ASSERT_TRUE(state->SetTeamName("zz=zz=zz", "   "));
  // A name of nothing but white space is accepted and reads back as empty.
  EXPECT_EQ(state->TeamName("zz=zz=zz"), "");
}

// A listed ID that no team can reliably send is refused with the reason, and
// the store says which lines those are when it reads the list, once for
// each version of it.
TEST_F(TeamsTest, UnusableListedIDsAreRefusedAndLogged) {
  // The bad IDs are listed here exactly as they are sent below, so they pass the lookup in the
  // list and are refused for what they hold.
  Write("teamids.txt", "abcd2345\nspace \nt\xc2\xa0" "b\nbell\a\nbad\xff\n");
  for (const char* id : {"space ", "t\xc2\xa0" "b"}) {
    EXPECT_EQ(Err(state->SetTeamName(id, "x")),
              "Team ID holds white space, so it cannot be registered; ask the organisers for a "
              "corrected one")
        << id;
  }
  EXPECT_EQ(Err(state->SetTeamName("bell\a", "x")),
            "Team ID holds a control character, so it cannot be registered; ask the organisers "
            "for a corrected one");
  EXPECT_EQ(Err(state->SetTeamName("bad\xff", "x")),
            "Team ID is not valid UTF-8, so it cannot be registered; ask the organisers for a "
            "corrected one");
  // The ID is checked before the team file is created, so a refusal leaves nothing behind.
  EXPECT_EQ(Entries("teams"), std::vector<std::string>{});
  EXPECT_TRUE(state->SetTeamName("abcd2345", "A"));

  // Drops what was logged so far, so that Take returns only the lines of this refresh.
  log.Clear();
  StateTesting::Refresh(*state);
  const std::vector<std::string> warned = {
      "teamids.txt line 2: team ID holds white space; it cannot be registered",
      "teamids.txt line 3: team ID holds white space; it cannot be registered",
      "teamids.txt line 4: team ID holds a control character; it cannot be registered",
      "teamids.txt line 5: team ID is not valid UTF-8; it cannot be registered"};
  EXPECT_EQ(log.Take(), warned);
  // The file's version is the one already checked, so the same four problems are not logged again.
  StateTesting::Refresh(*state);
  EXPECT_EQ(log.Take(), std::vector<std::string>{});
  // A new version is checked again; one with no problem says nothing.
  Write("teamids.txt", "abcd2345\nzz=zz=zz\r\n");
  StateTesting::Refresh(*state);
  EXPECT_EQ(log.Take(), std::vector<std::string>{});
  Write("teamids.txt", "abcd2345\n\n");
  StateTesting::Refresh(*state);
  EXPECT_EQ(log.Take(),
            std::vector<std::string>{"teamids.txt line 2: team ID is empty; it cannot be registered"});
}

TEST_F(TeamsTest, RefusesIDsThatAreNotIssued) {
  // Near misses of listed lines: other case, an added space, a missing space, a prefix, and a
  // carriage return that belongs to the line's end and not to the ID.
  for (const char* id : {"ABCD2345", "abcd2345 ", "space", "abcd", "zz=zz=zz\r"}) {
    EXPECT_EQ(Err(state->SetTeamName(id, "x")), "Team ID not found in list of valid Team IDs")
        << id;
  }
  EXPECT_TRUE(Entries("teams").empty());
  EXPECT_EQ(Err(state->TeamName("abcd2345")), "Unregistered team ID: abcd2345");

  // The list is opened before anything else is checked, so without it even a good ID gets this
  // error.
  std::filesystem::remove(P("teamids.txt"));
  EXPECT_EQ(Err(state->SetTeamName("abcd2345", "x")), "Team IDs file does not exist");
}

TEST_F(TeamsTest, RefusesNamesThatAreTooLongOrUnprintable) {
  // The two last letters take 2 and 3 bytes, so a limit counted in bytes would refuse this name
  // and one counted in code points takes it.
  const std::string hundred = std::string(98, 'x') + "\u00e9\u4e2d";  // 100 code points, 103 bytes
  const struct {
    std::string name;
    std::string want;  // "ok" or the reason
  } cases[] = {
      {hundred, "ok"},
      {hundred + "y", "Team name is longer than 100 characters"},
      {std::string(101, 'x'), "Team name is longer than 100 characters"},
      // White space around the name counts as sent, but is no control character.
      {std::string(99, 'x') + "\n", "ok"},
      {std::string(100, 'x') + "\n", "Team name is longer than 100 characters"},
      {"\tThe Team\r\n", "ok"},
      {"Line\nbreak", "Team name holds a control character"},
      {"bell\a", "Team name holds a control character"},
      {std::string("nul\0x", 5), "Team name holds a control character"},
      {"del\x7f", "Team name holds a control character"},
      {"c1 \xc2\x85 inside", "Team name holds a control character"},
      {"caf\xc3", "Team name is not valid UTF-8"},
      {"over\xc0\xaflong", "Team name is not valid UTF-8"},
      {"surrogate \xed\xa0\x80", "Team name is not valid UTF-8"},
      {std::string(200, 'x') + "\xff", "Team name is not valid UTF-8"},
  };
  std::string list;
  // Every case gets an ID of its own; with a shared one, the first success would turn the later
  // answers into "already registered".
  for (size_t i = 0; i < std::size(cases); ++i) list += "id" + std::to_string(i) + "\n";
  Write("teamids.txt", list);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "id" + std::to_string(i);
    EXPECT_EQ(Err(state->SetTeamName(id, cases[i].name)), cases[i].want) << i;
    // A team file may exist only for the accepted names.
    EXPECT_EQ(Exists("teams/" + id), cases[i].want == "ok") << i;
  }
}

TEST_F(TeamsTest, RegisteredTeamsOutliveTheListOfIDs) {
  ASSERT_TRUE(state->SetTeamName("abcd2345", "A"));
  // The list matters only while registering; a lookup reads the team file alone.
  std::filesystem::remove(P("teamids.txt"));
  EXPECT_EQ(state->TeamName("abcd2345"), "A");
}

// Only plain file names are team IDs: others would reach a team file under a
// second text, or a file outside "teams".
TEST_F(TeamsTest, OnlyPlainFileNamesAreTeamIDs) {
  ASSERT_TRUE(state->SetTeamName("abcd2345", "A"));
  // The explicit length 10 keeps the NUL and the "x" behind it in the last ID.
  const std::string odd[] = {"", ".", "..", "./abcd2345", "x/../abcd2345", "../teamids.txt",
                             "teams/abcd2345", std::string("abcd2345\0x", 10)};
  std::string list;
  // All of them are put in the list, so that the refusal comes from the plain-name rule and not
  // from a missing line.
  for (const auto& id : odd) list += id + "\n";
  Write("teamids.txt", list);
  for (const auto& id : odd) {
    EXPECT_EQ(Err(state->SetTeamName(id, "x")), "Team ID not found in list of valid Team IDs")
        << id;
    EXPECT_EQ(Err(state->TeamName(id)), "Unregistered team ID: " + id) << id;
  }
  EXPECT_EQ(Entries("teams"), std::vector<std::string>{"abcd2345"});
}

TEST_F(TeamsTest, AnUnreadableTeamFileIsReported) {
  // A directory under the ID's name exists but cannot be read as a file. The error is therefore
  // not "does not exist", and its text is added in parentheses.
  std::filesystem::create_directory(P("teams/abcd2345"));
  const std::string err = Err(state->TeamName("abcd2345"));
  EXPECT_EQ(err.rfind("Unregistered team ID: abcd2345 (", 0), 0u) << err;
  EXPECT_EQ(err.back(), ')');
}

TEST_F(TeamsTest, CreationFailuresPassThrough) {
  // Removing the directory works because no team is registered yet. The search for a taken name
  // then finds no listing and reports the name free, so the error comes from creating the file.
  std::filesystem::remove(P("teams"));
  const std::string err = Err(state->SetTeamName("abcd2345", "A"));
  EXPECT_NE(err, "ok");
  EXPECT_NE(err, "Team ID is already registered");
}

TEST_F(TeamsTest, ExactlyOneOfManyRacingRegistrationsWins) {
  constexpr int kThreads = 32;
  std::atomic<int> wins{0}, refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    // The index is captured by value, since the loop changes it while the threads run; the
    // counters and the flag are shared by reference.
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // The names all differ, so only the ID can be the ground for a refusal.
      auto st = state->SetTeamName("abcd2345", "team " + std::to_string(i));
      if (st) ++wins;
      else if (st.error().Text() == "Team ID is already registered") ++refused;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins, 1);
  // Any other error is counted nowhere and would leave this sum short.
  EXPECT_EQ(refused, kThreads - 1);
  EXPECT_EQ(Read("teams/abcd2345").rfind("team ", 0), 0u);
}

// One name, one team: a name another team holds is refused, whatever its
// case and the white space around it; the team's own second registration is
// still told it is registered.
TEST_F(TeamsTest, ANameAnotherTeamHoldsIsRefused) {
  Write("teamids.txt", "t1\nt2\nt3\n");
  ASSERT_TRUE(state->SetTeamName("t1", "Caf\xc3\xa9 Crew"));
  const std::string taken = "Team name is already held by another team";
  EXPECT_EQ(Err(state->SetTeamName("t2", "caf\xc3\xa9 crew")), taken);
  EXPECT_EQ(Err(state->SetTeamName("t2", "  CAF\xc3\x89 CREW\n")), taken);
  EXPECT_EQ(Err(state->SetTeamName("t1", "Other")), "Team ID is already registered");
  // Even with its own name the team is told about its ID: the search meets the team's own file and
  // stops there, without comparing names.
  EXPECT_EQ(Err(state->SetTeamName("t1", "Caf\xc3\xa9 Crew")), "Team ID is already registered");
  EXPECT_EQ(Entries("teams"), std::vector<std::string>{"t1"});
  // A name edited by hand counts as it is now.
  Write("teams/t1", "Renamed\n");
  // A cached name is dropped only once the watch has noticed the change, so the test waits for the
  // new one to show.
  EXPECT_TRUE(testutil::WaitFor([&] { return state->TeamName("t1") == "Renamed"; }));
  EXPECT_EQ(Err(state->SetTeamName("t2", "RENAMED")), taken);
  // Nobody holds the old name after the edit, so it is free again.
  ASSERT_TRUE(state->SetTeamName("t2", "Caf\xc3\xa9 Crew"));
  ASSERT_TRUE(state->SetTeamName("t3", "Caf\xc3\xa9 Crew 2"));
}

// Many teams racing for one name: exactly one gets it.
TEST_F(TeamsTest, ExactlyOneOfManyRacingTeamsGetsAName) {
  constexpr int kThreads = 32;
  std::string list;
  for (int i = 0; i < kThreads; ++i) list += "id" + std::to_string(i) + "\n";
  Write("teamids.txt", list);
  std::atomic<int> wins{0}, refused{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      while (!go) std::this_thread::yield();
      // Both spellings have the key "racers". The IDs differ, so exclusive creation of the file
      // cannot pick a winner here; only taking turns on the registry's lock keeps two teams from
      // both finding the name free.
      auto st = state->SetTeamName("id" + std::to_string(i), i % 2 ? "Racers" : " rACERS ");
      if (st) ++wins;
      else if (st.error().Text() == "Team name is already held by another team") ++refused;
    });
  }
  go = true;
  for (auto& t : threads) t.join();
  EXPECT_EQ(wins, 1);
  EXPECT_EQ(refused, kThreads - 1);
  EXPECT_EQ(Entries("teams").size(), 1u);
}

}  // namespace
}  // namespace veskd
