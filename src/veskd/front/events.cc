/*
 * Serves the live event feed to HTTP clients, one Stream per connection. Serve takes a place for
 * the peer's address, chooses a starting position and hands the Stream to the response writer.
 * From then on the connection drives it: Start registers the wake function, and Pull copies out
 * frames from the stream's own position. A position the feed cannot serve turns into a reset
 * frame. Destroying the Stream gives the place back.
 */
#include "veskd/front/events.h"

#include <fmt/format.h>

namespace veskd {

std::string AddressOf(std::string_view remote) {
  const size_t colon = remote.rfind(':');
  std::string_view host = colon == std::string_view::npos ? remote : remote.substr(0, colon);
  // Brackets go too, so "[::1]:5000" counts as "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

class EventStreams::Stream : public http::PushSource {
 public:
  Stream(std::shared_ptr<EventStreams> owner, std::string address, std::string team,
         std::optional<uint64_t> from)
      : owner_(std::move(owner)), address_(std::move(address)), team_(std::move(team)) {
    if (from) {
      pos_ = *from;
    } else {
      // Without a position to resume from, the first Pull sends a reset instead of reading from 0.
      reset_ = true;
    }
  }
  ~Stream() override {
    sub_.reset();
    owner_->give(address_);
  }

  void Start(std::function<void()> wake) override {
    sub_ = owner_->feed_.Subscribe(std::move(wake));
  }

  bool Pull(std::vector<EventFeed::Frame>& out, bool quiet, bool& more) override {
    // A pending reset skips the read, since pos_ means nothing until it is set below.
    if (!reset_ && !owner_->feed_.Read(pos_, team_, kPullBytes, out)) reset_ = true;
    if (reset_) {
      // What the stream missed is gone: the client reloads the state and
      // goes on from the last event.
      reset_ = false;
      // Position and Seq come from one call so that they agree; an event arriving between two
      // separate calls could make the id sent differ from where reading goes on.
      const auto [end, seq] = owner_->feed_.EndAndSeq();
      pos_ = end;
      out.push_back(std::make_shared<const std::string>(
          fmt::format("id: {}\nevent: reset\ndata: {{}}\n\n", seq)));
    }
    // Compared with the end as it is now, so this covers both what the byte limit left behind and
    // events added since the read.
    more = pos_ < owner_->feed_.End();
    if (out.empty() && quiet) out.push_back(KeepAlive());
    return true;
  }

  // One text for every stream's comment.
  static const EventFeed::Frame& KeepAlive() {
    static const EventFeed::Frame comment = std::make_shared<const std::string>(": keep-alive\n");
    return comment;
  }

  std::chrono::milliseconds Quiet() const override { return owner_->keepAlive_; }

 private:
  std::shared_ptr<EventStreams> owner_;
  std::string address_;
  std::string team_;
  uint64_t pos_ = 0;
  bool reset_ = false;
  std::unique_ptr<EventFeed::Subscription> sub_;
};

bool EventStreams::take(const std::string& address) {
  std::lock_guard lock(mu_);
  // A new address starts at 0. A refusal needs n >= perAddress_ > 0, so it never leaves a zero
  // entry behind.
  size_t& n = byAddress_[address];
  if (perAddress_ != 0 && n >= perAddress_) return false;
  ++n;
  return true;
}

void EventStreams::give(const std::string& address) {
  std::lock_guard lock(mu_);
  auto it = byAddress_.find(address);
  // Erasing at zero keeps only addresses with open streams in the table.
  if (it != byAddress_.end() && --it->second == 0) byAddress_.erase(it);
}

void EventStreams::Serve(http::ResponseWriter& w, const http::Request& r,
                         const std::string& team) {
  std::string address = AddressOf(r.RemoteAddr);
  if (!take(address)) {
    http::WriteError(w, "429 Too Many Requests: too many event streams from this address", 429);
    return;
  }
  std::optional<uint64_t> from;
  const std::string_view last = r.Header.get("Last-Event-ID");
  // Without the header the stream starts at the end and shows only later events. With it, an empty
  // result from Resume makes the stream open with a reset.
  if (r.Header.contains("Last-Event-ID")) {
    from = feed_.Resume(last, team);
  } else {
    from = feed_.End();
  }
  http::Fields& h = w.Header();
  h.set("Content-Type", "text/event-stream; charset=utf-8");
  h.set("Cache-Control", "no-cache");
  // Asks proxies that honour it not to buffer, which would hold events back.
  h.set("X-Accel-Buffering", "no");
  h.set("X-Content-Type-Options", "nosniff");
  w.Push(std::make_unique<Stream>(shared_from_this(), std::move(address), team, from));
}

}  // namespace veskd
