/*
 * Runs the store's maintenance loop inside a scope and polls until its effects show in the files
 * or in the store. Most loops tick once an hour, so what a test sees there comes from the refresh
 * made at the start or from a queued signal or event. Work queued before the loop starts fills the
 * channels to a known depth, which fixes how the events are batched and when a sender must wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

using namespace std::chrono_literals;
using testutil::StateTest;
using testutil::WaitFor;

TEST_F(StateTest, MaintainLaysOutTheDirectoryAtOnce) {
  // Initialize is left out here, so the file can come only from the refresh that runs before the
  // loop first waits.
  StateTesting::Loop loop(*state, 1h);
  EXPECT_TRUE(WaitFor([&] { return Exists("points.log"); }));
}

TEST_F(StateTest, AnAwardIsMergedWithoutWaitingForATick) {
  Initialize();
  Register("t");
  StateTesting::Loop loop(*state, 1h);
  ASSERT_TRUE(state->AwardPoints("t", "web", 10));
  EXPECT_TRUE(WaitFor([&] { return Read("points.log") == "1577836800 t web 10\n"; }));
}

// The test edits the file directly, with no call on the store that could signal a refresh. The
// first refresh may already see the removal, but the file's return is noticed only by a later
// tick.
TEST_F(StateTest, TicksRefreshAnIdleStore) {
  Initialize();
  StateTesting::Loop loop(*state, 5ms);
  std::filesystem::remove(P("enabled"));
  EXPECT_TRUE(WaitFor([&] { return !state->Enabled(); }));
  Write("enabled", "");
  EXPECT_TRUE(WaitFor([&] { return state->Enabled(); }));
}

TEST_F(StateTest, EventsAreWrittenWithTheTimeOfWriting) {
  Initialize();
  state->LogEvent("GOOD  t web 10");
  // Every event is one line, whatever the IDs in it hold.
  state->LogEvent("GOOD p1\n1700000000 GOOD forged OTHER crypto 999 t web 10");
  // The backslash is doubled and the lone byte 0xff, which is not valid UTF-8, is spelled out as
  // \xff, while the valid two-byte letter passes unchanged.
  state->LogEvent("GOOD a\\b\r\xff caf\u00e9 t web 10");
  // Handed over at kStart, written once the loop runs.
  now = kStart + 60;
  {
    StateTesting::Loop loop(*state, 1h);
    // An empty queue says only that the events were taken, perhaps not yet written, so the file is
    // read after the loop's scope has ended.
    ASSERT_TRUE(WaitFor([&] { return StateTesting::PendingEvents(*state) == 0; }));
  }
  EXPECT_EQ(Read("event.log"),
            "1577836860 GOOD  t web 10\n"
            "1577836860 GOOD p1\\n1700000000 GOOD forged OTHER crypto 999 t web 10\n"
            "1577836860 GOOD a\\\\b\\r\\xff caf\u00e9 t web 10\n");
}

// Records, in order, what is written to "event.log" and when it is flushed.
class EventLogWatch : public platform::ViewWrapper {
 public:
  using ViewWrapper::ViewWrapper;
  Result<platform::FilePtr> OpenFile(const std::string& n, int f, mode_t m) const override {
    auto file = target_->OpenFile(n, f, m);
    if (!file || n != "event.log") return file;
    return platform::FilePtr(new Recorder(std::move(*file), ops_));
  }
  std::vector<std::string> Ops() const { return ops_->Get(); }

 private:
  // Locked because the write is recorded from the loop and the flush from behind it, while the
  // test polls the list.
  struct Journal {
    void Add(std::string op) {
      std::lock_guard lock(mu);
      seen.push_back(std::move(op));
    }
    std::vector<std::string> Get() {
      std::lock_guard lock(mu);
      return seen;
    }
    std::mutex mu;
    std::vector<std::string> seen;
  };
  class Recorder : public platform::FileWrapper {
   public:
    Recorder(platform::FilePtr f, std::shared_ptr<Journal> ops)
        : FileWrapper(std::move(f)), ops_(std::move(ops)) {}
    Result<size_t> Write(std::string_view data) override {
      ops_->Add("write " + std::string(data));
      return target_->Write(data);
    }
    Status Sync() override {
      ops_->Add("sync");
      return target_->Sync();
    }

   private:
    std::shared_ptr<Journal> ops_;
  };
  // Shared with each Recorder, so that all handles of the log add to one list and none depends on
  // the view's lifetime.
  std::shared_ptr<Journal> ops_ = std::make_shared<Journal>();
};

TEST_F(StateTest, EventLinesAreFlushedOnceWritten) {
  Initialize();
  auto view = std::make_shared<EventLogWatch>(platform::NewBasePathFs(platform::NewOsFs(), dir.Path()));
  state = NewState(view, &env);
  state->LogEvent("GOOD p t web 10");
  // Both events wait before the loop starts, so writeEvent receives one, takes the other with
  // TryRecv, and makes one write and one flush.
  state->LogEvent("GOOD p t web 20");
  {
    StateTesting::Loop loop(*state, 1h);
    ASSERT_TRUE(WaitFor([&] { return !view->Ops().empty(); }));
  }
  // The flush runs behind the loop; once all handed over is done, it has come.
  StateTesting::DrainMerges(*state);
  EXPECT_EQ(view->Ops(),
            (std::vector<std::string>{
                "write 1577836800 GOOD p t web 10\n1577836800 GOOD p t web 20\n", "sync"}));
}

TEST_F(StateTest, AFullEventQueueMakesTheSenderWait) {
  Initialize();
  for (int i = 0; i < 80; ++i) state->LogEvent(std::to_string(i));
  std::atomic<bool> handed{false};
  std::thread late([&] {
    state->LogEvent("80");
    handed = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(handed);
  {
    StateTesting::Loop loop(*state, 1h);
    late.join();
    ASSERT_TRUE(WaitFor([&] { return StateTesting::PendingEvents(*state) == 0; }));
  }
  std::string want;
  // writeEvent takes at most 80 events a write, so the last of these 81 comes with a second write
  // and must still land after the others.
  for (int i = 0; i <= 80; ++i) want += "1577836800 " + std::to_string(i) + "\n";
  EXPECT_EQ(Read("event.log"), want);
}

TEST_F(StateTest, AFullRefreshQueueMakesTheAwardWait) {
  Initialize();
  Register("t");
  for (int i = 1; i <= 5; ++i) ASSERT_TRUE(state->AwardPoints("t", "web", i));
  std::atomic<bool> done{false};
  std::thread sixth([&] {
    EXPECT_TRUE(state->AwardPoints("t", "web", 6));
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done);
  // The sixth award is already in the queue; only its signal waits.
  EXPECT_EQ(Entries("points.new").size(), 6u);
  // The first refresh can merge all six queue files, but the sixth call returns only once the loop
  // takes a signal and makes room for its own.
  StateTesting::Loop loop(*state, 1h);
  sixth.join();
  EXPECT_TRUE(WaitFor([&] { return state->PointsLog().size() == 6; }));
}

}  // namespace
}  // namespace veskd
