#include "veskd/state/team_names.h"

#include <fmt/format.h>

#include "platform/strings.h"

namespace veskd {
namespace {

// The simple case folding of `cp` over the ranges the header names.
char32_t fold(char32_t cp) {
  auto pairs = [&](char32_t first, char32_t last, bool evenUpper) {
    return cp >= first && cp <= last && ((cp % 2 == 0) == evenUpper);
  };
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp;
  if (cp == 0xb5) return 0x3bc;
  if ((cp >= 0xc0 && cp <= 0xde && cp != 0xd7)) return cp + 0x20;
  if (pairs(0x100, 0x12f, true) || pairs(0x132, 0x137, true) || pairs(0x139, 0x148, false) ||
      pairs(0x14a, 0x177, true) || pairs(0x179, 0x17e, false)) {
    return cp + 1;
  }
  switch (cp) {
    case 0x178: return 0xff;
    case 0x17f: return 's';
    case 0x386: return 0x3ac;
    case 0x38c: return 0x3cc;
    case 0x3c2: return 0x3c3;
    case 0x3d0: return 0x3b2;
    case 0x3d1: return 0x3b8;
    case 0x3d5: return 0x3c6;
    case 0x3d6: return 0x3c0;
    case 0x3f0: return 0x3ba;
    case 0x3f1: return 0x3c1;
    case 0x3f5: return 0x3b5;
    case 0x4c0: return 0x4cf;
    case 0x1e9e: return 0xdf;
    default: break;
  }
  if (cp >= 0x388 && cp <= 0x38a) return cp + 0x25;
  if (cp == 0x38e || cp == 0x38f) return cp + 0x3f;
  if ((cp >= 0x391 && cp <= 0x3a1) || (cp >= 0x3a3 && cp <= 0x3ab)) return cp + 0x20;
  if (cp >= 0x400 && cp <= 0x40f) return cp + 0x50;
  if (cp >= 0x410 && cp <= 0x42f) return cp + 0x20;
  if (pairs(0x460, 0x481, true) || pairs(0x48a, 0x4bf, true) || pairs(0x4c1, 0x4ce, false) ||
      pairs(0x4d0, 0x52f, true) || pairs(0x1e00, 0x1e95, true) || pairs(0x1ea0, 0x1eff, true)) {
    return cp + 1;
  }
  if (cp >= 0xff21 && cp <= 0xff3a) return cp + 0x20;
  return cp;
}

void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3f)));
  }
}

}  // namespace

std::optional<std::string> TeamNameProblem(std::string_view name) {
  const std::string_view shown = platform::TrimSpace(name);
  const size_t shownFrom = static_cast<size_t>(shown.data() - name.data());
  const size_t shownTo = shownFrom + shown.size();
  size_t count = 0;
  for (size_t at = 0; at < name.size();) {
    char32_t cp;
    const size_t len = platform::Utf8Sequence(name.substr(at), cp);
    if (len == 0) return "Team name is not valid UTF-8";
    if (at >= shownFrom && at < shownTo && (cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))) {
      return "Team name holds a control character";
    }
    // Counted to the end, so that a long name that also holds a bad byte is
    // told of the byte, which must go whatever the length.
    ++count;
    at += len;
  }
  if (count > kMaxTeamName) {
    return fmt::format("Team name is longer than {} characters", kMaxTeamName);
  }
  return std::nullopt;
}

std::string TeamNameKey(std::string_view name) {
  name = platform::TrimSpace(name);
  std::string key;
  key.reserve(name.size());
  while (!name.empty()) {
    char32_t cp;
    const size_t len = platform::Utf8Sequence(name, cp);
    if (len == 0) {
      key.push_back(name[0]);
      name.remove_prefix(1);
      continue;
    }
    appendUtf8(key, fold(cp));
    name.remove_prefix(len);
  }
  return key;
}

}  // namespace veskd
