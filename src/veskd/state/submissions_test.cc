#include "veskd/state/submissions.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using testutil::StateTest;
using testutil::WaitFor;

TEST(SubmissionLineTest, EveryFieldStaysOnItsLine) {
  const struct {
    std::string text;
    const char* escaped;
  } cases[] = {
      {"plain answer", "plain answer"},
      {"a\tb\nc\rd\\e", "a\\tb\\nc\\rd\\\\e"},
      {std::string("nul\0bel\a del\x7f", 13), "nul\\x00bel\\x07 del\\x7f"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},  // UTF-8 kept as it is
      {"next\xc2\x85line", "next\\u0085line"},                  // C1 control
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9", "ls\\u2028ps\\u2029"},
      {"bad\xff\xc3(", "bad\\xff\\xc3("},        // not UTF-8
      {"\xc0\xaf\xed\xa0\x80", "\\xc0\\xaf\\xed\\xa0\\x80"},  // overlong, surrogate
  };
  for (const auto& c : cases) {
    std::string out;
    AppendSubmissionField(out, c.text);
    EXPECT_EQ(out, c.escaped) << c.text;
  }

  std::string line;
  AppendSubmissionLine(line, Submission{1593561600, "127.0.0.1:4000", "team 1", "", "web",
                                        -3, kVerdictWrong, "x\ny"});
  EXPECT_EQ(line, "1593561600\t127.0.0.1:4000\tteam 1\t\tweb\t-3\twrong\tx\\ny\n");

  // Another team's answer names that team in a ninth field, escaped alike.
  line.clear();
  AppendSubmissionLine(line, Submission{1593561600, "p", "t", "", "web", 5, kVerdictShared,
                                        "flag{x}", "other\tteam"});
  EXPECT_EQ(line, "1593561600\tp\tt\t\tweb\t5\tshared\tflag{x}\tother\\tteam\n");
}

TEST_F(StateTest, SubmissionsAreWrittenInBatchesAndAFullQueueDrops) {
  Initialize();
  // With the maintenance loop not running the queue fills; the next
  // submission is dropped and counted, and the sender never waits.
  for (size_t i = 0; i <= State::kSubmissionQueue; ++i) {
    state->LogSubmission(Submission{kStart, "p", "t", "u", "c", static_cast<int64_t>(i),
                                    kVerdictWrong, "a"});
  }
  EXPECT_EQ(state->DroppedSubmissions(), 1u);
  // A full batch wakes the loop: no tick comes within the hour.
  StateTesting::Loop loop(*state, std::chrono::hours(1));
  auto lines = [&] {
    const std::string text = Exists("submissions.log") ? Read("submissions.log") : "";
    return std::count(text.begin(), text.end(), '\n');
  };
  ASSERT_TRUE(WaitFor([&] { return lines() == State::kSubmissionQueue; }));
  const std::string text = Read("submissions.log");
  EXPECT_TRUE(text.starts_with("1577836800\tp\tt\tu\tc\t0\twrong\ta\n"));
  EXPECT_TRUE(text.ends_with(fmt::format("\t{}\twrong\ta\n", State::kSubmissionQueue - 1)));
  ASSERT_TRUE(WaitFor([&] {
    return log.Text().find("Submissions log: 1 submissions dropped while the queue was full") !=
           std::string::npos;
  }));

  // Long answers are kept whole, up to a bound on the text waiting in
  // memory; a few submissions are written at the next refresh.
  loop.Stop();
  const std::string big(State::kSubmissionBytes / 4, 'x');
  for (int i = 0; i < 4; ++i) {
    state->LogSubmission(Submission{kStart, "p", "t", "u", "c", i, kVerdictWrong, big});
  }
  EXPECT_EQ(state->DroppedSubmissions(), 2u);
  StateTesting::Loop again(*state, std::chrono::milliseconds(20));
  ASSERT_TRUE(WaitFor([&] { return lines() == State::kSubmissionQueue + 3; }));
  EXPECT_TRUE(Read("submissions.log").ends_with("\t2\twrong\t" + big + "\n"));

  // A log moved away by an operator is started afresh.
  std::filesystem::rename(P("submissions.log"), P("submissions.log.1"));
  state->LogSubmission(Submission{kStart, "p", "t", "u", "c", 9, kVerdictRight, "b"});
  ASSERT_TRUE(WaitFor([&] { return lines() == 1; }));
  EXPECT_EQ(Read("submissions.log"), "1577836800\tp\tt\tu\tc\t9\tright\tb\n");
}

}  // namespace
}  // namespace veskd
