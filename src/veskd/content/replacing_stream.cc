#include "veskd/content/replacing_stream.h"

#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace veskd {

using platform::Fail;
using platform::ReadSeekCloser;
using platform::Result;
using platform::Status;
using platform::Stretch;
using platform::Whence;

namespace {

// Every occurrence of `marker` in `text`, in order; `found(at)` sees each.
// Occurrences cannot overlap, so the search goes on past each one.
template <typename Found>
void forEachOccurrence(std::string_view text, std::string_view marker, Found found) {
  size_t at = 0;
  while (text.size() - at >= marker.size()) {
    const void* hit = ::memmem(text.data() + at, text.size() - at, marker.data(), marker.size());
    if (hit == nullptr) return;
    const size_t s = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    found(s);
    at = s + marker.size();
  }
}

// Where the marker starts in a source, ascending.
using Marks = std::vector<int64_t>;

// The marks of sources that lie in files, kept across streams: the same
// stored entry of the same archive, served again, is not searched again.
// A file is known by its identity, size and times, and the entry by its
// offset and length in it, so a file written over (which moves its change
// time) or replaced (another identity) is searched anew.
class MarksCache {
 public:
  static MarksCache& Get() {
    static MarksCache* cache = new MarksCache;
    return *cache;
  }

  std::shared_ptr<const Marks> Find(const std::string& key) {
    std::lock_guard lock(mu_);
    auto it = marks_.find(key);
    return it == marks_.end() ? nullptr : it->second;
  }

  void Put(const std::string& key, std::shared_ptr<const Marks> marks) {
    // Files full of markers are searched each time rather than held.
    if (marks->size() > kMostMarks) return;
    std::lock_guard lock(mu_);
    if (marks_.size() >= kMostEntries) marks_.clear();
    marks_[key] = std::move(marks);
  }

 private:
  static constexpr size_t kMostEntries = 4096;
  static constexpr size_t kMostMarks = 1 << 16;
  std::mutex mu_;
  std::unordered_map<std::string, std::shared_ptr<const Marks>> marks_;
};

// What tells one version of `size` bytes at `offset` of the file open as
// `fd` from another; empty when the file cannot say.
std::string fileKey(int fd, int64_t offset, int64_t size, std::string_view marker) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {};
  std::string key;
  for (int64_t v : {static_cast<int64_t>(st.st_dev), static_cast<int64_t>(st.st_ino),
                    static_cast<int64_t>(st.st_size), static_cast<int64_t>(st.st_mtim.tv_sec),
                    static_cast<int64_t>(st.st_mtim.tv_nsec),
                    static_cast<int64_t>(st.st_ctim.tv_sec),
                    static_cast<int64_t>(st.st_ctim.tv_nsec), offset, size}) {
    key += std::to_string(v);
    key += ' ';
  }
  key += marker;
  return key;
}

class ReplacingStream : public ReadSeekCloser {
 public:
  ReplacingStream(std::unique_ptr<ReadSeekCloser> source, std::string marker,
                  std::string replacement)
      : source_(std::move(source)),
        marker_(std::move(marker)),
        replacement_(std::move(replacement)),
        edge_(marker_.size() - 1) {}

  Status Close() override { return source_->Close(); }

  Result<int64_t> Seek(int64_t offset, Whence whence) override {
    if (whence == Whence::kEnd) return moveTo(source_->Seek(offset, Whence::kEnd));
    int64_t target = offset;
    if (whence == Whence::kCurrent && __builtin_add_overflow(pos_, offset, &target)) {
      return Fail("seek: invalid offset");
    }
    // Where the stream already stands, what it holds over stays good (and
    // a stream that must start over does so at its next read anyway).
    if (target == pos_) return pos_;
    return moveTo(source_->Seek(target, Whence::kStart));
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (n == 0) return size_t{0};
    if (!synced_) {
      if (auto st = fetchBehind(); !st) return Fail(st.error());
    }
    // Until this read has succeeded, a later one starts over from pos_.
    synced_ = false;

    // The source's bytes at pos_ go straight into the caller's buffer, those
    // held over from the last read first.
    size_t k = std::min(n, ahead_.size());
    std::memcpy(buf, ahead_.data(), k);
    ahead_.erase(0, k);
    if (k < n) {
      auto got = source_->Read(buf + k, n - k);
      if (!got) return got;
      k += *got;
    }
    if (k == 0) {
      synced_ = true;
      return size_t{0};
    }

    // A marker that starts in the last bytes may end past them: then the
    // bytes after them are read ahead, to be handed out by the next read.
    const std::string_view raw(buf, k);
    const int64_t last = static_cast<int64_t>(k);
    const int64_t tailFrom = std::max(-static_cast<int64_t>(behind_.size()), last - edge_);
    if (mayStartMarker(raw, tailFrom) && ahead_.size() < static_cast<size_t>(edge_)) {
      if (auto st = readAhead(); !st) return Fail(st.error());
    }
    const int64_t aheadEnd = last + std::min<int64_t>(edge_, ahead_.size());

    // The two edges, as the source has them, before any byte of the buffer
    // is replaced: a marker that crosses the start or the end of the buffer
    // lies wholly in one of them.
    const int64_t headFrom = -static_cast<int64_t>(behind_.size());
    const int64_t headTo = std::min<int64_t>(aheadEnd, edge_);
    const std::string head = sourceBytes(raw, headFrom, headTo);
    const std::string tail = sourceBytes(raw, tailFrom, aheadEnd);

    forEachOccurrence(raw, marker_, [&](size_t s) {
      std::memcpy(buf + s, replacement_.data(), replacement_.size());
    });
    forEachOccurrence(head, marker_, [&](size_t s) {
      replaceOverlap(buf, last, headFrom + static_cast<int64_t>(s));
    });
    forEachOccurrence(tail, marker_, [&](size_t s) {
      replaceOverlap(buf, last, tailFrom + static_cast<int64_t>(s));
    });

    // The next read's context: the source's last bytes before it.
    behind_ = tail.substr(0, static_cast<size_t>(last - tailFrom));
    pos_ += last;
    synced_ = true;
    return k;
  }

  // Between markers the bytes are the source's as they lie, so where the
  // source has them in a descriptor or in memory the stretches between
  // markers are told as such, and each marker's span as changed.
  Stretch StretchAt(int64_t start) override {
    if (!indexed_) index();
    Stretch s;
    if (!marks_) return s;
    s.extent = extent_;
    s.memory = memory_;
    const int64_t m = static_cast<int64_t>(marker_.size());
    // The first marker that ends after `start`.
    auto it = std::lower_bound(marks_->begin(), marks_->end(), start - m + 1);
    if (it == marks_->end()) {
      s.asIs = true;
    } else if (*it <= start) {
      s.length = *it + m - start;
    } else {
      s.asIs = true;
      s.length = *it - start;
    }
    return s;
  }

 private:
  // Finds the marks, once, when the source's bytes all lie as they are in
  // a descriptor or in memory; else the whole stream counts as changed.
  void index() {
    indexed_ = true;
    Stretch whole = source_->StretchAt(0);
    if (!whole.asIs || (!whole.extent && !whole.memory)) return;
    // Where the source stands is for the next read to set again.
    synced_ = false;
    auto size = source_->Seek(0, Whence::kEnd);
    if (!size || whole.length < *size) return;
    if (whole.memory) {
      if (static_cast<int64_t>(whole.memory->size()) < *size) return;
      auto marks = std::make_shared<Marks>();
      forEachOccurrence(whole.memory->substr(0, static_cast<size_t>(*size)), marker_,
                        [&](size_t at) { marks->push_back(static_cast<int64_t>(at)); });
      memory_ = whole.memory;
      marks_ = std::move(marks);
      return;
    }
    const std::string key = fileKey(whole.extent->fd, whole.extent->offset, *size, marker_);
    if (!key.empty()) {
      if (auto known = MarksCache::Get().Find(key)) {
        extent_ = whole.extent;
        marks_ = std::move(known);
        return;
      }
    }
    auto marks = scanFile(*whole.extent, *size);
    if (!marks) return;
    // Kept only if the file did not change while it was searched.
    if (!key.empty() && key == fileKey(whole.extent->fd, whole.extent->offset, *size, marker_)) {
      MarksCache::Get().Put(key, marks);
    }
    extent_ = whole.extent;
    marks_ = std::move(marks);
  }

  // Searches `size` bytes of a descriptor for the marker, a chunk at a time;
  // each chunk starts with the last bytes of the one before, so a marker
  // across chunks is found. Nothing when the file cannot be read whole.
  std::shared_ptr<const Marks> scanFile(platform::FileExtent extent, int64_t size) const {
    constexpr size_t kChunk = 256 * 1024;
    auto marks = std::make_shared<Marks>();
    std::string chunk(kChunk + static_cast<size_t>(edge_), '\0');
    size_t kept = 0;  // bytes at the chunk's start from the one before
    for (int64_t at = 0; at < size;) {
      const size_t want = static_cast<size_t>(std::min<int64_t>(kChunk, size - at));
      ssize_t got = ::pread(extent.fd, chunk.data() + kept, want, extent.offset + at);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return nullptr;
      const size_t have = kept + static_cast<size_t>(got);
      const int64_t base = at - static_cast<int64_t>(kept);
      forEachOccurrence(std::string_view(chunk.data(), have), marker_,
                        [&](size_t s) { marks->push_back(base + static_cast<int64_t>(s)); });
      at += got;
      // A marker found whole is not found again: what is kept is shorter.
      kept = std::min(have, static_cast<size_t>(edge_));
      std::memmove(chunk.data(), chunk.data() + have - kept, kept);
    }
    return marks;
  }

  // Takes the source's new position after a seek; what was held over
  // belongs to the old one.
  Result<int64_t> moveTo(Result<int64_t> at) {
    synced_ = false;
    if (at) pos_ = *at;
    return at;
  }

  // Reads the source's bytes just before pos_ into behind_ and leaves the
  // source at pos_ with nothing read ahead.
  Status fetchBehind() {
    ahead_.clear();
    behind_.clear();
    const int64_t from = std::max<int64_t>(0, pos_ - edge_);
    if (auto at = source_->Seek(from, Whence::kStart); !at) return Fail(at.error());
    behind_.resize(static_cast<size_t>(pos_ - from));
    auto got = platform::ReadFull(*source_, behind_.data(), behind_.size());
    if (!got) return Fail(got.error());
    if (*got < behind_.size()) {
      // The source ends before pos_; reads there find its end.
      behind_.resize(*got);
      if (auto at = source_->Seek(pos_, Whence::kStart); !at) return Fail(at.error());
    }
    synced_ = true;
    return {};
  }

  // Fills ahead_ up to a marker's length less one, or to the source's end.
  Status readAhead() {
    const size_t have = ahead_.size();
    ahead_.resize(static_cast<size_t>(edge_));
    auto got = platform::ReadFull(*source_, ahead_.data() + have, ahead_.size() - have);
    if (!got) return Fail(got.error());
    ahead_.resize(have + *got);
    return {};
  }

  // Whether a marker can start at a position from `from` to the buffer's
  // end (negative positions are in behind_).
  bool mayStartMarker(std::string_view raw, int64_t from) const {
    const char first = marker_.front();
    for (int64_t i = from; i < static_cast<int64_t>(raw.size()); ++i) {
      if (sourceByte(raw, i) == first) return true;
    }
    return false;
  }

  // The source's byte at position `i` relative to the buffer: behind_ before
  // it, the buffer, then ahead_.
  char sourceByte(std::string_view raw, int64_t i) const {
    const int64_t size = static_cast<int64_t>(raw.size());
    if (i < 0) return behind_[behind_.size() + static_cast<size_t>(i)];
    if (i < size) return raw[static_cast<size_t>(i)];
    return ahead_[static_cast<size_t>(i - size)];
  }

  std::string sourceBytes(std::string_view raw, int64_t from, int64_t to) const {
    std::string out;
    for (int64_t i = from; i < to; ++i) out.push_back(sourceByte(raw, i));
    return out;
  }

  // Writes the part of the replacement of a marker at `start` (relative to
  // the buffer) that falls in the buffer's `size` bytes.
  void replaceOverlap(char* buf, int64_t size, int64_t start) const {
    const int64_t m = static_cast<int64_t>(marker_.size());
    const int64_t from = std::max<int64_t>(start, 0);
    const int64_t to = std::min(start + m, size);
    for (int64_t i = from; i < to; ++i) buf[i] = replacement_[static_cast<size_t>(i - start)];
  }

  std::unique_ptr<ReadSeekCloser> source_;
  const std::string marker_;
  const std::string replacement_;
  // A marker's length less one: the most of one that can lie on either side
  // of a read's edge.
  const int64_t edge_;
  // The stream's position; the source stands at pos_ + ahead_.size() while
  // synced_.
  int64_t pos_ = 0;
  bool synced_ = false;
  std::string behind_;  // the source's bytes just before pos_, at most edge_
  std::string ahead_;   // the source's bytes from pos_ read ahead, at most edge_
  // Where the marker lies in the source, found at the first StretchAt; none
  // when the source's bytes are not where a server can send them from.
  bool indexed_ = false;
  std::shared_ptr<const Marks> marks_;
  std::optional<platform::FileExtent> extent_;
  std::optional<std::string_view> memory_;
};

}  // namespace

bool MarkerStandsAlone(std::string_view marker) {
  for (size_t n = 1; n < marker.size(); ++n) {
    if (marker.substr(0, n) == marker.substr(marker.size() - n)) return false;
  }
  return !marker.empty();
}

Result<std::unique_ptr<ReadSeekCloser>> NewReplacingStream(
    std::unique_ptr<ReadSeekCloser> source, std::string marker, std::string replacement) {
  if (!MarkerStandsAlone(marker) || replacement.size() != marker.size()) {
    (void)source->Close();
    return Fail("replacing stream: the marker must stand alone and match the replacement's length");
  }
  return std::make_unique<ReplacingStream>(std::move(source), std::move(marker),
                                           std::move(replacement));
}

}  // namespace veskd
