/*
 * Implements the real system behind Env::Default(), with each operation passed straight on to the
 * platform library, the standard library or OpenSSL.
 */
#include "platform/env.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace platform {
namespace {

class systemEnv final : public Env {
 public:
  ViewPtr FileSystem() override { return NewOsFs(); }
  Time Now() override { return platform::Now(); }
  MonoTime NowMonotonic() override { return std::chrono::steady_clock::now(); }
  std::unique_ptr<Ticker> NewTicker(Duration period) override {
    return std::make_unique<PeriodicTicker>(period);
  }
  Partial<std::string> Run(const std::vector<std::string>& argv,
                           const RunOptions& options) override {
    return platform::Run(argv, options);
  }
  Status RandomBytes(unsigned char* buf, size_t n) override {
    while (n > 0) {
      // RAND_bytes takes its length as an int, so a larger request is filled in pieces of at most
      // INT_MAX bytes. A request for 0 bytes succeeds without a call.
      const int chunk = n > size_t{INT_MAX} ? INT_MAX : static_cast<int>(n);
      if (RAND_bytes(buf, chunk) != 1) {
        char text[256];
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return Fail(text);
      }
      buf += chunk;
      n -= static_cast<size_t>(chunk);
    }
    return {};
  }
  std::thread StartThread(std::function<void()> fn) override { return std::thread(std::move(fn)); }
};

}  // namespace

Env* Env::Default() {
  // Built once, even when threads race here, and held by pointer so that no destructor runs at
  // exit.
  static Env* const env = new systemEnv;
  return env;
}

}  // namespace platform
