// ZIP archives read by random access. ZipArchive::Open reads the end record
// (ZIP64 included) and the central directory once and keeps an index of the
// entries; ZipStream reads one entry, stored or deflated, through positioned
// reads (File::ReadAt) on the archive's open file, so no read moves a shared
// file position.
//
// A ZipArchive is immutable once built and safe to share between threads; any
// number of its entries may be open and read at once. It owns the archive's
// file and closes it when the last reference goes, and every open ZipStream
// holds one, so a stream stays readable after everyone else has let go of the
// archive. A ZipStream belongs to one thread at a time.
//
// Nothing is allocated on the archive's word alone: the central directory is
// read only when it fits in the file, and entries are inflated in fixed-size
// pieces as they are read, whatever sizes the archive declares.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "platform/zip_format.h"

namespace platform {

struct ZipEntry {
  std::string name;  // as recorded in the archive
  std::string path;  // cleaned: no leading, trailing or repeated "/", no "." segments
  bool isDir = false;
  uint16_t flags = 0;
  uint16_t method = 0;  // zip::kStored, zip::kDeflated; others fail when opened
  uint32_t crc32 = 0;
  int64_t compressedSize = 0;
  int64_t size = 0;
  int64_t headerOffset = 0;  // of the local file header
  int64_t limit = 0;         // where the next entry's header (or the directory) begins
  Time modTime;              // extended timestamp when present, else MS-DOS time as UTC
};

class ZipStream;

class ZipArchive : public std::enable_shared_from_this<ZipArchive> {
 public:
  // Reads the archive held in the first `size` bytes of `file`. Fails when it is
  // no ZIP archive, spans several disks, or its directory is damaged: records
  // that run past their room, entries whose headers or data overlap or lie
  // outside the area before the directory.
  static Result<std::shared_ptr<const ZipArchive>> Open(std::shared_ptr<File> file,
                                                        int64_t size);

  ZipArchive(const ZipArchive&) = delete;
  ZipArchive& operator=(const ZipArchive&) = delete;
  ~ZipArchive();

  // Every entry in central-directory order, unreachable names included.
  const std::vector<ZipEntry>& Entries() const { return entries_; }
  const std::string& Name() const { return file_->Name(); }

  // The entry for `path`, looked up with a leading "/", repeated "/" and "."
  // segments ignored and ".." resolved; of equal paths the first in the
  // directory counts. nullptr when there is none or `path` climbs above the root.
  const ZipEntry* Find(std::string_view path) const;

  // Opens an entry for reading. Fails for a directory, an encrypted entry, a
  // compression method other than stored or deflated, and a damaged local header.
  Result<std::unique_ptr<ZipStream>> OpenEntry(const ZipEntry& entry) const;

  // The cleaned form of an archive path, or "" when it is the root or climbs above it.
  static std::string CleanName(std::string_view path);

 private:
  explicit ZipArchive(std::shared_ptr<File> file) : file_(std::move(file)) {}
  Status readDirectory(int64_t size);
  Status checkLayout(int64_t dirOffset);

  std::shared_ptr<File> file_;
  std::vector<ZipEntry> entries_;
  std::unordered_map<std::string, size_t> index_;
  friend class ZipStream;
};

// One entry being read. Seeking is free; a read after a backward seek inside a
// deflated entry inflates again from the entry's start, a read after a forward
// seek inflates on from where the stream stands. The CRC-32 is checked when
// the bytes from the entry's start have been read to its end; a mismatch, like
// any damage, fails the read that meets it and every read after it.
class ZipStream : public ReadSeekCloser {
 public:
  ~ZipStream() override;
  Status Close() override;
  Result<size_t> Read(char* buf, size_t n) override;
  Result<int64_t> Seek(int64_t offset, Whence whence) override;
  // A stored entry's bytes in the archive's file, when that file has an
  // extent; bytes sent from there are not checked against the CRC-32.
  std::optional<FileExtent> Extent() const override;
  const ZipEntry& Entry() const { return entry_; }

 private:
  friend class ZipArchive;
  ZipStream(std::shared_ptr<const ZipArchive> archive, const ZipEntry& entry,
            int64_t dataOffset);

  Error streamError(std::string_view what) const;
  Result<size_t> readStored(char* buf, size_t n);
  Result<size_t> readDeflated(char* buf, size_t n);
  Status inflateStep();
  Result<size_t> inflateSome(char* buf, size_t n);
  Status restartInflater();
  Status finish();

  std::shared_ptr<const ZipArchive> archive_;
  const ZipEntry entry_;
  int64_t dataOffset_;
  int64_t pos_ = 0;
  // Bytes [0, crcPos_) of the entry have been read in order and summed into
  // crc_; for a deflated entry crcPos_ is where the inflater stands.
  int64_t crcPos_ = 0;
  uint32_t crc_ = 0;
  bool verified_ = false;
  std::optional<Error> err_;
  bool closed_ = false;

  // Deflated entries: the inflater has used inPos_ bytes of the compressed data.
  bool zInit_ = false;
  bool zEnded_ = false;
  z_stream zs_{};
  int64_t inPos_ = 0;
  std::unique_ptr<char[]> inBuf_;
  std::unique_ptr<char[]> skipBuf_;
};

}  // namespace platform
