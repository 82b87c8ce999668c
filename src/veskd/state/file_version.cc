#include "veskd/state/file_version.h"

#include <time.h>

#include <algorithm>

#include "platform/log.h"

namespace veskd {

using namespace std::chrono_literals;

// A change made after this moment gets a later time than any file time it is
// compared with.
platform::Time CoarseNow() {
  struct timespec ts;
  ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
  return platform::FromUnix(ts.tv_sec, ts.tv_nsec);
}

// On a file system that keeps whole seconds (both times fall on a second), a
// change up to two seconds later may still carry the same times.
bool SettledAt(const FileVersion& v, platform::Time checkedAt) {
  if (checkedAt == kWatched || !v.present) return true;
  platform::Time last = std::max(v.modTime, v.changeTime);
  auto subsecond = [](platform::Time t) { return t.time_since_epoch() % 1s != 0s; };
  if (!subsecond(v.modTime) && !subsecond(v.changeTime)) last += 2s;
  return checkedAt > last;
}

FileVersion StatFile(const platform::View& fs, const std::string& name) {
  FileVersion v;
  auto info = fs.Stat(name);
  if (!info || !info->IsRegular()) return v;
  v.present = true;
  v.dev = info->dev;
  v.ino = info->ino;
  v.size = info->size;
  v.modTime = info->modTime;
  v.changeTime = info->changeTime;
  return v;
}

platform::Error ClientError(const platform::Error& e, const std::string& root) {
  if (root.empty()) return e;
  std::string text = e.Text();
  bool changed = false;
  // A path in an error text follows its operation and a space ("open DIR/teams/x: ...").
  for (size_t at = text.find(root); at != std::string::npos; at = text.find(root, at + 1)) {
    const size_t end = at + root.size();
    if (at > 0 && text[at - 1] != ' ') continue;
    if (end < text.size() && text[end] == '/') {
      text.erase(at, root.size() + 1);
    } else if (end == text.size() || text[end] == ':') {
      text.replace(at, root.size(), 1, '.');
    } else {
      continue;
    }
    changed = true;
  }
  if (!changed) return e;
  platform::Log(e.Text());
  return platform::Error(std::move(text), e.kind(), e.Errno());
}

}  // namespace veskd
