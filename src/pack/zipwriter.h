// Writes ZIP archives: entries one after another, each deflated (raw deflate
// with its CRC-32) or stored when deflating would not make it smaller, then
// the central directory and the end record. Every entry carries the same
// MS-DOS time given at construction and no extra fields, so the same entries
// in the same order always give the same bytes.
//
// Archives are limited to what the format holds without ZIP64: at most 65,535
// entries, and sizes and offsets below 4 GiB; beyond that Add and Finish fail.
//
// A ZipWriter belongs to one thread; it writes to a file it does not own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"

namespace pack {

class ZipWriter {
 public:
  // `mtime` is recorded in every entry as an MS-DOS date and time in UTC
  // (two-second steps, years 1980 to 2107; earlier times give 1980-01-01).
  ZipWriter(platform::File& out, platform::Time mtime);

  // Adds a file entry named `name` ("/"-separated, relative) holding `data`.
  platform::Status Add(std::string_view name, std::string_view data);
  // Writes the central directory and the end record. Nothing may be added after.
  platform::Status Finish();

 private:
  struct Entry {
    std::string name;
    uint16_t method;
    uint32_t crc;
    uint32_t compressedSize;
    uint32_t size;
    uint32_t offset;
  };

  platform::Status write(std::string_view bytes);
  void putSharedFields(std::string& out, const Entry& e) const;

  platform::File& out_;
  uint16_t dosTime_;
  uint16_t dosDate_;
  uint64_t offset_ = 0;
  std::vector<Entry> entries_;
  bool finished_ = false;
};

// Raw deflate (no zlib or gzip wrapper) at the best compression level.
platform::Result<std::string> Deflate(std::string_view data);

}  // namespace pack
