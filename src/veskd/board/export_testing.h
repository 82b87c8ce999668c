// Fixtures for the tests of the state export: a puzzle provider that lists a
// given inventory, a store with a server over it, and gunzip. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "veskd/server.h"
#include "veskd/state/testutil.h"

namespace veskd::testutil {

// The bytes that views show, joined.
inline std::string Joined(std::span<const std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

// The bytes of one gzip member, or nothing when it is not one, or not only one.
inline std::optional<std::string> Gunzip(std::string_view gz) {
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out;
  int st = Z_OK;
  while (st == Z_OK) {
    char buf[16384];
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    st = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  const bool whole = st == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

class ListedPuzzles : public PuzzleProvider {
 public:
  explicit ListedPuzzles(std::vector<Category> inventory) : inventory(std::move(inventory)) {}
  Result<bool> CheckAnswer(const std::string&, int64_t, const std::string&) override {
    return false;
  }
  SharedInventory Inventory() override {
    return std::make_shared<const std::vector<Category>>(inventory);
  }
  void Maintain(platform::Duration) override {}
  Result<OpenFile> Open(const std::string&, int64_t, const std::string&) override {
    return OpenFile{std::make_unique<platform::MemoryFile>("x"), platform::FromUnix(1)};
  }
  std::vector<Category> inventory;
};

// A laid-out store and a server over it with the inventory of Serve.
class ExportTest : public StateTest {
 protected:
  ExportTest() { Initialize(); }

  void Serve(std::vector<Category> inventory, bool devel = false) {
    puzzles = std::make_shared<ListedPuzzles>(std::move(inventory));
    server = NewVeskServer({devel}, nullptr, state, {puzzles});
  }
  void Team(const std::string& id, const std::string& fileContent) {
    Write("teams/" + id, fileContent);
  }
  // The team's document from the shared pieces; its views and its gzip member
  // must hold the same bytes.
  std::string Shared(const std::string& id) {
    const TeamExport doc = server->NewHandler("", id).SharedExport();
    std::string json = doc.JSON();
    const auto views = doc.Views();
    EXPECT_EQ(Joined(views.parts), json) << "views of team " << id;
    EXPECT_EQ(views.size, json.size());
    if (doc.CanGzip()) {
      const auto gz = doc.Gzip();
      const std::string bytes = Joined(gz.parts);
      EXPECT_EQ(bytes.size(), gz.size);
      EXPECT_EQ(Gunzip(bytes), json) << "gzip of team " << id;
    }
    return json;
  }
  std::string Plain(const std::string& id) { return server->NewHandler("", id).ExportState().ToJSON(); }

  std::shared_ptr<ListedPuzzles> puzzles;
  std::shared_ptr<VeskServer> server;
};

}  // namespace veskd::testutil
