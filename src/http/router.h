// The request router: patterns are paths; one ending in "/" names the whole
// subtree under it, any other names one path exactly. The longest matching
// pattern wins, and its handler finds the rest of the path below the pattern
// in Request::SubPath. The router answers by itself when nothing matches (404), when
// a subtree is asked for without its final "/" (301 to the path with it), and
// when the path is not clean (301 to the cleaned path, query kept).
//
// Register every pattern before serving; afterwards the router is only read
// and may be used from any number of threads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "http/http.h"

namespace http {

// The path a request is served under: rooted, "." and ".." resolved, doubled
// slashes collapsed, a final "/" kept.
std::string CleanRequestPath(std::string_view path);

class ServeMux {
 public:
  // Adds `pattern`; an empty pattern or one that is already there is refused.
  Status Handle(std::string pattern, Handler handler);

  void ServeHTTP(ResponseWriter& w, Request& r) const;

 private:
  struct Entry {
    std::string pattern;
    Handler handler;
  };
  const Entry* find(std::string_view path) const;

  std::vector<Entry> exact_;    // in registration order
  std::vector<Entry> subtree_;  // longest pattern first
};

}  // namespace http
