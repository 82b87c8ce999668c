// The bytes a client sends, through the real server: one loopback connection
// per input, half-closed after the input, read until the server closes it.
// The handler reads form values and serves a small file, so bodies, forms,
// ranges and conditional headers are parsed on the way.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz/fuzz.h"
#include "http/fileserve.h"
#include "http/form.h"
#include "http/server.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace {

http::Server* server;
uint16_t port;

void handle(http::ResponseWriter& w, http::Request& r) {
  if (r.Path.starts_with("/file")) {
    auto file = std::make_unique<platform::MemoryFile>("0123456789abcdefghijklmnopqrstuvwxyz\n");
    if (!http::ServeContent(w, r, "file.txt", platform::FromUnix(1700000000), std::move(file)))
      http::WriteError(w, "cannot serve", 500);
    return;
  }
  std::string out = r.FormValue("id");
  out += r.FormValue("answer");
  w.Header().set("Content-Type", "text/plain");
  w.Write(out);
}

// Waits up to `ms` for the socket to be readable; false on time-out.
bool waitReadable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, ms)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  platform::SetLogFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
  http::ServerOptions options;
  options.ioThreads = 1;
  options.poolThreads = 2;
  options.onProtocolError = [](std::string_view remote, std::string_view method,
                               std::string_view target, int status) {
    FUZZ_CHECK(!remote.empty() && !method.empty() && !target.empty());
    FUZZ_CHECK(status >= 400 && status < 600);
  };
  server = new http::Server(handle, std::move(options));
  auto bound = server->Start("127.0.0.1:0");
  FUZZ_CHECK(bound.has_value());
  port = *bound;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // libFuzzer's timer signal may interrupt any of the calls below; an
  // interrupted connect goes on by itself and is waited for.
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    if (err == EINTR) {
      pollfd p{fd, POLLOUT, 0};
      while (poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof err;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    }
    if (err != 0) {
      std::fprintf(stderr, "connect: %s\n", std::strerror(err));
      std::abort();
    }
  }
  // The server may answer and close before it has read everything; a failed
  // write then only ends the sending.
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  char buf[16384];
  std::string head;  // the first bytes of what came back
  while (waitReadable(fd, 500)) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (head.size() < 16) head.append(buf, std::min<size_t>(static_cast<size_t>(n), 16));
  }
  // Whatever the input, the server answers with an HTTP response or not at all.
  if (!head.empty()) FUZZ_CHECK(head.starts_with("HTTP/1."));
  // Closed with a reset, so that no port of the client waits out TIME_WAIT:
  // at a thousand connections a second they would run out.
  linger reset{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  close(fd);
  return 0;
}
