// Text compressed once and sent many times, each time with a few small edits.
// A Deflated holds a text as raw deflate blocks, each compressed on its own (no
// back-reference reaches outside it) and ended with a full flush, so that the
// blocks are byte-aligned and any of them can be swapped for the same bytes
// edited. GzipJoin joins such texts into one gzip member: the blocks no edit
// touches as they are, the touched ones edited and sent as stored (not
// compressed) blocks. A request thus compresses nothing; it costs a copy of
// the compressed bytes and of the raw bytes of the blocks it edits, which is
// why the blocks are small. The trailer's CRC is combined from the CRCs kept
// per block.
//
// A Deflated is immutable once built and may be shared by any number of
// threads; a GzipJoin belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veskd {

// Erase `erase` bytes at `at` and put `insert` there. A list of edits is
// sorted by `at`, and no edit reaches into the next one.
struct Edit {
  size_t at = 0;
  size_t erase = 0;
  std::string_view insert;
};

// `text` with `edits` applied, as views of the two, in order.
void AppendEdited(std::vector<std::string_view>& out, std::string_view text,
                  std::span<const Edit> edits);

class Deflated {
 public:
  static constexpr size_t kBlockBytes = 4 << 10;
  static constexpr int kLevel = 6;  // zlib's

  // `text` in blocks of `blockBytes` raw bytes. With `prefix`, which must be
  // a Deflated of a text that `text` begins with (same block size), the
  // prefix's complete blocks are kept and only the rest is compressed.
  static Deflated Compress(std::string_view text, const Deflated* prefix = nullptr,
                           size_t blockBytes = kBlockBytes);

  // The block size that sends the fewest bytes for a text of `size` bytes of
  // which a document edits about `edits` places: small blocks compress a
  // little worse, large ones make each edited block cost more.
  static size_t BlockBytesFor(size_t size, double edits);

  size_t RawSize() const { return blocks_.empty() ? 0 : blocks_.back().rawEnd; }
  size_t BlockBytes() const { return blockBytes_; }
  size_t CompressedSize() const { return z_.size(); }

 private:
  friend class GzipJoin;
  struct Block {
    size_t rawEnd;
    size_t zEnd;
    uint32_t upTo;  // the CRC of the raw bytes up to the block's end
  };
  size_t blockBytes_ = kBlockBytes;
  std::vector<Block> blocks_;
  std::string z_;
};

class GzipJoin {
 public:
  GzipJoin();
  // `raw` (the text `text` was made of) with `edits` applied: the blocks that
  // no edit touches as they are, the others edited and stored. An edit at
  // the very end of `raw` is stored on its own. `text` must outlive the
  // member's views.
  void Append(const Deflated& text, std::string_view raw, std::span<const Edit> edits = {});
  // Bytes stored as they are.
  void Append(std::string_view raw);
  // The member, ended and with its trailer: views, in order, of the blocks of
  // the texts appended and of `own`, which holds every other byte. The views
  // stay valid while the texts and `own` live and `own` is not changed.
  void Finish(std::string& own, std::vector<std::string_view>& parts) &&;

 private:
  void stored(std::span<const std::string_view> raw);
  void shared(const char* data, size_t len);
  void owned(size_t from);
  // The member as it grows: runs of another text's blocks, and runs of own_
  // (data null, at an offset), in order.
  struct Run {
    const char* data;
    size_t at;
    size_t len;
  };
  std::vector<Run> runs_;
  std::string own_;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

}  // namespace veskd
