#include "transpile/treeview.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "platform/path.h"

namespace transpile {

namespace {

using platform::Error;
using platform::Fail;
using platform::FilePtr;
using platform::Result;

Result<std::string> resolved(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return Fail(Error::FromErrno("realpath", path, errno));
  std::string out(real);
  ::free(real);
  return out;
}

class TreeView : public platform::ViewWrapper {
 public:
  using ViewWrapper::ViewWrapper;

  // Names are kept as they are, so the executables' paths still come through.
  Result<std::string> RealPath(const std::string& name) const override {
    return target_->RealPath(name);
  }
  Result<FilePtr> Open(const std::string& name) const override {
    return confined(name, target_->Open(name));
  }
  Result<FilePtr> OpenFile(const std::string& name, int flags, mode_t mode) const override {
    return confined(name, target_->OpenFile(name, flags, mode));
  }

 private:
  // The file opened as `name` when it is the file inside the tree that its
  // path leads to. The file is opened first and compared with the resolved
  // path afterwards, so that a link changed in between is caught as well.
  Result<FilePtr> confined(const std::string& name, Result<FilePtr> file) const {
    if (!file) return file;
    auto path = target_->RealPath(name);
    auto root = target_->RealPath(".");
    if (!path || !root) {
      if ((!path && !path.error().IsUnsupported()) || (!root && !root.error().IsUnsupported())) {
        (void)(*file)->Close();
        return Fail(path ? root.error() : path.error());
      }
      return file;
    }
    auto refuse = [&](Error why) -> Result<FilePtr> {
      (void)(*file)->Close();
      return Fail(std::move(why));
    };
    auto realRoot = resolved(*root);
    if (!realRoot) return refuse(realRoot.error());
    auto real = resolved(*path);
    if (!real) return refuse(real.error());
    if (!platform::PathWithin(*realRoot, *real)) {
      return refuse(Error("open " + name + ": leads to " + *real +
                          ", outside the puzzle tree " + *realRoot));
    }
    struct stat st;
    auto info = (*file)->Stat();
    if (::stat(real->c_str(), &st) != 0 || !info || info->dev != st.st_dev ||
        info->ino != st.st_ino) {
      return refuse(Error("open " + name + ": changed while it was opened"));
    }
    return file;
  }
};

}  // namespace

platform::ViewPtr NewTreeView(platform::ViewPtr root) {
  return std::make_shared<const TreeView>(std::move(root));
}

}  // namespace transpile
