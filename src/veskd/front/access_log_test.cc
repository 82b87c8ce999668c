#include "veskd/front/access_log.h"

#include <gtest/gtest.h>

namespace veskd {
namespace {

TEST(AccessLogTargetTest, HidesTeamAndParticipantIDs) {
  const struct {
    std::string_view target, want;
  } cases[] = {
      {"/content/web/5/notes.txt?id=abcd2345", "/content/web/5/notes.txt?id=…"},
      {"/answer?pid=ada&id=abcd2345&cat=web", "/answer?pid=…&id=…&cat=web"},
      // Named as the form parser reads the name.
      {"/state?%69d=abcd2345&p%69d=x&i+d=y", "/state?%69d=…&p%69d=…&i+d=y"},
      {"/state?id=&id=a=b", "/state?id=…&id=…"},
      // Fields the parser drops or that carry no value are kept as they are.
      {"/state?id;x=abc&id&&cat=web&", "/state?id;x=abc&id&&cat=web&"},
      {"/state?xid=1&idx=2&ID=3", "/state?xid=1&idx=2&ID=3"},
      {"/content/id=abc/1/x", "/content/id=abc/1/x"},
      {"/state?", "/state?"},
      {"/", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(AccessLogTarget(c.target), c.want) << c.target;
}

}  // namespace
}  // namespace veskd
