// The contest's live events: a team registered, an award merged, the
// messages changed, the contest paused or resumed, the board frozen or
// thawed, a release time passed, a category added, replaced or withdrawn, a
// team revoked or restored. Each is one JSON record
//
//   {"Seq":N,"Time":UNIXSECONDS,"Kind":KIND, ...members of its kind}
//
// held in one ring of the last kRingEvents events, which every event stream
// reads from its own position, and appended as one line to "events.log" by
// the store's maintenance thread.
//
// Seq grows by one with every event everybody is shown. Some events are
// shown to one team only: its own award while the board is frozen or the
// team revoked. Such an event takes no Seq of its own, so that the others
// cannot count them; it carries the Seq of the last event before it, and its
// stream id is "SEQ.N", its N-th such event since that one. It never reaches
// "events.log". Seq survives restarts: the feed starts after the last line
// of "events.log" (read once by Recover), which is also why a reset, which
// leaves that file in place, keeps the numbering.
//
// Publish, Subscribe, Resume, End, Read and LastSeq may be called from any
// thread at once; WriteLog, Recover and the hooks' setters from the
// maintenance thread only. Readers never wait for the log's write.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/fs.h"

namespace veskd {

// An event before the feed numbers it.
struct EventDraft {
  std::string kind;
  // The members after "Kind", each with its leading comma, as everybody is
  // shown them.
  std::string members;
  // The team the event is about, whose own stream is shown `ownMembers`
  // (when set) in place of `members`; empty for none.
  std::string team;
  std::optional<std::string> ownMembers;
  // False: only `team`'s own stream is shown the event.
  bool everyone = true;
};

// An event everybody is shown alike.
inline EventDraft ForEveryone(std::string kind, std::string members = {}) {
  EventDraft d;
  d.kind = std::move(kind);
  d.members = std::move(members);
  return d;
}

class EventFeed {
 public:
  static constexpr size_t kRingEvents = 4096;
  // The ring also holds at most this many bytes of event text.
  static constexpr size_t kRingBytes = 16 << 20;

  EventFeed() = default;
  EventFeed(const EventFeed&) = delete;
  EventFeed& operator=(const EventFeed&) = delete;

  // Numbers `d`, stamps it with `unixTime`, adds it to the ring and wakes
  // every stream; an event everybody is shown is also queued for the log.
  void Publish(const EventDraft& d, int64_t unixTime);
  uint64_t LastSeq() const;

  // A stream's place in the ring: the position of the next event it reads.
  // Positions grow by one with every event, private ones included.
  uint64_t End() const;
  // End() and LastSeq() as one moment saw them.
  std::pair<uint64_t, uint64_t> EndAndSeq() const;
  // The position after the event a client last received, `lastID` ("SEQ" or
  // "SEQ.N") on the stream of `team` (empty: anonymous), when the ring still
  // holds every event after it; nothing when the client must reload.
  std::optional<uint64_t> Resume(std::string_view lastID, const std::string& team) const;
  // A frame as the ring holds it, shared by every stream that sends it, so
  // that an event costs its bytes once however many streams are behind.
  using Frame = std::shared_ptr<const std::string>;
  // Appends to `out` the frames of the events from `pos` on that `team`'s
  // stream is shown, until they hold `maxBytes` or more, and moves `pos`
  // past them. False, leaving `pos` as it was, when events after `pos` have
  // left the ring already.
  bool Read(uint64_t& pos, const std::string& team, size_t maxBytes,
            std::vector<Frame>& out) const;

  // Calls `wake` (from the publishing thread) after every event until the
  // handle is destroyed.
  class Subscription {
   public:
    ~Subscription();
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

   private:
    friend class EventFeed;
    Subscription(EventFeed* feed, uint64_t id) : feed_(feed), id_(id) {}
    EventFeed* feed_;
    uint64_t id_;
  };
  std::unique_ptr<Subscription> Subscribe(std::function<void()> wake);
  size_t Subscribers() const;

  // Continues the numbering after the last line of "events.log" in `fs`.
  void Recover(const platform::View& fs);
  // Appends the queued lines to "events.log" in `fs` with one write, opening
  // the file again when the one at that name is not the one open (moved
  // aside by an operator, or removed). Lines that cannot be written are
  // logged as dropped.
  void WriteLog(const platform::View& fs);

  // Called on the maintenance thread at the end of every refresh, with the
  // store's clock; set before the maintenance thread starts.
  void SetRefreshHook(std::function<void(int64_t unixTime)> hook) { hook_ = std::move(hook); }
  void RunRefreshHook(int64_t unixTime) {
    if (hook_) hook_(unixTime);
  }

 private:
  struct Entry {
    uint64_t seq = 0;
    uint32_t sub = 0;  // 0 for an event everybody is shown
    bool everyone = true;
    std::string team;
    Frame frame;     // as everybody is shown it; null when only the team is
    Frame ownFrame;  // as the team is shown it; null: `frame`
    size_t Bytes() const {
      return (frame ? frame->size() : 0) + (ownFrame ? ownFrame->size() : 0) + team.size();
    }
  };
  // The position of the entry after public event `seq` (or after `team`'s
  // private event (seq, sub)), when it is in the ring. Called with mu_ held.
  std::optional<uint64_t> after(uint64_t seq, uint32_t sub, const std::string& team) const;

  mutable std::shared_mutex mu_;  // guards everything up to logLines_
  std::deque<Entry> ring_;
  size_t ringBytes_ = 0;
  uint64_t base_ = 0;  // the position of ring_.front()
  uint64_t lastSeq_ = 0;
  // The events after the last public one, by team: how many each had.
  std::unordered_map<std::string, uint32_t> subs_;
  // The Seq of the last event that left the ring (or, after a restart, the
  // last one before it); whether it left alone, with no private event after
  // it, so that a client that saw it still misses nothing.
  uint64_t lostSeq_ = 0;
  bool lostAlone_ = true;
  std::string logLines_;

  mutable std::mutex subMu_;  // guards the subscribers; held while they are woken
  std::unordered_map<uint64_t, std::function<void()>> subscribers_;
  uint64_t nextSub_ = 0;

  // Maintenance thread only.
  platform::FilePtr log_;
  std::function<void(int64_t)> hook_;
};

}  // namespace veskd
