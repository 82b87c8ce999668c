// The console's sign-in (sessions that end, tokens compared whole) and its
// digest of the submissions log (appends read once, a moved-away log starts
// it over, shared wrong answers grouped).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/env.h"
#include "platform/fs.h"
#include "veskd/console/sign_in.h"
#include "veskd/console/submission_digest.h"

namespace veskd {
namespace {

// Exercises sign-in and the submissions digest against real files in a temporary directory that is
// made before a test and removed after it. A test changes a file on disk with Write, and the
// object under test reads it through a view rooted at the same directory. Time is handed to the
// sign-in calls as an argument, so sessions and hold-offs run out without waiting. The digest
// takes in a change only at Update, so its totals are read after that call.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process ID and the test's name keep runs in parallel processes out of each other's
    // files.
    dir = std::filesystem::temp_directory_path() /
          ("console-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process ID may have left, since an old token or
    // log would change the results.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    view = platform::NewBasePathFs(platform::NewOsFs(), dir.string());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Without `append` the old content is replaced. The stream is a temporary, so it is flushed and
  // closed before the caller's next statement reads the file.
  void Write(const std::string& name, const std::string& text, bool append = false) {
    std::ofstream(dir / name, append ? std::ios::app : std::ios::trunc) << text;
  }

  std::filesystem::path dir;
  platform::ViewPtr view;
};

TEST_F(ConsoleTest, SessionsEndAfterTheirLifeAndWithTheToken) {
  ConsoleSignIn signIn(view, platform::Env::Default());
  ASSERT_EQ(signIn.EnsureToken(), true);
  ASSERT_EQ(signIn.EnsureToken(), false);  // an existing token is kept
  struct stat st;
  // The mode is read from the real path; the mask drops the file type bits, leaving owner read and
  // write as the one permission allowed.
  ASSERT_EQ(::stat((dir / kConsoleTokenFile).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);

  // The blanks and the newline around the token are not part of it: "sesame" alone signs in below.
  Write(kConsoleTokenFile, "  sesame\n");
  const auto t0 = ConsoleSignIn::Clock::time_point{} + std::chrono::hours(1000);
  // The token is compared whole: a prefix or a longer text is not it.
  for (const char* wrong : {"sesam", "sesame2", ""}) {
    EXPECT_TRUE(std::holds_alternative<ConsoleSignIn::Refused>(signIn.SignIn(wrong, "p1", t0)))
        << wrong;
  }
  auto got = signIn.SignIn("sesame", "p2", t0);
  ASSERT_TRUE(std::holds_alternative<ConsoleSignIn::Session>(got));
  const auto session = std::get<ConsoleSignIn::Session>(got);
  EXPECT_EQ(session.Cookie.size(), 64u);
  EXPECT_NE(session.Cookie, session.Csrf);

  EXPECT_TRUE(signIn.Find(session.Cookie, t0 + kSessionLife - std::chrono::seconds(1)));
  EXPECT_FALSE(signIn.Find(session.Cookie, t0 + kSessionLife));
  // The order matters: the lookup at the exact end of life dropped the session, so even an earlier
  // time no longer finds it.
  EXPECT_FALSE(signIn.Find(session.Cookie, t0));  // gone for good once ended

  auto second = std::get<ConsoleSignIn::Session>(signIn.SignIn("sesame", "p2", t0));
  EXPECT_TRUE(signIn.Find(second.Cookie, t0));
  // The second session is still within its life here, so its end can only come from the replaced
  // token file.
  std::filesystem::remove(dir / kConsoleTokenFile);
  Write(kConsoleTokenFile, "another token, a new file\n");
  EXPECT_FALSE(signIn.Find(second.Cookie, t0));
}

TEST_F(ConsoleTest, FailedSignInsHoldOffOnePeer) {
  ConsoleSignIn signIn(view, platform::Env::Default());
  Write(kConsoleTokenFile, "sesame\n");
  const auto t0 = ConsoleSignIn::Clock::time_point{} + std::chrono::hours(1000);
  for (int i = 0; i < kFailedSignIns; ++i) (void)signIn.SignIn("guess", "attacker", t0);
  // Even the right token is refused once the peer has used up its failures, while another peer
  // signs in at the same moment.
  auto held = signIn.SignIn("sesame", "attacker", t0);
  ASSERT_TRUE(std::holds_alternative<ConsoleSignIn::Refused>(held));
  EXPECT_EQ(std::get<ConsoleSignIn::Refused>(held).Why, ConsoleSignIn::Refusal::kThrottled);
  EXPECT_TRUE(std::holds_alternative<ConsoleSignIn::Session>(signIn.SignIn("sesame", "operator", t0)));
  // The hold-off is over at exactly the window's length after the failures, not one tick later.
  EXPECT_TRUE(std::holds_alternative<ConsoleSignIn::Session>(
      signIn.SignIn("sesame", "attacker", t0 + kFailedSignInWindow)));
}

TEST_F(ConsoleTest, DigestReadsAppendsOnceAndStartsOverForANewLog) {
  SubmissionDigest digest(view);
  // A log that does not exist yet is no news rather than a failure.
  EXPECT_FALSE(digest.Update());
  Write("submissions.log",
        "100\t1.2.3.4:5\tteamA\tada\tcrypto\t3\twrong\tforty two\n"
        "101\t1.2.3.5:5\tteamB\tbob\tcrypto\t3\twrong\tforty two\n"
        "130\t1.2.3.5:5\tteamB\tbob\tcrypto\t3\tright\t42\n"
        "not a submission line\n"
        "170\t1.2.3.4:5\tteamA\tada\tweb\t1\tlimited\tx\n"
        "171\t1.2.3.4:5\tteamA\tada\tweb\t1\twrong\thalf a li");
  EXPECT_TRUE(digest.Update());
  // Six whole or partial entries follow the format, but the one without a newline is held back and
  // the malformed line is skipped.
  EXPECT_EQ(digest.Recent().size(), 4u);  // the unfinished line waits for its end
  EXPECT_EQ(digest.Teams().at("teamA").Wrong, 1);
  EXPECT_EQ(digest.Teams().at("teamA").Limited, 1);
  auto shared = digest.SharedWrongAnswers();
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(shared[0].Answer, "forty two");
  EXPECT_EQ(shared[0].Teams, (std::vector<std::string>{"teamA", "teamB"}));
  // Minutes are the seconds divided by 60, rounded down: 100 and 101 fall in minute 1, 130 and 170
  // in minute 2.
  EXPECT_EQ(digest.PerMinute().at(1).at("wrong"), 2);
  EXPECT_EQ(digest.PerMinute().at(2).at("limited"), 1);

  // Completes the held-back line, which must come out as one answer, "half a line", and be counted
  // once.
  Write("submissions.log", "ne\n", true);
  EXPECT_TRUE(digest.Update());
  EXPECT_EQ(digest.Recent().back().Answer, "half a line");
  EXPECT_EQ(digest.WrongByPuzzle().at({"web", 1}), 1);
  EXPECT_FALSE(digest.Update());  // nothing new: nothing read again

  // Moved away for rotation, and a new log started.
  std::filesystem::rename(dir / "submissions.log", dir / "submissions.log.1");
  // The new log is shorter than what was already read, so carrying on from the old position would
  // miss its line; the earlier totals must go too.
  Write("submissions.log", "200\tp\tteamC\tc\tweb\t1\tright\tok\n");
  EXPECT_TRUE(digest.Update());
  ASSERT_EQ(digest.Recent().size(), 1u);
  EXPECT_EQ(digest.Recent()[0].TeamID, "teamC");
  EXPECT_TRUE(digest.SharedWrongAnswers().empty());
}

TEST_F(ConsoleTest, DigestGroupsAnswersThatWereAnotherTeamsOwn) {
  SubmissionDigest digest(view);
  Write("submissions.log",
        "100\tp\tteamB\tb\tweb\t5\tshared\tflag{tok\\ta}\tteamA\n"
        "160\tp\tteamB\tb\tweb\t5\tshared\tflag{tok\\ta} \tteamA\n"
        "130\tp\tteamC\tc\tweb\t5\tshared\tflag{tokb}\tteamB\n"
        "140\tp\tteamA\ta\tweb\t5\twrong\tone\ttwo\n");
  ASSERT_TRUE(digest.Update());
  // The backslash and "t" in the log are two plain characters, and the digest keeps them as they
  // are.
  EXPECT_EQ(digest.Recent()[0].Answer, "flag{tok\\ta}");
  EXPECT_EQ(digest.Recent()[0].SharedWith, "teamA");
  // Only a shared line has the ninth field: a later tab stays in the answer.
  EXPECT_EQ(digest.Recent()[3].Answer, "one\ttwo");
  EXPECT_EQ(digest.Recent()[3].SharedWith, "");
  auto passed = digest.PassedAnswers();
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[0].Team, "teamB");
  EXPECT_EQ(passed[0].From, "teamA");
  // The second entry differs by a trailing space in the answer and still joins the first, giving a
  // count of 2 and the later time, 160.
  EXPECT_EQ(passed[0].Count, 2);
  EXPECT_EQ(passed[0].Last, 160);
  EXPECT_EQ(passed[1].Team, "teamC");
  EXPECT_EQ(passed[1].From, "teamB");
  EXPECT_EQ(digest.PerMinute().at(2).at("shared"), 2);

  std::filesystem::remove(dir / "submissions.log");
  Write("submissions.log", "200\tp\tteamC\tc\tweb\t1\tright\tok\n");
  EXPECT_TRUE(digest.Update());
  EXPECT_TRUE(digest.PassedAnswers().empty());
}

}  // namespace
}  // namespace veskd
