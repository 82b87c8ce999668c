/*
 * Checks the path from a record line to the posted body: ParseEvent reads the line, PostBody
 * builds the JSON, and the tests parse that JSON again and compare its fields, so JSON escaping
 * does not matter to them. The text helpers are also tested directly on small tables of input and
 * expected output. Most limits are tried with numbers small enough to follow by hand.
 */
#include "notify/post.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace notify {
namespace {

// Returns a value, so it cannot use the ASSERT macros. A line that does not parse is recorded as a
// failure and the test goes on with an empty event.
Event event(const std::string& line) {
  auto e = ParseEvent(line);
  if (!e) ADD_FAILURE() << line << ": " << e.error().Text();
  return e.value_or(Event{});
}

// Besides text that is no JSON object, the table has missing fields, a zero or quoted Seq, a
// numeric Kind, a Seq beyond int64 and deep nesting.
TEST(PostTest, ParseEventRefusesWhatIsNotARecord) {
  const char* bad[] = {
      "",
      "not json",
      "[1,2]",
      R"({"Time":5,"Kind":"pause"})",
      R"({"Seq":0,"Time":5,"Kind":"pause"})",
      R"({"Seq":"1","Time":5,"Kind":"pause"})",
      R"({"Seq":1,"Kind":"pause"})",
      R"({"Seq":1,"Time":5,"Kind":7})",
      R"({"Seq":18446744073709551615,"Time":5,"Kind":"pause"})",
      R"({"Seq":1,"Time":5,"Kind":"pause","X":[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]})",
  };
  for (const char* line : bad) EXPECT_FALSE(ParseEvent(line).has_value()) << line;
  auto e = ParseEvent(R"({"Seq":7,"Time":1700000000,"Kind":"award","Points":100,"New":true})");
  ASSERT_TRUE(e.has_value());
  // The record has no Name, and a missing text reads as an empty string. The extra member "New"
  // does no harm.
  EXPECT_EQ((std::tuple{e->seq, e->time, e->kind, e->Int("Points"), e->Text("Name")}),
            (std::tuple{int64_t{7}, int64_t{1700000000}, std::string("award"), int64_t{100},
                        std::string()}));
}

// Awards with Solve 2 or 0 are passed over, and so is a message whose tags hold no words. An
// unknown kind is skipped quietly and is not an error.
TEST(PostTest, OnlyFirstBloodsMessagesAndPauseAreAnnounced) {
  struct Case {
    const char* line;
    const char* discord;  // nullptr: not announced
  };
  const Case cases[] = {
      {R"({"Seq":1,"Time":1,"Kind":"award","Team":"t1","Name":"Red","Category":"web","Points":100,"Solve":1})",
       "**First blood** on web 100: Red"},
      {R"({"Seq":2,"Time":1,"Kind":"award","Team":"t2","Name":"Blue","Category":"web","Points":100,"Solve":2})",
       nullptr},
      {R"({"Seq":3,"Time":1,"Kind":"award","Team":"t2","Name":"Blue","Category":"web","Points":200,"Solve":0})",
       nullptr},
      {R"({"Seq":4,"Time":1,"Kind":"messages","Text":"<p>Hints are out</p>"})",
       "**Message from the organisers**\nHints are out"},
      {R"({"Seq":5,"Time":1,"Kind":"messages","Text":" <p></p> "})", nullptr},
      {R"({"Seq":6,"Time":1,"Kind":"pause"})", "The contest is paused."},
      {R"({"Seq":7,"Time":1,"Kind":"resume"})", "The contest has resumed."},
      {R"({"Seq":8,"Time":1,"Kind":"register","Team":"t3","Name":"Green"})", nullptr},
      {R"({"Seq":9,"Time":1,"Kind":"freeze","Freeze":5})", nullptr},
      {R"({"Seq":10,"Time":1,"Kind":"something-new"})", nullptr},
  };
  for (const auto& c : cases) {
    auto body = PostBody(event(c.line), Format::kDiscord);
    if (c.discord == nullptr) {
      EXPECT_FALSE(body.has_value()) << c.line;
      continue;
    }
    ASSERT_TRUE(body.has_value()) << c.line;
    auto j = nlohmann::json::parse(*body);
    EXPECT_EQ(j["content"], c.discord) << c.line;
    // Checked for each announced kind, since the block on mentions must not depend on where the
    // text came from.
    EXPECT_EQ(j["allowed_mentions"], nlohmann::json::parse(R"({"parse":[]})")) << c.line;
  }
}

TEST(PostTest, HostileNamesCannotMentionLinkOrFormat) {
  const std::string line =
      R"({"Seq":1,"Time":1,"Kind":"award","Team":"t1","Category":"web","Points":50,"Solve":1,)"
      R"("Name":"@everyone <@&123> [win](https://evil.example) *x*\n# fake\u202eevil\u0007"})";
  const Event e = event(line);

  auto discord = nlohmann::json::parse(*PostBody(e, Format::kDiscord));
  // The line feed has become a space, so "#" no longer starts a line, and it is escaped besides.
  // The direction override is a space too, and the bell at the end is trimmed away.
  EXPECT_EQ(discord["content"],
            "**First blood** on web 50: \\@everyone \\<\\@\\&123\\> \\[win\\]\\(https\\:\\/\\/"
            "evil\\.example\\) \\*x\\* \\# fake evil");
  EXPECT_EQ(discord["allowed_mentions"]["parse"], nlohmann::json::array());

  auto slack = nlohmann::json::parse(*PostBody(e, Format::kSlack));
  // Only &, < and > change. The asterisks and brackets stay as they are and rely on mrkdwn being
  // false.
  EXPECT_EQ(slack["text"],
            "First blood on web 50: @everyone &lt;@&amp;123&gt; [win](https://evil.example) *x* "
            "# fake evil");
  EXPECT_EQ(slack["mrkdwn"], false);

  // The generic form carries the record as it was and our plain text.
  auto generic = nlohmann::json::parse(*PostBody(e, Format::kJson));
  // The record keeps even the control characters that were cleaned out of Text.
  EXPECT_EQ(generic["Event"], nlohmann::json::parse(line));
  EXPECT_EQ(generic["Text"],
            "First blood on web 50: @everyone <@&123> [win](https://evil.example) *x* # fake evil");
}

// Only the escape byte of a terminal sequence goes, so its "[31m" stays as text. The overlong pair
// \xc0\xaf is two bad bytes but leaves one space, because runs collapse.
TEST(PostTest, OneLineCleansControlsAndBrokenText) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain name", "plain name"},
      {"  spaced\t\tout \n", "spaced out"},
      {"line\nfeed\r\nand\x1b[31mcolour", "line feed and [31mcolour"},
      {"bad \xff\xfe bytes \xc3", "bad bytes"},
      {"over\xc0\xaflong", "over long"},
      {"rtl \u202eevil\u2066 isolate", "rtl evil isolate"},
      {"sep\u2028arator \u00e9t\u00e9 \u2003wide", "sep arator \u00e9t\u00e9 wide"},
      {"c1\xc2\x85next", "c1 next"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(OneLine(in), want) << in;
}

// References that are unknown or name no valid character stay as written. The bare "<" in "1 < 2"
// is text, while the unfinished "<a href=" is dropped with all that follows.
TEST(PostTest, HtmlTextKeepsTheWordsOfTheMessages) {
  const std::pair<std::string, std::string> cases[] = {
      {"<p>One</p><p>Two <b>bold</b></p>", "One\nTwo bold"},
      {"a<br>b<br/>c", "a\nb\nc"},
      {"Tom &amp; Jerry &lt;3 &#65;&#x42; &nbsp;x &bogus; &#0; &#xD800;",
       "Tom & Jerry <3 AB x &bogus; &#0; &#xD800;"},
      {"<script>alert(1)</script>after<style>p{}</style>", "after"},
      {"<!-- hidden <b> -->shown", "shown"},
      {"1 < 2 and 3 > 2", "1 < 2 and 3 > 2"},
      {"<ul><li>first</li><li>second</li></ul>", "first\nsecond"},
      {"cut <a href=", "cut"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(HtmlText(in), want) << in;
}

TEST(PostTest, LongTextsEndInAnEllipsisWithinTheLimit) {
  EXPECT_EQ(EscapeDiscord("abc", 3), "abc");
  EXPECT_EQ(EscapeDiscord("abcd", 3), "ab…");
  // An escaped character is cut whole, never leaving its backslash alone.
  EXPECT_EQ(EscapeDiscord("ab*c", 3), "ab…");
  // "a" and the escaped "*" take 3 of the 4 code points, which leaves exactly one for the
  // ellipsis.
  EXPECT_EQ(EscapeDiscord("a*bc", 4), "a\\*…");
  // "&amp;" counts as 5, so with "a" before it the total is 6 and the whole entity is dropped.
  EXPECT_EQ(EscapeSlack("a&b", 5), "a…");
  // The limit counts code points and not bytes: each of these letters takes two bytes.
  EXPECT_EQ(EscapeSlack("\u00e9\u00e9\u00e9\u00e9", 3), "\u00e9\u00e9…");
  EXPECT_EQ(EscapeSlack("x", 0), "…");

  // Each "!" costs 2 once escaped. The heading takes 32 of the 1,900, leaving 1,868; the cut must
  // fall at 1,867 or below, so 933 pairs (1,866) stay and the content comes to 1,899 with the "…".
  std::string html = "<p>" + std::string(5000, '!') + "</p>";
  auto j = nlohmann::json::parse(*PostBody(
      event(R"({"Seq":1,"Time":1,"Kind":"messages","Text":")" + html + R"("})"), Format::kDiscord));
  const std::string content = j["content"];
  size_t points = 0;
  // Counts every byte that does not continue a sequence, which gives the number of code points.
  for (unsigned char c : content) points += (c & 0xc0) != 0x80;
  EXPECT_LE(points, 2000u);
  EXPECT_TRUE(content.ends_with("\\!…")) << content.substr(content.size() - 10);
}

TEST(PostTest, Formats) {
  EXPECT_EQ(ParseFormat("discord"), Format::kDiscord);
  EXPECT_EQ(ParseFormat("slack"), Format::kSlack);
  EXPECT_EQ(ParseFormat("json"), Format::kJson);
  EXPECT_FALSE(ParseFormat("Discord").has_value());
  EXPECT_FALSE(ParseFormat("").has_value());
}

}  // namespace
}  // namespace notify
