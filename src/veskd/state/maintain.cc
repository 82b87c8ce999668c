#include <fmt/format.h>

#include <cassert>

#include "platform/log.h"
#include "veskd/state/state.h"

namespace veskd {

void State::refresh() {
  const platform::MonoTime start = env_->NowMonotonic();
  maybeInitialize();
  teams_.CheckTeamIDs();
  updateEnabled();
  if (schedule_.Enabled()) {
    collectPoints();
    hints_.Merge();
  }
  checkRuleFiles();
  // Read the new version now, so that the first request after a merge does
  // not wait for it.
  (void)Snapshot();
  stepEvents(true);
  if (refreshObserver_) refreshObserver_(env_->NowMonotonic() - start);
}

void State::stepEvents(bool refresh) {
  const auto snap = Snapshot();
  StoreEvents::Found f;
  f.snap = snap.get();
  f.enabled = schedule_.Enabled();
  f.freeze = Freeze();
  f.passesHanded = flushBehind_.PassesHanded();
  f.passesFlushed = flushBehind_.PassesFlushed();
  f.now = platform::UnixSeconds(Now());
  events_.Step(f, refresh);
  if (refresh) events_.Feed().RunRefreshHook(f.now);
  events_.Feed().WriteLog(*fs_);
}

void State::LogEvent(const std::string& msg) { eventStream_.Send(msg); }

// The events waiting behind `msg` are written with it, in order, each line
// with the time of writing, and flushed together: answers that come in a
// burst share one flush instead of waiting for one each. The flush runs
// behind, so that the next refresh need not wait for it. A message carries
// team-supplied text (the participant and team IDs, the category), escaped
// as in the submissions log, so that every event stays one line.
void State::writeEvent(const std::string& msg) {
  std::string lines;
  auto append = [&](const std::string& m) {
    fmt::format_to(std::back_inserter(lines), "{} ", platform::UnixSeconds(Now()));
    AppendSubmissionField(lines, m);
    lines.push_back('\n');
  };
  append(msg);
  for (size_t n = 1; n < 80; ++n) {
    auto more = eventStream_.TryRecv();
    if (!more) break;
    append(*more);
  }
  if (!eventWriter_) return;
  if (eventWriter_->Write(lines)) flushBehind_.SyncEvents(eventWriter_.get());
}

void State::Maintain(platform::Duration interval) {
  assert(interval > platform::Duration::zero());
  maintain(*env_->NewTicker(interval));
}

void State::maintain(platform::Ticker& ticker) {
  refresh();
  platform::RecvCase<std::string> event(eventStream_);
  platform::TickCase tick(ticker);
  platform::RecvCase<bool> signal(refreshNow_);
  platform::RecvCase<bool> submissions(submissionsWaiting_);
  platform::RecvCase<bool> events(eventsWaiting_);
  for (;;) {
    switch (platform::Select({&event, &tick, &signal, &submissions, &events})) {
      case 0:
        writeEvent(*event.value);
        break;
      case 4:
        stepEvents(false);
        break;
      case 3:
        writeSubmissions();
        break;
      case 1:
        if (ticker.Closed()) return;
        refresh();
        writeSubmissions();
        break;
      case 2:
        // Every award whose signal is taken here was queued before this
        // refresh lists the queue, so one refresh serves all of those
        // signals; and the awards whose senders wait for room are taken with
        // them, rather than five a refresh. Bounded, so that a stream of
        // answers cannot hold the refresh back.
        for (size_t n = 1; n < kSignalsPerRefresh && refreshNow_.RecvWhileSendersWait(); ++n) {
        }
        [[fallthrough]];
      default:
        refresh();
        writeSubmissions();
    }
  }
}

}  // namespace veskd
