/*
 * Numbers events, keeps recent ones framed in a ring for the streams, and gathers the public ones
 * for events.log. Publish adds an entry, drops old ones and wakes the subscribers; a stream turns
 * its last id into a position with Resume and goes on from there with Read. Positions count
 * entries, with base_ as that of the ring's front, while Seq counts public events alone. Recover
 * takes up the numbering from events.log and must run before the first Publish, or numbers could
 * repeat; WriteLog appends the gathered lines.
 */
#include "veskd/state/event_feed.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/log.h"

namespace veskd {
namespace {

// The id of a frame, and the event as the stream frames it.
EventFeed::Frame frameOf(std::string_view id, std::string_view kind, std::string_view data) {
  std::string out;
  // The fixed text takes 21 bytes, so 24 beyond the three parts is enough for one allocation.
  out.reserve(id.size() + kind.size() + data.size() + 24);
  out.append("id: ").append(id).append("\nevent: ").append(kind);
  out.append("\ndata: ").append(data).append("\n\n");
  return std::make_shared<const std::string>(std::move(out));
}

// `members` is pasted in as finished JSON text, so it must be empty or begin with a comma:
// `,"A":1` gives `"Kind":"x","A":1}`.
std::string recordOf(uint64_t seq, int64_t time, std::string_view kind,
                     std::string_view members) {
  std::string out = fmt::format("{{\"Seq\":{},\"Time\":{},\"Kind\":", seq, time);
  platform::AppendJsonString(out, kind);
  out.append(members).push_back('}');
  return out;
}

// "SEQ" or "SEQ.N", both decimal, with nothing around them.
bool parseID(std::string_view id, uint64_t& seq, uint32_t& sub) {
  sub = 0;
  const size_t dot = id.find('.');
  auto number = [](std::string_view text, auto& v) {
    // Twenty digits is the length of the largest uint64; from_chars reports a value beyond the
    // type's range as an error. "7." fails too, as its second number is empty.
    if (text.empty() || text.size() > 20) return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc() && end == text.data() + text.size();
  };
  if (!number(id.substr(0, dot), seq)) return false;
  return dot == std::string_view::npos || number(id.substr(dot + 1), sub);
}

// The last complete line of `text` and whether it exists.
std::optional<std::string_view> lastLine(std::string_view text) {
  while (!text.empty() && text.back() != '\n') text.remove_suffix(1);
  // Each turn takes off the final newline and looks for the one before it, so empty lines are
  // skipped: "a\n\n" gives "a".
  while (!text.empty()) {
    text.remove_suffix(1);
    const size_t start = text.rfind('\n');
    std::string_view line = text.substr(start == std::string_view::npos ? 0 : start + 1);
    if (!line.empty()) return line;
    text = text.substr(0, start == std::string_view::npos ? 0 : start + 1);
  }
  return std::nullopt;
}

// How much of the log's end Recover reads: a messages event holds the whole
// messages text, so a line can be long.
constexpr int64_t kRecoverBytes = 4 << 20;

}  // namespace

void EventFeed::Publish(const EventDraft& d, int64_t unixTime) {
  {
    std::unique_lock lock(mu_);
    Entry e;
    e.team = d.team;
    e.everyone = d.everyone;
    if (d.everyone) {
      // A public event opens a new Seq and restarts the private numbering. After public event 7, a
      // team's private events are 7.1 and 7.2, and another team's first is 7.1 as well, which is
      // why after() compares the team too.
      e.seq = ++lastSeq_;
      subs_.clear();
      const std::string id = std::to_string(e.seq);
      const std::string data = recordOf(e.seq, unixTime, d.kind, d.members);
      e.frame = frameOf(id, d.kind, data);
      // Same id, other members: Read hands this frame to the event's team in place of the public
      // one. The log line below carries the public members.
      if (d.ownMembers) {
        e.ownFrame = frameOf(id, d.kind, recordOf(e.seq, unixTime, d.kind, *d.ownMembers));
      }
      logLines_.append(data).push_back('\n');
    } else {
      e.seq = lastSeq_;
      e.sub = ++subs_[d.team];
      e.ownFrame = frameOf(fmt::format("{}.{}", e.seq, e.sub), d.kind,
                           recordOf(e.seq, unixTime, d.kind, d.ownMembers.value_or(d.members)));
    }
    ringBytes_ += e.Bytes();
    ring_.push_back(std::move(e));
    // The byte limit spares the last entry, so a single event larger than kRingBytes still reaches
    // the streams.
    while (ring_.size() > kRingEvents || (ringBytes_ > kRingBytes && ring_.size() > 1)) {
      const Entry& old = ring_.front();
      // lostAlone_ tells whether the public event is all that was lost of lostSeq_. Dropping
      // public event 7 sets it to true; dropping 7.1 next makes it false, since a stream that
      // stopped at 7 would now miss 7.1.
      lostAlone_ = old.seq != lostSeq_ ? old.everyone : lostAlone_ && old.everyone;
      lostSeq_ = old.seq;
      ringBytes_ -= old.Bytes();
      ring_.pop_front();
      ++base_;
    }
  }
  // mu_ is released by now, so readers are not held up by the callbacks. subMu_ is held while they
  // run, so a callback must not drop a subscription itself.
  std::lock_guard lock(subMu_);
  for (auto& [id, wake] : subscribers_) wake();
}

uint64_t EventFeed::LastSeq() const {
  std::shared_lock lock(mu_);
  return lastSeq_;
}

uint64_t EventFeed::End() const {
  std::shared_lock lock(mu_);
  return base_ + ring_.size();
}

std::pair<uint64_t, uint64_t> EventFeed::EndAndSeq() const {
  // One lock covers both values, so no event can come between them as it could between End and
  // LastSeq.
  std::shared_lock lock(mu_);
  return {base_ + ring_.size(), lastSeq_};
}

// Gives the position just behind the named entry, where the stream goes on, or nothing when the
// ring does not hold it.
std::optional<uint64_t> EventFeed::after(uint64_t seq, uint32_t sub,
                                         const std::string& team) const {
  // The entries of one Seq are its public event and then the private ones
  // that follow it, so the ring is sorted by Seq.
  auto first = std::partition_point(ring_.begin(), ring_.end(),
                                    [&](const Entry& e) { return e.seq < seq; });
  for (auto it = first; it != ring_.end() && it->seq == seq; ++it) {
    const bool match = sub == 0 ? it->everyone : !it->everyone && it->sub == sub && it->team == team;
    if (match) return base_ + static_cast<uint64_t>(it - ring_.begin()) + 1;
  }
  return std::nullopt;
}

std::optional<uint64_t> EventFeed::Resume(std::string_view lastID, const std::string& team) const {
  uint64_t seq = 0;
  uint32_t sub = 0;
  if (!parseID(lastID, seq, sub)) return std::nullopt;
  // Another team's private id names nothing this stream was sent.
  if (sub != 0 && team.empty()) return std::nullopt;
  std::shared_lock lock(mu_);
  if (seq > lastSeq_) return std::nullopt;
  // What follows the lost public event is all still in the ring, so the stream goes on at its
  // front. Recover sets the same state, which lets a stream that saw the last logged event resume
  // after a restart.
  if (seq == lostSeq_ && sub == 0 && lostAlone_) return base_;
  if (seq <= lostSeq_) return std::nullopt;
  return after(seq, sub, team);
}

bool EventFeed::Read(uint64_t& pos, const std::string& team, size_t maxBytes,
                     std::vector<Frame>& out) const {
  std::shared_lock lock(mu_);
  if (pos < base_) return false;
  const uint64_t end = base_ + ring_.size();
  // The limit is tested before each entry, so the frames may pass maxBytes by part of the last
  // one, and a frame larger than maxBytes still gets through. pos also moves past entries this
  // team may not see.
  for (size_t bytes = 0; pos < end && bytes < maxBytes; ++pos) {
    const Entry& e = ring_[static_cast<size_t>(pos - base_)];
    const bool own = !team.empty() && e.team == team;
    const Frame* f = own && e.ownFrame ? &e.ownFrame : e.everyone ? &e.frame : nullptr;
    if (!f) continue;
    bytes += (*f)->size();
    out.push_back(*f);
  }
  return true;
}

// Takes subMu_, so it waits for a round of wakes in progress and the callback is not called after
// it returns. The feed must outlive its subscriptions.
EventFeed::Subscription::~Subscription() {
  std::lock_guard lock(feed_->subMu_);
  feed_->subscribers_.erase(id_);
}

std::unique_ptr<EventFeed::Subscription> EventFeed::Subscribe(std::function<void()> wake) {
  std::lock_guard lock(subMu_);
  const uint64_t id = ++nextSub_;
  subscribers_.emplace(id, std::move(wake));
  return std::unique_ptr<Subscription>(new Subscription(this, id));
}

size_t EventFeed::Subscribers() const {
  std::lock_guard lock(subMu_);
  return subscribers_.size();
}

void EventFeed::Recover(const platform::View& fs) {
  auto f = fs.Open("events.log");
  if (!f) return;
  auto info = (*f)->Stat();
  if (!info || info->size == 0) {
    (void)(*f)->Close();
    return;
  }
  // The tail may begin in the middle of a line.
  const int64_t from = std::max<int64_t>(0, info->size - kRecoverBytes);
  std::string tail(static_cast<size_t>(info->size - from), '\0');
  auto n = (*f)->ReadAt(tail.data(), tail.size(), from);
  (void)(*f)->Close();
  if (!n) {
    platform::Logf("Can't read events.log to number the next event: {}", n.error().Text());
    return;
  }
  tail.resize(*n);
  // A torn last line (a crash in the middle of a write) is passed over.
  for (std::string_view text = tail; auto line = lastLine(text);) {
    // Parsing is told not to throw; a line that is no object with an unsigned Seq is passed over
    // for the one before it.
    auto record = nlohmann::json::parse(*line, nullptr, false);
    if (record.is_object() && record.contains("Seq") && record["Seq"].is_number_unsigned()) {
      std::unique_lock lock(mu_);
      lastSeq_ = std::max(lastSeq_, record["Seq"].get<uint64_t>());
      lostSeq_ = lastSeq_;
      lostAlone_ = true;
      return;
    }
    text = text.substr(0, static_cast<size_t>(line->data() - text.data()));
  }
}

void EventFeed::WriteLog(const platform::View& fs) {
  std::string lines;
  {
    std::unique_lock lock(mu_);
    // The lines are taken under the lock and written after it is released, so a slow disk does not
    // hold up Publish. log_ itself is used without a lock, so calls must not overlap.
    lines.swap(logLines_);
  }
  if (lines.empty()) return;
  if (log_) {
    auto named = fs.Stat("events.log");
    auto open = log_->Stat();
    // Another device or inode means the name now belongs to another file; going on with the open
    // one would write where nobody looks under that name.
    if (!named || !open || named->dev != open->dev || named->ino != open->ino) {
      (void)log_->Close();
      log_.reset();
    }
  }
  if (!log_) {
    // Opened for reading as well, because the last byte is read back below.
    auto f = fs.OpenFile("events.log", O_RDWR | O_CREAT | O_APPEND, 0644);
    if (!f) {
      platform::Logf("Can't append to events.log, events dropped from it: {}", f.error().Text());
      return;
    }
    log_ = std::move(*f);
    // A line appended after a torn one would be read as part of it.
    if (auto info = log_->Stat(); info && info->size > 0) {
      char last = '\n';
      if (auto got = log_->ReadAt(&last, 1, info->size - 1); got && *got == 1 && last != '\n') {
        lines.insert(lines.begin(), '\n');
      }
    }
  }
  auto wrote = log_->Write(lines);
  if (!wrote || *wrote != lines.size()) {
    platform::Logf("Can't append to events.log, events dropped from it: {}",
                   wrote ? "short write" : wrote.error().Text());
    (void)log_->Close();
    // With log_ empty, the next call opens the file again and so checks for a line this write left
    // torn.
    log_.reset();
  }
}

}  // namespace veskd
