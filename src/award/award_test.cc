/*
 * Pins both forms of an award to exact results: tables of inputs with the value or error each must
 * give, and records written out and compared as text. The cases reach the edges of the 64-bit
 * range, and some error texts are compared too, so rewording a message in the reader can break a
 * test.
 */
#include "award/award.h"

#include <gtest/gtest.h>

namespace award {
namespace {

TEST(AwardTest, ParseTextForm) {
  struct Case {
    const char* line;
    bool ok;
    T want;
  };
  const Case cases[] = {
      {"900 abc web 10", true, {900, "abc", "web", 10}},
      {"  900 abc web 10 \r\n", true, {900, "abc", "web", 10}},
      {"900\tabc  web\t10", true, {900, "abc", "web", 10}},
      {"-5 abc web -10", true, {-5, "abc", "web", -10}},
      {"+5 abc web 2x", true, {5, "abc", "web", 2}},
      {"1 abc web 3 extra", true, {1, "abc", "web", 3}},
      {"9223372036854775807 a b -9223372036854775808", true,
       {INT64_MAX, "a", "b", INT64_MIN}},
      {"1 abc web", false, {}},
      {"", false, {}},
      {"1 abc web ten", false, {}},
      {"x abc web 1", false, {}},
      {"9223372036854775808 a b 1", false, {}},
      {"1 abc\nweb 1", false, {}},
  };
  for (const auto& c : cases) {
    auto got = Parse(c.line);
    ASSERT_EQ(got.has_value(), c.ok) << c.line;
    if (c.ok) {
      // Equal leaves When out, so it is compared on its own.
      EXPECT_EQ(got->When, c.want.When) << c.line;
      EXPECT_TRUE(got->Equal(c.want)) << c.line;
    } else {
      EXPECT_FALSE(got.error().Text().empty());
    }
  }
  // Space finds nothing left after "web" and reports the end; with "ten" still there, Int has text
  // but no digit.
  EXPECT_EQ(Parse("1 abc web").error().Text(), "unexpected EOF");
  EXPECT_EQ(Parse("").error().Text(), "unexpected EOF");
  EXPECT_EQ(Parse("1 abc web ten").error().Text(), "expected integer");
}

TEST(AwardTest, StringRoundTripAndEquality) {
  T a{900, "abc", "web", 10};
  EXPECT_EQ(a.String(), "900 abc web 10");
  EXPECT_EQ(Parse(a.String())->String(), a.String());
  EXPECT_TRUE(a.Equal(T{1, "abc", "web", 10}));
  EXPECT_FALSE(a.Equal(T{900, "abc", "Web", 10}));
  EXPECT_FALSE(a.Equal(T{900, "abc", "web", 11}));

  List l{{3, "a", "c", 1}, {1, "b", "c", 1}};
  EXPECT_EQ(l.Len(), 2u);
  // Less compares When: element 1 holds 1 and element 0 holds 3.
  EXPECT_TRUE(l.Less(1, 0));
  l.Swap(0, 1);
  EXPECT_EQ(l[0].When, 1);
}

TEST(AwardTest, JsonForm) {
  EXPECT_EQ((T{900, "0", "web", 10}).MarshalJSON(), R"([900,"0","web",10])");
  EXPECT_EQ((T{1, "x", "a<b", 2}).MarshalJSON(), R"([1,"x","a\u003cb",2])");

  // The same award is read into twice: the null in the second array must keep the "c" stored by
  // the first.
  T a;
  ASSERT_TRUE(a.UnmarshalJSON(R"([1,"0","c",2])"));
  EXPECT_EQ(a.MarshalJSON(), R"([1,"0","c",2])");
  ASSERT_TRUE(a.UnmarshalJSON(R"( [ -9223372036854775808 , "\u0074" , null , 9223372036854775807 ] trailing)"));
  EXPECT_EQ(a.When, INT64_MIN);
  EXPECT_EQ(a.TeamID, "t");
  EXPECT_EQ(a.Category, "c");  // null leaves the field as it was
  EXPECT_EQ(a.Points, INT64_MAX);

  // Each input is paired with a piece its error must contain. An empty piece is found in any text,
  // so those rows check only that reading fails.
  const std::pair<const char*, const char*> bad[] = {
      {R"({"When":1})", "{"},
      {"true", "true"},
      {R"("abc")", "abc"},
      {R"([1,"0","c",2,3])", "3"},
      {R"([1.5,"0","c",2])", "1.5"},
      {R"([1,"0","c",1e3])", "1e3"},
      {R"([1,2,"c",2])", "2"},
      {R"([9223372036854775808,"0","c",2])", "9223372036854775808"},
      {R"([1,"0","c"])", ""},
      {R"([1,"0")", ""},
      {"", ""},
  };
  for (auto [json, token] : bad) {
    T b;
    auto st = b.UnmarshalJSON(json);
    ASSERT_FALSE(st) << json;
    EXPECT_NE(st.error().Text().find(token), std::string::npos) << json << ": " << st.error().Text();
  }
  T obj;
  EXPECT_NE(obj.UnmarshalJSON(R"({"When":1})").error().Text().find("offset 0"), std::string::npos);
}

}  // namespace
}  // namespace award
