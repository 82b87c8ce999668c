// Small text helpers shared by the readers of operator- and contestant-written
// text. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Length of the white-space character at the start of s (ASCII or Unicode
// white space encoded in UTF-8), or 0 when s does not start with one.
size_t SpaceLen(std::string_view s);
// Length of the white-space character that ends s, or 0.
size_t TrailingSpaceLen(std::string_view s);
// s without white space (ASCII and Unicode) at both ends.
std::string_view TrimSpace(std::string_view s);

// The length of the well-formed UTF-8 sequence at the start of s, its code
// point stored in cp; 0 when s is empty or does not start with one (an
// overlong form, a surrogate and a value past U+10FFFF are not UTF-8).
size_t Utf8Sequence(std::string_view s, char32_t& cp);

// s with the ASCII capitals A to Z made small; every other byte, UTF-8 ones
// included, as it is. For names that compare without case (header fields,
// media types, file-name extensions), never for display text.
std::string AsciiLower(std::string_view s);
// Whether a and b are equal once their ASCII capitals are made small, as
// AsciiLower does, without making either copy.
bool AsciiEqualFold(std::string_view a, std::string_view b);
// s without spaces and tabs at either end: the blanks HTTP allows around
// header values and list elements.
std::string_view TrimBlanks(std::string_view s);

// s with the five characters that mean something to HTML written as
// references (&amp; &lt; &gt; &#34; &#39;), so that it reads as the same
// text in element content and in an attribute value in either quotes.
std::string EscapeHTML(std::string_view s);

// A decimal integer with an optional "+" or "-" and at least one digit, nothing
// else; nullopt when malformed or out of the signed 64-bit range.
std::optional<int64_t> ParseInt64(std::string_view s);

}  // namespace platform
