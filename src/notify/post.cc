/*
 * Turns one event into the body of a post. PostBody asks announcement for the pieces of the text,
 * has render join them, and wraps the result in the receiver's JSON. Texts from outside pass
 * through OneLine or HtmlText first and are escaped last, because escapeLimited expects
 * well-formed UTF-8 and counts the escapes it adds against the limit. The generic JSON form gets
 * the cleaned text with neither escapes nor a limit. The functions share constant tables only, so
 * calls do not affect each other.
 */
#include "notify/post.h"

#include <cctype>
#include <vector>

#include <fmt/format.h>

#include "platform/strings.h"

namespace notify {
namespace {

// Discord refuses a message over 2,000 characters; Slack folds long ones
// away. The texts of an announcement stay well inside both.
constexpr size_t kDiscordLimit = 1900;
constexpr size_t kSlackLimit = 3000;

// A part of an announcement: our own words, or a text from outside.
struct Piece {
  std::string text;
  // Decides whether render escapes the text. Our own words go out as they are, which keeps the
  // "**" of a Discord heading working as markup.
  bool foreign;
};

// The line feed and tab count as controls here, next to DEL, the C1 range, the line and paragraph
// separators and the marks that change writing direction.
bool invisibleControl(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7f && cp <= 0x9f) || cp == 0x061c || cp == 0x200e ||
         cp == 0x200f || (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069);
}

// Does not check its input: the caller must have ruled out surrogates and values over 0x10ffff, as
// reference does. For 0xe9 the two-byte branch writes 0xc3 (0xc0 | 3) and 0xa9 (0x80 | 0x29).
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

size_t codePoints(std::string_view s) {
  size_t n = 0;
  // Continuation bytes have the form 10xxxxxx, so counting the other bytes counts the code points.
  for (unsigned char c : s) n += (c & 0xc0) != 0x80;
  return n;
}

// Writes s, already well-formed UTF-8, through `escape` (which appends one
// code point's escaped form and returns how many code points that took). A
// text that would pass `limit` code points is cut so that it ends in "…"
// within the limit.
template <class Escape>
std::string escapeLimited(std::string_view s, size_t limit, Escape escape) {
  // Zero is settled here because limit - 1 below would wrap around to the largest size_t.
  if (limit == 0) return s.empty() ? "" : "…";
  std::string out;
  size_t written = 0;
  size_t cut = 0;  // the length of out while one more code point still fits
  while (!s.empty()) {
    char32_t cp = 0;
    size_t n = platform::Utf8Sequence(s, cp);
    if (n == 0) {  // not reached for cleaned text; kept safe all the same
      out += ' ';
      written += 1;
      n = 1;
    } else {
      written += escape(out, s.substr(0, n), cp);
    }
    // One code point is held back for the "…". With "abcd" and limit 3, cut stops at 2 after "b";
    // "c" still fits, "d" makes 4, and the result is "ab…". A text that fills the limit exactly is
    // returned whole.
    if (written <= limit - 1) cut = out.size();
    if (written > limit) {
      out.resize(cut);
      return out + "…";
    }
    s.remove_prefix(n);
  }
  return out;
}

bool asciiPunct(char32_t cp) {
  return (cp >= '!' && cp <= '/') || (cp >= ':' && cp <= '@') || (cp >= '[' && cp <= '`') ||
         (cp >= '{' && cp <= '~');
}

std::string lower(std::string_view s) { return platform::AsciiLower(s); }

// Decodes the character reference that `s` starts with (after its "&"); the
// bytes it took in `len`, 0 when it is not one.
std::string reference(std::string_view s, size_t& len) {
  len = 0;
  size_t semi = s.find(';');
  // At least one and at most 10 bytes may stand before the semicolon; with one further away the
  // "&" is plain text.
  if (semi == std::string_view::npos || semi > 10 || semi == 0) return "";
  std::string_view name = s.substr(0, semi);
  std::string out;
  if (name[0] == '#') {
    int base = 10;
    name.remove_prefix(1);
    if (!name.empty() && (name[0] == 'x' || name[0] == 'X')) {
      base = 16;
      name.remove_prefix(1);
    }
    if (name.empty()) return "";
    char32_t cp = 0;
    for (char c : name) {
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (base == 16 && c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (base == 16 && c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return "";
      }
      cp = cp * base + digit;
      // Checked after each digit, so cp is at most 0x10ffff before the next multiplication by 16
      // and cannot overflow 32 bits, however many digits follow.
      if (cp > 0x10ffff) return "";
    }
    // NUL and the surrogates are not decoded, so HtmlText leaves such a reference in the text as
    // written.
    if (cp == 0 || (cp >= 0xd800 && cp <= 0xdfff)) return "";
    appendUtf8(out, cp);
  } else {
    static const std::pair<std::string_view, std::string_view> kNamed[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "},
    };
    for (auto [n, text] : kNamed) {
      if (name == n) out = text;
    }
    if (out.empty()) return "";
  }
  // Counts the semicolon too: for "#39;" semi is 3 and len becomes 4.
  len = semi + 1;
  return out;
}

// Expects the tag name in lower case, without "<" or "/".
bool breaksLine(std::string_view tag) {
  static const std::string_view kBlocks[] = {
      "br", "p", "div", "li", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6",
      "tr", "table", "blockquote", "pre", "hr", "section", "article", "header", "footer",
  };
  for (auto b : kBlocks) {
    if (tag == b) return true;
  }
  return false;
}

// The words of an announcement in the receiver's form.
std::string render(const std::vector<Piece>& pieces, Format format) {
  std::string out;
  for (const auto& p : pieces) {
    // Measured on the escaped output so far, so all pieces share one limit. "**First blood** on "
    // takes 19 code points and leaves 1,881 for the category. Our own words are never cut: after a
    // category that fills all 1,900 come ": " and a lone "…", 1,903 in all, which the margin below
    // 2,000 absorbs.
    const size_t used = codePoints(out);
    if (!p.foreign || format == Format::kJson) {
      out += p.text;
    } else if (format == Format::kDiscord) {
      out += EscapeDiscord(p.text, used < kDiscordLimit ? kDiscordLimit - used : 0);
    } else {
      out += EscapeSlack(p.text, used < kSlackLimit ? kSlackLimit - used : 0);
    }
  }
  return out;
}

std::optional<std::vector<Piece>> announcement(const Event& e, Format format) {
  const bool discord = format == Format::kDiscord;
  if (e.kind == "award") {
    if (e.Int("Solve") != 1) return std::nullopt;
    std::string label = discord ? "**First blood** on " : "First blood on ";
    std::string name = OneLine(e.Text("Name"));
    // The fallback looks at the cleaned name, so a name of nothing but spaces or control
    // characters also gives way to the team.
    if (name.empty()) name = OneLine(e.Text("Team"));
    return std::vector<Piece>{
        {label, false},
        {OneLine(e.Text("Category")) + " " + std::to_string(e.Int("Points")), true},
        {": ", false},
        {name, true},
    };
  }
  if (e.kind == "messages") {
    std::string text = HtmlText(e.Text("Text"));
    if (text.empty()) return std::nullopt;
    return std::vector<Piece>{
        {discord ? "**Message from the organisers**\n" : "Message from the organisers:\n", false},
        {text, true},
    };
  }
  if (e.kind == "pause") return std::vector<Piece>{{"The contest is paused.", false}};
  if (e.kind == "resume") return std::vector<Piece>{{"The contest has resumed.", false}};
  return std::nullopt;
}

std::string dump(const nlohmann::json& j) {
  // The replace handler writes U+FFFD for invalid UTF-8 where the default would throw. It matters
  // most for the record, which goes into the generic form without being cleaned.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

platform::Result<Format> ParseFormat(std::string_view name) {
  if (name == "discord") return Format::kDiscord;
  if (name == "slack") return Format::kSlack;
  if (name == "json") return Format::kJson;
  return platform::Fail("unknown format \"" + std::string(name) +
                        "\": give discord, slack or json");
}

std::optional<std::string> PostBody(const Event& e, Format format) {
  auto pieces = announcement(e, format);
  if (!pieces) return std::nullopt;
  std::string text = render(*pieces, format);
  switch (format) {
    case Format::kDiscord:
      // An empty list of kinds to parse: no @everyone, role or user mention
      // in the text notifies anyone.
      return dump({{"content", text}, {"allowed_mentions", {{"parse", nlohmann::json::array()}}}});
    case Format::kSlack:
      // With markup switched off, "*" and "_" need no escape, which is why EscapeSlack handles
      // three characters only.
      return dump({{"text", text}, {"mrkdwn", false}});
    case Format::kJson:
      return dump({{"Text", text}, {"Event", e.record}});
  }
  return std::nullopt;
}

std::string OneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool space = true;  // drops white space at the start
  while (!s.empty()) {
    char32_t cp = 0;
    size_t n = platform::Utf8Sequence(s, cp);
    size_t blank = platform::SpaceLen(s);
    // Whatever is not kept becomes at most one space; the flag remembers that the output already
    // ends in one, or is still empty.
    if (n == 0 || blank > 0 || invisibleControl(cp)) {
      if (!space) out += ' ';
      space = true;
      // A broken sequence costs one byte, so decoding resumes at the very next one and a good
      // character after it survives.
      s.remove_prefix(n == 0 ? 1 : n);
      continue;
    }
    out.append(s.substr(0, n));
    space = false;
    s.remove_prefix(n);
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Works in two passes: the first removes markup and puts a line feed where a block tag stood, the
// second cleans each line. Line feeds in the source, or decoded from a reference, split lines as
// well.
std::string HtmlText(std::string_view html) {
  std::string flat;
  size_t i = 0;
  while (i < html.size()) {
    char c = html[i];
    if (c == '&') {
      size_t len = 0;
      std::string decoded = reference(html.substr(i + 1), len);
      if (len > 0) {
        // Decoded text is not scanned again, so "&lt;b&gt;" ends up as the words "<b>" and not as
        // a tag.
        flat += decoded;
        i += 1 + len;
        continue;
      }
      flat += c;
      ++i;
      continue;
    }
    if (c != '<') {
      flat += c;
      ++i;
      continue;
    }
    std::string_view rest = html.substr(i);
    if (rest.starts_with("<!--")) {
      size_t end = rest.find("-->");
      i = end == std::string_view::npos ? html.size() : i + end + 3;
      continue;
    }
    size_t start = rest.size() > 1 && rest[1] == '/' ? 2 : 1;
    size_t nameEnd = start;
    while (nameEnd < rest.size() && std::isalnum(static_cast<unsigned char>(rest[nameEnd]))) {
      ++nameEnd;
    }
    // A "<!" without a name, such as a doctype, is still dropped as a tag.
    if (nameEnd == start && !(rest.size() > 1 && rest[1] == '!')) {
      flat += c;  // a lone "<" is text
      ++i;
      continue;
    }
    size_t close = rest.find('>');
    std::string tag = lower(rest.substr(start, nameEnd - start));
    // A tag that is never closed swallows the rest; the text before it is kept.
    if (close == std::string_view::npos) break;
    i += close + 1;
    if (start == 1 && (tag == "script" || tag == "style")) {
      // Leaves i at the closing tag, which the next round drops like any other. The offset is
      // valid in html only because lower-casing keeps the length.
      size_t end = lower(html.substr(i)).find("</" + tag);
      i = end == std::string::npos ? html.size() : i + end;
      continue;
    }
    // Opening and closing tags both break the line; the empty lines this makes are dropped below.
    if (breaksLine(tag)) flat += '\n';
  }

  std::string out;
  std::string_view rest = flat;
  while (!rest.empty()) {
    size_t nl = std::min(rest.find('\n'), rest.size());
    std::string line = OneLine(rest.substr(0, nl));
    // The last line has no line feed after it, so the step is capped at what is left.
    rest.remove_prefix(std::min(nl + 1, rest.size()));
    if (line.empty()) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

std::string EscapeDiscord(std::string_view s, size_t limit) {
  return escapeLimited(s, limit, [](std::string& out, std::string_view bytes, char32_t cp) {
    // The backslash and its character are counted together as 2, so a cut cannot separate them.
    out.append(asciiPunct(cp) ? "\\" : "").append(bytes);
    return asciiPunct(cp) ? size_t{2} : size_t{1};
  });
}

std::string EscapeSlack(std::string_view s, size_t limit) {
  return escapeLimited(s, limit, [](std::string& out, std::string_view bytes, char32_t cp) {
    switch (cp) {
      case '&': out += "&amp;"; return size_t{5};
      case '<': out += "&lt;"; return size_t{4};
      case '>': out += "&gt;"; return size_t{4};
      default: out.append(bytes); return size_t{1};
    }
  });
}

}  // namespace notify
