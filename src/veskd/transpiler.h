// The development provider: serves a puzzle source tree directly, compiling
// on every call, so that an author's change shows at the next request. Every
// puzzle of the tree is listed; answers are judged against the freshly
// compiled puzzle (or by its category executable).
//
// It holds only the view of the tree and no other state, takes no lock, and
// may be called from any number of request threads at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "veskd/provider.h"

namespace veskd {

// What the provider hands out for bytes held in memory (a compiled
// "puzzle.json"): reads and seeks over the buffer, Close does nothing.
using nopCloser = platform::MemoryFile;

class TranspilerProvider : public PuzzleProvider {
 public:
  explicit TranspilerProvider(platform::ViewPtr fs) : fs_(std::move(fs)) {}

  // Never an error: a puzzle that cannot be compiled is a wrong answer.
  Result<bool> CheckAnswer(const std::string& cat, int64_t points,
                           const std::string& answer) override;
  // Empty, with a log line, when the tree cannot be inventoried.
  std::vector<Category> Inventory() override;
  // Nothing to refresh: returns at once.
  void Maintain(platform::Duration interval) override;
  // "" and "puzzle.json" give the compiled record as JSON; other names are
  // the puzzle's files. The modification time is always the moment of the call.
  Result<OpenFile> Open(const std::string& cat, int64_t points,
                        const std::string& filename) override;

 private:
  platform::ViewPtr fs_;
};

// `tree` is the base-path view of the puzzle source tree.
std::shared_ptr<TranspilerProvider> NewTranspilerProvider(platform::ViewPtr tree);

}  // namespace veskd
