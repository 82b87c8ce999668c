// A replaced file served the way a connection sends it (spans from the
// descriptor, views from memory, reads for the rest) must hold the same
// bytes as the same response read wholly through the replacing stream.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "http/fileserve.h"
#include "http/testing.h"
#include "veskd/board/team_token.h"
#include "veskd/content/replacing_stream.h"

namespace veskd {
namespace {

const std::string kToken = "rbflhvbv7lhptell";

// Drains a body as the connection does: a span whenever there is one, else
// a view of up to a random length, else a read of a random length.
class SendingWriter : public http::RecordingWriter {
 public:
  explicit SendingWriter(uint64_t seed) : rng_(seed) {}

  void Stream(std::unique_ptr<http::BodySource> src) override {
    if (status == 0) status = 200;
    streamed = true;
    declaredSize = src->Size();
    for (int64_t left = src->Size(); left > 0;) {
      if (auto span = src->NextSpan()) {
        span->length = std::min(span->length, left);
        std::string bytes(static_cast<size_t>(span->length), '\0');
        ssize_t n = ::pread(span->fd, bytes.data(), bytes.size(), span->offset);
        ASSERT_EQ(n, span->length);
        body += bytes;
        sentAsIs += span->length;
        left -= span->length;
        continue;
      }
      const size_t max = std::uniform_int_distribution<size_t>(1, 5000)(rng_);
      if (std::string_view view = src->NextView(std::min<size_t>(max, left)); !view.empty()) {
        ASSERT_LE(view.size(), max);
        body += view;
        left -= static_cast<int64_t>(view.size());
        continue;
      }
      std::string buf(std::uniform_int_distribution<size_t>(1, 70000)(rng_), '\0');
      auto got = src->Read(buf.data(), std::min<size_t>(buf.size(), left));
      ASSERT_TRUE(got && *got > 0);
      body.append(buf, 0, *got);
      read += static_cast<int64_t>(*got);
      left -= static_cast<int64_t>(*got);
    }
  }

  int64_t sentAsIs = 0;  // by span
  int64_t read = 0;

 private:
  std::mt19937_64 rng_;
};

// Bytes in memory shown only through Read and Seek, so that a body from it
// goes by reads alone.
class ReadOnlyFile : public platform::ReadSeekCloser {
 public:
  explicit ReadOnlyFile(std::string data) : mem_(std::move(data)) {}
  platform::Status Close() override { return {}; }
  platform::Result<size_t> Read(char* buf, size_t n) override { return mem_.Read(buf, n); }
  platform::Result<int64_t> Seek(int64_t o, platform::Whence w) override { return mem_.Seek(o, w); }

 private:
  platform::MemoryFile mem_;
};

// Random bytes with markers planted at the start and end, next to each
// other, cut off, and across the edges where a search goes on in its next
// chunk (every 256 KiB).
std::string generatedFile(std::mt19937_64& rng, size_t size) {
  const std::string marker(kTeamTokenMarker);
  std::string text;
  while (text.size() < size) {
    const int kind = std::uniform_int_distribution<int>(0, 400)(rng);
    if (kind < 3) {
      text += marker;
    } else if (kind < 5) {
      text += marker.substr(0, std::uniform_int_distribution<size_t>(1, marker.size() - 1)(rng));
    } else {
      text.push_back(static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng)));
    }
  }
  text.resize(size);
  if (size >= 2 * marker.size()) {
    text.replace(0, marker.size(), marker);
    text.replace(size - marker.size(), marker.size(), marker);
  }
  for (size_t edge = 256 * 1024; edge + marker.size() < size; edge += 256 * 1024) {
    const size_t cut = std::uniform_int_distribution<size_t>(0, marker.size())(rng);
    text.replace(edge - cut, marker.size(), marker);
  }
  return text;
}

size_t countMarkers(std::string_view text) {
  size_t n = 0;
  for (size_t at = text.find(kTeamTokenMarker); at != std::string_view::npos;
       at = text.find(kTeamTokenMarker, at + kTeamTokenMarker.size())) {
    ++n;
  }
  return n;
}

// A Range header: several ranges, some starting or ending inside a
// marker's span.
std::string randomRanges(std::mt19937_64& rng, const std::string& text) {
  const int64_t size = static_cast<int64_t>(text.size());
  const int count = std::uniform_int_distribution<int>(1, 4)(rng);
  std::string header = "bytes=";
  int64_t from = 0;
  for (int i = 0; i < count && from < size; ++i) {
    int64_t start = std::uniform_int_distribution<int64_t>(from, std::min(size - 1, from + size / 3))(rng);
    if (std::uniform_int_distribution<int>(0, 1)(rng) == 0) {
      // Into a marker's span, when there is one after `start`.
      size_t at = text.find(kTeamTokenMarker, static_cast<size_t>(start));
      if (at != std::string::npos) start = static_cast<int64_t>(at) + std::uniform_int_distribution<int64_t>(0, 15)(rng);
    }
    if (start >= size) break;
    const int64_t end = std::uniform_int_distribution<int64_t>(start, std::min(size - 1, start + size / 3))(rng);
    if (i > 0) header += ",";
    header += std::to_string(start) + "-" + std::to_string(end);
    from = end + 1;
  }
  return header;
}

// Every boundary of a multipart body made the same, for two responses to be
// compared.
std::string sameBoundary(const http::RecordingWriter& w) {
  const std::string ctype = w.Get("Content-Type");
  const size_t at = ctype.find("boundary=");
  if (at == std::string::npos) return w.body;
  const std::string boundary = ctype.substr(at + 9);
  std::string body = w.body;
  for (size_t i = body.find(boundary); i != std::string::npos; i = body.find(boundary, i)) {
    body.replace(i, boundary.size(), "BOUNDARY");
  }
  return body;
}

// Where two bodies first differ, for a failure that does not print them.
testing::AssertionResult sameBytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size()
                                     << ", first difference at " << (at.first - got.begin());
}

class TempFile {
 public:
  TempFile() {
    char name[] = "/tmp/replacing_stream_serve_XXXXXX";
    const int fd = ::mkstemp(name);
    EXPECT_GE(fd, 0);
    ::close(fd);
    path_ = name;
  }
  ~TempFile() { ::unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }
  void Write(const std::string& data) const {
    ASSERT_TRUE(platform::WriteFile(*platform::NewOsFs(), path_, data));
  }
  std::unique_ptr<platform::ReadSeekCloser> Open() const {
    auto f = platform::NewOsFs()->Open(path_);
    EXPECT_TRUE(f);
    return std::move(*f);
  }

 private:
  std::string path_;
};

std::unique_ptr<platform::ReadSeekCloser> replaced(std::unique_ptr<platform::ReadSeekCloser> f) {
  auto stream = NewReplacingStream(std::move(f), std::string(kTeamTokenMarker), kToken);
  EXPECT_TRUE(stream);
  return std::move(*stream);
}

template <typename Writer>
Writer serve(Writer w, const std::string& range, std::unique_ptr<platform::ReadSeekCloser> f) {
  http::Request r;
  r.Method = "GET";
  if (!range.empty()) r.Header.set("Range", range);
  EXPECT_TRUE(http::ServeContent(w, r, "/f.bin", platform::FromUnix(1700000000), std::move(f)));
  return w;
}

TEST(ReplacingStreamServe, SpansViewsAndReadsGiveTheReadBytes) {
  // A file of its own for each text: the marks found in one are kept for it.
  std::vector<std::unique_ptr<TempFile>> files;
  const size_t sizes[] = {0, 1, 16, 17, 40, 5000, 70000, 256 * 1024 + 20, 600 * 1024};
  uint64_t seed = 0;
  for (size_t size : sizes) {
    for (int round = 0; round < 4; ++round, ++seed) {
      std::mt19937_64 rng(seed);
      const std::string text = generatedFile(rng, size);
      const TempFile& file = *files.emplace_back(std::make_unique<TempFile>());
      file.Write(text);
      for (int request = 0; request < 6; ++request) {
        const std::string range = request == 0 ? "" : randomRanges(rng, text);
        SCOPED_TRACE(testing::Message() << "size " << size << " seed " << seed << " " << range);
        auto want = serve(http::RecordingWriter(), range,
                          replaced(std::make_unique<ReadOnlyFile>(text)));
        ASSERT_FALSE(want.streamError);

        auto fromFile = serve(SendingWriter(seed * 10 + request), range, replaced(file.Open()));
        auto fromMemory = serve(SendingWriter(seed * 10 + request), range,
                                replaced(std::make_unique<platform::MemoryFile>(text)));
        for (const SendingWriter* got : {&fromFile, &fromMemory}) {
          EXPECT_EQ(got->status, want.status);
          EXPECT_EQ(got->Get("Content-Length"), want.Get("Content-Length"));
          EXPECT_TRUE(sameBytes(sameBoundary(*got), sameBoundary(want)));
        }
        // Only the markers' spans are read; the rest goes as it lies.
        const int64_t markerBytes = static_cast<int64_t>(countMarkers(text) * kToken.size());
        EXPECT_LE(fromFile.read, markerBytes);
        EXPECT_LE(fromMemory.read, markerBytes);
        if (range.empty()) {
          EXPECT_EQ(fromFile.read, markerBytes);
          EXPECT_EQ(fromMemory.read, markerBytes);
          EXPECT_EQ(fromFile.sentAsIs, static_cast<int64_t>(size) - markerBytes);
        }
      }
    }
  }
}

// The marks of a file are kept for the next stream over it; a file written
// over (to another size, or to another modification time) is searched again.
TEST(ReplacingStreamServe, AFileWrittenOverIsSearchedAgain) {
  TempFile file;
  std::mt19937_64 rng(99);
  int64_t mtime = 1600000000;
  for (size_t size : {100000u, 100016u, 90000u, 90000u}) {
    const std::string text = generatedFile(rng, size);
    file.Write(text);
    ASSERT_TRUE(platform::NewOsFs()->Chtimes(file.Path(), platform::FromUnix(mtime),
                                             platform::FromUnix(mtime)));
    ++mtime;
    for (int twice = 0; twice < 2; ++twice) {
      auto want = serve(http::RecordingWriter(), "", replaced(std::make_unique<ReadOnlyFile>(text)));
      auto got = serve(SendingWriter(size), "", replaced(file.Open()));
      ASSERT_TRUE(sameBytes(got.body, want.body)) << size;
      ASSERT_EQ(countMarkers(got.body), 0u);
    }
  }
}

}  // namespace
}  // namespace veskd
