// The "host:port" form of an address to listen on, split and checked without
// resolving anything, so that a command line can be refused before the
// server does any work. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"

namespace http {

struct ListenAddress {
  std::string host;  // brackets of an IPv6 literal removed; empty: every interface
  std::string port;  // as written: a number or a service name
  std::optional<uint16_t> number;  // the port, when it is written as a number
};

// Splits at the last colon. Fails with "missing port in address" when there
// is none, and "invalid port N" for a number past 65535.
platform::Result<ListenAddress> ParseListenAddress(const std::string& address);

}  // namespace http
