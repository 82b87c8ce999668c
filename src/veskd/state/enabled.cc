#include <fmt/format.h>

#include "platform/lines.h"
#include "platform/log.h"
#include "platform/strings.h"
#include "veskd/state/state.h"

namespace veskd {

void State::updateEnabled() {
  bool outcome = true;
  std::string_view reason = "`state/enabled` present, `state/hours` missing";

  if (auto hours = fs_->Open("hours")) {
    const platform::UnixTime now = platform::ToUnixTime(now_());
    platform::LineReader lines(**hours);
    while (auto line = lines.Next()) {
      if (line->empty()) continue;
      bool value = true;
      std::string_view when;
      switch ((*line)[0]) {
        case '#':
          continue;
        case '+':
          when = line->substr(1);
          break;
        case '-':
          value = false;
          when = line->substr(1);
          break;
        default:
          platform::Log("Misformatted line in hours file");
          when = *line;
      }
      when = platform::TrimSpace(when);
      auto t = platform::ParseRFC3339(when);
      if (!t) {
        platform::Logf("Suspended: Unparseable until date: {}", when);
        continue;
      }
      if (*t < now) outcome = value;
    }
    reason = "`state/hours` present";
    (void)(*hours)->Close();
  }

  if (auto marker = fs_->Stat("enabled"); !marker && marker.error().IsNotExist()) {
    platform::LogBatch batch;
    if (auto entries = platform::ReadDir(*fs_, ".")) {
      for (const auto& e : *entries) batch.Add(e.name);
    }
    batch.Add(fmt::format(
        "State{{fs: {}, Enabled: {}, refreshNow: {}/{}, eventStream: {}/{}, eventWriter: {}}} {}",
        fs_->Name(), enabled_.load(), refreshNow_.Len(), refreshNow_.Cap(), eventStream_.Len(),
        eventStream_.Cap(), eventWriter_ ? eventWriter_->Name() : "none",
        marker.error().Text()));
    batch.Flush();
    outcome = false;
    reason = "`state/enabled` missing";
  }

  if (outcome != enabled_.load()) {
    enabled_.store(outcome);
    platform::Logf("Setting enabled={}: {}", outcome, reason);
  }
}

}  // namespace veskd
