/*
 * Routes each request by its cleaned path. Handle sorts patterns into two lists, and find searches
 * them so that the first hit is the longest match. ServeHTTP settles redirects before it looks up
 * the handler, so a handler only runs for a path already in clean form.
 */
#include "http/router.h"

#include <algorithm>

#include "platform/path.h"

namespace http {

using namespace ::platform;

std::string CleanRequestPath(std::string_view path) {
  if (path.empty()) return "/";
  std::string rooted = path[0] == '/' ? std::string(path) : "/" + std::string(path);
  std::string clean = CleanPath(rooted);
  // CleanPath drops the final slash, but it marks a subtree and must stay.
  if (rooted.back() == '/' && clean != "/") clean += '/';
  return clean;
}

Status ServeMux::Handle(std::string pattern, Handler handler) {
  if (pattern.empty()) return Fail("http: invalid pattern");
  if (!handler) return Fail("http: nil handler");
  // find may return a shorter subtree that merely covers the new pattern, such as "/a/" for
  // "/a/b/", so the pattern itself is compared.
  if (find(pattern) != nullptr && find(pattern)->pattern == pattern) {
    return Fail("http: multiple registrations for " + pattern);
  }
  Entry e{std::move(pattern), std::move(handler)};
  if (e.pattern.back() == '/') {
    // Inserting before the first shorter pattern keeps the list longest first, which find relies
    // on.
    auto at = std::find_if(subtree_.begin(), subtree_.end(), [&](const Entry& x) {
      return x.pattern.size() < e.pattern.size();
    });
    subtree_.insert(at, std::move(e));
  } else {
    exact_.push_back(std::move(e));
  }
  return {};
}

const ServeMux::Entry* ServeMux::find(std::string_view path) const {
  for (const Entry& e : exact_) {
    if (e.pattern == path) return &e;
  }
  for (const Entry& e : subtree_) {
    if (path.starts_with(e.pattern)) return &e;
  }
  return nullptr;
}

void ServeMux::ServeHTTP(ResponseWriter& w, Request& r) const {
  std::string clean = CleanRequestPath(r.Path);
  std::string query = r.RawQuery.empty() ? "" : "?" + r.RawQuery;

  // A subtree asked for without its final "/".
  if (clean.back() != '/') {
    std::string withSlash = clean + "/";
    const Entry* exact = find(clean);
    const Entry* subtree = find(withSlash);
    // "/ctf" redirects when only "/ctf/" is registered; an exact "/ctf" would win. Cleaning and
    // slash are handled in one redirect.
    if (subtree != nullptr && subtree->pattern == withSlash &&
        (exact == nullptr || exact->pattern != clean)) {
      Redirect(w, r, EscapePath(withSlash) + query, 301);
      return;
    }
  }
  if (clean != r.Path) {
    Redirect(w, r, EscapePath(clean) + query, 301);
    return;
  }
  const Entry* e = find(clean);
  if (e == nullptr) {
    NotFound(w);
    return;
  }
  // Path equals clean here and starts with the pattern, so this offset can't pass its end.
  r.subPathAt_ = e->pattern.size();
  e->handler(w, r);
}

}  // namespace http
