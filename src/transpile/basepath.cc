#include "transpile/basepath.h"

#include "platform/path.h"

namespace transpile {

using platform::Error;
using platform::FileInfo;
using platform::FilePtr;
using platform::Result;
using platform::Status;

RecursiveBasePathFs::RecursiveBasePathFs(platform::ViewPtr source, std::string path)
    : inner_(source, path), source_(std::move(source)), path_(std::move(path)) {}

Result<std::string> RecursiveBasePathFs::RealPath(const std::string& name) const {
  const std::string prefix = platform::CleanPath(path_);
  const std::string joined = platform::JoinPath(prefix, name);
  if (auto real = RealPathOf(*source_, joined)) return *real;
  if (!platform::PathWithin(prefix, joined)) {
    return platform::Fail(Error::NotExist("realpath", name));
  }
  return joined;
}

std::optional<Result<std::string>> RealPathOf(const platform::View& fs, const std::string& name) {
  if (auto* r = dynamic_cast<const RecursiveBasePathFs*>(&fs)) return r->RealPath(name);
  if (auto* b = dynamic_cast<const platform::BasePathFs*>(&fs)) return b->RealPath(name);
  return std::nullopt;
}

Status RecursiveBasePathFs::Chmod(const std::string& name, mode_t mode) const {
  return inner_.Chmod(name, mode);
}
Status RecursiveBasePathFs::Chtimes(const std::string& name, platform::Time atime,
                                    platform::Time mtime) const {
  return inner_.Chtimes(name, atime, mtime);
}
Result<FilePtr> RecursiveBasePathFs::Create(const std::string& name) const {
  return inner_.Create(name);
}
Status RecursiveBasePathFs::Mkdir(const std::string& name, mode_t mode) const {
  return inner_.Mkdir(name, mode);
}
Status RecursiveBasePathFs::MkdirAll(const std::string& path, mode_t mode) const {
  return inner_.MkdirAll(path, mode);
}
std::string RecursiveBasePathFs::Name() const { return inner_.Name(); }
Result<FilePtr> RecursiveBasePathFs::Open(const std::string& name) const {
  return inner_.Open(name);
}
Result<FilePtr> RecursiveBasePathFs::OpenFile(const std::string& name, int flags,
                                              mode_t mode) const {
  return inner_.OpenFile(name, flags, mode);
}
Status RecursiveBasePathFs::Remove(const std::string& name) const { return inner_.Remove(name); }
Status RecursiveBasePathFs::RemoveAll(const std::string& path) const {
  return inner_.RemoveAll(path);
}
Status RecursiveBasePathFs::Rename(const std::string& oldname, const std::string& newname) const {
  return inner_.Rename(oldname, newname);
}
Result<FileInfo> RecursiveBasePathFs::Stat(const std::string& name) const {
  return inner_.Stat(name);
}
Result<FileInfo> RecursiveBasePathFs::Lstat(const std::string& name) const {
  return inner_.Lstat(name);
}

RecursiveBasePathFsPtr NewRecursiveBasePathFs(platform::ViewPtr source, std::string path) {
  return std::make_shared<const RecursiveBasePathFs>(std::move(source), std::move(path));
}

}  // namespace transpile
