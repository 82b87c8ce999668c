#include "veskd/front/access_log.h"

#include "http/form.h"

namespace veskd {

std::string AccessLogTarget(std::string_view target) {
  const size_t q = target.find('?');
  if (q == std::string_view::npos) return std::string(target);
  std::string out(target.substr(0, q + 1));
  const std::string_view query = target.substr(q + 1);
  for (size_t start = 0;;) {
    const size_t amp = query.find('&', start);
    const std::string_view field = query.substr(start, amp - start);
    const size_t eq = field.find('=');
    // The name alone, decoded as the form parser decodes it: a name it would
    // not read as "id" or "pid" reaches no handler as one.
    const http::Values name = http::ParseQuery(field.substr(0, eq));
    if (eq != std::string_view::npos && name.size() == 1 &&
        (name[0].first == "id" || name[0].first == "pid")) {
      out.append(field.substr(0, eq + 1)).append("…");
    } else {
      out.append(field);
    }
    if (amp == std::string_view::npos) return out;
    out.push_back('&');
    start = amp + 1;
  }
}

}  // namespace veskd
