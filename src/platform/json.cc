/*
 * Writes JSON text straight into a growing string and measures how deep existing JSON nests. Both
 * public string functions go through appendString, which copies runs of plain bytes whole and
 * breaks a run only for an escape. JsonWriter calls comma() before each key or value, and that one
 * method decides on the separator from the flag stack and afterKey_. The writer does not check the
 * order of calls: the caller must pair each Begin with its End and put a Key before each object
 * member.
 */
#include "platform/json.h"

#include <fmt/format.h>

namespace platform {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence starting at s[i], or 0 when invalid.
size_t utf8Len(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  const size_t left = s.size() - i;
  // Continuation bytes have the top bits 10. The index is not checked here, so `left` must be
  // tested first.
  auto cont = [&](size_t k) { return (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. They reach
  // the final return 0, as do stray continuation bytes.
  if (b0 >= 0xC2 && b0 <= 0xDF) return left >= 2 && cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (left < 3 || !cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogates
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (left < 4 || !cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    // Below 0x90 the value would fit in three bytes; after 0xF4, 0x90 or more would pass U+10FFFF.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

void appendHex4(std::string& out, uint32_t unit) {
  out.append("\\u");
  for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(unit >> shift) & 0xF]);
}

// The code point of the valid n-byte UTF-8 sequence at s[i].
uint32_t decodeUtf8(std::string_view s, size_t i, size_t n) {
  // Indexed by sequence length; each mask keeps the payload bits of the lead byte. For C3 A9, 0x03
  // shifted left by six, or'ed with 0x29, gives 0xE9.
  static constexpr unsigned char kLead[] = {0, 0, 0x1F, 0x0F, 0x07};
  uint32_t cp = static_cast<unsigned char>(s[i]) & kLead[n];
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// The bytes from `start` to `i` are pending. A branch that writes an escape must flush them first
// and then move `start` past the input it consumed, or bytes would be lost or written twice.
void appendString(std::string& out, std::string_view s, bool asciiOnly) {
  out.push_back('"');
  size_t start = 0;  // start of the pending run of bytes that need no escape
  size_t i = 0;
  auto flush = [&](size_t end) { out.append(s.data() + start, end - start); };
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c >= 0x20 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&') {
        ++i;
        continue;
      }
      flush(i);
      switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        default:
          out.append("\\u00");
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
      }
      start = ++i;
      continue;
    }
    const size_t n = utf8Len(s, i);
    // Only one byte is skipped, so a valid character right after a bad byte is still recognised.
    if (n == 0) {
      flush(i);
      out.append("\\ufffd");
      start = ++i;
      continue;
    }
    if (asciiOnly) {
      flush(i);
      const uint32_t cp = decodeUtf8(s, i, n);
      if (cp < 0x10000) {
        appendHex4(out, cp);
      } else {
        appendHex4(out, 0xD800 + ((cp - 0x10000) >> 10));
        appendHex4(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
      }
      i += n;
      start = i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9. They differ in the lowest bit alone, which the
    // 0xFE mask ignores.
    if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      flush(i);
      out.append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
      i += 3;
      start = i;
      continue;
    }
    i += n;
  }
  flush(i);
  out.push_back('"');
}

}  // namespace

bool JsonDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped byte, so \" does not close the string. After a trailing backslash the
        // loop condition ends the scan.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > limit) return true;
        break;
      case ']':
      case '}':
        // The count is unsigned: going below zero would wrap it to a huge value.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

void AppendJsonString(std::string& out, std::string_view s) { appendString(out, s, false); }

void AppendAsciiJsonString(std::string& out, std::string_view s) { appendString(out, s, true); }

// For {"a":1,"b":2}, Key("a") finds the flag false and sets it, Int(1) only clears afterKey_, and
// Key("b") finds the flag true and writes the comma. With no container open nothing is written.
void JsonWriter::comma() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (!needComma_.empty()) {
    if (needComma_.back()) out_.push_back(',');
    needComma_.back() = true;
  }
}

JsonWriter& JsonWriter::BeginObject() {
  // Must run before the push, while the top flag still belongs to the enclosing container.
  comma();
  out_.push_back('{');
  needComma_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndObject() {
  out_.push_back('}');
  // Needs an open container, as pop_back() on an empty vector is undefined. The parent's flag was
  // already set when this container began.
  needComma_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::BeginArray() {
  comma();
  out_.push_back('[');
  needComma_.push_back(false);
  return *this;
}

JsonWriter& JsonWriter::EndArray() {
  out_.push_back(']');
  needComma_.pop_back();
  return *this;
}

JsonWriter& JsonWriter::Key(std::string_view key) {
  comma();
  AppendJsonString(out_, key);
  out_.push_back(':');
  afterKey_ = true;
  return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) {
  comma();
  AppendJsonString(out_, s);
  return *this;
}

JsonWriter& JsonWriter::Int(int64_t v) {
  comma();
  fmt::format_to(std::back_inserter(out_), "{}", v);
  return *this;
}

JsonWriter& JsonWriter::Bool(bool v) {
  comma();
  out_.append(v ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::Null() {
  comma();
  out_.append("null");
  return *this;
}

JsonWriter& JsonWriter::StringList(const std::vector<std::string>& list, bool present) {
  if (!present) return Null();
  BeginArray();
  for (const auto& s : list) String(s);
  return EndArray();
}

}  // namespace platform
