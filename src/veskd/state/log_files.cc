/*
 * The directory flush and the tail check each open and close a handle of their own, while the
 * write goes to a file its caller holds open.
 */
#include "veskd/state/log_files.h"

#include <fmt/format.h>

namespace veskd {

platform::Status WriteAll(platform::File& f, std::string_view data) {
  auto n = f.Write(data);
  if (!n) return platform::Fail(n.error());
  if (*n != data.size()) return platform::Fail(fmt::format("write {}: short write", f.Name()));
  return {};
}

platform::Status SyncDir(const platform::View& fs, const std::string& name) {
  auto d = fs.Open(name);
  if (!d) return platform::Fail(d.error());
  platform::Status st = (*d)->Sync();
  (void)(*d)->Close();
  return st;
}

bool EndsMidLine(const platform::View& fs, const std::string& name) {
  auto f = fs.Open(name);
  if (!f) return false;
  auto info = (*f)->Stat();
  // Starting from a line feed makes an empty log, or a failed Stat or seek, answer false, just
  // like a log that ends with a whole line.
  char last = '\n';
  if (info && info->size > 0 && (*f)->Seek(info->size - 1, platform::Whence::kStart)) {
    auto n = (*f)->Read(&last, 1);
    if (!n || *n != 1) last = '\n';
  }
  (void)(*f)->Close();
  return last != '\n';
}

}  // namespace veskd
