/*
 * Builds the archive front to back without seeking. Add deflates a whole entry in memory, because
 * the local header, which goes out first, already holds its CRC and both sizes. It then writes
 * header and body and remembers them as an Entry, from which Finish writes the central directory.
 * offset_ counts the bytes written through this object, so the recorded offsets are right when the
 * archive starts at the beginning of the file.
 */
#include "pack/zipwriter.h"

#include <zlib.h>

#include <chrono>
#include <limits>

#include "platform/zip_format.h"

namespace pack {

using namespace platform::zip;

namespace {

constexpr uint16_t kVersionNeeded = 20;          // deflate
// The high byte names the host system. With 3, Unix, readers take the upper half of the external
// attributes as a file mode, which Finish fills from kRegularFileMode.
constexpr uint16_t kVersionMadeBy = (3 << 8) | 20;  // Unix, 2.0
constexpr uint32_t kRegularFileMode = 0100644;

// Shifting out the low byte first gives the little-endian order ZIP requires on any host: 0x0403
// becomes 03 04.
void put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}

void put32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool fits32(uint64_t v) { return v <= std::numeric_limits<uint32_t>::max(); }

}  // namespace

platform::Result<std::string> Deflate(std::string_view data) {
  z_stream zs{};
  // Negative window bits select raw deflate, the form a ZIP entry holds; 15 is the largest window.
  if (deflateInit2(&zs, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return platform::Fail("deflate: cannot initialise zlib");
  }
  // deflateBound gives enough room to finish in one call, so any result but Z_STREAM_END counts as
  // failure.
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = deflate(&zs, Z_FINISH);
  size_t written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return platform::Fail("deflate: compression failed");
  out.resize(written);
  return out;
}

ZipWriter::ZipWriter(platform::File& out, platform::Time mtime) : out_(out) {
  using namespace std::chrono;
  auto days = floor<std::chrono::days>(mtime);
  year_month_day ymd{days};
  hh_mm_ss hms{floor<seconds>(mtime - days)};
  int year = static_cast<int>(ymd.year());
  if (year < 1980) {
    dosDate_ = (1 << 5) | 1;  // 1980-01-01
    dosTime_ = 0;
  } else {
    if (year > 2107) year = 2107;
    // Seven bits hold the years since 1980, hence the limit 2107. 2026-12-20 gives 46 << 9 | 12 <<
    // 5 | 20 = 23956.
    dosDate_ = static_cast<uint16_t>(((year - 1980) << 9) |
                                     (static_cast<unsigned>(ymd.month()) << 5) |
                                     static_cast<unsigned>(ymd.day()));
    dosTime_ = static_cast<uint16_t>((hms.hours().count() << 11) | (hms.minutes().count() << 5) |
                                      (hms.seconds().count() / 2));
  }
}

platform::Status ZipWriter::write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    auto n = out_.Write(bytes.substr(done));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return platform::Fail("write " + out_.Name() + ": no progress");
    done += *n;
  }
  offset_ += bytes.size();
  return {};
}

// The fields that the local header and the central directory record hold
// alike, in the same order: from the version needed to extract to the length
// of the extra field, which is empty.
void ZipWriter::putSharedFields(std::string& out, const Entry& e) const {
  put16(out, kVersionNeeded);
  put16(out, kFlagUtf8);
  put16(out, e.method);
  put16(out, dosTime_);
  put16(out, dosDate_);
  put32(out, e.crc);
  put32(out, e.compressedSize);
  put32(out, e.size);
  put16(out, static_cast<uint16_t>(e.name.size()));
  put16(out, 0);  // no extra field
}

platform::Status ZipWriter::Add(std::string_view name, std::string_view data) {
  if (finished_) return platform::Fail("zip: entry added after the directory was written");
  if (name.empty() || name.size() > kMax16) return platform::Fail("zip: bad entry name length");
  if (entries_.size() == kMax16) return platform::Fail("zip: too many entries for one archive");
  if (!fits32(data.size()) || !fits32(offset_)) {
    return platform::Fail("zip: " + std::string(name) + " is too large for an archive without ZIP64");
  }
  auto deflated = Deflate(data);
  if (!deflated) return std::unexpected(deflated.error());
  // A tie is stored as well. Empty data ends up stored, since even an empty deflate stream takes
  // two bytes.
  bool store = deflated->size() >= data.size();
  std::string_view body = store ? data : std::string_view(*deflated);

  Entry e;
  e.name = std::string(name);
  e.method = store ? kStored : kDeflated;
  e.crc = static_cast<uint32_t>(
      crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  e.compressedSize = static_cast<uint32_t>(body.size());
  e.size = static_cast<uint32_t>(data.size());
  // Taken before anything is written, so it points at this entry's local header.
  e.offset = static_cast<uint32_t>(offset_);

  std::string header;
  put32(header, kLocalSig);
  putSharedFields(header, e);
  header += e.name;
  // Tested before the first byte goes out, so a refused entry leaves the archive as it was.
  if (!fits32(offset_ + header.size() + body.size())) {
    return platform::Fail("zip: " + e.name + " is too large for an archive without ZIP64");
  }
  if (auto st = write(header); !st) return st;
  if (auto st = write(body); !st) return st;
  // Recorded after both writes succeed, so the directory does not list an entry that was cut
  // short.
  entries_.push_back(std::move(e));
  return {};
}

platform::Status ZipWriter::Finish() {
  if (finished_) return platform::Fail("zip: directory already written");
  finished_ = true;
  uint64_t dirOffset = offset_;
  std::string dir;
  for (const Entry& e : entries_) {
    put32(dir, kCentralSig);
    put16(dir, kVersionMadeBy);
    putSharedFields(dir, e);
    put16(dir, 0);  // comment
    put16(dir, 0);  // disk number
    put16(dir, 0);  // internal attributes
    put32(dir, kRegularFileMode << 16);
    put32(dir, e.offset);
    dir += e.name;
  }
  if (!fits32(dirOffset) || !fits32(dir.size()) || !fits32(dirOffset + dir.size())) {
    return platform::Fail("zip: archive too large without ZIP64");
  }
  // Taken before the end record joins the same buffer, because the recorded size covers the
  // directory alone.
  uint32_t dirSize = static_cast<uint32_t>(dir.size());
  put32(dir, kEndSig);
  put16(dir, 0);  // this disk
  put16(dir, 0);  // disk with the directory
  put16(dir, static_cast<uint16_t>(entries_.size()));
  put16(dir, static_cast<uint16_t>(entries_.size()));
  put32(dir, dirSize);
  put32(dir, static_cast<uint32_t>(dirOffset));
  put16(dir, 0);  // comment length
  return write(dir);
}

}  // namespace pack
