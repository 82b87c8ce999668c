#include "platform/json.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JsonTest, HtmlSafeEscaping) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", R"("plain")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"q\"\\\n\t\x01", R"("q\"\\\n\t\u0001")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong
  };
  for (const auto& [in, want] : cases) {
    std::string out;
    AppendJsonString(out, in);
    EXPECT_EQ(out, want);
  }
}

TEST(JsonTest, WriterPlacesCommas) {
  JsonWriter w;
  w.BeginObject().Key("a").Int(-1).Key("b").BeginArray().Int(1).String("x").Null().EndArray();
  w.Key("c").BeginObject().EndObject().Key("d").StringList({}, false).Key("e").StringList({});
  w.Key("f").Bool(true).EndObject();
  EXPECT_EQ(w.str(), R"({"a":-1,"b":[1,"x",null],"c":{},"d":null,"e":[],"f":true})");
}

TEST(JsonTest, DeeperThan) {
  const std::tuple<std::string, size_t, bool> cases[] = {
      {"[]", 1, false},
      {"[[]]", 1, true},
      {R"({"a":[{"b":1}]})", 3, false},
      {R"({"a":[{"b":1}]})", 2, true},
      {R"(["[[[[", "\"[[[["])", 1, false},  // brackets inside strings do not count
      {"[][][][]", 1, false},                 // depth, not count
      {"]]]][[", 1, true},                    // stray closers do not lower it below zero
      {std::string(200000, '[') + std::string(200000, ']'), 64, true},
  };
  for (const auto& [text, limit, want] : cases) {
    EXPECT_EQ(JsonDeeperThan(text, limit), want) << text.substr(0, 40) << " " << limit;
  }
}

}  // namespace
}  // namespace platform
