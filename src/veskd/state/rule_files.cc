// The refresh's check of the rule files: a stat each, and a reading only of
// a file whose version changed since it was last read (or that changed
// within the file system's timestamp tick of that reading).
#include <fmt/format.h>

#include "veskd/state/state.h"

namespace veskd {

void State::checkRuleFiles() {
  if (!ruleFilesObserver_) return;
  const char* const names[] = {kReleaseFile, kRevokedFile, kDivisionsFile, kScoringFile};
  RuleFiles files = ruleFiles_.value_or(RuleFiles());
  RuleFile* const slots[] = {&files.release, &files.revoked, &files.divisions, &files.scoring};
  const platform::Time checkedAt = CoarseNow();
  for (size_t i = 0; i < std::size(names); ++i) {
    const FileVersion v = StatFile(*fs_, names[i]);
    RuleFileCheck& check = ruleChecks_[i];
    if (ruleFiles_ && check.settled && check.file == v) continue;
    check.file = v;
    check.settled = SettledAt(v, checkedAt);
    RuleFile read;
    read.present = v.present;
    if (v.present && v.size > kMaxRuleFile) {
      read.error = fmt::format("{} bytes is more than a rule file may hold", v.size);
    } else if (v.present) {
      auto text = platform::ReadFile(*fs_, names[i]);
      if (text) {
        read.text = std::move(*text);
      } else if (text.error().IsNotExist()) {
        // Removed between the stat and the reading.
        read.present = false;
      } else {
        read.error = text.error().Text();
      }
    }
    *slots[i] = std::move(read);
  }
  if (ruleFiles_ && *ruleFiles_ == files) return;
  ruleFiles_ = files;
  ruleFilesObserver_(*ruleFiles_);
}

}  // namespace veskd
