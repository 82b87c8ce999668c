/*
 * Holds the constant table of routes and finds the metrics label for a request path by searching
 * it. RouteLabel strips the base and keeps the longest pattern that matches what is left, so the
 * table's order has no effect on a label.
 */
#include "veskd/front/routes.h"

namespace veskd {

namespace {

const Route kRoutes[] = {
    {"/", "theme", false, &HTTPServer::ThemeHandler},
    {"/state", "state", false, &HTTPServer::StateHandler},
    {"/register", "register", false, &HTTPServer::RegisterHandler},
    {"/answer", "answer", true, &HTTPServer::AnswerHandler},
    {"/hint", "hint", true, &HTTPServer::HintHandler},
    {"/content/", "content", true, &HTTPServer::ContentHandler},
    {"/schedule", "schedule", false, &HTTPServer::ScheduleHandler,
     [](const FrontEndOptions& o) { return static_cast<bool>(o.schedule); }},
    {"/ctftime.json", "ctftime", false, &HTTPServer::CtftimeHandler},
    {"/events", "events", false, &HTTPServer::EventsHandler},
};

}  // namespace

std::span<const Route> Routes() { return kRoutes; }

std::string_view RouteLabel(std::string_view base, std::string_view path) {
  if (!path.starts_with(base)) return "other";
  const std::string_view rest = path.substr(base.size());
  const Route* best = nullptr;
  for (const Route& route : kRoutes) {
    const bool subtree = route.pattern.ends_with('/');
    if (subtree ? !rest.starts_with(route.pattern) : rest != route.pattern) continue;
    // For "/content/a/1/" both "/" and "/content/" match, and the longer one gives "content";
    // "/state/x" matches only "/", hence "theme".
    if (!best || route.pattern.size() > best->pattern.size()) best = &route;
  }
  return best ? best->label : "other";
}

}  // namespace veskd
