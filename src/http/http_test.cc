#include "http/http.h"

#include <gtest/gtest.h>

namespace http {
namespace {

std::string listed(const Fields& h) {
  std::string out;
  for (const auto& f : h) out += f.name + "=" + f.value + ";";
  return out;
}

// The order and spelling of the fields are what goes on the wire.
TEST(HttpFields, KeepOrderAndSpellingAndMatchAnyCase) {
  Fields h;
  h.insert("Set-Cookie", "a=1");
  h.set("Content-Type", " text/plain\t");
  h.insert("set-cookie", "b=2");
  h.set("X-Custom", "x");
  EXPECT_EQ(listed(h), "Set-Cookie=a=1;Content-Type=text/plain;set-cookie=b=2;X-Custom=x;");

  EXPECT_EQ(h.get("SET-COOKIE"), "a=1");  // the first of a name
  EXPECT_EQ(h.find("content-type")->name, "Content-Type");
  EXPECT_EQ(h.get("Content-Length"), "");
  EXPECT_FALSE(h.contains("Content-Length"));

  // set replaces every field of the name with one, placed last.
  h.set("SET-COOKIE", "c=3");
  EXPECT_EQ(listed(h), "Content-Type=text/plain;X-Custom=x;SET-COOKIE=c=3;");
  h.erase("x-custom");
  h.erase("absent");
  EXPECT_EQ(listed(h), "Content-Type=text/plain;SET-COOKIE=c=3;");
  EXPECT_EQ(h.size(), 2u);
}

}  // namespace
}  // namespace http
