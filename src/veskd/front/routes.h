// The contest's routes, listed once: each route's pattern under the base, the
// handler that answers it, its label in the request metrics and whether it
// needs a registered team. The router, the metrics labels and the README's
// route table are all made from (or checked against) this one list.
//
// The table is constant; everything here is thread-safe.
#pragma once

#include <span>
#include <string_view>

#include "veskd/front/httpd.h"

namespace veskd {

struct Route {
  // Under the base; a pattern ending in "/" names its whole subtree.
  std::string_view pattern;
  // The route's label in veskd_http_requests_total and the latency histogram.
  std::string_view label;
  // Whether the route serves only a registered team: its requests have the
  // team ID looked up once, before the handler runs (VeskRequestHandler::
  // Registered), and other IDs are refused.
  bool needsTeam = false;
  void (HTTPServer::*handler)(const VeskRequestHandler&, ResponseWriter&, Request&) const;
  // Whether the route exists with these options; null for always.
  bool (*present)(const FrontEndOptions&) = nullptr;
};

// Every route, in the order the README lists them.
std::span<const Route> Routes();

// The label of the route that serves `path` under `base` (without its
// trailing "/"), matched as the router matches; "other" for paths outside
// the base, so the label set stays small.
std::string_view RouteLabel(std::string_view base, std::string_view path);

}  // namespace veskd
