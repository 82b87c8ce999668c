// How the store tells whether a file of the state directory changed since it
// was last read: by its identity, size and times as stat gives them, with the
// bytes compared as well while a change could still hide within the file
// system's timestamp tick. Plain values and functions; safe from any thread.
#pragma once

#include <memory>
#include <string>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace veskd {

// A file as stat found it; equal versions are taken to hold equal bytes.
struct FileVersion {
  bool present = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0;
  platform::Time modTime, changeTime;
  bool operator==(const FileVersion&) const = default;
};

// A small file as last read, with its version.
struct FileState {
  FileVersion file;
  // Whether a change within the file system's timestamp tick could still
  // leave the version unchanged; until then the bytes are compared too.
  bool settled = false;
  std::shared_ptr<const std::string> bytes;
};

// The version of `name` in `fs`; not present when it is missing or is no
// regular file.
FileVersion StatFile(const platform::View& fs, const std::string& name);

// Passed as the check time of a file whose changes make events of the
// state watch: such a file needs no settling.
inline constexpr platform::Time kWatched = platform::Time::max();

// Whether a change made after `checkedAt` must change `v`.
bool SettledAt(const FileVersion& v, platform::Time checkedAt);

// The clock the kernel stamps file times with.
platform::Time CoarseNow();

// `e` as a client is shown it: `root`, the state directory's path, which
// says how the server's machine is laid out, is left out of the names in its
// text (they become relative to the state directory), and the full text is
// logged. `e` itself when `root` is empty or not named.
platform::Error ClientError(const platform::Error& e, const std::string& root);

}  // namespace veskd
