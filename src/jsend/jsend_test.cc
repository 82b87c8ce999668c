/*
 * Checks replies byte for byte by handing the functions a RecordingWriter and comparing what it
 * kept. Each reply gets a fresh writer, because the body accumulates and the first status sticks.
 */
#include "jsend/jsend.h"

#include <gtest/gtest.h>

#include "http/testing.h"

namespace jsend {
namespace {

using http::RecordingWriter;

TEST(JSend, SendfWritesTheEnvelope) {
  RecordingWriter w;
  // The two trailing values select the template overload, which formats the text before the plain
  // Sendf wraps it.
  Sendf(w, kSuccess, "accepted", "{} points awarded in {}", int64_t{3}, std::string("crypto"));
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.Get("Content-Type"), "application/json");
  EXPECT_EQ(w.Get("Content-Length"), std::to_string(w.body.size()));
  EXPECT_EQ(w.body,
            R"({"status":"success","data":{"short":"accepted","description":"3 points awarded in crypto"}})");
}

TEST(JSend, TextWithoutValuesIsNeverAFormat) {
  // None of these texts holds a character that JSON escapes, so the expected body can be joined
  // from plain pieces.
  for (std::string text : {"100% wrong: %d %s %v {} {0} {:x}", "", "Error awarding points: {"}) {
    RecordingWriter w;
    Sendf(w, kFail, "not accepted", text);
    std::string want = R"({"status":"fail","data":{"short":"not accepted","description":")";
    want += text;
    want += "\"}}";
    EXPECT_EQ(w.body, want) << text;
  }
}

TEST(JSend, EscapesForHTML) {
  RecordingWriter w;
  // The bytes e2 80 a8 are U+2028 in UTF-8; ff is never valid UTF-8 and comes out as U+FFFD.
  Sendf(w, kFail, "not registered", "<b>&\xe2\x80\xa8\xff");
  EXPECT_EQ(w.body,
            R"({"status":"fail","data":{"short":"not registered","description":"\u003cb\u003e\u0026\u2028\ufffd"}})");
}

TEST(JSend, JSONWriteOfAnEncodingFailure) {
  RecordingWriter w;
  JSONWrite(w, platform::Result<std::string>(std::unexpected(platform::Error("json: bad value"))));
  EXPECT_EQ(w.status, 500);
  EXPECT_EQ(w.body, "json: bad value\n");
  EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");

  RecordingWriter raw;
  // RawJSON returns its text unchanged, so the array lands in the envelope unquoted.
  Send(raw, kSuccess, RawJSON{"[1,2]"});
  EXPECT_EQ(raw.body, R"({"status":"success","data":[1,2]})");
}

}  // namespace
}  // namespace jsend
