// The store's freeze time: the file "freeze", checked at every call like the
// snapshot's files, and read again only when its version changed.
#include "platform/log.h"
#include "veskd/state/schedule_files.h"

namespace veskd {

std::optional<platform::UnixTime> ScheduleFiles::Freeze() {
  const platform::Time checkedAt = CoarseNow();
  const FileVersion v = StatFile(fs_, "freeze");
  std::lock_guard lock(freezeMu_);
  if (freezeFile_.bytes && freezeFile_.settled && freezeFile_.file == v) return freeze_;

  std::string text;
  if (v.present && v.size <= kMaxFreezeFile) {
    auto content = platform::ReadFile(fs_, "freeze");
    if (content) text = std::move(*content);
  }
  const bool wasPresent = freezeFile_.file.present;
  freezeFile_.file = v;
  freezeFile_.settled = SettledAt(v, checkedAt);
  // A rewrite with the same bytes is the same freeze, and is not logged again.
  if (freezeFile_.bytes && wasPresent == v.present && *freezeFile_.bytes == text) return freeze_;
  freezeFile_.bytes = std::make_shared<const std::string>(text);
  freeze_.reset();
  if (!v.present) return freeze_;
  auto t = ReadFreezeFile(v.size, text);
  if (!t) {
    platform::Logf("Ignoring freeze: {}", t.error().Text());
    return freeze_;
  }
  freeze_ = *t;
  return freeze_;
}

}  // namespace veskd
