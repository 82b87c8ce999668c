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
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/fs.h"

namespace transpile {

class RecursiveBasePathFs : public platform::View {
 public:
  // `path` is relative to the root of `source` and kept as given.
  RecursiveBasePathFs(platform::ViewPtr source, std::string path);

  // The operating system's path for `name` inside this view. Only the
  // innermost layer that can check confinement does so: the platform
  // base-path view at the bottom of the chain, or, over any other view, this
  // layer against its own directory. Fails with "file does not exist".
  platform::Result<std::string> RealPath(const std::string& name) const;

  const platform::ViewPtr& Source() const { return source_; }
  const std::string& Path() const { return path_; }

  platform::Status Chmod(const std::string& name, mode_t mode) const override;
  platform::Status Chtimes(const std::string& name, platform::Time atime,
                           platform::Time mtime) const override;
  platform::Result<platform::FilePtr> Create(const std::string& name) const override;
  platform::Status Mkdir(const std::string& name, mode_t mode) const override;
  platform::Status MkdirAll(const std::string& path, mode_t mode) const override;
  std::string Name() const override;
  platform::Result<platform::FilePtr> Open(const std::string& name) const override;
  platform::Result<platform::FilePtr> OpenFile(const std::string& name, int flags,
                                               mode_t mode) const override;
  platform::Status Remove(const std::string& name) const override;
  platform::Status RemoveAll(const std::string& path) const override;
  platform::Status Rename(const std::string& oldname, const std::string& newname) const override;
  platform::Result<platform::FileInfo> Stat(const std::string& name) const override;
  platform::Result<platform::FileInfo> Lstat(const std::string& name) const override;

 private:
  platform::BasePathFs inner_;
  platform::ViewPtr source_;
  std::string path_;
};

using RecursiveBasePathFsPtr = std::shared_ptr<const RecursiveBasePathFs>;

// Cannot fail and does not look at the disk.
RecursiveBasePathFsPtr NewRecursiveBasePathFs(platform::ViewPtr source, std::string path);

// The real path of `name` in `fs` when `fs` is a view that can tell one (a
// RecursiveBasePathFs or the platform's base-path view); nullopt otherwise.
std::optional<platform::Result<std::string>> RealPathOf(const platform::View& fs,
                                                        const std::string& name);

}  // namespace transpile
