// The route "/events": the store's live events (state/event_feed.h) as a
// text/event-stream, one frame per event
//
//   id: SEQ            ("SEQ.N" for an event only the team is shown)
//   event: KIND
//   data: {"Seq":...}
//
// For a registered team (the request's "id"), its own awards show under the
// key "self", also those the others are not shown (on a frozen board, or
// while the team is revoked); for everybody else, what an anonymous "/state"
// shows. A request with Last-Event-ID continues after that event when the
// feed still holds everything after it; otherwise, and whenever a stream
// falls so far behind that the feed no longer holds its next event, the
// stream sends "event: reset" (data "{}", id the last Seq), after which the
// client reloads "/state". A comment line ": keep-alive" goes out whenever
// the stream has been quiet for the keep-alive time, so that proxies keep
// it open.
//
// A stream holds no thread: its connection waits on the I/O thread's
// context until the feed wakes it, and reads from the shared ring from its
// own position, at most kPullBytes at a time, so a slow reader holds no more
// than that. At most `perAddress` streams are open from one address (0: no
// limit); more are answered 429.
//
// EventStreams is thread-safe; the streams it makes belong to their
// connections' I/O threads.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "http/http.h"
#include "veskd/state/event_feed.h"

namespace veskd {

class EventStreams : public std::enable_shared_from_this<EventStreams> {
 public:
  static constexpr size_t kPullBytes = 64 << 10;

  // `feed` must outlive the streams.
  EventStreams(EventFeed& feed, std::chrono::milliseconds keepAlive, size_t perAddress)
      : feed_(feed), keepAlive_(keepAlive), perAddress_(perAddress) {}

  // Answers `r` with a stream for `team` (empty: anonymous).
  void Serve(http::ResponseWriter& w, const http::Request& r, const std::string& team);

 private:
  class Stream;
  // Takes a place for a stream from `address`; false when it has none left.
  bool take(const std::string& address);
  void give(const std::string& address);

  EventFeed& feed_;
  const std::chrono::milliseconds keepAlive_;
  const size_t perAddress_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, size_t> byAddress_;
};

// The address part of "address:port" (or "[v6]:port").
std::string AddressOf(std::string_view remote);

}  // namespace veskd
