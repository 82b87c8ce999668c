/*
 * Pins the exact output of the JSON code with tables of inputs and expected texts. Both escaping
 * functions run over the same inputs, so a case shows where they agree and where only the ASCII
 * one escapes. The writer is checked by one chained document, and the depth check by texts just at
 * and just over a limit.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(JsonTest, HtmlSafeEscaping) {
  struct Case {
    std::string in, html, ascii;  // as AppendJsonString and AppendAsciiJsonString write it
  };
  // Most expected texts are raw literals, so a backslash in them is a backslash in the output.
  // Those that must hold real UTF-8 bytes are ordinary literals, where \x is decoded.
  const Case cases[] = {
      {"plain", R"("plain")", R"("plain")"},
      {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
      {"q\"\\\n\t\x01", R"("q\"\\\n\t\u0001")", R"("q\"\\\n\t\u0001")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", R"("caf\u00e9 \ud83d\ude00")"},
      // The edges of each sequence length, and the last code point.
      {"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf",
       "\"\xc2\x80\xdf\xbf\xe0\xa0\x80\xef\xbf\xbf\xf0\x90\x80\x80\xf4\x8f\xbf\xbf\"",
       R"("\u0080\u07ff\u0800\uffff\ud800\udc00\udbff\udfff")"},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")", R"("bad\ufffd\ufffd")"},
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")", R"("\ufffd\ufffd\ufffd")"},  // an encoded surrogate is not UTF-8
      {"\xc0\xaf", R"("\ufffd\ufffd")", R"("\ufffd\ufffd")"},            // overlong
  };
  for (const auto& c : cases) {
    std::string html, ascii;
    AppendJsonString(html, c.in);
    AppendAsciiJsonString(ascii, c.in);
    EXPECT_EQ(html, c.html);
    EXPECT_EQ(ascii, c.ascii);
  }
}

TEST(JsonTest, WriterPlacesCommas) {
  JsonWriter w;
  // Key("c") follows a closed array, which shows that the object's own comma flag survives the
  // nested container.
  w.BeginObject().Key("a").Int(-1).Key("b").BeginArray().Int(1).String("x").Null().EndArray();
  w.Key("c").BeginObject().EndObject().Key("d").StringList({}, false).Key("e").StringList({});
  w.Key("f").Bool(true).EndObject();
  EXPECT_EQ(w.str(), R"({"a":-1,"b":[1,"x",null],"c":{},"d":null,"e":[],"f":true})");
}

TEST(JsonTest, DeeperThan) {
  // The object, array, object text nests three deep, so it passes limit 3 and exceeds limit 2. In
  // the last case the answer is known at the 65th bracket.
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
    // The text is cut so that a failure does not print 400,000 brackets.
    EXPECT_EQ(JsonDeeperThan(text, limit), want) << text.substr(0, 40) << " " << limit;
  }
}

}  // namespace
}  // namespace platform
