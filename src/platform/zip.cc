#include "platform/zip.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/path.h"
#include "platform/zip_format.h"

namespace platform {

using namespace zip;

namespace {

constexpr size_t kChunk = 32 * 1024;

uint16_t get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t get32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint64_t get64(const unsigned char* p) {
  return static_cast<uint64_t>(get32(p)) | static_cast<uint64_t>(get32(p + 4)) << 32;
}
const unsigned char* bytes(const std::string& s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Reads exactly n bytes at off, or fails; a short file is damage, not an end.
Status readFullAt(File& f, char* buf, size_t n, int64_t off) {
  size_t got = 0;
  while (got < n) {
    auto r = f.ReadAt(buf + got, n - got, off + static_cast<int64_t>(got));
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return Fail("unexpected end of archive");
    got += *r;
  }
  return {};
}

// MS-DOS date and time taken as UTC. Out-of-range fields roll over into the
// next larger unit (month 0 is December of the year before), so every bit
// pattern gives some time.
Time dosTime(uint16_t date, uint16_t time) {
  const int64_t months = (1980 + (date >> 9)) * 12 + ((date >> 5) & 0xf) - 1;
  const int64_t days = DaysFromCivil(months / 12, static_cast<unsigned>(months % 12 + 1), 1) + (date & 0x1f) - 1;
  const int64_t secs = (time >> 11) * 3600 + ((time >> 5) & 0x3f) * 60 + (time & 0x1f) * 2;
  return FromUnix(days * 86400 + secs);
}

}  // namespace

std::string ZipArchive::CleanName(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string clean = CleanPath(path);
  if (clean == "." || clean == ".." || clean.starts_with("../")) return "";
  return clean;
}

Result<std::shared_ptr<const ZipArchive>> ZipArchive::Open(std::shared_ptr<File> file,
                                                           int64_t size) {
  const std::string name = file->Name();
  std::shared_ptr<ZipArchive> a(new ZipArchive(std::move(file)));
  if (auto st = a->readDirectory(size); !st) {
    a->file_.reset();  // not closed here: a caller that kept the file closes it
    return Fail(name.empty() ? st.error().Text() : fmt::format("{}: {}", name, st.error().Text()));
  }
  return std::shared_ptr<const ZipArchive>(std::move(a));
}

ZipArchive::~ZipArchive() {
  if (file_ && file_.use_count() == 1) (void)file_->Close();
}

namespace {

// Where the central directory lies, as the end records give it.
struct DirectoryPlace {
  uint64_t entries = 0;  // as declared
  uint64_t size = 0;
  uint64_t offset = 0;
  int64_t end = 0;  // the directory ends by here: the ZIP64 end record, else the end record
  bool zip64 = false;
  uint16_t disk = 0, dirDisk = 0;  // of the plain end record
};

// Finds the end record, which is the last thing in the file but for a comment
// of at most 65,535 bytes, so it lies within the last 22 + 65,535 bytes.
Status readEndRecord(File& f, int64_t size, DirectoryPlace& place) {
  const auto notZip = [] { return Fail("not a ZIP archive (no end of central directory record)"); };
  if (size < static_cast<int64_t>(kEndLen)) return notZip();
  const int64_t tailLen = std::min<int64_t>(size, kEndLen + kMax16);
  std::string tail(static_cast<size_t>(tailLen), '\0');
  if (auto st = readFullAt(f, tail.data(), tail.size(), size - tailLen); !st) return st;
  for (int64_t p = tailLen - static_cast<int64_t>(kEndLen); p >= 0; --p) {
    const unsigned char* r = bytes(tail) + p;
    if (get32(r) == kEndSig && p + static_cast<int64_t>(kEndLen) + get16(r + 20) <= tailLen) {
      place.end = size - tailLen + p;
      place.disk = get16(r + 4);
      place.dirDisk = get16(r + 6);
      place.entries = get16(r + 10);
      place.size = get32(r + 12);
      place.offset = get32(r + 16);
      return {};
    }
  }
  return notZip();
}

// Reads the ZIP64 end record, when a locator stands just before the end
// record, and takes the directory's place from it.
Status readZip64EndRecord(File& f, DirectoryPlace& place) {
  const int64_t endPos = place.end;
  if (endPos < static_cast<int64_t>(kEnd64LocatorLen)) return {};
  char loc[kEnd64LocatorLen];
  const int64_t locPos = endPos - static_cast<int64_t>(kEnd64LocatorLen);
  if (auto st = readFullAt(f, loc, sizeof loc, locPos); !st) return st;
  const auto* l = reinterpret_cast<const unsigned char*>(loc);
  if (get32(l) != kEnd64LocatorSig) return {};
  if (get32(l + 4) != 0 || get32(l + 16) > 1)
    return Fail("archives that span several disks are not supported");
  const uint64_t off64 = get64(l + 8);
  if (off64 > static_cast<uint64_t>(locPos) || locPos - off64 < kEnd64Len)
    return Fail("damaged ZIP64 end of central directory locator");
  char rec[kEnd64Len];
  if (auto st = readFullAt(f, rec, sizeof rec, static_cast<int64_t>(off64)); !st) return st;
  const auto* e = reinterpret_cast<const unsigned char*>(rec);
  if (get32(e) != kEnd64Sig) return Fail("damaged ZIP64 end of central directory record");
  if (get32(e + 16) != 0 || get32(e + 20) != 0)
    return Fail("archives that span several disks are not supported");
  place.entries = get64(e + 32);
  place.size = get64(e + 40);
  place.offset = get64(e + 48);
  place.end = static_cast<int64_t>(off64);
  place.zip64 = true;
  return {};
}

Result<DirectoryPlace> locateDirectory(File& f, int64_t size) {
  DirectoryPlace place;
  if (auto st = readEndRecord(f, size, place); !st) return std::unexpected(st.error());
  if (auto st = readZip64EndRecord(f, place); !st) return std::unexpected(st.error());
  // Only the ZIP64 record may leave the disk numbers of the plain one saturated.
  const auto spans = [&place](uint16_t d) { return d != 0 && !(place.zip64 && d == kMax16); };
  if (spans(place.disk) || spans(place.dirDisk))
    return Fail("archives that span several disks are not supported");
  if (place.offset > static_cast<uint64_t>(place.end) || place.size > place.end - place.offset)
    return Fail("central directory lies outside the archive");
  return place;
}

// The sizes and offset of an entry: the 32-bit fields of its record, or the
// ZIP64 extra field's 64-bit ones where those are saturated.
struct EntryPlace {
  uint64_t comp = 0, uncomp = 0, offset = 0;
};

// Reads the extra fields of a central directory record into `e` and `where`;
// the text of an error says what is damaged.
Status readExtraFields(const unsigned char* x, size_t len, ZipEntry& e, EntryPlace& where) {
  const unsigned char* xEnd = x + len;
  while (xEnd - x >= 4) {
    const uint16_t id = get16(x), fieldLen = get16(x + 2);
    x += 4;
    if (xEnd - x < fieldLen) return Fail("extra field runs past its record");
    const unsigned char* f = x;
    const unsigned char* fEnd = x + fieldLen;
    if (id == kZip64Extra) {
      // Only the fields whose 32-bit slots are saturated appear, in this order.
      for (uint64_t* v : {&where.uncomp, &where.comp, &where.offset}) {
        if (*v != kMax32) continue;
        if (fEnd - f < 8) return Fail("short ZIP64 extra field");
        *v = get64(f);
        f += 8;
      }
    } else if (id == kTimestampExtra && fieldLen >= 5 && (f[0] & 1)) {
      e.modTime = FromUnix(static_cast<int32_t>(get32(f + 1)));
    }
    x = fEnd;
  }
  return {};
}

// Reads the central directory record at the start of `rec` into `e`; its
// length, or the text of what is damaged.
Result<size_t> readCentralRecord(std::string_view rec, ZipEntry& e) {
  if (rec.size() < kCentralLen) return Fail("truncated");
  const unsigned char* r = reinterpret_cast<const unsigned char*>(rec.data());
  if (get32(r) != kCentralSig) return Fail("bad signature");
  const size_t nameLen = get16(r + 28), extraLen = get16(r + 30), commentLen = get16(r + 32);
  if (rec.size() - kCentralLen < nameLen + extraLen + commentLen)
    return Fail("runs past the end of the directory");
  e.flags = get16(r + 8);
  e.method = get16(r + 10);
  e.crc32 = get32(r + 16);
  EntryPlace where{get32(r + 20), get32(r + 24), get32(r + 42)};
  e.name.assign(rec.data() + kCentralLen, nameLen);
  e.modTime = dosTime(get16(r + 14), get16(r + 12));
  if (auto st = readExtraFields(r + kCentralLen + nameLen, extraLen, e, where); !st)
    return std::unexpected(st.error());
  if (get16(r + 34) != 0 && get16(r + 34) != kMax16) return Fail("entry on another disk");
  constexpr uint64_t kMax = std::numeric_limits<int64_t>::max();
  if (where.comp > kMax || where.uncomp > kMax || where.offset > kMax)
    return Fail("size out of range");
  e.compressedSize = static_cast<int64_t>(where.comp);
  e.size = static_cast<int64_t>(where.uncomp);
  e.headerOffset = static_cast<int64_t>(where.offset);
  e.isDir = e.name.ends_with('/');
  e.path = ZipArchive::CleanName(e.name);
  return kCentralLen + nameLen + extraLen + commentLen;
}

}  // namespace

Status ZipArchive::readDirectory(int64_t size) {
  auto place = locateDirectory(*file_, size);
  if (!place) return std::unexpected(place.error());
  // The directory's size is bounded by the file's here, so the buffer is too.
  std::string dir(static_cast<size_t>(place->size), '\0');
  if (auto st = readFullAt(*file_, dir.data(), dir.size(), static_cast<int64_t>(place->offset));
      !st)
    return st;
  for (size_t p = 0; p < dir.size();) {
    ZipEntry e;
    auto len = readCentralRecord(std::string_view(dir).substr(p), e);
    if (!len) {
      return Fail(
          fmt::format("central directory record {}: {}", entries_.size(), len.error().Text()));
    }
    entries_.push_back(std::move(e));
    p += *len;
  }
  // Writers that outgrow the 16-bit count without ZIP64 let it wrap around.
  if (place->zip64 ? entries_.size() != place->entries
                   : entries_.size() % 0x10000 != place->entries)
    return Fail(fmt::format("central directory holds {} entries, its end record says {}",
                            entries_.size(), place->entries));
  if (auto st = checkLayout(static_cast<int64_t>(place->offset)); !st) return st;
  for (size_t i = 0; i < entries_.size(); ++i)
    if (!entries_[i].path.empty()) index_.emplace(entries_[i].path, i);
  return {};
}

// Every entry needs at least its fixed header and its compressed data before
// the next entry's header, and the last one before the directory. An archive
// whose entries share bytes is refused rather than served.
Status ZipArchive::checkLayout(int64_t dirOffset) {
  std::vector<size_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [this](size_t a, size_t b) {
    return entries_[a].headerOffset < entries_[b].headerOffset;
  });
  for (size_t k = 0; k < order.size(); ++k) {
    ZipEntry& e = entries_[order[k]];
    const int64_t next = k + 1 < order.size() ? entries_[order[k + 1]].headerOffset : dirOffset;
    if (e.headerOffset > dirOffset || e.compressedSize > dirOffset ||
        e.headerOffset + static_cast<int64_t>(kLocalLen) + e.compressedSize > next) {
      return Fail(fmt::format("entry {:?} overlaps {}", e.name,
                              k + 1 < order.size() ? "the next entry" : "the central directory"));
    }
    e.limit = next;
  }
  return {};
}

const ZipEntry* ZipArchive::Find(std::string_view path) const {
  const std::string clean = CleanName(path);
  if (clean.empty()) return nullptr;
  auto it = index_.find(clean);
  return it == index_.end() ? nullptr : &entries_[it->second];
}

Result<std::unique_ptr<ZipStream>> ZipArchive::OpenEntry(const ZipEntry& e) const {
  const auto fail = [&e](std::string_view what) {
    return Fail(fmt::format("open {}: {}", e.name, what));
  };
  if (e.isDir) return fail("is a directory");
  if (e.flags & kFlagEncrypted) return fail("encrypted entries are not supported");
  if (e.method != kStored && e.method != kDeflated)
    return fail(fmt::format("unsupported compression method {}", e.method));
  if (e.method == kStored && e.compressedSize != e.size)
    return fail("stored entry with differing sizes");
  char hdr[kLocalLen];
  if (auto st = readFullAt(*file_, hdr, sizeof hdr, e.headerOffset); !st)
    return fail(st.error().Text());
  const auto* h = reinterpret_cast<const unsigned char*>(hdr);
  if (get32(h) != kLocalSig) return fail("bad local header signature");
  const int64_t dataOffset = e.headerOffset + static_cast<int64_t>(kLocalLen) + get16(h + 26) +
                             get16(h + 28);
  if (dataOffset > e.limit || e.compressedSize > e.limit - dataOffset)
    return fail("data runs into the next entry");
  return std::unique_ptr<ZipStream>(new ZipStream(shared_from_this(), e, dataOffset));
}

ZipStream::ZipStream(std::shared_ptr<const ZipArchive> archive, const ZipEntry& entry,
                     int64_t dataOffset)
    : archive_(std::move(archive)), entry_(entry), dataOffset_(dataOffset) {}

ZipStream::~ZipStream() {
  if (zInit_) inflateEnd(&zs_);
}

Error ZipStream::streamError(std::string_view what) const {
  return Error(fmt::format("read {}: {}", entry_.name, what));
}

Status ZipStream::Close() {
  if (closed_) return Fail(fmt::format("close {}: file already closed", entry_.name));
  closed_ = true;
  if (zInit_) inflateEnd(&zs_);
  zInit_ = false;
  inBuf_.reset();
  skipBuf_.reset();
  archive_.reset();
  return {};
}

Result<int64_t> ZipStream::Seek(int64_t offset, Whence whence) {
  if (closed_) return Fail(fmt::format("seek {}: file already closed", entry_.name));
  const int64_t base = whence == Whence::kStart ? 0 : whence == Whence::kCurrent ? pos_ : entry_.size;
  int64_t next;
  if (__builtin_add_overflow(base, offset, &next) || next < 0)
    return Fail(fmt::format("seek {}: invalid argument", entry_.name));
  pos_ = next;
  return pos_;
}

Result<size_t> ZipStream::Read(char* buf, size_t n) {
  if (closed_) return Fail(fmt::format("read {}: file already closed", entry_.name));
  if (err_) return std::unexpected(*err_);
  if (n == 0) return 0;
  if (pos_ >= entry_.size) {
    // An entry read to its end without a last read that reached it (an empty
    // one, or one whose last bytes came exactly to the end) is checked here.
    if (crcPos_ == entry_.size && !verified_) {
      if (auto st = finish(); !st) return std::unexpected(st.error());
    }
    return 0;
  }
  n = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(n), entry_.size - pos_));
  auto r = entry_.method == kStored ? readStored(buf, n) : readDeflated(buf, n);
  if (!r) {
    err_ = r.error();
    return r;
  }
  pos_ += static_cast<int64_t>(*r);
  if (crcPos_ == entry_.size && !verified_) {
    if (auto st = finish(); !st) return std::unexpected(st.error());
  }
  return r;
}

std::optional<FileExtent> ZipStream::Extent() const {
  if (closed_ || err_ || entry_.method != kStored) return std::nullopt;
  auto file = archive_->file_->Extent();
  if (!file) return std::nullopt;
  return FileExtent{file->fd, file->offset + dataOffset_};
}

Result<size_t> ZipStream::readStored(char* buf, size_t n) {
  auto r = archive_->file_->ReadAt(buf, n, dataOffset_ + pos_);
  if (!r) return r;
  if (*r == 0) return Fail(streamError("unexpected end of archive"));
  if (pos_ == crcPos_) {
    crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buf), *r));
    crcPos_ += static_cast<int64_t>(*r);
  }
  return r;
}

Status ZipStream::restartInflater() {
  if (!zInit_) {
    zs_ = z_stream{};
    if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK) return Fail(streamError("cannot start inflater"));
    zInit_ = true;
    // A small entry (most text files of a veskball) needs no full-sized buffer.
    inBuf_ = std::make_unique<char[]>(
        static_cast<size_t>(std::min<int64_t>(kChunk, entry_.compressedSize)));
  } else if (inflateReset(&zs_) != Z_OK) {
    return Fail(streamError("cannot restart inflater"));
  }
  zs_.avail_in = 0;
  zEnded_ = false;
  inPos_ = 0;
  crcPos_ = 0;
  crc_ = 0;
  return {};
}

Result<size_t> ZipStream::readDeflated(char* buf, size_t n) {
  if (!zInit_ || pos_ < crcPos_) {
    if (auto st = restartInflater(); !st) return std::unexpected(st.error());
  }
  while (crcPos_ < pos_) {
    if (!skipBuf_) skipBuf_ = std::make_unique<char[]>(kChunk);
    const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, pos_ - crcPos_));
    if (auto r = inflateSome(skipBuf_.get(), want); !r) return r;
  }
  return inflateSome(buf, n);
}

// Feeds the inflater more compressed data when it has none and runs it once.
Status ZipStream::inflateStep() {
  if (zs_.avail_in == 0 && inPos_ < entry_.compressedSize) {
    const size_t want =
        static_cast<size_t>(std::min<int64_t>(kChunk, entry_.compressedSize - inPos_));
    auto r = archive_->file_->ReadAt(inBuf_.get(), want, dataOffset_ + inPos_);
    if (!r) return std::unexpected(r.error());
    if (*r == 0) return Fail(streamError("unexpected end of archive"));
    inPos_ += static_cast<int64_t>(*r);
    zs_.next_in = reinterpret_cast<Bytef*>(inBuf_.get());
    zs_.avail_in = static_cast<uInt>(*r);
  }
  const int rc = ::inflate(&zs_, Z_NO_FLUSH);
  if (rc == Z_STREAM_END) {
    zEnded_ = true;
    return {};
  }
  if (rc == Z_OK) return {};
  if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && inPos_ >= entry_.compressedSize)
    return Fail(streamError("compressed data ends early"));
  if (rc == Z_BUF_ERROR) return {};
  return Fail(streamError(zs_.msg ? fmt::format("damaged compressed data ({})", zs_.msg)
                                  : std::string("damaged compressed data")));
}

// Fills buf with n bytes, or with what there is when the data ends early; fails
// when it is damaged or yields nothing. Filling it whole keeps the number of
// reads per response small.
Result<size_t> ZipStream::inflateSome(char* buf, size_t n) {
  zs_.next_out = reinterpret_cast<Bytef*>(buf);
  zs_.avail_out = static_cast<uInt>(std::min<size_t>(n, std::numeric_limits<uInt>::max()));
  const uInt avail = zs_.avail_out;
  while (zs_.avail_out > 0) {
    if (zEnded_) {
      if (zs_.avail_out == avail) return Fail(streamError("data shorter than its recorded size"));
      break;
    }
    if (auto st = inflateStep(); !st) return std::unexpected(st.error());
  }
  const size_t got = avail - zs_.avail_out;
  crc_ = static_cast<uint32_t>(crc32_z(crc_, reinterpret_cast<const Bytef*>(buf), got));
  crcPos_ += static_cast<int64_t>(got);
  return got;
}

// Runs once the bytes from the entry's start have been read to its end: the
// compressed data must end there too, and the checksum must match.
Status ZipStream::finish() {
  verified_ = true;
  if (entry_.method == kDeflated) {
    if (!zInit_) {
      if (auto st = restartInflater(); !st) return std::unexpected(*(err_ = st.error()));
    }
    char extra;
    while (!zEnded_) {
      zs_.next_out = reinterpret_cast<Bytef*>(&extra);
      zs_.avail_out = 1;
      auto st = inflateStep();
      if (st && zs_.avail_out == 0) st = Fail(streamError("data longer than its recorded size"));
      if (!st) return std::unexpected(*(err_ = st.error()));
    }
  }
  if (crc_ != entry_.crc32) return std::unexpected(*(err_ = streamError("checksum mismatch")));
  return {};
}

}  // namespace platform
