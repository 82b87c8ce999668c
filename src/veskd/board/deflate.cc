#include "veskd/board/deflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace veskd {
namespace {

// The gzip header: deflate, no name, no time, from a Unix system.
constexpr std::string_view kGzipHeader("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
// A last block with fixed codes that holds nothing but its end code.
constexpr std::string_view kLastBlock("\x03\x00", 2);

// One raw deflate stream, reset for every text it compresses.
class Deflater {
 public:
  explicit Deflater(int level) {
    // A raw stream with the default window and memory; failing here is
    // running out of memory.
    if (deflateInit2(&z_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  }
  ~Deflater() { deflateEnd(&z_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // Appends to `out` the texts compressed as one, ended by a full flush: a
  // stream that starts and ends on a byte and refers to nothing outside it.
  void Flushed(std::span<const std::string_view> texts, std::string& out) {
    deflateReset(&z_);
    size_t total = 0;
    for (std::string_view t : texts) total += t.size();
    if (total == 0) return;
    size_t left = total;
    for (std::string_view t : texts) {
      if (t.empty()) continue;
      left -= t.size();
      const int flush = left == 0 ? Z_FULL_FLUSH : Z_NO_FLUSH;
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(t.data()));
      z_.avail_in = static_cast<uInt>(t.size());
      do {
        const size_t at = out.size();
        const size_t room = std::max<size_t>(z_.avail_in + z_.avail_in / 8 + 64, 4096);
        out.resize(at + room);
        z_.next_out = reinterpret_cast<Bytef*>(out.data() + at);
        z_.avail_out = static_cast<uInt>(room);
        deflate(&z_, flush);
        out.resize(at + room - z_.avail_out);
      } while (z_.avail_out == 0);
    }
  }

 private:
  z_stream z_{};
};

uint32_t crcOf(uint32_t crc, std::string_view t) {
  return static_cast<uint32_t>(
      crc32(crc, reinterpret_cast<const Bytef*>(t.data()), static_cast<uInt>(t.size())));
}

void appendLE32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

void AppendEdited(std::vector<std::string_view>& out, std::string_view text,
                  std::span<const Edit> edits) {
  size_t from = 0;
  for (const Edit& e : edits) {
    if (e.at > from) out.push_back(text.substr(from, e.at - from));
    if (!e.insert.empty()) out.push_back(e.insert);
    from = e.at + e.erase;
  }
  if (from < text.size()) out.push_back(text.substr(from));
}

size_t Deflated::BlockBytesFor(size_t size, double edits) {
  // Compression ratios of blocks of JSON awards at level 6, as measured on a
  // generated log of 100,000.
  struct Choice {
    size_t bytes;
    double ratio;
  };
  constexpr Choice kChoices[] = {{512, 2.9}, {1024, 3.35}, {2048, 3.65}, {4096, 3.8}, {8192, 3.9}};
  size_t best = kBlockBytes;
  double least = -1;
  for (const Choice& c : kChoices) {
    const double blocks = static_cast<double>(size / c.bytes + 1);
    const double sent = static_cast<double>(size) / c.ratio +
                        std::min(edits, blocks) * static_cast<double>(c.bytes) * (1 - 1 / c.ratio);
    if (least < 0 || sent < least) {
      least = sent;
      best = c.bytes;
    }
  }
  return best;
}

Deflated Deflated::Compress(std::string_view text, const Deflated* prefix, size_t blockBytes) {
  Deflated d;
  d.blockBytes_ = blockBytes;
  size_t from = 0;
  if (prefix && prefix->blockBytes_ == blockBytes && !prefix->blocks_.empty()) {
    // Every block but the last is full; a last one that is not may grow.
    size_t keep = prefix->blocks_.size();
    const size_t lastBegin = keep > 1 ? prefix->blocks_[keep - 2].rawEnd : 0;
    if (prefix->blocks_.back().rawEnd - lastBegin < blockBytes) --keep;
    d.blocks_.assign(prefix->blocks_.begin(), prefix->blocks_.begin() + keep);
    if (keep > 0) {
      from = d.blocks_.back().rawEnd;
      d.z_.assign(prefix->z_, 0, d.blocks_.back().zEnd);
    }
  }
  d.z_.reserve(d.z_.size() + (text.size() - from) / 4 + 64);
  Deflater z(kLevel);
  while (from < text.size()) {
    const std::string_view block = text.substr(from, blockBytes);
    z.Flushed(std::span(&block, 1), d.z_);
    from += block.size();
    d.blocks_.push_back({from, d.z_.size(), crcOf(d.blocks_.empty() ? 0 : d.blocks_.back().upTo, block)});
  }
  return d;
}

GzipJoin::GzipJoin() : own_(kGzipHeader) { owned(0); }

void GzipJoin::shared(const char* data, size_t len) {
  if (len == 0) return;
  if (!runs_.empty() && runs_.back().data && runs_.back().data + runs_.back().len == data) {
    runs_.back().len += len;
  } else {
    runs_.push_back({data, 0, len});
  }
}

void GzipJoin::owned(size_t from) {
  const size_t len = own_.size() - from;
  if (len == 0) return;
  if (!runs_.empty() && !runs_.back().data && runs_.back().at + runs_.back().len == from) {
    runs_.back().len += len;
  } else {
    runs_.push_back({nullptr, from, len});
  }
}

void GzipJoin::stored(std::span<const std::string_view> raw) {
  size_t total = 0;
  for (std::string_view t : raw) {
    crc_ = crcOf(crc_, t);
    total += t.size();
  }
  size_ += total;
  const size_t from = own_.size();
  // Stored blocks of at most 65,535 bytes: a header byte (not the last block,
  // no compression; the stream is on a byte already), the length and its
  // complement, the bytes.
  constexpr size_t kMaxStored = 65535;
  size_t view = 0, at = 0;
  while (total > 0) {
    const size_t len = std::min(total, kMaxStored);
    own_.push_back('\0');
    for (unsigned v : {static_cast<unsigned>(len), static_cast<unsigned>(~len & 0xffff)}) {
      own_.push_back(static_cast<char>(v & 0xff));
      own_.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    for (size_t left = len; left > 0;) {
      const std::string_view t = raw[view];
      const size_t take = std::min(left, t.size() - at);
      own_.append(t.substr(at, take));
      left -= take;
      at += take;
      if (at == t.size()) {
        ++view;
        at = 0;
      }
    }
    total -= len;
  }
  owned(from);
}

void GzipJoin::Append(std::string_view raw) { stored(std::span(&raw, 1)); }

void GzipJoin::Append(const Deflated& text, std::string_view raw, std::span<const Edit> edits) {
  const auto& blocks = text.blocks_;
  auto blockOf = [&](size_t at) {
    return static_cast<size_t>(
        std::upper_bound(blocks.begin(), blocks.end(), at,
                         [](size_t a, const Deflated::Block& b) { return a < b.rawEnd; }) -
        blocks.begin());
  };
  std::vector<char> dirty(blocks.size());
  size_t inside = 0;  // edits before the end of `raw`
  for (const Edit& e : edits) {
    if (e.at >= raw.size()) break;
    ++inside;
    const size_t first = blockOf(e.at);
    const size_t last = std::min(blockOf(e.at + std::max<size_t>(e.erase, 1) - 1),
                                 blocks.size() - 1);
    std::fill(dirty.begin() + first, dirty.begin() + last + 1, 1);
  }

  std::vector<Edit> local;
  std::vector<std::string_view> views;
  size_t next = 0;  // the first edit not yet applied
  for (size_t b = 0; b < blocks.size();) {
    const size_t rawBegin = b == 0 ? 0 : blocks[b - 1].rawEnd;
    if (!dirty[b]) {
      // A run of untouched blocks; the CRC of its bytes is that of the text
      // up to its end less that of the text before it.
      size_t end = b;
      while (end + 1 < blocks.size() && !dirty[end + 1]) ++end;
      const size_t zBegin = b == 0 ? 0 : blocks[b - 1].zEnd;
      shared(text.z_.data() + zBegin, blocks[end].zEnd - zBegin);
      const auto len = static_cast<z_off_t>(blocks[end].rawEnd - rawBegin);
      uint32_t crc = blocks[end].upTo;
      if (b > 0) crc ^= static_cast<uint32_t>(crc32_combine(blocks[b - 1].upTo, 0, len));
      crc_ = static_cast<uint32_t>(crc32_combine(crc_, crc, len));
      size_ += static_cast<size_t>(len);
      b = end + 1;
      continue;
    }
    size_t end = b;
    while (end + 1 < blocks.size() && dirty[end + 1]) ++end;
    const size_t rawEnd = blocks[end].rawEnd;
    local.clear();
    for (; next < inside && edits[next].at < rawEnd; ++next) {
      local.push_back({edits[next].at - rawBegin, edits[next].erase, edits[next].insert});
    }
    views.clear();
    AppendEdited(views, raw.substr(rawBegin, rawEnd - rawBegin), local);
    stored(views);
    b = end + 1;
  }
  views.clear();
  for (size_t e = inside; e < edits.size(); ++e) views.push_back(edits[e].insert);
  stored(views);
}

void GzipJoin::Finish(std::string& own, std::vector<std::string_view>& parts) && {
  const size_t from = own_.size();
  own_.append(kLastBlock);
  appendLE32(own_, crc_);
  appendLE32(own_, static_cast<uint32_t>(size_));
  owned(from);
  own = std::move(own_);
  parts.clear();
  parts.reserve(runs_.size());
  for (const Run& r : runs_) parts.emplace_back(r.data ? r.data : own.data() + r.at, r.len);
}

}  // namespace veskd
