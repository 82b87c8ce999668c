// Content sniffing after the WHATWG MIME Sniffing rules: the "identify an
// unknown MIME type" algorithm with HTML, XML, PDF, PostScript, byte-order
// marks, images, audio and video, fonts and archives, then the binary-byte
// test that tells text/plain from application/octet-stream.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/mime.h"

namespace platform::mime {
namespace {

constexpr size_t kSniffLen = 512;

bool isWhitespace(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\x0c' || c == '\r' || c == ' ';
}

bool isTagEnd(unsigned char c) { return c == ' ' || c == '>'; }

std::string_view skipWhitespace(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && isWhitespace(static_cast<unsigned char>(s[i]))) ++i;
  return s.substr(i);
}

// An HTML start, matched without regard to ASCII case after leading white
// space, and followed by a space or ">".
bool matchesHTML(std::string_view data, std::string_view tag) {
  data = skipWhitespace(data);
  if (data.size() < tag.size() + 1) return false;
  for (size_t i = 0; i < tag.size(); ++i) {
    unsigned char d = static_cast<unsigned char>(data[i]);
    unsigned char t = static_cast<unsigned char>(tag[i]);
    if (t >= 'A' && t <= 'Z') d &= 0xDF;  // fold the data's letter to upper case
    if (d != t) return false;
  }
  return isTagEnd(static_cast<unsigned char>(data[tag.size()]));
}

// A signature with a mask: data & mask must equal the pattern, byte by byte.
struct Masked {
  std::string_view mask;
  std::string_view pattern;
  const char* type;
  bool skipWS = false;
};

bool matches(std::string_view data, const Masked& m) {
  if (m.skipWS) data = skipWhitespace(data);
  if (data.size() < m.pattern.size()) return false;
  for (size_t i = 0; i < m.pattern.size(); ++i) {
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(m.mask[i])) !=
        static_cast<unsigned char>(m.pattern[i])) {
      return false;
    }
  }
  return true;
}

struct Exact {
  std::string_view prefix;
  const char* type;
};

using namespace std::string_view_literals;

constexpr std::string_view kHTMLTags[] = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",    "<DIV",  "<FONT", "<TABLE",
    "<A",             "<STYLE", "<TITLE", "<B",     "<BODY",   "<BR",   "<P",    "<!--",
};

const Masked kMaskedBeforeText[] = {
    {"\xFF\xFF\xFF\xFF\xFF"sv, "<?xml"sv, "text/xml; charset=utf-8", true},
};

const Exact kExactBeforeText[] = {
    {"%PDF-"sv, "application/pdf"},
    {"%!PS-Adobe-"sv, "application/postscript"},
};

const Masked kBOMs[] = {
    {"\xFF\xFF"sv, "\xFE\xFF"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFF"sv, "\xFF\xFE"sv, "text/plain; charset=utf-16le"},
    {"\xFF\xFF\xFF"sv, "\xEF\xBB\xBF"sv, "text/plain; charset=utf-8"},
};

const Exact kExactBinary[] = {
    {"\x00\x00\x01\x00"sv, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, "image/x-icon"},
    {"BM"sv, "image/bmp"},
    {"GIF87a"sv, "image/gif"},
    {"GIF89a"sv, "image/gif"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
    {"\xFF\xD8\xFF"sv, "image/jpeg"},
    {"ID3"sv, "audio/mpeg"},
    {"OggS\x00"sv, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
    {"\x1A\x45\xDF\xA3"sv, "video/webm"},
    {"\x00\x01\x00\x00"sv, "font/ttf"},
    {"OTTO"sv, "font/otf"},
    {"ttcf"sv, "font/collection"},
    {"wOFF"sv, "font/woff"},
    {"wOF2"sv, "font/woff2"},
    {"\x1F\x8B\x08"sv, "application/x-gzip"},
    {"PK\x03\x04"sv, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
    {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
    {"\x00\x61\x73\x6D"sv, "application/wasm"},
};

const Masked kMaskedBinary[] = {
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
     "image/webp"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00\x41IFF"sv,
     "audio/aiff"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv,
     "audio/wave"},
    {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00\x41VI "sv,
     "video/avi"},
};

uint32_t bigEndian32(std::string_view s) {
  return (uint32_t{static_cast<unsigned char>(s[0])} << 24) |
         (uint32_t{static_cast<unsigned char>(s[1])} << 16) |
         (uint32_t{static_cast<unsigned char>(s[2])} << 8) | static_cast<unsigned char>(s[3]);
}

// An ISO base media file whose "ftyp" box names an "mp4" brand, as major brand
// or among the compatible ones.
bool isMP4(std::string_view data) {
  if (data.size() < 12) return false;
  uint32_t boxSize = bigEndian32(data);
  if (boxSize % 4 != 0 || data.size() < boxSize) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  for (size_t st = 8; st < boxSize; st += 4) {
    if (st == 12) continue;  // the minor version, not a brand
    if (data.substr(st, 3) == "mp4") return true;
  }
  return false;
}

bool isBinaryByte(unsigned char c) {
  return c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F);
}

}  // namespace

std::string DetectContentType(std::string_view head) {
  std::string_view data = head.substr(0, kSniffLen);
  for (std::string_view tag : kHTMLTags) {
    if (matchesHTML(data, tag)) return "text/html; charset=utf-8";
  }
  for (const Masked& m : kMaskedBeforeText) {
    if (matches(data, m)) return m.type;
  }
  for (const Exact& e : kExactBeforeText) {
    if (data.starts_with(e.prefix)) return e.type;
  }
  for (const Masked& m : kBOMs) {
    if (matches(data, m)) return m.type;
  }
  for (const Exact& e : kExactBinary) {
    if (data.starts_with(e.prefix)) return e.type;
  }
  for (const Masked& m : kMaskedBinary) {
    if (matches(data, m)) return m.type;
  }
  if (isMP4(data)) return "video/mp4";
  for (char c : data) {
    if (isBinaryByte(static_cast<unsigned char>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace platform::mime
