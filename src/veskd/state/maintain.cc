#include <fmt/format.h>

#include "platform/log.h"
#include "veskd/state/state.h"

namespace veskd {

void State::refresh() {
  const auto start = std::chrono::steady_clock::now();
  maybeInitialize();
  updateEnabled();
  if (enabled_.load()) collectPoints();
  if (refreshObserver_) refreshObserver_(std::chrono::steady_clock::now() - start);
}

void State::LogEvent(const std::string& msg) { eventStream_.Send(msg); }

void State::writeEvent(const std::string& msg) {
  if (!eventWriter_) return;
  const std::string line = fmt::format("{} {}\n", platform::UnixSeconds(now_()), msg);
  if (eventWriter_->Write(line)) (void)eventWriter_->Sync();
}

void State::Maintain(platform::Duration interval) {
  if (interval <= platform::Duration::zero()) {
    interval = std::chrono::seconds(2);
    platform::Log("Maintenance interval is not positive; using 2s");
  }
  maintain(interval);
}

void State::maintain(platform::Duration interval) {
  platform::Ticker ticker(interval);
  refresh();
  platform::RecvCase<std::string> event(eventStream_);
  platform::TickCase tick(ticker);
  platform::RecvCase<bool> signal(refreshNow_);
  platform::RecvCase<bool> submissions(submissionsWaiting_);
  while (!stopForTest_.load()) {
    switch (platform::Select({&event, &tick, &signal, &submissions})) {
      case 0:
        writeEvent(*event.value);
        break;
      case 3:
        writeSubmissions();
        break;
      default:
        refresh();
        writeSubmissions();
    }
  }
}

}  // namespace veskd
