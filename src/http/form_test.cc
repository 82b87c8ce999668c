/*
 * Feeds literal queries, header values and multipart bodies to the form parsers and compares the
 * resulting pairs, order included. The first tests call each parser alone, with well-formed and
 * broken input. The last one goes through Request::FormValue, where the choice by Content-Type,
 * the precedence of the body and the tolerance for bad bodies come together.
 */
#include "http/form.h"

#include <gtest/gtest.h>

namespace http {

using namespace ::platform;
namespace {

TEST(HttpForm, ParseQuery) {
  struct Case {
    std::string query;
    Values want;
  };
  // Empty pairs between ampersands vanish, but "=v" is kept with an empty name. "half=%4" breaks
  // off inside an escape, so it is dropped like "bad=%zz", while the good pair between them
  // survives. In "semi=1;x=2" the whole pair goes, not just the part after the semicolon.
  const Case cases[] = {
      {"", {}},
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
      {"name=Team+One%21&x=%E2%9C%93", {{"name", "Team One!"}, {"x", "\xE2\x9C\x93"}}},
      {"flag&empty=&=v", {{"flag", ""}, {"empty", ""}, {"", "v"}}},
      {"&&a=1&", {{"a", "1"}}},
      {"bad=%zz&ok=1&half=%4", {{"ok", "1"}}},    // pairs with broken escapes are dropped
      {"semi=1;x=2&ok=1", {{"ok", "1"}}},          // ";" is no separator
      {"eq=a=b", {{"eq", "a=b"}}},
      {"k%3D=v%26", {{"k=", "v&"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseQuery(c.query), c.want) << c.query;
}

TEST(HttpForm, ParseMediaType) {
  // Type and parameter names are lower-cased, so "Boundary" is found as "boundary", and the
  // escaped quote inside the value becomes a plain one.
  auto mt = ParseMediaType("Multipart/Form-Data; Boundary=\"a b\\\"c\"; charset=utf-8");
  ASSERT_TRUE(mt.has_value());
  EXPECT_EQ(mt->Type, "multipart/form-data");
  EXPECT_EQ(mt->Param("boundary"), "a b\"c");
  EXPECT_EQ(mt->Param("charset"), "utf-8");
  EXPECT_EQ(mt->Param("missing"), "");

  EXPECT_TRUE(ParseMediaType("text/plain;").has_value());
  // In order: nothing at all, no type before the semicolon, a parameter without "=", an unclosed
  // quote, one name twice once the case is ignored, and an empty name.
  for (const char* bad : {"", "; a=b", "text/plain; a", "text/plain; a=\"open", "a/b; x=1; X=2",
                          "text/plain; =v"}) {
    EXPECT_FALSE(ParseMediaType(bad).has_value()) << bad;
  }
}

// A part whose disposition carries 100,000 parameters (about 1 MB): every name
// is still checked against all the others, and the part still counts.
TEST(HttpForm, DispositionWithManyParameters) {
  std::string params;
  // With 100,000 names, comparing each with all earlier ones would take about 5 billion
  // comparisons; the parser's set needs roughly 17 per name.
  for (int i = 0; i < 100000; ++i) params += "; p" + std::to_string(i) + "=v";
  const auto body = [&params](std::string_view last) {
    return "--b\r\nContent-Disposition: form-data; name=id" + params + std::string(last) +
           "\r\n\r\nteam\r\n--b--\r\n";
  };
  auto ok = ParseMultipartForm(body(""), "b");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, (Values{{"id", "team"}}));
  // The same with one name repeated at the very end: the part is dropped.
  auto dup = ParseMultipartForm(body("; P7=w"), "b");
  // The duplicate makes the disposition unparsable, which costs the part but not the form: the
  // result is an empty list rather than an error.
  ASSERT_TRUE(dup.has_value());
  EXPECT_TRUE(dup->empty());
}

TEST(HttpForm, Multipart) {
  const std::string body =
      "preamble to ignore\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"id\"\r\n"
      "\r\n"
      "team-1\r\n"
      "--XyZ\r\n"
      "content-disposition: form-data; name=\"answer\"\r\n"
      "Content-Type: text/plain\r\n"
      "\r\n"
      "line one\r\nline two\r\n--XyZnot-a-delimiter\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"upload\"; filename=\"a.txt\"\r\n"
      "\r\n"
      "file bytes\r\n"
      "--XyZ\r\n"
      "Content-Disposition: form-data; name=\"empty\"\r\n"
      "\r\n"
      "\r\n"
      "--XyZ--\r\n"
      "epilogue";
  auto values = ParseMultipartForm(body, "XyZ");
  ASSERT_TRUE(values.has_value()) << values.error().Text();
  // The line beginning "--XyZnot" stays in the answer, since neither "--" nor a line end follows
  // the boundary there. The line end just before a real delimiter is not part of the value. For
  // "empty", the first blank line closes the headers and the next line end belongs to the
  // delimiter, leaving nothing between them. The upload is absent because it has a filename.
  Values want = {{"id", "team-1"},
                 {"answer", "line one\r\nline two\r\n--XyZnot-a-delimiter"},
                 {"empty", ""}};
  EXPECT_EQ(*values, want);

  // Bare line feeds are accepted as line ends.
  auto lf = ParseMultipartForm("--b\nContent-Disposition: form-data; name=a\n\nv\n--b--\n", "b");
  ASSERT_TRUE(lf.has_value());
  EXPECT_EQ(*lf, (Values{{"a", "v"}}));
}

TEST(HttpForm, MalformedMultipart) {
  // In order: no delimiter, a value with no delimiter after it, headers without their closing
  // empty line, a header line without a colon, and a boundary that runs on into other text and so
  // is no delimiter.
  const char* bad[] = {
      "no delimiter at all",
      "--b\r\nContent-Disposition: form-data; name=a\r\n\r\nvalue never closed",
      "--b\r\nContent-Disposition: form-data; name=a\r\nheaders never end",
      "--b\r\nnot a header line\r\n\r\nv\r\n--b--",
      "--bjunk\r\n\r\n",
  };
  for (const char* body : bad) {
    EXPECT_FALSE(ParseMultipartForm(body, "b").has_value()) << body;
  }
  // The body would match a bare "--", so the empty boundary itself has to be refused.
  EXPECT_FALSE(ParseMultipartForm("--\r\n", "").has_value());
}

Request formRequest(std::string contentType, std::string body, std::string query) {
  Request r;
  r.Method = "POST";
  // An empty type leaves the header out entirely, which makes ParseForm skip the body.
  if (!contentType.empty()) r.Header.set("Content-Type", contentType);
  r.Body = std::move(body);
  r.RawQuery = std::move(query);
  return r;
}

TEST(HttpForm, BodyValuesComeBeforeTheQuery) {
  // "id" is in both places to show which one wins; "pid" is only in the query and must still be
  // found.
  Request r = formRequest("application/x-www-form-urlencoded", "id=body&name=A+B", "id=query&pid=7");
  EXPECT_EQ(r.FormValue("id"), "body");
  EXPECT_EQ(r.FormValue("name"), "A B");
  EXPECT_EQ(r.FormValue("pid"), "7");
  EXPECT_EQ(r.FormValue("absent"), "");

  Request mp = formRequest("multipart/form-data; boundary=zz",
                           "--zz\r\nContent-Disposition: form-data; name=\"id\"\r\n\r\nmp\r\n--zz--",
                           "id=query");
  // The closing delimiter ends the body with no line end after it, which is accepted.
  EXPECT_EQ(mp.FormValue("id"), "mp");

  // A body of another type, or a broken multipart body, leaves only the query.
  Request other = formRequest("application/json", "{\"id\":\"x\"}", "id=query");
  EXPECT_EQ(other.FormValue("id"), "query");
  Request broken = formRequest("multipart/form-data; boundary=zz", "--zz\r\nno end", "id=query");
  // The parse error does not reach the caller; the lookup simply falls through to the query.
  EXPECT_EQ(broken.FormValue("id"), "query");
  Request get = formRequest("", "", "cat=crypto&points=3&answer=a%20b");
  EXPECT_EQ(get.FormValue("answer"), "a b");
}

}  // namespace
}  // namespace http
