/*
 * Checks the replacing stream against a plain replacement done in memory. ChoppyFile stands in for
 * a source that gives short reads and can fail once at a chosen read, and generatedText builds
 * texts crowded with markers and pieces of markers. The main test walks a stream by random seeks
 * and reads and compares what it gets with the same stretch of replacedWhole's result. The others
 * cover refused arguments, closing, a read that fails midway and seeks that are refused.
 */
#include "veskd/content/replacing_stream.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veskd/board/team_token.h"

namespace veskd {
namespace {

using platform::Whence;

// The plain way: the whole text in memory, occurrences replaced from the
// left, the search going on after each.
std::string replacedWhole(std::string text, std::string_view marker, std::string_view with) {
  // Works only for a replacement as long as the marker, since the search goes on at `at +
  // marker.size()`. With "ab" replaced by "ba", "abb" becomes "bab" and the search goes on from 2,
  // so the "ab" now standing at 1 is left alone; going on from 1 would give "bba".
  for (size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + marker.size())) {
    text.replace(at, marker.size(), with);
  }
  return text;
}

// Bytes in memory handed out a few at a time, as a stream from a network
// file system or an inflater may; its `failAt`-th read (counting from 1)
// fails once.
class ChoppyFile : public platform::ReadSeekCloser {
 public:
  ChoppyFile(std::string data, uint64_t seed, size_t maxRead)
      : data_(std::move(data)), rng_(seed), maxRead_(maxRead) {}

  platform::Status Close() override {
    ++*closes;
    return {};
  }
  platform::Result<size_t> Read(char* buf, size_t n) override {
    // Counts before comparing, so a `failAt` of 0 matches no read. The failing read leaves pos_
    // where it was, and the next call, with a higher count, gets the bytes this one would have
    // given.
    if (++reads == failAt) return platform::Fail("injected read failure");
    // A seek may have gone past the end; without this test the unsigned subtraction below would
    // wrap round to a huge length.
    if (pos_ >= static_cast<int64_t>(data_.size()) || n == 0) return size_t{0};
    // Each of the three limits is at least 1 here, given a maxRead_ of 1 or more, so a read before
    // the end gives at least one byte and 0 keeps its meaning of end of data.
    size_t k = std::min({n, data_.size() - static_cast<size_t>(pos_),
                         std::uniform_int_distribution<size_t>(1, maxRead_)(rng_)});
    std::memcpy(buf, data_.data() + pos_, k);
    pos_ += static_cast<int64_t>(k);
    return k;
  }
  platform::Result<int64_t> Seek(int64_t offset, Whence whence) override {
    int64_t base = whence == Whence::kStart     ? 0
                   : whence == Whence::kCurrent ? pos_
                                                : static_cast<int64_t>(data_.size());
    // Refused before pos_ changes, so a failed seek does not move the file. Going past the end is
    // allowed.
    if (base + offset < 0) return platform::Fail("seek: invalid offset");
    return pos_ = base + offset;
  }

  // Outlives the file, for a test that hands the file away.
  std::shared_ptr<int> closes = std::make_shared<int>(0);
  // Every call of Read counts, the failing one and those at the end of the data included.
  int reads = 0;
  int failAt = 0;

 private:
  std::string data_;
  int64_t pos_ = 0;
  std::mt19937_64 rng_;
  size_t maxRead_;
};

// Random bytes from a few letters of the marker and some others, with whole
// markers and cut-off starts of markers planted at random places: at the
// start, at the end, next to each other.
std::string generatedText(std::mt19937_64& rng, std::string_view marker) {
  // The length 4 is given because the literal holds a zero byte, which would otherwise end the
  // string early.
  const std::string letters = std::string(marker.substr(0, 3)) + std::string("_x\0\xff", 4) + marker.back();
  const size_t size = std::uniform_int_distribution<size_t>(0, 600)(rng);
  std::string text;
  // The last piece may carry the text past `size`, by up to one byte less than the marker, so
  // callers must take the length from the text itself.
  while (text.size() < size) {
    // Of ten draws two plant a whole marker, one a start of it (which may be empty or the whole
    // marker) and seven a single letter.
    switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
      case 0:
      case 1:
        text.append(marker);
        break;
      case 2:
        text.append(marker.substr(0, std::uniform_int_distribution<size_t>(0, marker.size())(rng)));
        break;
      default:
        text.push_back(letters[std::uniform_int_distribution<size_t>(0, letters.size() - 1)(rng)]);
    }
  }
  return text;
}

struct Replacement {
  std::string marker;
  std::string with;
};

// Markers of 16, 2 and 1 bytes: the long one is often split between short reads, the one-byte
// marker cannot be.
const Replacement kReplacements[] = {
    {std::string(kTeamTokenMarker), "rbflhvbv7lhptell"},
    {"ab", "ba"},  // the replacement and what follows it can spell the marker
    {"Q", "q"},
};

TEST(ReplacingStream, MatchesWholeTextReplacementAtEverySeekAndRead) {
  for (const Replacement& rep : kReplacements) {
    for (uint64_t seed = 0; seed < 400; ++seed) {
      // The seed settles the text, the read limit and the operations, so the marker and seed in
      // the trace are enough to repeat a failing case.
      std::mt19937_64 rng(seed);
      const std::string text = generatedText(rng, rep.marker);
      const std::string want = replacedWhole(text, rep.marker, rep.with);
      const int64_t size = static_cast<int64_t>(text.size());
      const size_t maxRead = std::uniform_int_distribution<size_t>(1, 40)(rng);
      auto stream =
          NewReplacingStream(std::make_unique<ChoppyFile>(text, seed, maxRead), rep.marker, rep.with);
      ASSERT_TRUE(stream) << stream.error().Text();
      SCOPED_TRACE(testing::Message() << "marker " << rep.marker << " seed " << seed);

      int64_t pos = 0;
      for (int op = 0; op < 60; ++op) {
        // Three kinds of six are seeks, one for each Whence; the other three read, so about half
        // of the operations move data.
        const int kind = std::uniform_int_distribution<int>(0, 5)(rng);
        if (kind == 0) {
          // Up to three bytes past the end, where the seek must succeed and later reads give
          // nothing.
          pos = std::uniform_int_distribution<int64_t>(0, size + 3)(rng);
          ASSERT_EQ((*stream)->Seek(pos, Whence::kStart).value(), pos);
        } else if (kind == 1) {
          const int64_t back = std::uniform_int_distribution<int64_t>(0, pos)(rng);
          // Counted from the position the caller sees, even when the source has been read further
          // ahead.
          ASSERT_EQ((*stream)->Seek(-back, Whence::kCurrent).value(), pos - back);
          pos -= back;
        } else if (kind == 2) {
          const int64_t back = std::uniform_int_distribution<int64_t>(0, size)(rng);
          ASSERT_EQ((*stream)->Seek(-back, Whence::kEnd).value(), size - back);
          pos = size - back;
        } else {
          std::string buf(std::uniform_int_distribution<size_t>(1, 50)(rng), '\0');
          auto got = (*stream)->Read(buf.data(), buf.size());
          ASSERT_TRUE(got) << got.error().Text();
          // Must come before the comparison: want.substr throws for a position beyond the text.
          if (pos >= size) {
            ASSERT_EQ(*got, 0u) << "at " << pos;
            continue;
          }
          // A short read is fine, but 0 before the end would look like the end to a caller.
          ASSERT_GT(*got, 0u) << "at " << pos;
          ASSERT_EQ(buf.substr(0, *got), want.substr(static_cast<size_t>(pos), *got))
              << "at " << pos;
          pos += static_cast<int64_t>(*got);
        }
      }

      // A last full pass shows that nothing left over from the random walk spoils a fresh start.
      ASSERT_EQ((*stream)->Seek(0, Whence::kStart).value(), 0);
      auto all = platform::ReadToEnd(**stream);
      ASSERT_TRUE(all);
      ASSERT_EQ(*all, want);
    }
  }
}

TEST(ReplacingStream, HasNeitherExtentNorMemoryAndClosesItsSource) {
  auto source = std::make_unique<ChoppyFile>("VESKTEAMTOKEN___", 1, 100);
  // Taken before the move below, since `source` is empty after it.
  auto closes = source->closes;
  auto stream = NewReplacingStream(std::move(source), std::string(kTeamTokenMarker),
                                   "rbflhvbv7lhptell");
  ASSERT_TRUE(stream);
  EXPECT_FALSE((*stream)->Extent());
  EXPECT_FALSE((*stream)->Memory());

  // With a source held in memory, a caller given its buffer directly would see the marker
  // unreplaced.
  auto memory = NewReplacingStream(std::make_unique<platform::MemoryFile>("xVESKTEAMTOKEN___"),
                                   std::string(kTeamTokenMarker), "rbflhvbv7lhptell");
  ASSERT_TRUE(memory);
  EXPECT_FALSE((*memory)->Memory()) << "the source's bytes are not the stream's";
  EXPECT_EQ(platform::ReadToEnd(**memory).value(), "xrbflhvbv7lhptell");

  EXPECT_TRUE((*stream)->Close());
  EXPECT_EQ(*closes, 1);
}

// "abab" begins and ends with "ab", so "ababab" holds it at 0 and at 2, and "aa" overlaps itself
// by one byte. The last two pairs differ in length, 4 bytes against 5 and against 3, which would
// shift every later position.
TEST(ReplacingStream, RefusesMarkersThatCanOverlapAndReplacementsOfAnotherLength) {
  const Replacement refused[] = {
      {"", ""}, {"abab", "cdcd"}, {"aa", "bb"}, {"VESK", "vesk!"}, {"VESK", "ves"},
  };
  for (const Replacement& rep : refused) {
    auto source = std::make_unique<ChoppyFile>("abababab", 1, 8);
    auto closes = source->closes;
    EXPECT_FALSE(NewReplacingStream(std::move(source), rep.marker, rep.with)) << rep.marker;
    // The source was handed over with the call, so a refusal has to close it; the caller no longer
    // can.
    EXPECT_EQ(*closes, 1) << rep.marker;
  }
  EXPECT_TRUE(MarkerStandsAlone(kTeamTokenMarker));
  // Repeats inside a marker do no harm as long as no start of it is also its end. "abcab" both
  // starts and ends with "ab", so "abcabcab" holds it at 0 and at 3.
  EXPECT_TRUE(MarkerStandsAlone("abcab!"));
  EXPECT_FALSE(MarkerStandsAlone("abcab"));
}

TEST(ReplacingStream, ReadAfterAFailedReadStartsOverWhereTheStreamStood) {
  const std::string text = "0123456789VESKTEAMTOKEN___tail";
  const std::string want = "0123456789rbflhvbv7lhptelltail";
  const auto open = [&](int failAt) {
    auto source = std::make_unique<ChoppyFile>(text, 7, 3);
    source->failAt = failAt;
    // Points into the stream's own source, so it is good only while the returned stream lives.
    ChoppyFile* seen = source.get();
    auto stream = NewReplacingStream(std::move(source), std::string(kTeamTokenMarker),
                                     "rbflhvbv7lhptell");
    EXPECT_TRUE(stream);
    return std::pair(std::move(*stream), seen);
  };
  // Reads from 12 in steps of 5; `failed` tells whether a read failed.
  const auto readFrom12 = [&](platform::ReadSeekCloser& stream, bool& failed) {
    // The marker fills bytes 10 to 25, so 12 lies two bytes inside it: the stream can tell that it
    // stands in a marker only from bytes before the target.
    EXPECT_EQ(stream.Seek(12, Whence::kStart).value(), 12);
    std::string got;
    while (got.size() < want.size() - 12) {
      char buf[5];
      auto n = stream.Read(buf, sizeof buf);
      if (!n) {
        EXPECT_EQ(n.error().Text(), "injected read failure");
        failed = true;
        // Tries again without a new seek, so the missing bytes come out right only if the failed
        // read left the stream's position alone.
        continue;
      }
      if (*n == 0) break;
      got.append(buf, *n);
    }
    return got;
  };

  auto [clean, counted] = open(0);
  bool failed = false;
  ASSERT_EQ(readFrom12(*clean, failed), want.substr(12));
  // The later runs use the same seed and so the same read sizes up to the failure, which makes
  // every number up to this count a read that really happens.
  const int reads = counted->reads;
  ASSERT_GT(reads, 3);

  // Each read of the source fails in turn: one into the buffer, one that
  // reads ahead past a marker's start, one that fetches the bytes before
  // the seek's target.
  for (int failAt = 1; failAt <= reads; ++failAt) {
    auto [stream, source] = open(failAt);
    failed = false;
    EXPECT_EQ(readFrom12(*stream, failed), want.substr(12)) << "failing read " << failAt;
    // The failure has to reach the caller; a stream that swallowed it could still give the right
    // text.
    EXPECT_TRUE(failed) << "failing read " << failAt;
  }
}

TEST(ReplacingStream, PassesSeekErrorsOnAndStaysWhereItWas) {
  auto stream = NewReplacingStream(std::make_unique<ChoppyFile>("abVESKTEAMTOKEN___", 3, 4),
                                   std::string(kTeamTokenMarker), "rbflhvbv7lhptell");
  ASSERT_TRUE(stream);
  // The output is "abrbflhvbv7lhptell", and 5 is the fourth byte of the replacement. Both seeks
  // below would land on -1, so the text read afterwards must still begin there.
  ASSERT_EQ((*stream)->Seek(5, Whence::kStart).value(), 5);
  EXPECT_FALSE((*stream)->Seek(-6, Whence::kCurrent));
  EXPECT_FALSE((*stream)->Seek(-1, Whence::kStart));
  EXPECT_EQ(platform::ReadToEnd(**stream).value(), "lhvbv7lhptell");
}

}  // namespace
}  // namespace veskd
