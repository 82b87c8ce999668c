/*
 * Confines file operations by handing them to a base-path view, and tells real paths by asking the
 * source first, joining the path itself only where the source cannot tell one.
 */
#include "transpile/basepath.h"

#include "platform/path.h"

namespace transpile {

using platform::Error;
using platform::Result;

RecursiveBasePathFs::RecursiveBasePathFs(platform::ViewPtr source, std::string path)
    : ViewWrapper(platform::NewBasePathFs(source, path)),
      source_(std::move(source)),
      path_(std::move(path)) {}

Result<std::string> RecursiveBasePathFs::RealPath(const std::string& name) const {
  const std::string prefix = platform::CleanPath(path_);
  const std::string joined = platform::JoinPath(prefix, name);
  auto real = source_->RealPath(joined);
  // A refusal is final: checked only against its own directory, a layer named "../etc" would
  // accept its own names.
  if (real || !real.error().IsUnsupported()) return real;
  if (!platform::PathWithin(prefix, joined)) {
    return platform::Fail(Error::NotExist("realpath", name));
  }
  return joined;
}

RecursiveBasePathFsPtr NewRecursiveBasePathFs(platform::ViewPtr source, std::string path) {
  return std::make_shared<const RecursiveBasePathFs>(std::move(source), std::move(path));
}

}  // namespace transpile
