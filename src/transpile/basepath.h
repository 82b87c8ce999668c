// The nested views the puzzle compiler works in: the source tree's root, a
// category directory inside it, a puzzle directory inside that. Each level
// confines file operations to its directory and can also tell the path by
// which the operating system knows a name, so that the compiler can start
// the executables it finds ("mkpuzzle", "mkcategory").
//
// A RecursiveBasePathFs is immutable after construction and safe to share
// between threads.
#pragma once

#include <memory>
#include <string>

#include "platform/error.h"
#include "platform/fs.h"

namespace transpile {

// Every file operation goes to a base-path view of `path` inside `source`.
class RecursiveBasePathFs : public platform::ViewWrapper {
 public:
  // `path` is relative to the root of `source` and kept as given.
  RecursiveBasePathFs(platform::ViewPtr source, std::string path);

  // The operating system's path for `name` inside this view. Only the
  // innermost layer that can check confinement does so: the view at the
  // bottom of the chain that tells real paths (the platform base-path view),
  // or, over a view that tells none, this layer against its own directory.
  // Fails with "file does not exist".
  platform::Result<std::string> RealPath(const std::string& name) const override;

  const platform::ViewPtr& Source() const { return source_; }
  const std::string& Path() const { return path_; }

 private:
  platform::ViewPtr source_;
  std::string path_;
};

using RecursiveBasePathFsPtr = std::shared_ptr<const RecursiveBasePathFs>;

// Cannot fail and does not look at the disk.
RecursiveBasePathFsPtr NewRecursiveBasePathFs(platform::ViewPtr source, std::string path);

}  // namespace transpile
