/*
 * Answers questions about text without keeping any state: how long a UTF-8 sequence or white-space
 * character is, how text reads with ASCII case folded, ends trimmed or HTML characters escaped,
 * and which integer it spells. Unicode trimming is layered, from TrimSpace through
 * TrailingSpaceLen and SpaceLen down to decode and isSpaceRune. The trimming functions return a
 * view into the caller's buffer, so the result is valid only as long as that buffer.
 */
#include "platform/strings.h"

#include <charconv>

namespace platform {
namespace {

// The largest code point listed is 0x3000, which UTF-8 writes in three bytes, so decode needs no
// four-byte case.
bool isSpaceRune(uint32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// Decodes the UTF-8 sequence of length n at p (already known to have the right lead byte).
uint32_t decode(const unsigned char* p, size_t n) {
  // The bytes C2 A0 give (2 << 6) | 0x20 = 0xA0, the no-break space.
  if (n == 2) return ((p[0] & 0x1Fu) << 6) | (p[1] & 0x3Fu);
  return ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
}

}  // namespace

// When this returns 0, cp may already hold a partial value, so read it only after a length above
// 0.
size_t Utf8Sequence(std::string_view s, char32_t& cp) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  size_t len;
  char32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xe0) == 0xc0) {
    len = 2, min = 0x80, cp = b0 & 0x1f;
  } else if ((b0 & 0xf0) == 0xe0) {
    len = 3, min = 0x800, cp = b0 & 0x0f;
  } else if ((b0 & 0xf8) == 0xf0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3f);
  }
  // C0 80 decodes to 0, below the minimum of 0x80 for two bytes, and is refused as overlong.
  if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return len;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool AsciiEqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string EscapeHTML(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

size_t SpaceLen(std::string_view s) {
  if (s.empty()) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  if (p[0] < 0x80) return isSpaceRune(p[0]) ? 1 : 0;
  size_t n = (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : 0;
  if (n == 0 || s.size() < n) return 0;
  for (size_t i = 1; i < n; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return isSpaceRune(decode(p, n)) ? n : 0;
}

size_t TrailingSpaceLen(std::string_view s) {
  // A suffix counts only when one white-space character fills it exactly. A lone continuation byte
  // gives 0, so the next longer suffix is tried.
  for (size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (SpaceLen(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = SpaceLen(s)) s.remove_prefix(n);
  while (size_t n = TrailingSpaceLen(s)) s.remove_suffix(n);
  return s;
}

std::optional<int64_t> ParseInt64(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  uint64_t mag = 0;
  // For an unsigned type from_chars accepts no sign, so "+-5" fails here; the check of the end
  // refuses "5x".
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  if (neg) {
    // The negative range reaches one further: a magnitude of 2^63 is allowed, and 0 - mag then
    // wraps to the bits of INT64_MIN.
    if (mag > uint64_t{1} << 63) return std::nullopt;
    return static_cast<int64_t>(0 - mag);
  }
  if (mag > uint64_t{INT64_MAX}) return std::nullopt;
  return static_cast<int64_t>(mag);
}

}  // namespace platform
