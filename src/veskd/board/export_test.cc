// The state export joined from shared pieces against the export built afresh
// from the store's plain operations, on the worked example and on a generated
// contest, for every kind of asking team; and hand edits of every state file
// showing in the very next export.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "veskd/board/export_testing.h"

namespace veskd {
namespace {

class ExportTest : public testutil::ExportTest {
 protected:
  // The shared export equals the plain one for every team given.
  void ExpectSame(const std::vector<std::string>& ids) {
    for (const auto& id : ids) ASSERT_EQ(Shared(id), Plain(id)) << "team " << id;
  }
};

TEST_F(ExportTest, WorkedExample) {
  Write("points.log",
        "10 T1 crypto 1\n11 S crypto 1\n12 T1 crypto 2\n13 T2 forensics 5\n14 T1 forensics 5\n");
  Write("messages.html", "<p>hi</p>");
  Team("S", "Self\n");
  Team("T1", "  One \n");
  Team("T2", "Two\n");
  Serve({{"crypto", {1, 2, 3, 4}}, {"forensics", {5, 10}}, {"web", {2, 4}}, {"misc", {}}});
  const std::string want =
      R"({"Config":{"Devel":false},"Messages":"\u003cp\u003ehi\u003c/p\u003e",)"
      R"("TeamNames":{"0":"One","3":"Two","self":"Self"},)"
      R"("PointsLog":[[10,"0","crypto",1],[11,"self","crypto",1],[12,"0","crypto",2],)"
      R"([13,"3","forensics",5],[14,"0","forensics",5]],)"
      R"("Puzzles":{"crypto":[1,2,3],"forensics":[5,10],"misc":[0],"web":[2]}})";
  EXPECT_EQ(Shared("S"), want);
  EXPECT_EQ(Plain("S"), want);
  // Unregistered: no "self" name, no puzzles, its own awards still "self".
  std::remove(P("teams/S").c_str());
  EXPECT_EQ(Shared("S"), Plain("S"));
  EXPECT_NE(Shared("S").find(R"("TeamNames":{"0":"One","3":"Two"},)"), std::string::npos);
  ExpectSame({"T1", "T2", "", "nobody"});

  Serve(puzzles->inventory, true);
  ExpectSame({"S", "T1", "T2", ""});
  EXPECT_NE(Shared("T1").find(R"("crypto":[1,2,3,4,0])"), std::string::npos);
}

TEST_F(ExportTest, GeneratedContest) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::vector<std::string> ids;
  for (int t = 0; t < 120; ++t) {
    ids.push_back(fmt::format("team{}", t));
    // Some teams in the log are not registered; names hold what must be escaped.
    if (t % 7 != 3) Team(ids.back(), fmt::format(" Team <{}> & \xe2\x80\xa8\xff caf\xc3\xa9\n", t));
  }
  std::vector<Category> inventory;
  for (int c = 0; c < 6; ++c) {
    Category cat{fmt::format("cat{}", c), {}};
    for (int p = 1; p <= 30; ++p) cat.Puzzles.push_back(p * 10);
    inventory.push_back(cat);
  }
  std::string log;
  std::uniform_int_distribution<int> team(0, 119), cat(0, 6), points(1, 32);
  for (int i = 0; i < 5000; ++i) {
    if (i % 997 == 5) log += "malformed line\n";
    log += fmt::format("{} {} cat{} {}\n", 1700000000 + i, ids[team(rng)], cat(rng), points(rng) * 10);
  }
  Write("points.log", log);
  Write("messages.html", "<b>\"news\"</b>\n");
  Serve(inventory);
  std::vector<std::string> asking = ids;
  asking.insert(asking.end(), {"", "registered-without-awards", "unknown"});
  Team("registered-without-awards", "Late\n");
  testutil::LogCapture quiet;
  ExpectSame(asking);
  // Appends, as merges make them, with teams new to the log among them and
  // then without: the pieces are extended rather than encoded again. The
  // small ones, of a few teams each, are kept over the shared team table
  // until there are enough of them to make a new one.
  for (int round = 0; round < 12; ++round) {
    std::ofstream out(P("points.log"), std::ios::app);
    for (int i = 0; i < (round < 4 ? 300 : 4); ++i) {
      const bool late = round < 2 && i % 50 == 0;
      out << fmt::format("{} {} cat{} {}\n", 1800000000 + i, late ? "late" + std::to_string(i) : ids[team(rng)],
                         cat(rng), points(rng) * 10);
    }
    out.close();
    ExpectSame(asking);
  }
  Serve(inventory, true);
  ExpectSame(asking);
}

// A file system that keeps whole seconds: a rewrite within the second leaves
// a file's times as they were.
class WholeSeconds : public platform::ViewWrapper {
 public:
  using ViewWrapper::ViewWrapper;
  Result<platform::FileInfo> Stat(const std::string& n) const override {
    auto info = target_->Stat(n);
    if (info) {
      info->modTime = std::chrono::floor<std::chrono::seconds>(info->modTime);
      info->changeTime = std::chrono::floor<std::chrono::seconds>(info->changeTime);
    }
    return info;
  }
};

class HandEditTest : public ExportTest, public ::testing::WithParamInterface<bool> {};

// Each state file, each kind of hand edit: the next export shows it, and
// still equals the plain one. Also on a file system of whole seconds, whose
// same-size rewrites keep size and times (and where team files are not
// watched).
TEST_P(HandEditTest, ShowsInTheNextExport) {
  if (GetParam()) {
    state = NewState(std::make_shared<WholeSeconds>(
        platform::NewBasePathFs(platform::NewOsFs(), dir.Path())));
  }
  Team("a", "Alpha\n");
  Team("b", "Beta\n");
  Serve({{"web", {1, 2, 3}}});
  struct File {
    std::string name, before, after;  // `after` has the size of `before`
  };
  const std::vector<File> files = {
      {"points.log", "1 a web 1\n", "1 b web 2\n"},
      {"messages.html", "<p>old</p>", "<p>new</p>"},
      {"teams/a", "Alpha\n", "Gamma\n"},
  };
  const std::vector<std::string> edits = {"append", "truncate", "rename", "same size"};
  testutil::LogCapture quiet;
  for (const File& f : files) {
    for (const std::string& edit : edits) {
      SCOPED_TRACE(f.name + ": " + edit);
      Write("points.log", "1 a web 1\n");
      Write("messages.html", "<p>old</p>");
      Team("a", "Alpha\n");
      Write(f.name, f.before);
      const std::string was = Shared("a");
      ASSERT_EQ(was, Plain("a"));
      std::string now;
      if (edit == "append") {
        now = f.before + (f.name == "points.log" ? "2 b web 3\n" : "more");
        std::ofstream(P(f.name), std::ios::app) << now.substr(f.before.size());
      } else if (edit == "truncate") {
        ASSERT_EQ(::truncate(P(f.name).c_str(), 3), 0);
        now = f.before.substr(0, 3);
      } else if (edit == "rename") {
        now = f.after + f.after;
        Write(f.name + ".new", now);
        std::filesystem::rename(P(f.name + ".new"), P(f.name));
      } else {
        // Rewritten in place at once, within the same timestamp tick most likely.
        now = f.after;
        Write(f.name, now);
      }
      ASSERT_EQ(Read(f.name), now);
      const std::string next = Shared("a");
      EXPECT_NE(next, was);
      EXPECT_EQ(next, Plain("a"));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, HandEditTest, ::testing::Bool());

TEST_F(ExportTest, RegistrationAndResetShowInTheNextExport) {
  Write("teamids.txt", "a\nb\n");
  Write("points.log", "1 b web 1\n");
  Serve({{"web", {1, 2, 3}}});
  const std::string before = Shared("a");
  EXPECT_EQ(before.find("self"), std::string::npos);
  ASSERT_TRUE(server->NewHandler("", "a").Register("Alpha"));
  EXPECT_NE(Shared("a").find(R"("self":"Alpha")"), std::string::npos);
  ASSERT_TRUE(server->NewHandler("", "b").Register("Beta"));
  EXPECT_NE(Shared("a").find(R"("0":"Beta")"), std::string::npos);

  std::remove(P("initialized").c_str());
  testutil::LogCapture quiet;
  Initialize();
  const std::string reset = Shared("a");
  EXPECT_EQ(reset, Plain("a"));
  EXPECT_NE(reset.find(R"("TeamNames":{},"PointsLog":[])"), std::string::npos);
}

TEST_F(ExportTest, TheETagFollowsTheDocument) {
  Team("a", "Alpha\n");
  Team("b", "Beta\n");
  Write("points.log", "1 a web 1\n");
  Serve({{"web", {1, 2, 3}}});
  auto tag = [&](const std::string& id) { return server->NewHandler("", id).SharedExport().ETag; };
  const std::string a = tag("a");
  EXPECT_EQ(tag("a"), a);
  EXPECT_NE(tag("b"), a);
  Team("a", "Alpha2\n");
  EXPECT_NE(tag("a"), a);
  const std::string renamed = tag("a");
  std::ofstream(P("points.log"), std::ios::app) << "2 b web 2\n";
  EXPECT_NE(tag("a"), renamed);
  puzzles->inventory.push_back({"misc", {5}});
  const std::string more = tag("a");
  EXPECT_NE(more, renamed);
  EXPECT_EQ(tag("a"), more);
  // Another process never hands out the same validators.
  auto other = NewVeskServer({}, nullptr, state, {puzzles});
  EXPECT_NE(other->NewHandler("", "a").SharedExport().ETag, more);
}

}  // namespace
}  // namespace veskd
