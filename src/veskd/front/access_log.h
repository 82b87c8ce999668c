// The request target as the access log writes it. Team IDs are credentials
// (whoever holds one scores for that team), and the web client puts them in
// the query of attachment links, so the log keeps the target as sent but
// with the value of every "id" and "pid" query field replaced by "…": the
// log still shows which requests carried one.
//
// Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace veskd {

// `target` with the values of its "id" and "pid" query fields replaced. A
// field counts by its name as the form parser decodes it ("%69d" is "id").
std::string AccessLogTarget(std::string_view target);

}  // namespace veskd
