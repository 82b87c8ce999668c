// The HTTP/1.1 server: a listener that accepts, and one session per
// connection that reads requests, hands each to the handler and writes the
// response. Persistent connections, pipelining, chunked request bodies and
// "Expect: 100-continue" are supported.
//
// There is one I/O thread per CPU the process may use (its affinity mask and
// cgroup quota, not the machine's cores), named "veskd-io", each running its
// own I/O context; a connection stays on the thread it was given when
// accepted, and a request is
// served there start to finish: parsed, handled, its body read (from a file
// with sendfile(2) where the bytes are a file's) and released, with no hop to
// another thread. Handlers that may block hand the rest of their work to the
// blocking pool (ResponseWriter::Defer, http.h), whose threads are named
// "veskd-pool"; only that crosses threads.
//
// An idle connection holds no buffer: the read buffer is allocated when a
// request's first bytes arrive and given back when it is answered. Requests
// the server cannot hand on (malformed, too large, an unsupported transfer
// coding) are answered here with a plain-text error and reported through the
// protocol-error callback. Connections that stall are closed: a header not
// complete within headerTimeout of its first byte, a keep-alive connection
// idle for idleTimeout, a body or a response that makes no progress for
// progressTimeout. Nothing that goes wrong inside one connection (an
// exception from the parser, a handler or a body source) ends more than that
// connection; it is logged.
//
// Start, Wait and the destructor are called from one thread; the handler is
// called from the I/O threads and the pool threads at once.
#pragma once

#include <chrono>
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
  // 0: one per CPU the process may use (platform/cpus.h), so that I/O
  // threads never wait for one another's CPU.
  int ioThreads = 0;
  // 0: DefaultPoolThreads of that CPU count.
  int poolThreads = 0;
  std::chrono::milliseconds headerTimeout{std::chrono::seconds(60)};
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(75)};
  std::chrono::milliseconds progressTimeout{std::chrono::seconds(60)};
  // Called for every request that the server answers by itself, with what
  // could be read of it ("-" where nothing could).
  std::function<void(std::string_view remote, std::string_view method, std::string_view target,
                     int status)>
      onProtocolError;
  // Called with +1 when a connection is accepted and -1 when it is closed.
  std::function<void(int delta)> onConnection;
};

// Pool handlers mostly wait: an accepted answer for two flushes, a request
// for a full queue, development mode for an author's program. The pool needs
// a thread for each answer in flight: the rate one CPU judges answers at
// (some 3,000 a second) times how long an award waits (a few milliseconds,
// more on a slow disk) is some 10 to 30, so 32 per CPU.
int DefaultPoolThreads(int cpus);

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

  // The threads serving: options' figures, or those worked out for 0.
  int IOThreads() const;
  int PoolThreads() const;

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A server of its own for a listener that few use (the metrics, the
// console): one I/O thread and a pool of one, listening on `address`.
Result<std::unique_ptr<Server>> ServeOnOneThread(Handler handler, const std::string& address);

}  // namespace http
