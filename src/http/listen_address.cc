/*
 * Splits a listen address into host and port text and range-checks a port written in digits.
 */
#include "http/listen_address.h"

#include <algorithm>
#include <charconv>

namespace http {

platform::Result<ListenAddress> ParseListenAddress(const std::string& address) {
  // The last colon, because an IPv6 host has its own: "[::1]:80" gives "::1" and "80".
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return platform::Fail("missing port in address");
  ListenAddress a{address.substr(0, colon), address.substr(colon + 1), std::nullopt};
  if (a.host.starts_with('[') && a.host.ends_with(']')) a.host = a.host.substr(1, a.host.size() - 2);
  // A number is a port as it stands; the resolver would wrap one past 65535.
  const bool numeric = !a.port.empty() && std::all_of(a.port.begin(), a.port.end(), [](char ch) {
    return ch >= '0' && ch <= '9';
  });
  if (numeric) {
    uint16_t n = 0;
    // Parsing into a uint16_t makes from_chars report 65536 as out of range instead of wrapping to
    // 0.
    auto [ptr, err] = std::from_chars(a.port.data(), a.port.data() + a.port.size(), n);
    if (err != std::errc() || ptr != a.port.data() + a.port.size()) {
      return platform::Fail("invalid port " + a.port);
    }
    a.number = n;
  }
  return a;
}

}  // namespace http
