// Gzip members joined from compressed blocks and edits compressed on the
// spot must inflate to the edited text, wherever the edits fall: inside a
// block, across a block boundary, on one, at the very ends, and over texts
// compressed again after an append.
#include "veskd/board/deflate.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "veskd/board/export_testing.h"

namespace veskd {
namespace {

std::string edited(std::string_view text, const std::vector<Edit>& edits) {
  std::vector<std::string_view> views;
  AppendEdited(views, text, edits);
  std::string out;
  for (std::string_view v : views) out.append(v);
  return out;
}

std::string finished(GzipJoin gz) {
  std::string own;
  std::vector<std::string_view> parts;
  std::move(gz).Finish(own, parts);
  return testutil::Joined(parts);
}

std::string joined(const Deflated& z, std::string_view text, const std::vector<Edit>& edits,
                   std::string_view after = "") {
  GzipJoin gz;
  gz.Append(z, text, edits);
  gz.Append(after);
  return finished(std::move(gz));
}

TEST(GzipJoinTest, EditsAtTheEdgesOfBlocks) {
  // Blocks of 10 bytes: "0123456789" repeated, so any back-reference across
  // a boundary would be tempting to a compressor that was allowed one.
  std::string text;
  for (int i = 0; i < 5; ++i) text += "0123456789";
  const Deflated z = Deflated::Compress(text, nullptr, 10);
  struct Case {
    std::string name;
    std::vector<Edit> edits;
  };
  const std::vector<Case> cases = {
      {"none", {}},
      {"inside a block", {{3, 2, "abc"}}},
      {"across a boundary", {{8, 4, "X"}}},
      {"over whole blocks", {{5, 30, ""}}},
      {"insert on a boundary", {{20, 0, "ins"}}},
      {"first and last byte", {{0, 1, "<"}, {49, 1, ">"}}},
      {"at the end", {{50, 0, "tail"}}},
      {"everything", {{0, 50, "all"}}},
      {"many", {{1, 1, "a"}, {11, 0, "b"}, {19, 2, ""}, {33, 1, "\"self\""}, {50, 0, "!"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testutil::Gunzip(joined(z, text, c.edits, "+after")),
              edited(text, c.edits) + "+after");
  }
}

TEST(GzipJoinTest, EmptyTextsAndNothingButCompressedBytes) {
  const Deflated empty = Deflated::Compress("");
  EXPECT_EQ(testutil::Gunzip(joined(empty, "", {})), "");
  EXPECT_EQ(testutil::Gunzip(joined(empty, "", {{0, 0, "only"}})), "only");
  GzipJoin gz;
  gz.Append("plain ");
  gz.Append("");
  gz.Append("text");
  EXPECT_EQ(testutil::Gunzip(finished(std::move(gz))), "plain text");
}

// Random JSON-like texts, grown by appends (the blocks of the shorter text
// kept), with random edits: what a state document goes through.
TEST(GzipJoinTest, RandomEditsOfGrowingTexts) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> team(0, 300), blockBytes(1, 4000);
  for (int round = 0; round < 20; ++round) {
    const size_t block = static_cast<size_t>(blockBytes(rng));
    std::string text;
    Deflated z = Deflated::Compress(text, nullptr, block);
    for (int grow = 0; grow < 5; ++grow) {
      for (int i = 0; i < 400; ++i) text += fmt::format("[{},\"{}\",\"web\",{}],", 1700000000 + i, team(rng), i % 7);
      z = Deflated::Compress(text, &z, block);
      ASSERT_EQ(z.RawSize(), text.size());
      std::vector<Edit> edits;
      std::uniform_int_distribution<size_t> gap(0, text.size() / 8);
      for (size_t at = gap(rng); at < text.size(); at += gap(rng) + 1) {
        const size_t erase = std::min<size_t>(rng() % 12, text.size() - at);
        edits.push_back({at, erase, rng() % 3 == 0 ? "" : "\"self\""});
        at += erase;
      }
      if (rng() % 2) edits.push_back({text.size(), 0, "end"});
      ASSERT_EQ(testutil::Gunzip(joined(z, text, edits)), edited(text, edits))
          << "block " << block << ", " << text.size() << " bytes";
    }
    // Compressed again from scratch: the same size as the grown one.
    EXPECT_EQ(Deflated::Compress(text, nullptr, block).CompressedSize(), z.CompressedSize());
  }
}

}  // namespace
}  // namespace veskd
