// Listen addresses ("host:port", "[v6]:port", ":port", service names) as the
// -bind option hands them to the server. Each input is started and stopped
// for real, inside a network namespace of the fuzzer's own (so no port of
// the machine is taken and no name lookup leaves it) with its loopback up.
// Where namespaces are not permitted the target reads nothing.
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzz.h"
#include "http/server.h"

namespace {

bool isolated = false;

bool loopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  close(fd);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  isolated = (unshare(CLONE_NEWNET) == 0 || unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0) &&
             loopbackUp();
  if (!isolated) std::fprintf(stderr, "address_fuzz: no network namespace; nothing is tried\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!isolated) return 0;
  std::string address(fuzz::Text(data, size));
  // A port given as a number is the port listened on, unless it is 0; one
  // past 65535 is refused.
  std::string_view port = address;
  port.remove_prefix(address.rfind(':') + 1);
  uint64_t asked = 0;
  auto [end, err] = std::from_chars(port.data(), port.data() + port.size(), asked);
  const bool numeric = err == std::errc() && end == port.data() + port.size();
  http::ServerOptions options;
  options.ioThreads = 1;
  options.poolThreads = 1;
  http::Server server([](http::ResponseWriter&, http::Request&) {}, std::move(options));
  auto bound = server.Start(address);
  if (!bound) return 0;
  if (numeric) FUZZ_CHECK(asked <= 65535 && (asked == 0 || *bound == asked));
  return 0;
}
