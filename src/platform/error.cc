/*
 * Turns errno values into errors that carry a readable text, a coarse kind and the number itself.
 * Text and kind are derived from the same number, so they agree.
 */
#include "platform/error.h"

#include <cerrno>
#include <cstring>

namespace platform {
namespace {

// ENOTDIR counts as missing because a path that leads through a regular file names nothing.
// ENOTEMPTY joins EEXIST because POSIX lets rmdir report either for a directory with entries.
Error::Kind kindOf(int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return Error::Kind::kNotExist;
    case EEXIST:
    case ENOTEMPTY:
      return Error::Kind::kExist;
    case EACCES:
    case EPERM:
      return Error::Kind::kPermission;
    case ETIMEDOUT:
      return Error::Kind::kTimeout;
    default:
      return Error::Kind::kOther;
  }
}

}  // namespace

std::string ErrnoText(int err) {
  char buf[256];
  // The GNU strerror_r may return a static string instead of filling buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  // A second capital marks an acronym, which keeps its case: "No such file" becomes "no such
  // file", but a text starting with "RPC" stays as it is.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' &&
      !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z')) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error Error::FromErrno(std::string_view op, std::string_view path, int err) {
  std::string text;
  text.reserve(op.size() + path.size() + 40);
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(err));
  return Error(std::move(text), kindOf(err), err);
}

Error Error::FromErrno(std::string_view op, int err) {
  std::string text(op);
  text.append(": ").append(ErrnoText(err));
  return Error(std::move(text), kindOf(err), err);
}

Error Error::NotExist(std::string_view op, std::string_view path) {
  return FromErrno(op, path, ENOENT);
}

}  // namespace platform
