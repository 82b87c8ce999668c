// The categories of a puzzle source tree and the tree's inventory. A
// category directory at the top of the tree is served puzzle by puzzle from
// its numbered puzzle directories, or, when it holds an executable
// "mkcategory", by running that executable once per operation ("inventory",
// "puzzle N", "file N NAME", "answer N TEXT"), in the server's own working
// directory.
//
// Category providers are small values made for one request and hold no
// state; FsInventory walks the whole tree on every call. All of them may be
// used from any number of threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "platform/error.h"
#include "platform/fs.h"
#include "transpile/fspuzzle.h"
#include "transpile/puzzle.h"

namespace transpile {

// Category name -> its point values in ascending order.
using Inventory = std::map<std::string, std::vector<int64_t>>;

class Category {
 public:
  virtual ~Category() = default;
  // Every failure counts as a wrong answer.
  virtual bool Answer(int64_t points, const std::string& answer) const = 0;
  virtual platform::Result<std::vector<int64_t>> Inventory() const = 0;
  // As PuzzleProvider::Open: a stream may come with an error.
  virtual platform::Partial<ReadSeekCloserPtr> Open(int64_t points,
                                                    const std::string& filename) const = 0;
  virtual platform::Result<transpile::Puzzle> Puzzle(int64_t points) const = 0;
  // As PuzzleProvider::PerTeam for the puzzle; runs no executable.
  virtual bool PerTeam(int64_t points) const {
    (void)points;
    return false;
  }
};

using CategoryPtr = std::unique_ptr<const Category>;

// A category read from its puzzle directories; `fs` is the category's view,
// `env` runs the puzzles' executables.
class FsCategory : public Category {
 public:
  explicit FsCategory(platform::ViewPtr fs, platform::Env* env = platform::Env::Default())
      : fs_(std::move(fs)), env_(env) {}
  bool Answer(int64_t points, const std::string& answer) const override;
  // The numeric directory names in name order (not numeric order).
  platform::Result<std::vector<int64_t>> Inventory() const override;
  platform::Partial<ReadSeekCloserPtr> Open(int64_t points,
                                            const std::string& filename) const override;
  platform::Result<transpile::Puzzle> Puzzle(int64_t points) const override;
  bool PerTeam(int64_t points) const override;

 private:
  platform::ViewPtr fs_;
  platform::Env* env_;
};

// A category produced by its executable `command`, run through `env`.
class FsCommandCategory : public Category {
 public:
  FsCommandCategory(platform::ViewPtr fs, std::string command,
                    platform::Duration timeout = kCommandTimeout,
                    platform::Env* env = platform::Env::Default())
      : fs_(std::move(fs)), exe_{std::move(command), timeout, env} {}
  bool Answer(int64_t points, const std::string& answer) const override;
  // The values in the order printed.
  platform::Result<std::vector<int64_t>> Inventory() const override;
  platform::Partial<ReadSeekCloserPtr> Open(int64_t points,
                                            const std::string& filename) const override;
  platform::Result<transpile::Puzzle> Puzzle(int64_t points) const override;

  const std::string& Command() const { return exe_.path; }

 private:
  platform::ViewPtr fs_;
  Executable exe_;
};

// The category `name` of the tree whose root view is `fs`; its executables
// run through `env`. Cannot fail.
CategoryPtr NewFsCategory(platform::ViewPtr fs, const std::string& name,
                          platform::Env* env = platform::Env::Default());

// Every category directory at the top of the tree with its point values
// sorted. One category that cannot be listed fails the whole inventory.
platform::Result<Inventory> FsInventory(platform::ViewPtr fs,
                                        platform::Env* env = platform::Env::Default());

// The JSON that a category executable prints for "inventory": an array of
// signed 64-bit integers, or null for none, with only white space around it.
platform::Result<std::vector<int64_t>> ParseInventoryJson(std::string_view text);

}  // namespace transpile
