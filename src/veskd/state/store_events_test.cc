// The store's events from what its refreshes find: awards held back until
// their pass is flushed, the keys and solves the boards give them, and the
// changes of the files, each once.
#include "veskd/state/store_events.h"

#include <gtest/gtest.h>

#include <set>

namespace veskd {
namespace {

class Revoked : public AwardShowing {
 public:
  Revoked(std::set<std::string> teams, std::set<std::string> struck)
      : teams_(std::move(teams)), struck_(std::move(struck)) {}
  bool Hidden(std::string_view team, std::string_view cat, int64_t points) const override {
    return teams_.contains(std::string(team)) || Struck(team, cat, points);
  }
  bool Struck(std::string_view team, std::string_view cat, int64_t points) const override {
    return struck_.contains(std::string(team) + " " + std::string(cat) + " " +
                            std::to_string(points));
  }
  std::vector<std::string> RevokedTeams() const override { return {teams_.begin(), teams_.end()}; }

 private:
  std::set<std::string> teams_, struck_;
};

// A points log that grows by appends, as the store's does.
class Log {
 public:
  void Add(int64_t when, const std::string& team, const std::string& cat, int64_t points) {
    auto next = log_->Extend(log_->Size());
    next->Add(when, team, cat, points);
    log_ = std::move(next);
  }
  StateSnapshot Snap(std::string messages = "") const {
    StateSnapshot s;
    s.Log = log_;
    auto names = std::make_shared<TeamNamesVersion>();
    names->Names = {{"alpha", "Alpha"}, {"beta", "<b>Beta</b>"}, {"gamma", "Gamma"}};
    s.Names = names;
    s.Messages = std::make_shared<const std::string>(std::move(messages));
    return s;
  }

 private:
  std::shared_ptr<const PointsLogVersion> log_ = std::make_shared<PointsLogVersion>();
};

class StoreEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    events_.SetShowing([this] { return showing_; });
  }
  // One step with the snapshot of log_ and the fields of found_.
  void step(bool refresh = true, std::string messages = "") {
    const StateSnapshot snap = log_.Snap(std::move(messages));
    found_.snap = &snap;
    events_.Step(found_, refresh);
  }
  // The data lines of what `team`'s stream got since the last call.
  std::vector<std::string> got(const std::string& team = "") {
    uint64_t& pos = read_[team];
    std::vector<EventFeed::Frame> frames;
    EXPECT_TRUE(events_.Feed().Read(pos, team, SIZE_MAX, frames));
    std::string out;
    for (const auto& f : frames) out += *f;
    std::vector<std::string> lines;
    for (size_t at = 0; (at = out.find("data: ", at)) != std::string::npos;) {
      const size_t end = out.find('\n', at);
      lines.push_back(out.substr(at + 6, end - at - 6));
      at = end;
    }
    return lines;
  }

  StoreEvents events_;
  std::shared_ptr<const AwardShowing> showing_;
  Log log_;
  StoreEvents::Found found_;
  std::map<std::string, uint64_t> read_;
};

TEST_F(StoreEventsTest, AnAwardWaitsForTheFlushOfItsPass) {
  log_.Add(1, "alpha", "web", 10);
  step();  // the state found first is taken silently
  EXPECT_EQ(got(), std::vector<std::string>{});

  log_.Add(5, "beta", "web", 10);
  found_.passesHanded = 1;
  step();
  EXPECT_EQ(got(), std::vector<std::string>{});
  // An award written by hand after it waits behind it too.
  log_.Add(6, "gamma", "web", 10);
  step(true);
  EXPECT_EQ(got(), std::vector<std::string>{});
  found_.passesFlushed = 1;
  step(false);
  EXPECT_EQ(got(), (std::vector<std::string>{
                       R"({"Seq":1,"Time":5,"Kind":"award","Team":"1","Name":"\u003cb\u003eBeta\u003c/b\u003e","Category":"web","Points":10,"Solve":2})",
                       R"({"Seq":2,"Time":6,"Kind":"award","Team":"2","Name":"Gamma","Category":"web","Points":10,"Solve":3})"}));
  // With no pass waiting, a line written by hand goes out at the next step.
  log_.Add(7, "alpha", "web", 20);
  step();
  EXPECT_EQ(got("alpha"), (std::vector<std::string>{
                              R"({"Seq":1,"Time":5,"Kind":"award","Team":"1","Name":"\u003cb\u003eBeta\u003c/b\u003e","Category":"web","Points":10,"Solve":2})",
                              R"({"Seq":2,"Time":6,"Kind":"award","Team":"2","Name":"Gamma","Category":"web","Points":10,"Solve":3})",
                              R"({"Seq":3,"Time":7,"Kind":"award","Team":"self","Name":"Alpha","Category":"web","Points":20,"Solve":1})"}));
}

TEST_F(StoreEventsTest, FilesThatChangeMakeOneEventEach) {
  step(true, "hello");
  step(true, "hello");
  found_.enabled = false;
  step(true, "<p>news</p>");
  found_.freeze = platform::UnixTime{1000, 0};
  step(true, "<p>news</p>");
  found_.freeze = platform::UnixTime{2000, 5};
  found_.enabled = true;
  step(true, "<p>news</p>");
  found_.freeze.reset();
  step(true, "<p>news</p>");
  step(true, "<p>news</p>");
  found_.now = 77;
  step(false, "ignored until a refresh");
  EXPECT_EQ(got(), (std::vector<std::string>{
                       R"({"Seq":1,"Time":0,"Kind":"messages","Text":"\u003cp\u003enews\u003c/p\u003e"})",
                       R"({"Seq":2,"Time":0,"Kind":"pause"})",
                       R"({"Seq":3,"Time":0,"Kind":"freeze","Freeze":1000})",
                       R"({"Seq":4,"Time":0,"Kind":"resume"})",
                       R"({"Seq":5,"Time":0,"Kind":"freeze","Freeze":2000})",
                       R"({"Seq":6,"Time":0,"Kind":"thaw"})"}));
}

// After the freeze time only the team's own stream gets its award, which
// counts the solves the team is shown; a revoked team's awards go to itself
// alone, struck ones to nobody, and the keys are those of the board
// everybody is shown.
TEST_F(StoreEventsTest, HiddenAwardsReachOnlyTheirTeam) {
  log_.Add(1, "alpha", "web", 10);
  step();
  found_.freeze = platform::UnixTime{10, 0};
  log_.Add(10, "beta", "web", 10);  // at the freeze time: shown
  log_.Add(11, "gamma", "web", 10);
  log_.Add(12, "alpha", "web", 20);
  step();
  EXPECT_EQ(got(), (std::vector<std::string>{
                       R"({"Seq":1,"Time":0,"Kind":"freeze","Freeze":10})",
                       R"({"Seq":2,"Time":10,"Kind":"award","Team":"1","Name":"\u003cb\u003eBeta\u003c/b\u003e","Category":"web","Points":10,"Solve":2})"}));
  EXPECT_EQ(got("gamma"), (std::vector<std::string>{
                              R"({"Seq":1,"Time":0,"Kind":"freeze","Freeze":10})",
                              R"({"Seq":2,"Time":10,"Kind":"award","Team":"1","Name":"\u003cb\u003eBeta\u003c/b\u003e","Category":"web","Points":10,"Solve":2})",
                              R"({"Seq":2,"Time":11,"Kind":"award","Team":"self","Name":"Gamma","Category":"web","Points":10,"Solve":3})"}));
  EXPECT_EQ(got("alpha").back(),
            R"({"Seq":2,"Time":12,"Kind":"award","Team":"self","Name":"Alpha","Category":"web","Points":20,"Solve":1})");

  found_.freeze.reset();
  step();
  EXPECT_EQ(got().back(), R"({"Seq":3,"Time":0,"Kind":"thaw"})");
  (void)got("alpha");
  showing_ = std::make_shared<Revoked>(std::set<std::string>{"alpha"},
                                       std::set<std::string>{"beta web 30"});
  step();
  // Revoked by the key it had; the board's keys then count without it.
  EXPECT_EQ(got(), std::vector<std::string>{
                       R"({"Seq":4,"Time":0,"Kind":"revoke","Team":"0","Name":"Alpha"})"});
  log_.Add(20, "alpha", "misc", 5);
  log_.Add(21, "beta", "web", 30);
  log_.Add(22, "beta", "misc", 5);
  step();
  EXPECT_EQ(got(), std::vector<std::string>{
                       R"({"Seq":5,"Time":22,"Kind":"award","Team":"0","Name":"\u003cb\u003eBeta\u003c/b\u003e","Category":"misc","Points":5,"Solve":1})"});
  // The revoked team is sent the others' awards as everybody is shown them.
  EXPECT_EQ(got("alpha"), (std::vector<std::string>{
                              R"({"Seq":4,"Time":0,"Kind":"revoke","Team":"self","Name":"Alpha"})",
                              R"({"Seq":4,"Time":20,"Kind":"award","Team":"self","Name":"Alpha","Category":"misc","Points":5,"Solve":1})",
                              R"({"Seq":5,"Time":22,"Kind":"award","Team":"0","Name":"\u003cb\u003eBeta\u003c/b\u003e","Category":"misc","Points":5,"Solve":1})"}));

  showing_.reset();
  step();
  EXPECT_EQ(got(), std::vector<std::string>{
                       R"({"Seq":6,"Time":0,"Kind":"restore","Team":"0","Name":"Alpha"})"});
}

TEST_F(StoreEventsTest, ARegistrationHasNoKeyYet) {
  events_.Registered("beta", "B\"eta", 42);
  EXPECT_EQ(got(), std::vector<std::string>{
                       R"({"Seq":1,"Time":42,"Kind":"register","Team":null,"Name":"B\"eta"})"});
  EXPECT_EQ(got("beta"), std::vector<std::string>{
                             R"({"Seq":1,"Time":42,"Kind":"register","Team":"self","Name":"B\"eta"})"});
}

}  // namespace
}  // namespace veskd
