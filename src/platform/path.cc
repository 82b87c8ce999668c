/*
 * Works on paths as plain text, splitting them at "/" and never touching the file system, so a
 * symbolic link before a ".." is not taken into account. JoinPath relies on CleanPath for its
 * result, and PathWithin compares text directly, which is why it needs both of its arguments
 * cleaned beforehand.
 */
#include "platform/path.h"

#include <vector>

namespace platform {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." removes only a real name. For "a/b/../../.." the first two remove b and a, and the
      // third finds nothing left and is kept, giving "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined;
  joined.reserve(a.size() + b.size() + 1);
  // A "/" at the start of b does not make the result absolute: "root" and "/index.html" give
  // "root//index.html", which cleans to "root/index.html".
  joined.append(a).push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

bool PathWithin(std::string_view root, std::string_view name) {
  if (name == root) return true;
  if (root == ".") {
    return !name.empty() && name.front() != '/' && name != ".." && !name.starts_with("../");
  }
  if (root == "/") return !name.empty() && name.front() == '/';
  // The byte after the prefix must be "/", or "rootx/a" would pass as lying below "root".
  return name.size() > root.size() && name.starts_with(root) && name[root.size()] == '/';
}

bool IsPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
