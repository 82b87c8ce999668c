/*
 * Checks the two ways a content type is found: DetectContentType works from the leading bytes of
 * the data, TypeByExtension from a file-name extension looked up in a table. The table tests first
 * add entries, with AddExtensionType or through a types file read by LoadTypesFile, and then look
 * them up. Those calls take no table object, so an added entry is there for later lookups too;
 * made-up extensions keep the additions away from the common types.
 */
#include "platform/mime.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/testing.h"

namespace platform::mime {
namespace {

using namespace std::string_literals;

TEST(MimeSniff, Signatures) {
  struct Case {
    std::string data;
    std::string want;
  };
  // Data holding a NUL needs the s suffix, since a plain literal converts to std::string only up
  // to its first NUL. The literals before "ftyp" are split because "\x18f" would read the f as
  // another hex digit. The first MP4 case is a box of 0x18 = 24 bytes, exactly the length of its
  // data.
  const Case cases[] = {
      {"", "text/plain; charset=utf-8"},
      {"hello, world\n", "text/plain; charset=utf-8"},
      {"\x01\x02\x03", "application/octet-stream"},
      {"text then a\x1b escape", "text/plain; charset=utf-8"},  // ESC is not binary
      {"text then a NUL\0"s, "application/octet-stream"},
      {"<!DOCTYPE html><html>", "text/html; charset=utf-8"},
      {"  \n<HtMl>", "text/html; charset=utf-8"},
      {"<p>para", "text/html; charset=utf-8"},
      {"<!-- comment -->", "text/html; charset=utf-8"},
      {"<pre>", "text/plain; charset=utf-8"},   // "<p" must end at a blank or ">"
      {"<html", "text/plain; charset=utf-8"},   // no byte after the tag
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"%PDF-1.7", "application/pdf"},
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBFtext", "text/plain; charset=utf-8"},
      {"GIF89a...", "image/gif"},
      {"\x89PNG\r\n\x1a\n\0\0"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"BM....", "image/bmp"},
      {"\0\0\1\0"s, "image/x-icon"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"RIFF\x10\0\0\0AVI LIST"s, "video/avi"},
      {"FORM\0\0\0\0AIFF"s, "audio/aiff"},
      {"ID3\x03", "audio/mpeg"},
      {"OggS\0\x02"s, "application/ogg"},
      {"MThd\0\0\0\x06\0\x01"s, "audio/midi"},
      {"\x1A\x45\xDF\xA3\x01", "video/webm"},
      {"\0\0\0\x18" "ftypmp42\0\0\0\0isommp41"s, "video/mp4"},
      {"\0\0\0\x14" "ftypisom\0\0\0\0mp41"s, "video/mp4"},
      {"\0\0\0\x14" "ftypisom\0\0\0\0avc1"s, "application/octet-stream"},
      {"\0\0\0\x40" "ftypmp42"s, "application/octet-stream"},  // box longer than the data
      {"wOF2....", "font/woff2"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\x03\x04\x14\0"s, "application/zip"},
      {"Rar!\x1A\x07\x01\0"s, "application/x-rar-compressed"},
      {"\0asm\x01\0\0\0"s, "application/wasm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DetectContentType(c.data), c.want) << "data: " << c.data;
  }
}

TEST(MimeSniff, LooksAtTheFirst512BytesOnly) {
  // The bytes 0 to 511 are looked at. The NUL lands at index 512, one past them, and changes
  // nothing; the \x01 put at index 511 is the last byte that counts and makes the data binary.
  std::string data(512, 'a');
  data += '\0';
  EXPECT_EQ(DetectContentType(data), "text/plain; charset=utf-8");
  data[511] = '\x01';
  EXPECT_EQ(DetectContentType(data), "application/octet-stream");
}

TEST(MimeTable, ExtensionsAndAdditions) {
  EXPECT_EQ(TypeByExtension(".html"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".HTML"), "text/html; charset=utf-8");
  EXPECT_EQ(TypeByExtension(".png"), "image/png");
  EXPECT_EQ(TypeByExtension(""), "");
  EXPECT_EQ(TypeByExtension(".no-such-extension"), "");

  AddExtensionType(".vesktest", "application/x-vesk");
  EXPECT_EQ(TypeByExtension(".vesktest"), "application/x-vesk");
  AddExtensionType("vesktest", "text/x-vesk");  // the dot is optional; replaces
  // A text type added without a charset is given back with utf-8, while the application type above
  // comes back as it was added.
  EXPECT_EQ(TypeByExtension(".vesktest"), "text/x-vesk; charset=utf-8");
  AddExtensionType(".VeskCase", "application/x-upper");
  EXPECT_EQ(TypeByExtension(".VeskCase"), "application/x-upper");
  EXPECT_EQ(TypeByExtension(".veskcase"), "application/x-upper");
}

TEST(MimeTable, ReadsTypesFiles) {
  platform::testing::TempDir dir;
  // Covers a tab and runs of spaces as separators, two extensions for one type, a comment after
  // the entries, an empty line, a CRLF ending and a type without extensions. If the "\r" were kept
  // as part of the extension, the lookup of ".vtwo" below would fail.
  dir.Write("mime.types",
            "# comment line\n"
            "application/x-one\tvone vonebis  # trailing comment vnotthis\n"
            "\n"
            "text/x-two   vtwo\r\n"
            "application/x-bare\n");
  LoadTypesFile(dir / "mime.types");
  EXPECT_EQ(TypeByExtension(".vone"), "application/x-one");
  EXPECT_EQ(TypeByExtension(".vonebis"), "application/x-one");
  EXPECT_EQ(TypeByExtension(".vnotthis"), "");
  EXPECT_EQ(TypeByExtension(".vtwo"), "text/x-two; charset=utf-8");
}

TEST(MimeTable, Extension) {
  EXPECT_EQ(Extension("/a/b.tar.gz"), ".gz");
  // A dot in a directory name does not count; the extension is sought in the last element alone.
  EXPECT_EQ(Extension("/a.d/b"), "");
  EXPECT_EQ(Extension("noext"), "");
  EXPECT_EQ(Extension("puzzle.json"), ".json");
}

}  // namespace
}  // namespace platform::mime
