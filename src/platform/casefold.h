// Letter case taken out of a text, for comparisons that ignore it: every
// code point of valid UTF-8 is mapped as Unicode's simple lower-case mapping
// maps it (A to a, É to é, Σ to σ), and final sigma to sigma; bytes that are
// not valid UTF-8 are kept as they are. Two texts that differ only in letter
// case fold to the same text.
//
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string FoldCase(std::string_view text);

}  // namespace platform
