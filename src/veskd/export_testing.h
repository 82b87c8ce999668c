// Fixtures for the tests of the state export: a puzzle provider that lists a
// given inventory, and a store with a server over it. Test code only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "veskd/server.h"
#include "veskd/state/testutil.h"

namespace veskd::testutil {

class ListedPuzzles : public PuzzleProvider {
 public:
  explicit ListedPuzzles(std::vector<Category> inventory) : inventory(std::move(inventory)) {}
  Result<bool> CheckAnswer(const std::string&, int64_t, const std::string&) override {
    return false;
  }
  std::vector<Category> Inventory() override { return inventory; }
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
  std::string Shared(const std::string& id) { return server->NewHandler("", id).SharedExport().JSON(); }
  std::string Plain(const std::string& id) { return server->NewHandler("", id).ExportState().ToJSON(); }

  std::shared_ptr<ListedPuzzles> puzzles;
  std::shared_ptr<VeskServer> server;
};

}  // namespace veskd::testutil
