// A stream that reads another and gives its bytes with every occurrence of a
// marker replaced by a text of the same length: how a per-team puzzle's
// files reach a team with its token in place of the marker. Sizes and
// offsets stay the source's, so a seek to any position (inside a marker's
// span too) and a read from there give exactly the bytes a whole-file
// replacement would hold there. Nothing of the source is copied whole: the
// source reads into the caller's buffer, and at most a marker's length on
// each side of it is held over between calls.
//
// A stream belongs to one thread at a time, like the stream it reads.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"

namespace veskd {

// Whether every occurrence of `marker` in any text is found on its own: no
// two occurrences can overlap, because no proper prefix of the marker is
// also its suffix ("abab" fails: "ababab" holds it at 0 and at 2).
bool MarkerStandsAlone(std::string_view marker);

// Reads `source` with each occurrence of `marker` replaced by `replacement`.
// Fails (and closes `source`) unless the marker is non-empty and stands
// alone and the replacement has its length. Closing the stream closes the
// source. Its bytes are never all the source's as they are, so the stream
// has neither an Extent nor a Memory; but where the source has them (a
// stored entry, a file, bytes in memory) StretchAt tells the stretches
// between markers as lying unchanged there and each marker's span as
// changed. The marks are found at the first StretchAt with one search of
// the source, which for a file is kept for the next stream over the same
// bytes of the same version of it.
platform::Result<std::unique_ptr<platform::ReadSeekCloser>> NewReplacingStream(
    std::unique_ptr<platform::ReadSeekCloser> source, std::string marker,
    std::string replacement);

}  // namespace veskd
