#include "http/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "http/fileserve.h"
#include "platform/log.h"
#include "platform/mime.h"

namespace http {

using namespace ::platform;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
constexpr size_t kChunkBytes = 64 << 10;
// After an error reply the server reads and drops what the client still
// sends, briefly, so the reply is not lost to a connection reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;

constexpr size_t kMaxBlankBytes = 1024;

const std::string kTooLarge = "413 Request Entity Too Large";
const std::string kExpectationFailed = "417 Expectation Failed";

// What a handler produced, carried from the worker back to the connection.
struct Response {
  int status = 0;
  Fields header;
  std::string body;
  std::unique_ptr<BodySource> stream;
  bool broken = false;  // the handler failed after committing to a response
};

class ConnWriter : public ResponseWriter {
 public:
  Fields& Header() override { return header_; }
  void WriteHeader(int code) override {
    if (committed_) return;
    commit(code);
  }
  void Write(std::string_view data) override {
    if (!committed_) commit(200);
    if (!res_.stream) res_.body.append(data);
  }
  void Stream(std::unique_ptr<BodySource> body) override {
    if (!committed_) commit(200);
    res_.body.clear();
    res_.stream = std::move(body);
  }

  bool Committed() const { return committed_; }
  Response Take() {
    if (!committed_) commit(200);
    return std::move(res_);
  }

 private:
  // The header is taken as it is when the status is set; later changes are
  // not sent.
  void commit(int code) {
    committed_ = true;
    res_.status = code;
    res_.header = header_;
  }

  Fields header_;
  Response res_;
  bool committed_ = false;
};

std::string fieldText(std::string_view v) {
  std::string out(v);
  // A line break in a value would start a header of the handler's making.
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::string serializeHead(int status, const Fields& h) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + StatusText(status) + "\r\n";
  for (const auto& f : h) {
    head += fieldText(f.name_string());
    head += ": ";
    head += fieldText(f.value());
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

// System errors are worded as everywhere else in veskd ("address already in use").
std::string errorText(const beast::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return ErrnoText(ec.value());
  return ec.message();
}

bool isTemporaryAcceptError(const beast::error_code& ec) {
  return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
         ec == net::error::no_memory || ec == net::error::connection_aborted ||
         ec.value() == ENFILE || ec == net::error::try_again || ec == net::error::interrupted;
}

std::string endpointText(const tcp::endpoint& ep) {
  auto addr = ep.address();
  if (addr.is_v6()) {
    auto v6 = addr.to_v6();
    if (v6.is_v4_mapped()) {
      return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string() + ":" +
             std::to_string(ep.port());
    }
    return "[" + v6.to_string() + "]:" + std::to_string(ep.port());
  }
  return addr.to_string() + ":" + std::to_string(ep.port());
}

// Fills Path and RawQuery from the target; the error reply's text on failure.
std::optional<std::string> parseTarget(Request& r) {
  std::string_view t = r.Target;
  if (!t.starts_with('/')) {
    // The absolute form a proxy would send: scheme "://" authority path.
    size_t scheme = t.find("://");
    if (scheme == std::string_view::npos || scheme == 0) {
      return "400 Bad Request: malformed request target";
    }
    size_t slash = t.find_first_of("/?", scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  size_t q = t.find('?');
  std::string_view rawPath = t.substr(0, q);
  if (q != std::string_view::npos) r.RawQuery = std::string(t.substr(q + 1));
  auto path = UnescapePath(rawPath);
  if (!path) return "400 Bad Request: " + path.error().Text();
  if (path->empty()) *path = "/";
  if (path->front() != '/') path->insert(path->begin(), '/');
  if (path->find('\0') != std::string::npos) return "400 Bad Request: NUL byte in path";
  r.Path = std::move(*path);
  return std::nullopt;
}

}  // namespace

class Server::Impl {
 public:
  Impl(Handler handler, ServerOptions options)
      : handler_(std::move(handler)),
        options_(std::move(options)),
        ioc_(std::max(1, options_.ioThreads)),
        work_(net::make_work_guard(ioc_)),
        workers_(static_cast<size_t>(std::max(1, options_.workerThreads))),
        acceptorStrand_(net::make_strand(ioc_)) {}

  ~Impl() { stop(); }

  Result<uint16_t> Start(const std::string& address);
  Error Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return failure_.has_value(); });
    return *failure_;
  }

 private:
  struct Conn {
    explicit Conn(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    std::string remote;
  };
  using ConnPtr = std::shared_ptr<Conn>;

  net::awaitable<void> acceptLoop();
  net::awaitable<void> session(ConnPtr c);
  // Drops empty lines a client sends before a request line (some send one
  // after a body); false when the connection ends first.
  net::awaitable<bool> skipBlankLines(Conn& c, beast::flat_buffer& buffer);
  net::awaitable<bool> writeResponse(Conn& c, const Request& r, Response& res, bool keepAlive);
  // Takes `text` by reference: GCC 12 mishandles temporaries made inside a
  // co_await expression, so callers pass named strings.
  net::awaitable<void> replyAndClose(Conn& c, int status, const std::string& text);
  void reportProtocolError(const Conn& c, std::string_view method, std::string_view target,
                           int status) const;
  Response runHandler(Request& r);
  void fail(Error e);
  void stop();

  // Runs f on the worker pool and resumes the calling coroutine with its result.
  template <class F>
  net::awaitable<std::invoke_result_t<F&>> onWorkers(F f) {
    using R = std::invoke_result_t<F&>;
    co_return co_await net::co_spawn(
        workers_, [f = std::move(f)]() mutable -> net::awaitable<R> { co_return f(); },
        net::use_awaitable);
  }

  Handler handler_;
  ServerOptions options_;
  net::io_context ioc_;
  net::executor_work_guard<net::io_context::executor_type> work_;
  net::thread_pool workers_;
  net::strand<net::io_context::executor_type> acceptorStrand_;
  std::optional<tcp::acceptor> acceptor_;
  std::vector<std::thread> ioThreads_;

  std::mutex mu_;
  std::condition_variable cv_;
  std::set<ConnPtr> conns_;
  bool accepting_ = false;
  bool stopping_ = false;
  std::optional<Error> failure_;
};

Result<uint16_t> Server::Impl::Start(const std::string& address) {
  const std::string what = "listen tcp " + address + ": ";
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return Fail(what + "missing port in address");
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);

  std::vector<tcp::endpoint> endpoints;
  beast::error_code ec;
  if (host.empty()) {
    uint16_t p = 0;
    auto [ptr, perr] = std::from_chars(port.data(), port.data() + port.size(), p);
    if (perr != std::errc() || ptr != port.data() + port.size()) {
      tcp::resolver resolver(ioc_);
      auto results = resolver.resolve("", port, tcp::resolver::passive, ec);
      if (ec) return Fail(what + "unknown port " + port);
      p = results.begin()->endpoint().port();
    }
    endpoints.emplace_back(tcp::v6(), p);
    endpoints.emplace_back(tcp::v4(), p);
  } else {
    tcp::resolver resolver(ioc_);
    auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec) return Fail(what + errorText(ec));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  tcp::acceptor acceptor(acceptorStrand_);
  std::string lastError = "no address to listen on";
  for (const tcp::endpoint& ep : endpoints) {
    acceptor.close(ec);
    if (acceptor.open(ep.protocol(), ec)) {
      lastError = "socket: " + errorText(ec);
      continue;
    }
    acceptor.set_option(net::socket_base::reuse_address(true), ec);
    if (host.empty() && ep.address().is_v6()) acceptor.set_option(net::ip::v6_only(false), ec);
    if (acceptor.bind(ep, ec)) {
      lastError = "bind: " + errorText(ec);
      continue;
    }
    if (acceptor.listen(net::socket_base::max_listen_connections, ec)) {
      lastError = "listen: " + errorText(ec);
      continue;
    }
    lastError.clear();
    break;
  }
  if (!lastError.empty()) return Fail(what + lastError);
  uint16_t bound = acceptor.local_endpoint(ec).port();
  acceptor_.emplace(std::move(acceptor));

  {
    std::lock_guard lock(mu_);
    accepting_ = true;
  }
  net::co_spawn(acceptorStrand_, acceptLoop(), [this](std::exception_ptr e) {
    std::string text = "http: accept loop ended";
    if (e) {
      try {
        std::rethrow_exception(e);
      } catch (const std::exception& ex) {
        text += ": ";
        text += ex.what();
      } catch (...) {
      }
    }
    {
      std::lock_guard lock(mu_);
      accepting_ = false;
    }
    fail(Error(text));
  });
  int threads = std::max(1, options_.ioThreads);
  for (int i = 0; i < threads; ++i) ioThreads_.emplace_back([this] { ioc_.run(); });
  return bound;
}

void Server::Impl::fail(Error e) {
  std::lock_guard lock(mu_);
  if (!failure_) failure_ = std::move(e);
  cv_.notify_all();
}

net::awaitable<void> Server::Impl::acceptLoop() {
  auto delay = std::chrono::milliseconds(0);
  net::steady_timer timer(acceptorStrand_);
  for (;;) {
    auto connStrand = net::make_strand(ioc_);
    auto [ec, sock] = co_await acceptor_->async_accept(connStrand, kTuple);
    if (ec) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) co_return;
      }
      if (!isTemporaryAcceptError(ec)) {
        fail(Error("accept tcp: " + errorText(ec)));
        co_return;
      }
      delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                 : std::min(delay * 2, std::chrono::milliseconds(1000));
      Logf("http: Accept error: {}; retrying in {}ms", errorText(ec), delay.count());
      timer.expires_after(delay);
      co_await timer.async_wait(kTuple);
      continue;
    }
    delay = std::chrono::milliseconds(0);
    beast::error_code ignored;
    sock.set_option(tcp::no_delay(true), ignored);
    auto conn = std::make_shared<Conn>(std::move(sock));
    conn->remote = endpointText(conn->stream.socket().remote_endpoint(ignored));
    {
      std::lock_guard lock(mu_);
      if (stopping_) co_return;
      conns_.insert(conn);
    }
    if (options_.onConnection) options_.onConnection(1);
    net::co_spawn(conn->stream.get_executor(), session(conn), [this, conn](std::exception_ptr) {
      beast::error_code ignored;
      conn->stream.socket().close(ignored);
      if (options_.onConnection) options_.onConnection(-1);
      std::lock_guard lock(mu_);
      conns_.erase(conn);
      cv_.notify_all();
    });
  }
}

void Server::Impl::reportProtocolError(const Conn& c, std::string_view method,
                                       std::string_view target, int status) const {
  if (!options_.onProtocolError) return;
  options_.onProtocolError(c.remote, method.empty() ? "-" : method,
                           target.empty() ? "-" : target, status);
}

net::awaitable<void> Server::Impl::replyAndClose(Conn& c, int status, const std::string& text) {
  Fields h;
  h.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  h.set(bhttp::field::date, FormatHTTPDate(Now()));
  h.set(bhttp::field::connection, "close");
  h.set(bhttp::field::content_length, std::to_string(text.size() + 1));
  std::string out = serializeHead(status, h);
  out += text;
  out += '\n';
  auto [ec, n] = co_await net::async_write(c.stream, net::buffer(out), kTuple);
  if (ec) co_return;
  beast::error_code ignored;
  c.stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  c.stream.expires_after(kLingerTime);
  char sink[8192];
  for (size_t total = 0; total < kLingerBytes;) {
    auto [rec, got] = co_await c.stream.async_read_some(net::buffer(sink), kTuple);
    if (rec) break;
    total += got;
  }
  c.stream.close();
}

Response Server::Impl::runHandler(Request& r) {
  ConnWriter w;
  try {
    handler_(w, r);
    return w.Take();
  } catch (const std::exception& e) {
    Logf("http: panic serving {}: {}", r.RemoteAddr, e.what());
  } catch (...) {
    Logf("http: panic serving {}", r.RemoteAddr);
  }
  if (w.Committed()) {
    Response res = w.Take();
    res.broken = true;
    return res;
  }
  ConnWriter fresh;
  WriteError(fresh, "500 Internal Server Error", 500);
  return fresh.Take();
}

net::awaitable<bool> Server::Impl::writeResponse(Conn& c, const Request& r, Response& res,
                                                 bool keepAlive) {
  int status = res.status == 0 ? 200 : res.status;
  Fields& h = res.header;
  const bool head = r.Method == "HEAD";
  const bool bodyAllowed = !(status / 100 == 1 || status == 204 || status == 304);
  if (bodyAllowed) {
    int64_t length = res.stream ? res.stream->Size() : static_cast<int64_t>(res.body.size());
    if (!head || h.find(bhttp::field::content_length) == h.end()) {
      h.set(bhttp::field::content_length, std::to_string(length));
    }
    if (!res.stream && !res.body.empty() && h.find(bhttp::field::content_type) == h.end()) {
      h.set(bhttp::field::content_type, mime::DetectContentType(res.body));
    }
  } else {
    h.erase(bhttp::field::content_length);
    res.body.clear();
  }
  if (h.find(bhttp::field::date) == h.end()) h.set(bhttp::field::date, FormatHTTPDate(Now()));
  if (beast::iequals(h[bhttp::field::connection], "close")) keepAlive = false;
  if (!keepAlive) {
    h.set(bhttp::field::connection, "close");
  } else if (r.VersionMajor == 1 && r.VersionMinor == 0) {
    h.set(bhttp::field::connection, "keep-alive");
  }

  std::string headBytes = serializeHead(status, h);
  const bool sendBody = bodyAllowed && !head;
  std::unique_ptr<BodySource> stream = std::move(res.stream);
  if (!sendBody || !stream) {
    std::vector<net::const_buffer> bufs{net::buffer(headBytes)};
    if (sendBody) bufs.push_back(net::buffer(res.body));
    auto [ec, n] = co_await net::async_write(c.stream, bufs, kTuple);
    if (stream) co_await onWorkers([&stream] { stream.reset(); });
    co_return !ec && keepAlive && !res.broken;
  }

  bool ok = true;
  if (auto [ec, n] = co_await net::async_write(c.stream, net::buffer(headBytes), kTuple); ec) {
    ok = false;
  }
  std::vector<char> chunk(kChunkBytes);
  for (int64_t left = stream->Size(); ok && left > 0;) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(chunk.size())));
    auto got = co_await onWorkers([&] { return stream->Read(chunk.data(), want); });
    if (!got || *got == 0) {
      ok = false;  // the promised length cannot be kept: the connection must end
      break;
    }
    auto [ec, n] = co_await net::async_write(c.stream, net::buffer(chunk.data(), *got), kTuple);
    if (ec) ok = false;
    left -= static_cast<int64_t>(*got);
  }
  co_await onWorkers([&stream] { stream.reset(); });
  co_return ok && keepAlive && !res.broken;
}

net::awaitable<bool> Server::Impl::skipBlankLines(Conn& c, beast::flat_buffer& buffer) {
  size_t skipped = 0;
  while (skipped <= kMaxBlankBytes) {
    auto data = buffer.data();
    const char* p = static_cast<const char*>(data.data());
    size_t k = 0;
    while (k < data.size() && (p[k] == '\r' || p[k] == '\n')) ++k;
    buffer.consume(k);
    skipped += k;
    if (buffer.size() > 0) break;
    auto [ec, n] = co_await c.stream.async_read_some(buffer.prepare(kChunkBytes), kTuple);
    if (ec) co_return false;  // closed between requests
    buffer.commit(n);
  }
  co_return true;
}

net::awaitable<void> Server::Impl::session(ConnPtr c) {
  beast::flat_buffer buffer;
  for (;;) {
    if (!co_await skipBlankLines(*c, buffer)) co_return;
    bhttp::request_parser<bhttp::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    auto [ec, n] = co_await bhttp::async_read_header(c->stream, buffer, parser, kTuple);
    auto& msg = parser.get();
    if (ec) {
      if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message ||
          ec == net::error::operation_aborted || ec == net::error::connection_reset ||
          ec == net::error::eof || ec == net::error::bad_descriptor) {
        co_return;  // the client went away
      }
      int status = 400;
      std::string text = "400 Bad Request: " + errorText(ec);
      if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
        status = 431;
        text = "431 Request Header Fields Too Large";
      } else if (ec == bhttp::error::body_limit) {
        status = 413;
        text = kTooLarge;
      }
      reportProtocolError(*c, msg.method_string(), msg.target(), status);
      co_await replyAndClose(*c, status, text);
      co_return;
    }

    Request r;
    r.Method = std::string(msg.method_string());
    r.Target = std::string(msg.target());
    r.RemoteAddr = c->remote;
    r.VersionMajor = static_cast<int>(msg.version() / 10);
    r.VersionMinor = static_cast<int>(msg.version() % 10);
    if (auto bad = parseTarget(r)) {
      reportProtocolError(*c, r.Method, r.Target, 400);
      co_await replyAndClose(*c, 400, *bad);
      co_return;
    }

    if (!parser.is_done()) {
      // A declared length over the limit was refused with the header already.
      std::string_view expect = msg[bhttp::field::expect];
      if (!expect.empty()) {
        if (!beast::iequals(expect, "100-continue")) {
          reportProtocolError(*c, r.Method, r.Target, 417);
          co_await replyAndClose(*c, 417, kExpectationFailed);
          co_return;
        }
        if (msg.version() >= 11) {
          static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [wec, wn] = co_await net::async_write(c->stream, net::buffer(kContinue), kTuple);
          if (wec) co_return;
        }
      }
      auto [bec, bn] = co_await bhttp::async_read(c->stream, buffer, parser, kTuple);
      if (bec) {
        if (bec == bhttp::error::end_of_stream || bec == bhttp::error::partial_message ||
            bec == net::error::operation_aborted || bec == net::error::connection_reset ||
            bec == net::error::eof) {
          co_return;
        }
        int status = bec == bhttp::error::body_limit ? 413 : 400;
        std::string text = status == 413 ? kTooLarge : "400 Bad Request: " + errorText(bec);
        reportProtocolError(*c, r.Method, r.Target, status);
        co_await replyAndClose(*c, status, text);
        co_return;
      }
    }
    const bool keepAlive = msg.keep_alive();
    r.Body = std::move(msg.body());
    r.Header = std::move(static_cast<Fields&>(msg));

    Response res = co_await onWorkers([this, &r] { return runHandler(r); });
    if (!co_await writeResponse(*c, r, res, keepAlive)) {
      beast::error_code ignored;
      c->stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
      c->stream.close();
      co_return;
    }
  }
}

void Server::Impl::stop() {
  std::vector<ConnPtr> open;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    open.assign(conns_.begin(), conns_.end());
  }
  if (acceptor_) {
    net::post(acceptorStrand_, [this] {
      beast::error_code ignored;
      acceptor_->close(ignored);
    });
  }
  for (const ConnPtr& c : open) {
    net::post(c->stream.get_executor(), [c] {
      beast::error_code ignored;
      c->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
      c->stream.socket().close(ignored);
    });
  }
  if (!ioThreads_.empty()) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return conns_.empty() && !accepting_; });
  }
  work_.reset();
  ioc_.stop();
  for (std::thread& t : ioThreads_) t.join();
  workers_.join();
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}
Server::~Server() = default;
Result<uint16_t> Server::Start(const std::string& address) { return impl_->Start(address); }
Error Server::Wait() { return impl_->Wait(); }

}  // namespace http
