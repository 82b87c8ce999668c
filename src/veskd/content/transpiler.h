// The development provider: serves a puzzle source tree directly, compiling
// on every call, so that an author's change shows at the next request. Every
// puzzle of the tree is listed; answers are judged against the freshly
// compiled puzzle (or by its category executable). A compiled puzzle.json
// shows what vesk-pack would say of the puzzle (devel_verdict.h).
//
// It may be called from any number of request threads at once. Besides the
// view of the tree it keeps only the compile error last logged for each
// puzzle, under a mutex, so that an author sees each new error once in the
// log rather than once per request.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "veskd/content/devel_verdict.h"
#include "veskd/content/provider.h"

namespace veskd {

// What the provider hands out for bytes held in memory (a compiled
// "puzzle.json"): reads and seeks over the buffer, Close does nothing.
using nopCloser = platform::MemoryFile;

class TranspilerProvider : public PuzzleProvider {
 public:
  // `treeName` names the tree in log lines, as the operator gave it; `env`
  // runs the tree's executables and gives the time of every Open.
  explicit TranspilerProvider(platform::ViewPtr fs, std::string treeName = "",
                              platform::Env* env = platform::Env::Default())
      : fs_(std::move(fs)), treeName_(std::move(treeName)), env_(env) {}

  // Never an error: a puzzle that cannot be compiled is a wrong answer.
  Result<bool> CheckAnswer(const std::string& cat, int64_t points,
                           const std::string& answer) override;
  // As the puzzle's source says now; false for one that cannot be read (its
  // answers are all wrong) and, without running it, for a puzzle or category
  // made by an executable.
  Result<bool> PerTeam(const std::string& cat, int64_t points) override;
  // Empty, with a log line, when the tree cannot be inventoried.
  SharedInventory Inventory() override;
  // Nothing to refresh: returns at once.
  void Maintain(platform::Duration interval) override;
  // "" and "puzzle.json" give the compiled record as JSON; other names are
  // the puzzle's files. The modification time is always the moment of the call.
  Result<OpenFile> Open(const std::string& cat, int64_t points,
                        const std::string& filename) override;
  // The freshly compiled puzzle's; kNotExist for a puzzle the inventory does
  // not list, the compile error for one that does not compile.
  Result<std::vector<PaidHint>> PaidHints(const std::string& cat, int64_t points) override;

 private:
  // Logs "PATH: ERROR" for a puzzle that does not compile, unless that very
  // error was the last one logged for it; a puzzle that compiles is forgotten.
  void noteCompile(const std::string& cat, int64_t points, const Status& result);
  // Logs the packer's verdict on a puzzle that compiles, one line for each
  // problem and warning, unless that very verdict was the last one logged.
  void noteVerdict(const std::string& cat, int64_t points, const DevelVerdict& verdict);

  platform::ViewPtr fs_;
  std::string treeName_;
  platform::Env* env_;
  std::mutex loggedMutex_;
  std::map<std::pair<std::string, int64_t>, std::string> logged_;
  std::map<std::pair<std::string, int64_t>, DevelVerdict> verdicts_;
};

// `tree` is the base-path view of the puzzle source tree, `treeName` its
// directory as given on the command line. The tree is read through
// transpile::NewTreeView, so no file outside it is served.
std::shared_ptr<TranspilerProvider> NewTranspilerProvider(
    platform::ViewPtr tree, std::string treeName = "",
    platform::Env* env = platform::Env::Default());

}  // namespace veskd
