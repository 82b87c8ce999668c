/*
 * Checks the range and date parsers against tables of inputs, and the serving of a file end to end
 * against a recorded response. The parsers are called directly, while most serving tests go
 * through a fixture helper that builds a request, hands over an in-memory file and returns what
 * the writer recorded. On each call that helper also checks that the file was closed exactly once.
 * An unreadable file and one shorter than it claims are not files the helper can make, so those
 * two tests call ServeContent themselves.
 */
#include "http/fileserve.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "http/form.h"
#include "http/testing.h"

namespace http {

using namespace ::platform;
namespace {

TEST(HttpRange, Parse) {
  using R = std::vector<ByteRange>;
  struct Case {
    std::string header;
    int64_t size;
    // Holding either outcome in one type lets a single comparison per row cover both success and
    // failure.
    std::expected<R, std::string> want;  // the ranges, or the error's text
  };
  const auto invalid = std::unexpected(std::string("invalid range"));
  const auto noOverlap = std::unexpected(std::string(kRangeNoOverlap));
  // Ends are inclusive and clipped to the body: "8-100" of 10 bytes ends at 9, so its length is 9
  // - 8 + 1 = 2. A suffix longer than the body starts at 10 - min(30, 10) = 0. Empty items between
  // commas are skipped. "bytes=--1" splits at its first dash into an empty start and the count
  // "-1", which fails because counts are digits only; the twenty-digit start fails because it
  // overflows int64_t.
  const Case cases[] = {
      {"", 10, R{}},
      {"bytes=0-4", 10, R{{0, 5}}},
      {"bytes=5-", 10, R{{5, 5}}},
      {"bytes=-3", 10, R{{7, 3}}},
      {"bytes=-30", 10, R{{0, 10}}},
      {"bytes=8-100", 10, R{{8, 2}}},
      {"bytes= 0-1 , 4-5", 10, R{{0, 2}, {4, 2}}},
      {"bytes=0-0,,9-9", 10, R{{0, 1}, {9, 1}}},
      {"bytes=20-30,0-1", 10, R{{0, 2}}},  // the range past the end is dropped
      {"bytes=10-", 10, noOverlap},
      {"bytes=10-20", 10, noOverlap},
      {"bytes=-0", 10, noOverlap},
      {"bytes=0-", 0, noOverlap},
      {"bytes=-5", 0, noOverlap},
      {"bytes=5-4", 10, invalid},
      {"bytes=a-b", 10, invalid},
      {"bytes=1", 10, invalid},
      {"bytes=-", 10, invalid},
      {"bytes=--1", 10, invalid},
      {"bytes=+1-2", 10, invalid},
      {"items=0-1", 10, invalid},
      {"bytes=99999999999999999999-", 10, invalid},
  };
  for (const Case& c : cases) {
    auto got = ParseRange(c.header, c.size);
    // The error is reduced to its text so that it compares with the table; its kind is checked in
    // the next test.
    std::expected<R, std::string> text;
    if (got) text = *got;
    else text = std::unexpected(got.error().Text());
    EXPECT_EQ(text, c.want) << c.header;
  }
}

// The 416 reply gives the body's size only for ranges that miss it, which it
// tells by the error's kind.
TEST(HttpRange, NoOverlapIsOutOfRange) {
  // An out-of-range kind needs every range to miss the body. A syntax error returns at once with
  // the other kind, whatever came before it in the header.
  const std::pair<const char*, Error::Kind> cases[] = {
      {"bytes=10-", Error::Kind::kOutOfRange},
      {"bytes=-0", Error::Kind::kOutOfRange},
      {"bytes=20-30,40-", Error::Kind::kOutOfRange},
      {"bytes=5-4", Error::Kind::kOther},
      {"bytes=a-b", Error::Kind::kOther},
  };
  for (const auto& [header, kind] : cases) {
    auto got = ParseRange(header, 10);
    // This must stop the test on success, since error() below may be read only when there is no
    // value.
    ASSERT_FALSE(got) << header;
    EXPECT_EQ(got.error().kind(), kind) << header;
  }
}

TEST(HttpDate, FormatsAndParses) {
  Time t = FromUnix(784111777);  // Sun, 06 Nov 1994 08:49:37 GMT
  EXPECT_EQ(FormatHTTPDate(t), "Sun, 06 Nov 1994 08:49:37 GMT");
  // The three forms are tried in turn. The two-digit year 94 reads as 1994, and the asctime form
  // pads the day with a blank.
  for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                        "Sun Nov  6 08:49:37 1994"}) {
    auto parsed = ParseHTTPDate(s);
    ASSERT_TRUE(parsed.has_value()) << s;
    EXPECT_EQ(*parsed, 784111777) << s;
  }
  // Both results lie outside what a nanosecond Time can hold, so they are compared as plain
  // seconds.
  EXPECT_EQ(ParseHTTPDate("Sun, 01 Sep 0001 00:00:00 GMT"), -62114601600);
  EXPECT_EQ(ParseHTTPDate("Fri, 31 Dec 9999 23:59:59 GMT"), 253402300799);
  EXPECT_FALSE(ParseHTTPDate("yesterday").has_value());
  // A format counts as matched only if it uses up the whole text, so trailing words make the date
  // invalid.
  EXPECT_FALSE(ParseHTTPDate("Sun, 06 Nov 1994 08:49:37 GMT trailing").has_value());
}

// A file in memory that counts its closes and can fail its reads.
class TestFile : public ReadSeekCloser {
 public:
  // `closes` is borrowed and must outlive the file, which ServeContent takes over and destroys. A
  // nonzero `readErrno` makes each read fail, while seeks keep working.
  TestFile(std::string data, int* closes, int readErrno = 0)
      : mem_(std::move(data)), closes_(closes), readErrno_(readErrno) {}
  Status Close() override {
    ++*closes_;
    return {};
  }
  Result<size_t> Read(char* buf, size_t n) override {
    if (readErrno_ != 0) return Fail(Error::FromErrno("read dir", readErrno_));
    return mem_.Read(buf, n);
  }
  Result<int64_t> Seek(int64_t off, Whence w) override { return mem_.Seek(off, w); }

 private:
  MemoryFile mem_;
  int* closes_;
  int readErrno_;
};

const Time kModTime = FromUnix(1700000000);  // Tue, 14 Nov 2023 22:13:20 GMT
// Twenty distinct bytes, so a body shows which offsets it came from: '2' is byte 2, 'a' is byte
// 10, 'j' is byte 19.
const std::string kContent = "0123456789abcdefghij";

class ServeContentTest : public ::testing::Test {
 protected:
  // Serves one request with a fresh file and returns the recorded reply. It suits only requests
  // that ServeContent answers itself, 304, 412 and 416 included, because an error status fails the
  // test here.
  RecordingWriter serve(std::vector<std::pair<std::string, std::string>> headers,
                        std::string method = "GET", std::string name = "/f.txt",
                        Time mod = kModTime, std::string data = kContent,
                        std::string_view etag = {}) {
    Request r;
    r.Method = std::move(method);
    for (auto& [k, v] : headers) r.Header.set(k, v);
    RecordingWriter w;
    auto st =
        ServeContent(w, r, name, mod, std::make_unique<TestFile>(std::move(data), &closes_), etag);
    EXPECT_TRUE(st.has_value());
    // The count is read while `w` is still alive, so the body must already be destroyed by then.
    // For HEAD the body is never streamed, and its destructor does the closing.
    EXPECT_EQ(closes_, 1) << "the file is closed exactly once";
    // Reset so that several calls in one test each start from zero.
    closes_ = 0;
    return w;
  }
  int closes_ = 0;
};

TEST_F(ServeContentTest, WholeFile) {
  RecordingWriter w = serve({});
  EXPECT_EQ(w.status, 200);
  EXPECT_EQ(w.body, kContent);
  EXPECT_TRUE(w.streamed);
  EXPECT_EQ(w.Get("Content-Length"), "20");
  EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(w.Get("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(w.Get("Accept-Ranges"), "bytes");

  // No extension known: the type is sniffed; a zero time sends no Last-Modified.
  RecordingWriter png = serve({}, "GET", "/pic", kZeroTime, "\x89PNG\r\n\x1a\nrest");
  EXPECT_EQ(png.Get("Content-Type"), "image/png");
  EXPECT_FALSE(png.Has("Last-Modified"));
  EXPECT_EQ(png.body, "\x89PNG\r\n\x1a\nrest");

  // HEAD is planned like GET, so the length is that of the whole file, but the body is dropped
  // instead of streamed.
  RecordingWriter head = serve({}, "HEAD");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Get("Content-Length"), "20");
  EXPECT_TRUE(head.body.empty());
  EXPECT_FALSE(head.streamed);

  RecordingWriter empty = serve({}, "GET", "/e.txt", kModTime, "");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.Get("Content-Length"), "0");
}

TEST_F(ServeContentTest, Conditional) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string method;
    int status;
  };
  const std::string at = "Tue, 14 Nov 2023 22:13:20 GMT";
  const std::string before = "Tue, 14 Nov 2023 22:13:19 GMT";
  // If-Match, when present, decides alone: "*" holds, so the older If-Unmodified-Since beside it
  // is not looked at. If-None-Match likewise silences If-Modified-Since. These files have no tag,
  // so a quoted tag matches nothing, which fails If-Match but satisfies If-None-Match. If-Range
  // needs the exact time, so even a later date voids the range and gives 200.
  const Case cases[] = {
      {{{"If-Modified-Since", at}}, "GET", 304},
      {{{"If-Modified-Since", before}}, "GET", 200},
      {{{"If-Modified-Since", at}}, "POST", 200},  // only GET and HEAD
      {{{"If-Modified-Since", "garbage"}}, "GET", 200},
      {{{"If-Unmodified-Since", before}}, "GET", 412},
      {{{"If-Unmodified-Since", at}}, "GET", 200},
      {{{"If-Match", "\"tag\""}}, "GET", 412},
      {{{"If-Match", "*"}, {"If-Unmodified-Since", before}}, "GET", 200},
      {{{"If-None-Match", "*"}}, "GET", 304},
      {{{"If-None-Match", "*"}}, "POST", 412},
      {{{"If-None-Match", "\"x\""}, {"If-Modified-Since", at}}, "GET", 200},
      // Dates far outside the range of a nanosecond clock.
      {{{"If-Modified-Since", "Sun, 01 Sep 0001 00:00:00 GMT"}}, "GET", 200},
      {{{"If-Modified-Since", "Fri, 31 Dec 9999 23:59:59 GMT"}}, "GET", 304},
      {{{"If-Unmodified-Since", "Sun, 01 Sep 0001 00:00:00 GMT"}}, "GET", 412},
      {{{"If-Unmodified-Since", "Fri, 31 Dec 9999 23:59:59 GMT"}}, "GET", 200},
      {{{"If-Range", "Fri, 31 Dec 9999 23:59:59 GMT"}, {"Range", "bytes=0-1"}}, "GET", 200},
  };
  for (const Case& c : cases) {
    RecordingWriter w = serve(c.headers, c.method);
    EXPECT_EQ(w.status, c.status) << c.headers[0].first << ": " << c.headers[0].second;
    // The content type is set before the conditions are checked, so a 304 has to remove it again.
    if (c.status == 304) {
      EXPECT_TRUE(w.body.empty());
      EXPECT_FALSE(w.Has("Content-Type"));
      EXPECT_FALSE(w.Has("Content-Length"));
    }
  }
  // A file without a time is never "not modified".
  EXPECT_EQ(serve({{"If-Modified-Since", at}}, "GET", "/f.txt", kZeroTime).status, 200);
}

TEST_F(ServeContentTest, SingleRange) {
  RecordingWriter w = serve({{"Range", "bytes=2-5"}});
  EXPECT_EQ(w.status, 206);
  EXPECT_EQ(w.body, "2345");
  EXPECT_EQ(w.Get("Content-Range"), "bytes 2-5/20");
  EXPECT_EQ(w.Get("Content-Length"), "4");
  EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");

  // The suffix starts at 20 - 3 = 17 and runs to the last byte, 19.
  RecordingWriter suffix = serve({{"Range", "bytes=-3"}});
  EXPECT_EQ(suffix.body, "hij");
  EXPECT_EQ(suffix.Get("Content-Range"), "bytes 17-19/20");
}

TEST_F(ServeContentTest, SeveralRanges) {
  RecordingWriter w = serve({{"Range", "bytes=0-1,10-12"}});
  EXPECT_EQ(w.status, 206);
  // The length covers the framing text as well as the 2 + 3 file bytes.
  EXPECT_EQ(std::to_string(w.body.size()), w.Get("Content-Length"));
  // The boundary is random for each reply, so the expected body is built from the one the header
  // announces.
  auto mt = ParseMediaType(w.Get("Content-Type"));
  ASSERT_TRUE(mt.has_value());
  EXPECT_EQ(mt->Type, "multipart/byteranges");
  const std::string b = mt->Param("boundary");
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(w.body, "--" + b +
                        "\r\nContent-Range: bytes 0-1/20\r\nContent-Type: text/plain; "
                        "charset=utf-8\r\n\r\n01\r\n--" +
                        b +
                        "\r\nContent-Range: bytes 10-12/20\r\nContent-Type: text/plain; "
                        "charset=utf-8\r\n\r\nabc\r\n--" +
                        b + "--\r\n");

  // Ranges adding up to more than the file are answered with the whole file.
  RecordingWriter overlap = serve({{"Range", "bytes=0-15,5-19"}});
  // The ranges ask for 16 + 15 = 31 bytes of a 20-byte file.
  EXPECT_EQ(overlap.status, 200);
  EXPECT_EQ(overlap.body, kContent);
}

TEST_F(ServeContentTest, UnsatisfiableAndInvalidRanges) {
  // The last byte is 19, so a start equal to the size already misses the file.
  RecordingWriter w = serve({{"Range", "bytes=20-"}});
  EXPECT_EQ(w.status, 416);
  EXPECT_EQ(w.Get("Content-Range"), "bytes */20");
  EXPECT_EQ(w.Get("Content-Type"), "text/plain; charset=utf-8");

  RecordingWriter bad = serve({{"Range", "bytes=x"}});
  EXPECT_EQ(bad.status, 416);
  EXPECT_FALSE(bad.Has("Content-Range"));
}

TEST_F(ServeContentTest, IfRange) {
  const std::string at = "Tue, 14 Nov 2023 22:13:20 GMT";
  EXPECT_EQ(serve({{"Range", "bytes=0-1"}, {"If-Range", at}}).status, 206);
  RecordingWriter stale =
      serve({{"Range", "bytes=0-1"}, {"If-Range", "Tue, 14 Nov 2023 22:13:19 GMT"}});
  EXPECT_EQ(stale.status, 200);
  EXPECT_EQ(stale.body, kContent);
  // The file has no tag, so a tag in If-Range can't match and the Range header is ignored.
  EXPECT_EQ(serve({{"Range", "bytes=0-1"}, {"If-Range", "\"etag\""}}).status, 200);
}

// With a tag of its own a file matches it: weakly for If-None-Match,
// strongly for If-Match and If-Range; If-None-Match outranks the date.
TEST_F(ServeContentTest, EntityTag) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    std::string method;
    int status;
  };
  const std::string at = "Tue, 14 Nov 2023 22:13:20 GMT";
  const Case cases[] = {
      {{}, "GET", 200},
      {{{"If-None-Match", "\"t1\""}}, "GET", 304},
      {{{"If-None-Match", "\"t1\""}}, "HEAD", 304},
      {{{"If-None-Match", "W/\"t1\""}}, "GET", 304},
      {{{"If-None-Match", "\"t2\", \"t1\""}}, "GET", 304},
      {{{"If-None-Match", "\"t2\""}}, "GET", 200},
      {{{"If-None-Match", "\"t2\""}, {"If-Modified-Since", at}}, "GET", 200},
      {{{"If-None-Match", "\"t1\""}}, "POST", 412},
      {{{"If-Match", "\"t1\""}}, "GET", 200},
      {{{"If-Match", "\"t2\",\"t1\""}}, "POST", 200},
      {{{"If-Match", "W/\"t1\""}}, "GET", 412},
      {{{"If-Match", "\"t2\""}}, "GET", 412},
      {{{"Range", "bytes=0-1"}, {"If-Range", "\"t1\""}}, "GET", 206},
      {{{"Range", "bytes=0-1"}, {"If-Range", "W/\"t1\""}}, "GET", 200},
      {{{"Range", "bytes=0-1"}, {"If-Range", "\"t2\""}}, "GET", 200},
  };
  for (const Case& c : cases) {
    RecordingWriter w = serve(c.headers, c.method, "/f.txt", kModTime, kContent, "\"t1\"");
    // The last header names the row, since in the If-Range rows it is the condition and not the
    // range.
    const std::string asked = c.headers.empty() ? "" : c.headers.back().second;
    EXPECT_EQ(w.status, c.status) << c.method << " " << asked;
    // ETag is set before the conditions are checked and is not erased for a 304, so that reply
    // carries it too.
    if (c.status != 412) {
      EXPECT_EQ(w.Get("ETag"), "\"t1\"") << asked;
    }
    if (c.status == 206) {
      EXPECT_EQ(w.body, "01");
    }
  }
  // A file without a tag is served with none.
  EXPECT_FALSE(serve({}).Has("ETag"));
}

TEST(ServeContent, UnreadableFileIsAnErrorBeforeAnyReply) {
  int closes = 0;
  Request r;
  r.Method = "GET";
  RecordingWriter w;
  // The name already gives a type, yet the first bytes are read all the same, and that read brings
  // out the error. Status 0 below means that nothing was answered, which leaves the reply to the
  // caller.
  auto st = ServeContent(w, r, "/dir.html", kModTime,
                         std::make_unique<TestFile>("", &closes, EISDIR));
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(w.status, 0);
  EXPECT_TRUE(w.body.empty());
}

TEST(ServeContent, ShortFileEndsTheStreamWithAnError) {
  // A file that reports more bytes at its end than it delivers.
  class Liar : public ReadSeekCloser {
   public:
    Status Close() override { return {}; }
    // Gives one byte per call and ends after position 3, though Seek reports a size of 100.
    // Reading the head leaves the position at 3, so the body gets its bytes only because it seeks
    // back to 0 first.
    Result<size_t> Read(char* buf, size_t n) override {
      if (pos_ >= 3 || n == 0) return 0;
      buf[0] = 'x';
      ++pos_;
      return 1;
    }
    Result<int64_t> Seek(int64_t off, Whence w) override {
      if (w == Whence::kEnd) return 100;
      pos_ = off;
      return off;
    }

   private:
    int64_t pos_ = 0;
  };
  Request r;
  r.Method = "GET";
  RecordingWriter w;
  // The call itself succeeds: the header with its length of 100 is written before the body is
  // read, so the early end can show only as an error of the stream.
  ASSERT_TRUE(ServeContent(w, r, "/f.txt", kModTime, std::make_unique<Liar>()).has_value());
  EXPECT_EQ(w.Get("Content-Length"), "100");
  EXPECT_TRUE(w.streamError);
}

}  // namespace
}  // namespace http
