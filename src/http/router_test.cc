/*
 * Checks path cleaning alone, then the router through a fixture whose handlers note which pattern
 * ran and what SubPath returned. The tests call ServeHTTP directly with hand-built requests and
 * read the reply from a RecordingWriter, so no connection is involved. Paths are given already
 * decoded, as the router expects them.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include "http/testing.h"

namespace http {

using namespace ::platform;
namespace {

// The cases cover missing roots, doubled slashes, dot segments that climb above the root, and the
// final slash, which is kept in "/a/b/../" but not added to "/a/b/..".
TEST(HttpRouter, CleanRequestPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},
      {"/", "/"},
      {"a/b", "/a/b"},
      {"/a//b", "/a/b"},
      {"/a/./b/", "/a/b/"},
      {"/a/../b", "/b"},
      {"/../../etc/passwd", "/etc/passwd"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"//", "/"},
      {"/.", "/"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(CleanRequestPath(in), want) << in;
}

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "/both" is registered in both forms, while "/exact" and "/ctf/content/" have one each, so
    // slash redirects can be told from exact matches.
    for (const char* p : {"/ctf/", "/ctf/state", "/ctf/content/", "/exact", "/both", "/both/"}) {
      // Capturing the pointer p is enough because it refers to a string literal, which outlives
      // the loop.
      ASSERT_TRUE(mux_.Handle(p, [this, p](ResponseWriter& w, Request& r) {
                        hit_ = p;
                        sub_ = r.SubPath();
                        w.WriteHeader(200);
                      }).has_value());
    }
  }

  RecordingWriter serve(std::string path, std::string query = "", std::string method = "GET") {
    // Cleared for each request, so an empty hit_ afterwards means that no handler ran. sub_ keeps
    // its last value.
    hit_.clear();
    Request r;
    r.Method = std::move(method);
    r.Path = std::move(path);
    r.RawQuery = std::move(query);
    RecordingWriter w;
    mux_.ServeHTTP(w, r);
    return w;
  }

  ServeMux mux_;
  std::string hit_;
  std::string sub_;
};

TEST_F(RouterTest, LongestPatternWins) {
  const std::pair<const char*, const char*> cases[] = {
      {"/ctf/", "/ctf/"},
      {"/ctf/index.html", "/ctf/"},
      {"/ctf/state", "/ctf/state"},
      {"/ctf/state/x", "/ctf/"},  // "/ctf/state" names one path only
      {"/ctf/content/", "/ctf/content/"},
      {"/ctf/content/c/1/f", "/ctf/content/"},
      {"/exact", "/exact"},
      {"/both", "/both"},
      {"/both/x", "/both/"},
  };
  for (auto [path, pattern] : cases) {
    RecordingWriter w = serve(path);
    EXPECT_EQ(w.status, 200) << path;
    EXPECT_EQ(hit_, pattern) << path;
  }
}

// An exact match leaves nothing below the pattern, while "/ctf/state/x" falls to "/ctf/" and
// leaves "state/x".
TEST_F(RouterTest, HandlerGetsThePathBelowItsPattern) {
  const std::pair<const char*, const char*> cases[] = {
      {"/ctf/", ""},
      {"/ctf/index.html", "index.html"},
      {"/ctf/state", ""},
      {"/ctf/state/x", "state/x"},
      {"/ctf/content/c/1/a/b.png", "c/1/a/b.png"},
      {"/both/x/", "x/"},
  };
  for (auto [path, sub] : cases) {
    serve(path);
    EXPECT_EQ(sub_, sub) << path;
  }
  // This request never passes through the router, so its offset is still 0 and SubPath gives the
  // whole path.
  Request unrouted;
  unrouted.Path = "/ctf/state";
  EXPECT_EQ(unrouted.SubPath(), "/ctf/state");
}

// Covers the replies sent without a handler. "/exact/" is a 404 because an exact pattern gains no
// slash form, and "/ctf/../../ctf" reaches "/ctf/" in a single redirect. The "?" in the last case
// belongs to the decoded path, so it must come back as %3F and not begin a query.
TEST_F(RouterTest, AnswersByItself) {
  struct Case {
    std::string path, query, method;
    int status;
    std::string location;
  };
  const Case cases[] = {
      {"/", "", "GET", 404, ""},
      {"/exact/", "", "GET", 404, ""},
      {"/other", "", "GET", 404, ""},
      {"/ctf", "", "GET", 301, "/ctf/"},
      {"/ctf", "id=1", "POST", 301, "/ctf/?id=1"},
      {"/ctf/content", "", "GET", 301, "/ctf/content/"},
      {"/ctf/a/../state", "id=x", "GET", 301, "/ctf/state?id=x"},
      {"/ctf//state", "", "GET", 301, "/ctf/state"},
      {"/ctf/./x/", "", "GET", 301, "/ctf/x/"},
      {"/ctf/../../ctf", "", "GET", 301, "/ctf/"},
      {"/ctf/a b?/./c", "", "GET", 301, "/ctf/a%20b%3F/c"},  // decoded path re-encoded
  };
  for (const Case& c : cases) {
    RecordingWriter w = serve(c.path, c.query, c.method);
    EXPECT_EQ(w.status, c.status) << c.path;
    EXPECT_EQ(hit_, "") << c.path;
    EXPECT_EQ(w.Get("Location"), c.location) << c.path;
    if (c.status == 404) {
      EXPECT_EQ(w.body, "404 page not found\n");
      EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");
      EXPECT_EQ(w.Get("X-Content-Type-Options"), "nosniff");
    }
    if (c.status == 301) {
      // Redirect writes its link body for GET but not for the POST case, which must stay empty.
      EXPECT_EQ(w.body.empty(), c.method != "GET") << c.path;
    }
  }
}

// SetUp has already registered "/exact", so a second registration must fail; the empty pattern is
// refused before any lookup.
TEST_F(RouterTest, RefusesDuplicates) {
  EXPECT_FALSE(mux_.Handle("/exact", [](ResponseWriter&, Request&) {}).has_value());
  EXPECT_FALSE(mux_.Handle("", [](ResponseWriter&, Request&) {}).has_value());
}

}  // namespace
}  // namespace http
