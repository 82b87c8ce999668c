/*
 * Tests the duration notation in both directions and the option parser built on it. The parser
 * tests register local variables as targets, run Parse and then look at the variables, the
 * leftover arguments or the error. One FlagSet serves several Parse calls within a test, so values
 * carry over from step to step and the order of the checks matters.
 */
#include "platform/flags.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(FlagsTest, ParseDuration) {
  const std::pair<const char*, Duration> good[] = {
      {"2s", seconds(2)},          {"500ms", milliseconds(500)},
      {"1m30s", seconds(90)},      {"0", Duration(0)},
      {"-0", Duration(0)},         {"1.5h", minutes(90)},
      {"-2s", seconds(-2)},        {"+3ns", nanoseconds(3)},
      {"10us", nanoseconds(10000)}, {"10\xc2\xb5s", nanoseconds(10000)},
      {".5s", milliseconds(500)},  {"1h2m3s4ms", hours(1) + minutes(2) + seconds(3) + milliseconds(4)},
  };
  for (auto [text, want] : good) {
    auto d = ParseDuration(text);
    // Stops the test on a failure, because the next line may read the value only of a successful
    // result.
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(*d, want) << text;
  }
  // Covers, among others, a missing unit ("5"), a missing number ("s"), an unknown unit ("1x"), a
  // second sign, a space before the unit, and a count of hours too large for 64-bit nanoseconds.
  for (const char* bad : {"", "5", "s", "1x", "1.s5", "--1s", "1s2", ".s", "1 s", "99999999999h"}) {
    EXPECT_FALSE(ParseDuration(bad)) << bad;
  }
}

// Every printed duration reads back as the same duration.
TEST(FlagsTest, FormatDurationRoundTrips) {
  // The last two cases are the ends of the range; the magnitude of INT64_MIN is one more than
  // INT64_MAX, hence the final 8 against 7.
  const std::pair<Duration, const char*> cases[] = {
      {Duration(0), "0s"},
      {nanoseconds(999), "999ns"},
      {nanoseconds(1500), "1.5\xc2\xb5s"},
      {nanoseconds(1001), "1.001\xc2\xb5s"},
      {milliseconds(500), "500ms"},
      {nanoseconds(1000001), "1.000001ms"},
      {seconds(2), "2s"},
      {seconds(90), "1m30s"},
      {minutes(3) + std::chrono::microseconds(3), "3m0.000003s"},
      {hours(1) + nanoseconds(1), "1h0m0.000000001s"},
      {seconds(-2) - milliseconds(250), "-2.25s"},
      {Duration(INT64_MAX), "2562047h47m16.854775807s"},
      {Duration(INT64_MIN), "-2562047h47m16.854775808s"},
  };
  for (auto [d, want] : cases) {
    EXPECT_EQ(FormatDuration(d), want);
    auto back = ParseDuration(FormatDuration(d));
    ASSERT_TRUE(back) << want;
    EXPECT_EQ(*back, d) << want;
  }
  // A spread of values of every size, each printed and read back.
  for (int64_t v = 1; v < INT64_MAX / 7; v = v * 7 + 3) {
    // v runs through 1, 10, 73, 514 and so on; the loop's bound keeps v * 7 + 3 within int64_t.
    for (int64_t d : {v, -v}) {
      auto back = ParseDuration(FormatDuration(Duration(d)));
      ASSERT_TRUE(back) << d;
      EXPECT_EQ(back->count(), d) << FormatDuration(Duration(d));
    }
  }
  EXPECT_FALSE(ParseDuration("2562047h47m16.854775808s"));  // one past the largest
  EXPECT_EQ(*ParseDuration("1.5ns"), nanoseconds(2));          // rounds to the nearest
  // Has 22 fraction digits, four more than are kept; the rest rounds down to whole nanoseconds.
  EXPECT_EQ(*ParseDuration("0.1234567891234567891234s"), nanoseconds(123456789));
}

TEST(FlagsTest, ParseForms) {
  std::string theme, base;
  Duration refresh;
  FlagSet fs("veskd");
  fs.String(&theme, "theme", "theme", "Path to theme files");
  fs.String(&base, "base", "/", "Base URL of this instance");
  fs.DurationFlag(&refresh, "refresh", seconds(2), "Duration between maintenance tasks");

  // Mixes the three ways to give a value. Parsing stops at "extra", so the second "-theme" is left
  // over and does not change the variable.
  auto rest = fs.Parse({"-theme", "t", "--base=/ctf", "-refresh=1m", "extra", "-theme", "x"});
  ASSERT_TRUE(rest);
  EXPECT_EQ(theme, "t");
  EXPECT_EQ(base, "/ctf");
  EXPECT_EQ(refresh, minutes(1));
  EXPECT_EQ(*rest, (std::vector<std::string>{"extra", "-theme", "x"}));

  // The lone "--" is dropped and the two arguments after it are handed back unread.
  EXPECT_EQ(fs.Parse({"--", "-theme", "y"})->size(), 2u);
  EXPECT_EQ(theme, "t");
  // An empty value after '=' counts as given, so it replaces "t" and no argument is missing.
  EXPECT_TRUE(fs.Parse({"-theme="}));
  EXPECT_EQ(theme, "");
  // A later value replaces an earlier one, so options appended to a fixed
  // command line (the service's, from /etc/default/veskd) override it.
  EXPECT_TRUE(fs.Parse({"-theme", "first", "--theme=second"}));
  EXPECT_EQ(theme, "second");

  // The message for "-refresh 5" comes from the option parser, which replaces the more exact
  // reason that ParseDuration gives.
  const std::pair<std::vector<std::string>, const char*> bad[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"-theme"}, "flag needs an argument: -theme"},
      {{"-refresh", "5"}, "invalid value \"5\" for flag -refresh: parse error"},
      {{"-h"}, "help requested"},
      {{"-help"}, "help requested"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& [args, reason] : bad) {
    auto r = fs.Parse(args);
    ASSERT_FALSE(r) << args[0];
    EXPECT_EQ(r.error().Text(), reason);
  }
  // The variables hold other values by now, yet the usage text still shows the registered
  // defaults.
  const std::string usage = fs.Usage();
  EXPECT_NE(usage.find("-refresh duration"), std::string::npos);
  EXPECT_NE(usage.find("Duration between maintenance tasks (default 2s)"), std::string::npos);
  EXPECT_NE(usage.find("Base URL of this instance (default \"/\")"), std::string::npos);
}

// Only -h and -help ask for the usage text, and they are told by the error's
// kind, so a caller need not compare texts.
TEST(FlagsTest, HelpIsItsOwnKind) {
  FlagSet fs("prog");
  std::string theme;
  fs.String(&theme, "theme", "", "Theme directory");
  // In "-help=1" the value is cut off before the name is compared, so it still asks for help.
  // "-hh" is just an undefined option, and "-theme" lacks its argument.
  const std::pair<std::vector<std::string>, Error::Kind> cases[] = {
      {{"-h"}, Error::Kind::kHelpRequested},
      {{"--help"}, Error::Kind::kHelpRequested},
      {{"-help=1"}, Error::Kind::kHelpRequested},
      {{"-hh"}, Error::Kind::kOther},
      {{"-theme"}, Error::Kind::kOther},
  };
  for (const auto& [args, kind] : cases) {
    auto r = fs.Parse(args);
    ASSERT_FALSE(r) << args[0];
    EXPECT_EQ(r.error().kind(), kind) << args[0];
  }
}

// A switch never takes the next argument, so "-no-hashes TREE OUT" leaves
// both arguments to the program.
TEST(FlagsTest, Switch) {
  bool off = false;
  std::string mtime;
  FlagSet fs("vesk-pack");
  fs.Bool(&off, "no-hashes", false, "Leave the digests out");
  fs.String(&mtime, "mtime", "", "Entry time");

  auto rest = fs.Parse({"-no-hashes", "tree", "out"});
  ASSERT_TRUE(rest);
  // "tree" was not taken as the switch's value; had it been, Parse would have failed on an invalid
  // boolean.
  EXPECT_TRUE(off);
  EXPECT_EQ(*rest, (std::vector<std::string>{"tree", "out"}));

  const std::pair<const char*, bool> forms[] = {
      {"-no-hashes=false", false}, {"--no-hashes=true", true}, {"-no-hashes=0", false},
      {"-no-hashes=1", true}};
  for (const auto& [arg, want] : forms) {
    // Starts from the opposite value, so the check passes only if Parse really wrote the variable.
    off = !want;
    ASSERT_TRUE(fs.Parse({arg})) << arg;
    EXPECT_EQ(off, want) << arg;
  }
  auto bad = fs.Parse({"-no-hashes=yes"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid boolean value \"yes\" for -no-hashes: parse error");
  // A switch is listed without a type word after its name, unlike the other options.
  EXPECT_NE(fs.Usage().find("  -no-hashes\n    \tLeave the digests out (default false)"),
            std::string::npos);
}

}  // namespace
}  // namespace platform
