/*
 * Checks the ZIP reader from two sides: archives made by outside tools, and archives built byte by
 * byte in memory. makeZip turns TestEntry descriptions into an archive, openBytes opens it through
 * a StringFile, and readEntry drains one entry so that a failed lookup, open or read comes back as
 * a single Result. Tests then change one thing, such as a declared field, the visible length or a
 * single byte, and check whether the archive, the entry or only a later read fails. Cases that
 * need a real descriptor or outside tools go through a temporary directory and openPath.
 */
#include "platform/zip.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing.h"

namespace platform {
namespace {

// An archive held in memory. `closed` is shared so a test can see whether the
// archive closed its file after the File object itself is gone.
class StringFile : public File {
 public:
  // Without a counter, closes go unnoticed; only the test of stream lifetimes passes one.
  explicit StringFile(std::string data, std::shared_ptr<std::atomic<int>> closes = nullptr)
      : data_(std::move(data)), closes_(std::move(closes)) {}
  Status Close() override {
    if (closes_) ++*closes_;
    return {};
  }
  // Sequential calls fail, so an archive over this file can get its bytes only through ReadAt,
  // which keeps no position that concurrent streams could disturb.
  Result<size_t> Read(char*, size_t) override { return Fail("not used"); }
  Result<int64_t> Seek(int64_t, Whence) override { return Fail("not used"); }
  Result<size_t> Write(std::string_view) override { return Fail("read-only"); }
  Result<FileInfo> Stat() override {
    FileInfo fi;
    fi.size = static_cast<int64_t>(data_.size());
    return fi;
  }
  Result<std::vector<FileInfo>> ReadDir() override { return Fail("not a directory"); }
  Status Sync() override { return {}; }
  const std::string& Name() const override { return name_; }
  // Reads as far as the smaller of the real length and the limit, giving a short count near the
  // end and 0 at or past it. With 10 bytes cut to 6, asking for 5 at offset 4 makes k = min(5, 2)
  // = 2.
  Result<size_t> ReadAt(char* buf, size_t n, int64_t off) override {
    const size_t len = limit_ < data_.size() ? limit_.load() : data_.size();
    if (off < 0) return Fail("negative offset");
    // Must come before the subtraction below, which is unsigned and would wrap to a huge length
    // for an offset past the end.
    if (static_cast<size_t>(off) >= len) return 0;
    const size_t k = std::min(n, len - static_cast<size_t>(off));
    memcpy(buf, data_.data() + off, k);
    return k;
  }
  // Makes the file look cut short after it was opened.
  void Truncate(size_t len) { limit_ = len; }

 private:
  std::string data_;
  std::string name_ = "mem.zip";
  std::shared_ptr<std::atomic<int>> closes_;
  // Starting at SIZE_MAX lets the real length win until Truncate lowers the limit.
  std::atomic<size_t> limit_{SIZE_MAX};
};

// The size passed is the true byte count, so whatever is wrong with a test archive lies in its
// content and not in the call.
Result<std::shared_ptr<const ZipArchive>> openBytes(const std::string& data) {
  return ZipArchive::Open(std::make_shared<StringFile>(data), static_cast<int64_t>(data.size()));
}

// Reads a whole entry by its path, or returns the error that stopped it.
Result<std::string> readEntry(const ZipArchive& a, std::string_view path) {
  // A missing entry becomes an error instead of a null dereference, so callers can compare with
  // value_or and still get a readable failure.
  const ZipEntry* e = a.Find(path);
  if (!e) return Fail(std::string("no entry ") + std::string(path));
  auto s = a.OpenEntry(*e);
  if (!s) return std::unexpected(s.error());
  std::string out;
  // Small enough that longer entries take several reads: 4000 bytes need at least six, since 5 *
  // 777 = 3885. The stream's state therefore has to carry over between calls.
  char buf[777];
  for (;;) {
    auto r = (*s)->Read(buf, sizeof buf);
    if (!r) return std::unexpected(r.error());
    // Stops on the stream's own end and not at the declared size, so an error found after the last
    // byte is still returned.
    if (*r == 0) break;
    out.append(buf, *r);
  }
  EXPECT_TRUE((*s)->Close());
  return out;
}

std::string deflateRaw(const std::string& in) {
  z_stream zs{};
  // Negative window bits give raw deflate data without the zlib header and trailer, which is the
  // form a ZIP entry holds.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case length, so one deflate call with Z_FINISH can end the
  // stream. The unused tail is cut off afterwards by total_out.
  std::string out(deflateBound(&zs, in.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// A small archive writer for cases no real producer makes. Every field it
// writes can be overridden to make the archive lie.
struct TestEntry {
  TestEntry(std::string n, std::string d, uint16_t m = 0)
      : name(std::move(n)), data(std::move(d)), method(m) {}
  // The setters work on temporaries and return by value, so they chain as in TestEntry("a", text,
  // 8).Size(5). A named entry is changed through its fields instead.
  TestEntry Crc(uint32_t v) && { crc = v; return std::move(*this); }
  TestEntry Size(uint64_t v) && { size = v; return std::move(*this); }
  TestEntry Flags(uint16_t v) && { flags = v; return std::move(*this); }
  TestEntry Extra(std::string v) && { extra = std::move(v); return std::move(*this); }
  // Writes data as the entry's body without compressing it.
  TestEntry Raw() && { raw = true; return std::move(*this); }
  TestEntry Dos(uint16_t date, uint16_t time) && {
    dosDate = date;
    dosTime = time;
    return std::move(*this);
  }

  std::string name;
  std::string data;
  uint16_t method = 0;
  // An unset optional here or below means that makeZip works out the true value; a set one is
  // written as it is, even when it contradicts the data.
  std::optional<uint32_t> crc;
  std::optional<uint64_t> size;      // declared uncompressed size
  std::optional<uint64_t> compSize;  // declared compressed size
  std::optional<uint32_t> offset;    // declared local header offset
  uint16_t flags = 0;
  // The year counts from 1980 in the bits from 9 up, the month sits in bits 5 to 8 and the day in
  // the low five: 40, 1 and 2.
  uint16_t dosDate = (40 << 9) | (1 << 5) | 2;  // 2020-01-02
  // Seconds are stored halved, so the 5 stands for 10 and odd seconds cannot be expressed.
  uint16_t dosTime = (3 << 11) | (4 << 5) | 5;  // 03:04:10
  std::string extra;
  bool raw = false;
};

// Writes the low byte first and silently drops anything above 16 bits, so a caller has to pass a
// value that fits.
void put16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xff);
  s += static_cast<char>((v >> 8) & 0xff);
}
// Low half first: 0x04034b50 ends up as the bytes 50 4b 03 04.
void put32(std::string& s, uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}
void put64(std::string& s, uint64_t v) {
  put32(s, static_cast<uint32_t>(v));
  put32(s, static_cast<uint32_t>(v >> 32));
}

// Builds two strings side by side: `out` takes each local header with its body, `dir` the matching
// directory records. The directory, the ZIP64 records if asked for, and the end record follow.
// Overrides alter declared fields only; the positions of the bytes themselves stay consistent.
std::string makeZip(const std::vector<TestEntry>& entries, bool zip64 = false,
                    std::optional<uint64_t> declaredCount = std::nullopt) {
  std::string out, dir;
  for (const TestEntry& e : entries) {
    // Only method 8 compresses. Another method number is declared over unchanged data, which is
    // enough for the case of an unsupported method.
    const std::string body = e.method == 8 && !e.raw ? deflateRaw(e.data) : e.data;
    // The checksum covers the uncompressed data, whatever the method.
    const uint32_t crc = e.crc.value_or(
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                    static_cast<uInt>(e.data.size()))));
    const uint64_t size = e.size.value_or(e.data.size());
    const uint64_t comp = e.compSize.value_or(body.size());
    // Has to be taken before the header is appended, while the length of `out` is still the
    // position where this entry starts.
    const uint32_t offset = e.offset.value_or(static_cast<uint32_t>(out.size()));
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, e.method);
    put16(out, e.dosTime);
    put16(out, e.dosDate);
    put32(out, crc);
    // Sizes beyond 32 bits are capped in the local header; the full values stand only in the
    // directory's extra field.
    put32(out, static_cast<uint32_t>(std::min<uint64_t>(comp, 0xffffffff)));
    put32(out, static_cast<uint32_t>(std::min<uint64_t>(size, 0xffffffff)));
    put16(out, static_cast<uint32_t>(e.name.size()));
    // The local header declares no extra field even if the entry has one. Timestamps and ZIP64
    // values are therefore found only through the directory.
    put16(out, 0);
    out += e.name + body;

    std::string extra = e.extra;
    // A single oversized entry turns to ZIP64 fields even in an otherwise plain archive, as with a
    // declared size of 1 << 62.
    const bool big = zip64 || size > 0xffffffff || comp > 0xffffffff;
    if (big) {
      put16(extra, 0x0001);
      // Three values of eight bytes each. Their order is fixed, and each one is present because
      // the matching plain field below holds 0xffffffff.
      put16(extra, 24);
      put64(extra, size);
      put64(extra, comp);
      put64(extra, offset);
    }
    put32(dir, 0x02014b50);
    put16(dir, 0x031e);
    put16(dir, big ? 45 : 20);
    put16(dir, e.flags);
    put16(dir, e.method);
    put16(dir, e.dosTime);
    put16(dir, e.dosDate);
    put32(dir, crc);
    put32(dir, big ? 0xffffffff : static_cast<uint32_t>(comp));
    put32(dir, big ? 0xffffffff : static_cast<uint32_t>(size));
    put16(dir, static_cast<uint32_t>(e.name.size()));
    put16(dir, static_cast<uint32_t>(extra.size()));
    put16(dir, 0);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, 0);
    put32(dir, big ? 0xffffffff : offset);
    dir += e.name + extra;
  }
  // A false count changes only the end records; the directory still holds the real entries, so a
  // reader can notice the difference.
  const uint64_t count = declaredCount.value_or(entries.size());
  const uint64_t dirOffset = out.size();
  out += dir;
  if (zip64) {
    // Remembered before the record is written, because the locator that follows must point back to
    // the record's start.
    const uint64_t end64 = out.size();
    put32(out, 0x06064b50);
    // The length of what follows this field: the 56-byte record less its 4-byte signature and
    // these 8 bytes.
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, dir.size());
    put64(out, dirOffset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, end64);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // With zip64, the counts, the directory's size and its offset hold their largest values, which
  // sends the reader to the ZIP64 record for the real ones.
  put16(out, zip64 ? 0xffff : static_cast<uint32_t>(count));
  put16(out, zip64 ? 0xffff : static_cast<uint32_t>(count));
  put32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(dir.size()));
  put32(out, zip64 ? 0xffffffff : static_cast<uint32_t>(dirOffset));
  put16(out, 0);
  return out;
}

// The seeded generator gives the same text for the same arguments, so a test can call this again
// for the expected value instead of keeping a copy. The last word is cut to reach exactly n bytes.
std::string sampleText(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"flag", "veskball", "puzzle", "team", "\n", "points", "42"};
  std::string s;
  while (s.size() < n) {
    s += words[rng() % 7];
    s += ' ';
  }
  s.resize(n);
  return s;
}

using platform::testing::TempDir;

// Hands the archive shared ownership of the file, and takes the size from the open file itself and
// not from a second look at the path.
Result<std::shared_ptr<const ZipArchive>> openPath(const std::string& path) {
  auto f = NewOsFs()->Open(path);
  if (!f) return std::unexpected(f.error());
  std::shared_ptr<File> file(std::move(*f));
  auto info = file->Stat();
  if (!info) return std::unexpected(info.error());
  return ZipArchive::Open(file, info->size);
}

int run(const std::string& cmd) { return std::system(cmd.c_str()); }

// Archives made by Info-ZIP zip and by Python's zipfile, stored, deflated, ZIP64
// and streamed with data descriptors, read back byte for byte with their times.
TEST(ZipTest, ReadsArchivesOfRealProducers) {
  TempDir tmp;
  const std::string big = sampleText(300000, 1);
  tmp.Write("src/puzzles.txt", "100\n200\n");
  tmp.Write("src/content/100/puzzle.json", "{\"Answers\":[]}");
  tmp.Write("src/content/100/big.bin", big);
  // 2021-03-04 05:06:07 UTC, an odd second that only the extended timestamp keeps.
  const int64_t mtime = 1614834367;
  // The times must be set before the zip runs below, which record them in the archives.
  for (const char* f : {"puzzles.txt", "content/100/puzzle.json", "content/100/big.bin"}) {
    struct utimbuf ut{mtime, mtime};
    ASSERT_EQ(utime((tmp.Path() + "/src/" + f).c_str(), &ut), 0);
  }
  // Each run starts its own shell, so the change of directory has to be part of each command.
  const std::string cd = "cd " + tmp.Path() + "/src && ";
  ASSERT_EQ(run(cd + "zip -q -r -0 ../stored.zip ."), 0);
  ASSERT_EQ(run(cd + "zip -q -r -9 ../deflated.zip ."), 0);
  ASSERT_EQ(run(cd + "zip -q -r -fz ../zip64.zip ."), 0);
  // Writing to a pipe, zip cannot go back to fill in the sizes, so it puts them after the data. An
  // entry read from standard input is named "-". The status tested is that of the last command in
  // the pipeline.
  ASSERT_EQ(run(cd + "cat content/100/big.bin | zip -q - - | cat > ../piped.zip"), 0);
  const std::string py =
      "import zipfile,sys\n"
      "for name, method in (('py-stored.zip', zipfile.ZIP_STORED),"
      " ('py-deflated.zip', zipfile.ZIP_DEFLATED)):\n"
      "    with zipfile.ZipFile('../' + name, 'w', method) as z:\n"
      "        for f in ('puzzles.txt', 'content/100/puzzle.json', 'content/100/big.bin'):\n"
      "            info = zipfile.ZipInfo(f, (2020, 2, 29, 23, 59, 58))\n"
      "            info.compress_type = method\n"
      "            z.writestr(info, open(f, 'rb').read())\n";
  tmp.Write("mk.py", py);
  ASSERT_EQ(run(cd + "python3 ../mk.py"), 0);

  // 2020-02-29 23:59:58 read as UTC.
  const int64_t dosTime = 1583020798;
  struct Case {
    const char* file;
    int64_t mtime;
    uint16_t method;
  } cases[] = {{"stored.zip", mtime, 0},         {"deflated.zip", mtime, 8},
               {"zip64.zip", mtime, 8},          {"py-stored.zip", dosTime, 0},
               {"py-deflated.zip", dosTime, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto a = openPath(tmp.Path() + "/" + c.file);
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_EQ(readEntry(**a, "puzzles.txt").value(), "100\n200\n");
    // An unclean spelling must reach the same entry as the clean one.
    EXPECT_EQ(readEntry(**a, "/content//100/./puzzle.json").value(), "{\"Answers\":[]}");
    auto b = readEntry(**a, "content/100/big.bin");
    ASSERT_TRUE(b) << b.error().Text();
    // Compared outside EXPECT_EQ so that a failure does not print 300000 bytes twice.
    EXPECT_TRUE(*b == big);
    const ZipEntry* e = (*a)->Find("content/100/big.bin");
    EXPECT_EQ(e->method, c.method);
    // For the zip rows the odd second proves that the extended timestamp wins over the DOS time;
    // the Python rows have only the DOS time to go by.
    EXPECT_EQ(UnixSeconds(e->modTime), c.mtime);
  }
  auto piped = openPath(tmp.Path() + "/piped.zip");
  ASSERT_TRUE(piped) << piped.error().Text();
  // Bit 3 marks sizes that follow the data. Without this check the case could pass on an archive
  // that has no descriptor.
  EXPECT_NE((*piped)->Entries().at(0).flags & 8, 0) << "expected a data descriptor";
  EXPECT_TRUE(readEntry(**piped, "-").value() == big);
}

TEST(ZipTest, LookupRules) {
  // The first two names clean to the same path, and the earlier entry is the one that lookups must
  // return.
  auto a = openBytes(makeZip({TestEntry("a/b.txt", "first"),
                              TestEntry("a//b.txt", "second"),
                              TestEntry("dir/", ""),
                              TestEntry("../up.txt", "climbs"),
                              TestEntry("/abs.txt", "abs", 8)}));
  ASSERT_TRUE(a) << a.error().Text();
  for (const char* p : {"a/b.txt", "/a/b.txt", "a//b.txt", "./a/./b.txt", "a/x/../b.txt"})
    EXPECT_EQ(readEntry(**a, p).value_or("?"), "first") << p;
  EXPECT_EQ(readEntry(**a, "abs.txt").value_or("?"), "abs");
  // "a" occurs only as the leading part of other names, and no directory is made up for it.
  EXPECT_EQ((*a)->Find("a"), nullptr);
  EXPECT_EQ((*a)->Find("/"), nullptr);
  // An entry whose name climbs out of the archive is not reachable under the name that remains
  // once the dots are dropped.
  EXPECT_EQ((*a)->Find("up.txt"), nullptr);
  ASSERT_NE((*a)->Find("dir"), nullptr);
  auto d = (*a)->OpenEntry(*(*a)->Find("dir"));
  // A directory entry can be found but not opened, and the error keeps its name with the slash.
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().Text(), "open dir/: is a directory");
  EXPECT_EQ(UnixSeconds((*a)->Find("a/b.txt")->modTime), 1577934250);  // 2020-01-02 03:04:10
}

// MS-DOS times are read as UTC; fields out of range roll over into the next unit.
TEST(ZipTest, DosTimes) {
  // In the last row, month 0 of 1980 is December 1979 and day 0 of that is November 30. The row
  // before it holds year 1980 + 127 = 2107, the last that seven bits allow.
  struct Case {
    uint16_t date, time;
    int64_t unix;
  } cases[] = {
      {(40 << 9) | (1 << 5) | 2, (3 << 11) | (4 << 5) | 5, 1577934250},      // 2020-01-02 03:04:10
      {(41 << 9) | (2 << 5) | 29, (23 << 11) | (59 << 5) | 29, 1614643198},  // 2021-02-29 is March 1
      {(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, 4354819198},
      {0, 0, 312768000},  // month 0, day 0 of 1980: 1979-11-30
  };
  std::vector<TestEntry> entries;
  for (size_t i = 0; i < std::size(cases); ++i)
    entries.push_back(TestEntry(std::to_string(i), "x").Dos(cases[i].date, cases[i].time));
  auto a = openBytes(makeZip(entries));
  ASSERT_TRUE(a);
  for (size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(UnixSeconds((*a)->Find(std::to_string(i))->modTime), cases[i].unix) << i;
}

TEST(ZipTest, ExtendedTimestampAndZip64) {
  std::string ut;
  put16(ut, 0x5455);
  // The payload is one flag byte and a four-byte time.
  put16(ut, 5);
  // Bit 0 says that a modification time follows.
  ut += '\x01';
  put32(ut, 1700000000);
  // makeZip appends the ZIP64 field after the timestamp, so the reader has to step over one extra
  // field to find the next.
  auto a = openBytes(makeZip({TestEntry("t.txt", "time").Extra(ut),
                              TestEntry("d.txt", sampleText(5000, 2), 8)},
                             /*zip64=*/true));
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(UnixSeconds((*a)->Find("t.txt")->modTime), 1700000000);
  EXPECT_EQ(readEntry(**a, "t.txt").value(), "time");
  EXPECT_EQ(readEntry(**a, "d.txt").value(), sampleText(5000, 2));
}

// Entries and archives that lie about themselves. Each row either fails to
// open as an archive, or opens and fails only the entry's open or its reads.
TEST(ZipTest, RefusesLyingArchives) {
  const std::string text = sampleText(4000, 3);
  struct Case {
    const char* what;
    std::string zip;
    const char* archiveError;  // expected in the archive's error, or null
    const char* entryError;    // expected in the entry's open or read error
  };
  std::vector<TestEntry> two = {TestEntry("a", text), TestEntry("b", "bb")};
  auto overlapping = two;
  // Offset 0 is where the first entry's local header lies, so both entries claim the same bytes.
  overlapping[1].offset = 0;
  auto pastEnd = two;
  // A gigabyte of claimed data runs over the directory, so this too is reported as an overlap.
  pastEnd[1].compSize = 1u << 30;
  // A wrong count or overlapping data stops the whole archive, while a bad method, flag, checksum
  // or size stops only its entry. The huge size of 1 << 62 travels in a ZIP64 field. In the last
  // row the first byte, 0xff, asks for deflate block type 3, which does not exist, so inflating
  // fails at once.
  const std::vector<Case> cases = {
      {"not a zip", "just some text that is long enough to search", "no end of central", nullptr},
      {"empty file", "", "no end of central", nullptr},
      {"overlapping entries", makeZip(overlapping), "overlaps", nullptr},
      {"data past the end", makeZip(pastEnd), "overlaps", nullptr},
      {"count lies", makeZip(two, false, 3), "holds 2 entries, its end record says 3", nullptr},
      {"zip64 count lies", makeZip(two, true, uint64_t{1} << 60), "its end record says", nullptr},
      {"bzip2", makeZip({TestEntry("a", text, 12)}), nullptr,
       "unsupported compression method 12"},
      {"encrypted", makeZip({TestEntry("a", text).Flags(1)}), nullptr, "encrypted"},
      {"stored crc", makeZip({TestEntry("a", text).Crc(1234)}), nullptr,
       "checksum mismatch"},
      {"deflated crc", makeZip({TestEntry("a", text, 8).Crc(1234)}), nullptr,
       "checksum mismatch"},
      {"deflated shorter than declared",
       makeZip({TestEntry("a", text, 8).Size(text.size() + 1)}), nullptr,
       "shorter than its recorded size"},
      {"deflated longer than declared",
       makeZip({TestEntry("a", text, 8).Size(text.size() - 1)}), nullptr,
       "longer than its recorded size"},
      {"huge declared size",
       makeZip({TestEntry("a", text, 8).Size(uint64_t{1} << 62)}), nullptr,
       "shorter than its recorded size"},
      {"stored sizes differ", makeZip({TestEntry("a", text).Size(5)}), nullptr,
       "differing sizes"},
      {"not deflate data",
       makeZip({TestEntry("a", "\xff\xff\xff\xff", 8).Raw().Size(100)}), nullptr,
       "damaged compressed data"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto a = openBytes(c.zip);
    if (c.archiveError) {
      ASSERT_FALSE(a);
      EXPECT_NE(a.error().Text().find(c.archiveError), std::string::npos) << a.error().Text();
      // The prefix is the name that StringFile reports for itself.
      EXPECT_TRUE(a.error().Text().starts_with("mem.zip: ")) << a.error().Text();
      continue;
    }
    ASSERT_TRUE(a) << a.error().Text();
    // Some rows fail when the entry is opened and others while it is read; readEntry merges the
    // two, so the table need not say which.
    auto r = readEntry(**a, "a");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Text().find(c.entryError), std::string::npos) << r.error().Text();
  }
}

// The huge declared size is only a number: seeking to it costs nothing and
// reading near it fails once the real data runs out.
TEST(ZipTest, HugeDeclaredSizeAllocatesNothing) {
  auto a = openBytes(makeZip({TestEntry("a", "tiny", 8).Size(uint64_t{1} << 40)}));
  ASSERT_TRUE(a);
  auto s = (*a)->OpenEntry(*(*a)->Find("a"));
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)->Seek(0, Whence::kEnd).value(), int64_t{1} << 40);
  // From ten bytes before the declared end, a read has to get past 2^40 - 10 bytes of content, but
  // the real data gives out after four.
  ASSERT_TRUE((*s)->Seek(-10, Whence::kEnd));
  char buf[16];
  EXPECT_FALSE((*s)->Read(buf, sizeof buf));
  EXPECT_FALSE((*s)->Read(buf, sizeof buf)) << "the error stays";
  EXPECT_FALSE((*s)->Seek(-1, Whence::kStart));
}

// Mixes stored and deflated entries, and stays small because the tests below reopen it for each
// position.
std::string smallArchive() {
  return makeZip({TestEntry("puzzles.txt", "100\n200\n"),
                  TestEntry("content/100/puzzle.json", sampleText(600, 4), 8),
                  TestEntry("answers.txt", "100 yes\n", 8)});
}

// The content of every entry of the archive `zip`, in directory order.
std::vector<std::string> contentsOf(const std::string& zip) {
  auto whole = openBytes(zip);
  EXPECT_TRUE(whole);
  std::vector<std::string> out;
  if (!whole) return out;
  // Results follow directory order, so index i here matches Entries()[i] in the callers.
  for (const ZipEntry& e : (*whole)->Entries()) out.push_back(readEntry(**whole, e.path).value());
  return out;
}

// Cut at every length, the archive does not open; opened whole and cut short
// afterwards, every read either returns the right bytes or fails.
TEST(ZipTest, TruncatedAtEveryPosition) {
  const std::string zip = smallArchive();
  const std::vector<std::string> want = contentsOf(zip);

  for (size_t len = 0; len < zip.size(); ++len) {
    EXPECT_FALSE(openBytes(zip.substr(0, len))) << len;

    auto file = std::make_shared<StringFile>(zip);
    // Opened at full length with an intact directory, so that the cut made next can only hurt the
    // reading of entries.
    auto a = ZipArchive::Open(file, static_cast<int64_t>(zip.size()));
    ASSERT_TRUE(a);
    file->Truncate(len);
    for (size_t i = 0; i < want.size(); ++i) {
      // An entry that lies wholly before the cut may still read correctly, so success is allowed
      // but wrong bytes are not.
      auto got = readEntry(**a, (*a)->Entries()[i].path);
      if (got) {
        EXPECT_EQ(*got, want[i]) << "cut at " << len << ", entry " << i;
      }
    }
  }
}

// A flipped byte anywhere in the archive never crashes and never yields wrong
// content without an error.
TEST(ZipTest, FlippedBytesAreCaught) {
  const std::string zip = smallArchive();
  const std::vector<std::string> want = contentsOf(zip);
  int failures = 0;
  for (size_t pos = 0; pos < zip.size(); ++pos) {
    // Flips the lowest bit, a middle bit, the highest bit and then the whole byte.
    for (unsigned char mask : {0x01, 0x10, 0x80, 0xff}) {
      std::string bad = zip;
      bad[pos] = static_cast<char>(bad[pos] ^ mask);
      auto a = openBytes(bad);
      if (!a) {
        ++failures;
        continue;
      }
      const auto& entries = (*a)->Entries();
      for (size_t i = 0; i < entries.size() && i < want.size(); ++i) {
        // Opened through the entry itself and not by path, since the flip may have changed the
        // name.
        auto s = (*a)->OpenEntry(entries[i]);
        if (!s) {
          ++failures;
          continue;
        }
        std::string got;
        char buf[100];
        bool ok = true;
        for (;;) {
          auto r = (*s)->Read(buf, sizeof buf);
          if (!r) {
            ok = false;
            break;
          }
          if (*r == 0) break;
          got.append(buf, *r);
        }
        // A flip in a field that does not affect content, such as a time, may go unnoticed; the
        // bytes must then still be right.
        if (ok) {
          EXPECT_EQ(got, want[i]) << "flip at " << pos << " mask " << int(mask);
        } else {
          ++failures;
        }
      }
    }
  }
  // Guards against a run in which no flip was ever noticed.
  EXPECT_GT(failures, 0);
}

// One deflated entry read by many threads at once, each stream seeking forward
// and backward on its own, while the archive's own reference is dropped.
TEST(ZipTest, ConcurrentStreamsOnOneEntry) {
  const std::string text = sampleText(1 << 20, 5);
  auto closes = std::make_shared<std::atomic<int>>(0);
  const std::string zip = makeZip({TestEntry("big", text, 8),
                                   TestEntry("small", "s", 0)});
  auto a = ZipArchive::Open(std::make_shared<StringFile>(zip, closes),
                            static_cast<int64_t>(zip.size()));
  ASSERT_TRUE(a);
  std::vector<std::unique_ptr<ZipStream>> streams;
  for (int t = 0; t < 8; ++t) streams.push_back(std::move((*a)->OpenEntry(*(*a)->Find("big")).value()));
  // Drops the test's only reference to the archive, so from here on the open streams must keep the
  // file alive.
  a->reset();
  EXPECT_EQ(*closes, 0);

  // Threads only count mismatches; the expectations are checked after the join.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // Seeding by thread number gives each thread its own repeatable series of offsets.
      std::mt19937 rng(t);
      ZipStream& s = *streams[t];
      std::string buf(20000, '\0');
      for (int i = 0; i < 40; ++i) {
        const int64_t off = rng() % text.size();
        const size_t n = 1 + rng() % buf.size();
        if (s.Seek(off, Whence::kStart).value_or(-1) != off) ++mismatches;
        auto r = ReadFull(s, buf.data(), n);
        // Near the end fewer bytes remain than were asked for: six bytes before the end, a request
        // for 100 must give 6 without an error.
        const size_t expect = std::min(n, text.size() - off);
        if (!r || *r != expect || text.compare(off, expect, buf.data(), expect) != 0) ++mismatches;
      }
      // Read on to the end, which checks the CRC.
      if (!s.Seek(0, Whence::kStart)) ++mismatches;
      std::string all;
      for (;;) {
        auto r = s.Read(buf.data(), buf.size());
        if (!r) {
          ++mismatches;
          break;
        }
        if (*r == 0) break;
        all.append(buf.data(), *r);
      }
      if (all != text) ++mismatches;
    });
  }
  // The threads hold references to locals of this test, so they must end before those are checked
  // or destroyed.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(*closes, 0) << "closed while streams are open";
  streams.clear();
  EXPECT_EQ(*closes, 1) << "the last stream closes the file";
}

TEST(ZipTest, StreamCloseAndSeek) {
  auto a = openBytes(makeZip({TestEntry("a", "0123456789")}));
  ASSERT_TRUE(a);
  auto s = std::move((*a)->OpenEntry(*(*a)->Find("a")).value());
  char buf[4];
  EXPECT_EQ(s->Seek(-3, Whence::kEnd).value(), 7);
  EXPECT_EQ(s->Read(buf, 4).value(), 3u);
  EXPECT_EQ(std::string(buf, 3), "789");
  // Seeking past the end is allowed and keeps the position; the read there gives 0, and -18 from
  // 20 then lands on 2.
  EXPECT_EQ(s->Seek(20, Whence::kStart).value(), 20);
  EXPECT_EQ(s->Read(buf, 4).value(), 0u);
  EXPECT_EQ(s->Seek(-18, Whence::kCurrent).value(), 2);
  EXPECT_EQ(s->Read(buf, 2).value(), 2u);
  EXPECT_EQ(std::string(buf, 2), "23");
  EXPECT_TRUE(s->Close());
  // After a close, both a read and a second close are errors.
  EXPECT_FALSE(s->Read(buf, 1));
  EXPECT_FALSE(s->Close());
}

// A stored entry's bytes can be sent from the archive's file as they lie: the
// extent points at exactly the bytes a read gives. A deflated entry, and an
// archive without a descriptor, have none.
TEST(ZipTest, StoredEntriesHaveAnExtentInTheArchiveFile) {
  TempDir tmp;
  const std::string text(5000, 'x');
  // The entry in front moves the stored data away from the archive's start, so a wrong offset
  // would read other bytes.
  tmp.Write("a.zip", makeZip({TestEntry("pad", "padding before"), TestEntry("s.bin", text),
                              TestEntry("d.txt", text, 8)}));
  auto archive = openPath(tmp / "a.zip");
  ASSERT_TRUE(archive.has_value()) << archive.error().Text();

  auto stored = (*archive)->OpenEntry(*(*archive)->Find("s.bin"));
  ASSERT_TRUE(stored.has_value());
  auto extent = (*stored)->Extent();
  ASSERT_TRUE(extent.has_value());
  std::string there(text.size(), '\0');
  // Reads the file directly at the extent's offset, bypassing the stream.
  ASSERT_EQ(::pread(extent->fd, there.data(), there.size(), extent->offset),
            static_cast<ssize_t>(text.size()));
  EXPECT_EQ(there, text);

  auto deflated = (*archive)->OpenEntry(*(*archive)->Find("d.txt"));
  ASSERT_TRUE(deflated.has_value());
  EXPECT_FALSE((*deflated)->Extent().has_value());
  auto inMemory = openBytes(makeZip({TestEntry("s.bin", text)}));
  ASSERT_TRUE(inMemory.has_value());
  EXPECT_FALSE((*(*inMemory)->OpenEntry(*(*inMemory)->Find("s.bin")))->Extent().has_value());
}

}  // namespace
}  // namespace platform
