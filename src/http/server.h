// The HTTP/1.1 server: a listener that accepts, and one session per
// connection that reads requests, hands each to the handler and writes the
// response. Persistent connections, pipelining, chunked request bodies and
// "Expect: 100-continue" are supported; there are no time-outs.
//
// Connection I/O runs as coroutines on a few I/O threads, so an idle
// connection holds no thread. Handlers run on a separate worker pool and may
// block; streamed bodies are read there chunk by chunk too. Requests the
// server cannot hand on (malformed, too large) are answered here with a
// plain-text error and reported through the protocol-error callback.
//
// Start, Wait and the destructor are called from one thread; the handler is
// called from many worker threads at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "http/http.h"

namespace http {

inline constexpr size_t kMaxHeaderBytes = 1 << 20;
inline constexpr size_t kMaxBodyBytes = 10 << 20;

struct ServerOptions {
  int ioThreads = 2;
  int workerThreads = 32;
  // Called for every request that the server answers by itself, with what
  // could be read of it ("-" where nothing could).
  std::function<void(std::string_view remote, std::string_view method, std::string_view target,
                     int status)>
      onProtocolError;
  // Called with +1 when a connection is accepted and -1 when it is closed.
  std::function<void(int delta)> onConnection;
};

class Server {
 public:
  Server(Handler handler, ServerOptions options = {});
  ~Server();  // stops serving, closes every connection, waits for handlers
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on "host:port" (an empty host means every interface; port 0 picks
  // a free one) and starts serving in the background. Returns the bound port.
  Result<uint16_t> Start(const std::string& address);

  // Blocks until serving stops, which happens only on a failure; its text.
  Error Wait();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace http
