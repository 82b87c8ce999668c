/*
 * Turns the growing log into running counts, a bounded list of the latest lines and two tables of
 * answers that link teams. Update reads the bytes past offset_, cuts them into whole lines and
 * hands them to add, which splits the tab-separated fields and updates the tallies that the
 * verdict concerns. SharedWrongAnswers and PassedAnswers copy their tables into sorted lists on
 * each call. The reading position lives in file_, offset_ and skipping_ from one Update to the
 * next.
 */
#include "veskd/console/submission_digest.h"

#include <algorithm>

#include "platform/strings.h"

namespace veskd {

void SubmissionDigest::reset() {
  offset_ = 0;
  skipping_ = false;
  // Goes up rather than back to zero, so that a caller comparing generations sees the restart.
  ++generation_;
  recent_.clear();
  teams_.clear();
  wrongByPuzzle_.clear();
  perMinute_.clear();
  wrongAnswers_.clear();
  passed_.clear();
}

bool SubmissionDigest::Update() {
  auto info = state_->Stat("submissions.log");
  if (!info) {
    // Only the first call after the file goes reports a change; by the next, file_ is empty and
    // offset_ is zero.
    const bool had = file_.has_value() || offset_ > 0;
    if (had) reset();
    file_.reset();
    return had;
  }
  bool changed = false;
  if (!file_ || file_->dev != info->dev || file_->ino != info->ino || info->size < offset_) {
    reset();
    changed = true;
  }
  file_ = *info;
  if (info->size == offset_) return changed;

  auto f = state_->Open("submissions.log");
  if (!f) return changed;
  if (!(*f)->Seek(offset_, platform::Whence::kStart)) return changed;
  // With lines of ordinary length, a backlog of 20 MiB takes three calls of at most 8 MiB each.
  const size_t want = static_cast<size_t>(std::min<int64_t>(info->size - offset_, kReadStep));
  std::string buf(want, '\0');
  auto n = platform::ReadFull(**f, buf.data(), want);
  (void)(*f)->Close();
  if (!n) return changed;
  buf.resize(*n);

  size_t start = 0;
  // Only lines ended by a line feed are taken: "ab\ncd" leaves start at 3, and "cd" is read again
  // by a later call, when its end may have come.
  for (size_t nl; (nl = buf.find('\n', start)) != std::string::npos; start = nl + 1) {
    if (skipping_) {
      skipping_ = false;
      continue;
    }
    add(std::string_view(buf).substr(start, nl - start));
  }
  if (start == 0 && buf.size() == kReadStep) {
    // One line fills the whole step: it is passed over, not kept.
    skipping_ = true;
    // Without this step offset_ would stay put and the next call would read the same bytes again.
    start = buf.size();
  }
  offset_ += static_cast<int64_t>(start);
  return changed || start > 0;
}

void SubmissionDigest::add(std::string_view line) {
  std::string_view fields[8];
  size_t count = 0;
  size_t at = 0;
  while (count < 7) {
    const size_t tab = line.find('\t', at);
    // A line with fewer than seven tabs is dropped whole and counts nowhere.
    if (tab == std::string_view::npos) return;
    fields[count++] = line.substr(at, tab - at);
    at = tab + 1;
  }
  fields[7] = line.substr(at);
  const auto when = platform::ParseInt64(fields[0]);
  const auto points = platform::ParseInt64(fields[5]);
  if (!when || !points) return;

  LoggedSubmission s{*when,
                     std::string(fields[1]),
                     std::string(fields[2]),
                     std::string(fields[3]),
                     std::string(fields[4]),
                     *points,
                     std::string(fields[6]),
                     std::string(fields[7])};
  // Later fields stay part of the answer as written, but for the ninth of a
  // "shared" line; the console shows it as text either way.
  if (s.Verdict == "wrong") {
    ++teams_[s.TeamID].Wrong;
    ++wrongByPuzzle_[{s.Category, s.Points}];
    auto key = std::make_tuple(s.Category, s.Points, s.Answer);
    auto it = wrongAnswers_.find(key);
    // The set holds a team once however often it repeats an answer. At the bound new answers are
    // left out, but known ones still gain teams.
    if (it != wrongAnswers_.end()) {
      it->second.insert(s.TeamID);
    } else if (wrongAnswers_.size() < kMaxAnswerKeys) {
      wrongAnswers_.emplace(std::move(key), std::set<std::string>{s.TeamID});
    }
  } else if (s.Verdict == "limited") {
    ++teams_[s.TeamID].Limited;
  } else if (s.Verdict == "shared") {
    // The answer is escaped, so the last tab is the one before the ninth field.
    const size_t tab = s.Answer.rfind('\t');
    if (tab != std::string::npos) {
      s.SharedWith = s.Answer.substr(tab + 1);
      s.Answer.resize(tab);
    }
    auto key = std::make_tuple(s.Category, s.Points, s.TeamID, s.SharedWith);
    auto it = passed_.find(key);
    if (it != passed_.end()) {
      ++it->second.first;
      it->second.second = std::max(it->second.second, s.When);
    } else if (passed_.size() < kMaxAnswerKeys) {
      passed_.emplace(std::move(key), std::make_pair(int64_t{1}, s.When));
    }
  }
  // Seconds 120 to 179 all fall in minute 2. The map is ordered, so the trim below drops the
  // oldest minutes; minutes without answers take no place among the 60.
  const int64_t minute = s.When / 60;
  ++perMinute_[minute][s.Verdict];
  while (perMinute_.size() > kMinutes) perMinute_.erase(perMinute_.begin());

  // Comes last because the move gives away the strings that the tallies above read.
  recent_.push_back(std::move(s));
  if (recent_.size() > kRecent) recent_.pop_front();
}

std::vector<SubmissionDigest::Passed> SubmissionDigest::PassedAnswers() const {
  std::vector<Passed> out;
  out.reserve(passed_.size());
  for (const auto& [key, seen] : passed_) {
    out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key), std::get<3>(key),
                   seen.first, seen.second});
  }
  // Equal counts stay in the order of the map's keys: category, points, sender, owner.
  std::stable_sort(out.begin(), out.end(),
                   [](const Passed& a, const Passed& b) { return a.Count > b.Count; });
  return out;
}

std::vector<SubmissionDigest::Shared> SubmissionDigest::SharedWrongAnswers() const {
  std::vector<Shared> out;
  for (const auto& [key, teams] : wrongAnswers_) {
    if (teams.size() < 2) continue;
    out.push_back({std::get<0>(key), std::get<1>(key), std::get<2>(key),
                   std::vector<std::string>(teams.begin(), teams.end())});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const Shared& a, const Shared& b) { return a.Teams.size() > b.Teams.size(); });
  return out;
}

}  // namespace veskd
