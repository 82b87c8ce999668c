// One puzzle directory of the source tree, served either from its source
// file ("puzzle.md" or "puzzle.vesk") or, when the directory holds an
// executable "mkpuzzle", by running that executable once per operation
// (no arguments: the puzzle's JSON; "-file NAME": a file's bytes;
// "-answer TEXT": "correct" for a right answer).
//
// Providers are small values made for one request; they hold no open files
// and no state, so a changed source takes effect at the next request. Any
// number of providers of one puzzle may work at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "transpile/puzzle.h"

namespace transpile {

using ReadSeekCloser = platform::ReadSeekCloser;
using ReadSeekCloserPtr = std::unique_ptr<ReadSeekCloser>;

// The compiled record that a puzzle or category executable printed: its run
// must have succeeded, its output is read in `mode`, and its answers are hashed.
platform::Result<Puzzle> PuzzleFromOutput(const platform::Partial<std::string>& run,
                                          JsonMode mode);

// Each executable run of the compiler gets this long.
inline constexpr platform::Duration kCommandTimeout = std::chrono::seconds(2);

// One of the tree's executables and how it runs: through `env`, for at most
// `timeout`.
struct Executable {
  std::string path;  // the real path
  platform::Duration timeout = kCommandTimeout;
  platform::Env* env = platform::Env::Default();

  // Runs it with `args` in the working directory `dir` ("" keeps the server's).
  platform::Partial<std::string> Run(std::vector<std::string> args, std::string dir = "") const;
};

class PuzzleProvider {
 public:
  virtual ~PuzzleProvider() = default;
  // Every failure counts as a wrong answer.
  virtual bool Answer(const std::string& answer) const = 0;
  // A file of the puzzle, by the name under which it is offered. A stream
  // may come with an error (an executable that fails half-way still hands
  // back what it printed); callers use no stream that comes with an error.
  virtual platform::Partial<ReadSeekCloserPtr> Open(const std::string& filename) const = 0;
  virtual platform::Result<transpile::Puzzle> Puzzle() const = 0;
  // Whether every team has its own answers ("answer-per-team: yes"); false
  // for a puzzle that cannot be read. An executable's output cannot say so,
  // and asking runs nothing.
  virtual bool PerTeam() const { return false; }
};

using PuzzleProviderPtr = std::unique_ptr<const PuzzleProvider>;

// A puzzle read from its source file in `fs`, the puzzle directory's view.
class FsPuzzle : public PuzzleProvider {
 public:
  explicit FsPuzzle(platform::ViewPtr fs) : fs_(std::move(fs)) {}
  bool Answer(const std::string& answer) const override;
  platform::Partial<ReadSeekCloserPtr> Open(const std::string& filename) const override;
  platform::Result<transpile::Puzzle> Puzzle() const override;
  bool PerTeam() const override;

 private:
  platform::ViewPtr fs_;
};

// A puzzle produced by its executable `command`, run through `env` in the
// executable's own directory.
class FsCommandPuzzle : public PuzzleProvider {
 public:
  FsCommandPuzzle(platform::ViewPtr fs, std::string command,
                  platform::Duration timeout = kCommandTimeout,
                  platform::Env* env = platform::Env::Default())
      : fs_(std::move(fs)), exe_{std::move(command), timeout, env} {}
  bool Answer(const std::string& answer) const override;
  platform::Partial<ReadSeekCloserPtr> Open(const std::string& filename) const override;
  platform::Result<transpile::Puzzle> Puzzle() const override;

  const std::string& Command() const { return exe_.path; }

 private:
  // Runs the executable in its own directory.
  platform::Partial<std::string> run(std::vector<std::string> args) const;

  platform::ViewPtr fs_;
  Executable exe_;
};

// FsCommandPuzzle when `fs` holds an owner-executable "mkpuzzle" whose real
// path the view can tell, FsPuzzle otherwise. Cannot fail.
PuzzleProviderPtr NewFsPuzzle(platform::ViewPtr fs, platform::Env* env = platform::Env::Default());

// The puzzle of `points` inside the category view `fs`: the directory named
// by the value in plain decimal, so 10 is read from "10", never from "010".
PuzzleProviderPtr NewFsPuzzlePoints(platform::ViewPtr fs, int64_t points,
                                    platform::Env* env = platform::Env::Default());

}  // namespace transpile
