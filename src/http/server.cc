#include "http/server.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "http/listen_address.h"
#include "http/fileserve.h"
#include "platform/cpus.h"
#include "platform/log.h"
#include "platform/mime.h"
#include "platform/strings.h"

namespace http {

using namespace ::platform;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kTuple = net::as_tuple(net::use_awaitable);
// What one read asks of the socket; the read buffer exists only while a
// request is being read and answered.
constexpr size_t kReadBytes = 8 << 10;
// The send buffer of a streamed body: inflated bytes, multipart framing, and
// file bytes small enough to go with the header in one write.
constexpr size_t kSendBytes = 64 << 10;
constexpr int64_t kInlineFileBytes = 16 << 10;
// What one write gathers of a body's memory views.
constexpr size_t kViewWriteBytes = 256 << 10;
constexpr size_t kViewWriteParts = 128;
// After an error reply the server reads and drops what the client still
// sends, briefly, so the reply is not lost to a connection reset.
constexpr auto kLingerTime = std::chrono::seconds(1);
constexpr size_t kLingerBytes = 1 << 20;
constexpr size_t kMaxBlankBytes = 1024;

const std::string kTooLarge = "413 Request Entity Too Large";
const std::string kHeaderTooLarge = "431 Request Header Fields Too Large";
const std::string kExpectationFailed = "417 Expectation Failed";

using Parser = bhttp::request_parser<bhttp::string_body>;

// What a handler produced, carried to the connection (from the pool, too).
struct Response {
  int status = 0;
  Fields header;
  std::string body;
  std::unique_ptr<BodySource> stream;
  std::unique_ptr<PushSource> push;
  bool broken = false;  // the handler failed after committing to a response
  Continuation rest;     // what the handler left for the pool, header as set
};

class ConnWriter : public ResponseWriter {
 public:
  ConnWriter(bool onPool, Fields header) : header_(std::move(header)), onPool_(onPool) {}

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
  void Push(std::unique_ptr<PushSource> body) override {
    if (!committed_) commit(200);
    res_.body.clear();
    res_.stream.reset();
    res_.push = std::move(body);
  }
  void Defer(Continuation rest) override {
    if (onPool_ || committed_ || rest_) {
      rest(*this);
      return;
    }
    rest_ = std::move(rest);
  }

  bool Committed() const { return committed_; }
  Response Take() {
    if (rest_) {
      Response later;
      later.header = std::move(header_);
      later.rest = std::move(rest_);
      return later;
    }
    if (!committed_) commit(200);
    return std::move(res_);
  }

 private:
  // The header is taken as it is when the status is set; later changes are
  // not sent.
  void commit(int code) {
    committed_ = true;
    res_.status = code;
    // With room for what writeResponse adds (Content-Length, Date, Connection).
    res_.header.reserve(header_.size() + 3);
    res_.header = header_;
  }

  Fields header_;
  Response res_;
  const bool onPool_;
  bool committed_ = false;
  Continuation rest_;
};

std::string fieldText(std::string_view v) {
  std::string out(v);
  // A line break in a value would start a header of the handler's making.
  std::replace_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return out;
}

std::string serializeHead(int status, const Fields& h) {
  std::string head;
  head.reserve(256);
  head += "HTTP/1.1 ";
  head += std::to_string(status);
  head += ' ';
  head += StatusText(status);
  head += "\r\n";
  for (const auto& f : h) {
    head += fieldText(f.name);
    head += ": ";
    head += fieldText(f.value);
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

// The Date header changes once a second; each thread formats it once.
const std::string& currentDate() {
  thread_local time_t second = -1;
  thread_local std::string text;
  const time_t now = time(nullptr);
  if (now != second) {
    second = now;
    text = FormatHTTPDate(FromUnix(now));
  }
  return text;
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

// Fills Path and RawQuery from the target; on failure the error's text is
// the 400 reply's.
Status parseTarget(Request& r) {
  std::string_view t = r.Target;
  if (!t.starts_with('/')) {
    // The absolute form a proxy would send: scheme "://" authority path.
    size_t scheme = t.find("://");
    if (scheme == std::string_view::npos || scheme == 0) {
      return Fail("400 Bad Request: malformed request target");
    }
    size_t slash = t.find_first_of("/?", scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  size_t q = t.find('?');
  std::string_view rawPath = t.substr(0, q);
  if (q != std::string_view::npos) r.RawQuery = std::string(t.substr(q + 1));
  auto path = UnescapePath(rawPath);
  if (!path) return Fail("400 Bad Request: " + path.error().Text());
  if (path->empty()) *path = "/";
  if (path->front() != '/') path->insert(path->begin(), '/');
  if (path->find('\0') != std::string::npos) return Fail("400 Bad Request: NUL byte in path");
  r.Path = std::move(*path);
  return {};
}

struct Refusal {
  int status;
  std::string text;
};

// How reading a request's header or body ended: complete (neither member
// set), refused with the reply to send, or with the connection gone.
struct ReadEnd {
  std::optional<Refusal> refusal;
  bool gone = false;
};

// How the body is framed must have exactly one reading: a request that two
// readers (this server and a proxy before it) could split differently is
// refused. `raw` is the header as received, for folded lines.
std::optional<Refusal> checkFraming(const Parser::value_type& msg, std::string_view raw) {
  std::string_view last;
  for (size_t at = raw.find("\r\n"); at != std::string_view::npos && at + 2 < raw.size();) {
    size_t end = raw.find("\r\n", at + 2);
    std::string_view line = raw.substr(at + 2, end == std::string_view::npos ? end : end - at - 2);
    at = end;
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') {
      if (beast::iequals(last, "Content-Length") || beast::iequals(last, "Transfer-Encoding")) {
        return Refusal{400, "400 Bad Request: folded " + std::string(last) + " header"};
      }
      continue;
    }
    last = TrimBlanks(line.substr(0, line.find(':')));
  }
  auto te = msg.equal_range(bhttp::field::transfer_encoding);
  auto cl = msg.equal_range(bhttp::field::content_length);
  const auto teCount = std::distance(te.first, te.second);
  const auto clCount = std::distance(cl.first, cl.second);
  if (teCount > 1) return Refusal{400, "400 Bad Request: repeated Transfer-Encoding header"};
  if (clCount > 1) return Refusal{400, "400 Bad Request: repeated Content-Length header"};
  if (teCount == 1 && clCount == 1) {
    return Refusal{400, "400 Bad Request: both Transfer-Encoding and Content-Length"};
  }
  if (teCount == 1 && !beast::iequals(TrimBlanks(te.first->value()), "chunked")) {
    return Refusal{501, "501 Not Implemented: unsupported Transfer-Encoding"};
  }
  return std::nullopt;
}

// Where options leave the thread counts to the server, the CPUs it may use
// decide them.
ServerOptions withThreadCounts(ServerOptions o) {
  if (o.ioThreads > 0 && o.poolThreads > 0) return o;
  const int cpus = ReadCpuBudget().Cpus();
  if (o.ioThreads <= 0) o.ioThreads = cpus;
  if (o.poolThreads <= 0) o.poolThreads = DefaultPoolThreads(cpus);
  return o;
}

// A new thread starts with the name of the thread that started it; for as
// long as this lives, that is `name`.
class StartingAs {
 public:
  explicit StartingAs(const char* name) {
    pthread_getname_np(pthread_self(), saved_, sizeof saved_);
    pthread_setname_np(pthread_self(), name);
  }
  ~StartingAs() { pthread_setname_np(pthread_self(), saved_); }
  StartingAs(const StartingAs&) = delete;
  StartingAs& operator=(const StartingAs&) = delete;

  template <class T>
  T Pass(T v) const {
    return v;
  }

 private:
  char saved_[16] = {};  // the kernel's limit, with the NUL
};

}  // namespace

int DefaultPoolThreads(int cpus) { return std::max(1, cpus) * 32; }

class Server::Impl {
 public:
  Impl(Handler handler, ServerOptions options)
      : handler_(std::move(handler)),
        options_(withThreadCounts(std::move(options))),
        // The pool starts its threads as it is made.
        pool_(StartingAs("veskd-pool").Pass(static_cast<size_t>(options_.poolThreads))) {
    for (int i = 0; i < options_.ioThreads; ++i) loops_.push_back(std::make_unique<Loop>());
    auto shortest = std::min({options_.headerTimeout, options_.idleTimeout,
                              options_.progressTimeout});
    sweepEvery_ = std::clamp(shortest / 4, std::chrono::milliseconds(5),
                             std::chrono::milliseconds(1000));
  }

  ~Impl() { stop(); }

  Result<uint16_t> Start(const std::string& address);
  Error Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return failure_.has_value(); });
    return *failure_;
  }
  int IOThreads() const { return options_.ioThreads; }
  int PoolThreads() const { return options_.poolThreads; }

 private:
  struct Conn;
  struct PushSignal;

  // One I/O thread and its context, with the connections it serves (touched
  // only on that thread).
  struct Loop {
    net::io_context ioc{1};
    net::executor_work_guard<net::io_context::executor_type> work{ioc.get_executor()};
    net::steady_timer sweeper{ioc};
    Conn* conns = nullptr;
    bool stopping = false;
    std::thread thread;
  };

  // A connection; lives in its session's coroutine frame, linked into its
  // loop so that time-outs and shutdown can reach the socket.
  struct Conn {
    Conn(tcp::socket s, Loop& l) : sock(std::move(s)), loop(l) {
      next = loop.conns;
      if (next != nullptr) next->prev = this;
      loop.conns = this;
    }
    ~Conn() {
      if (prev != nullptr) prev->next = next;
      if (next != nullptr) next->prev = prev;
      if (loop.conns == this) loop.conns = next;
      Close();
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    void Close() {
      beast::error_code ignored;
      sock.close(ignored);
    }
    // Ends the wait of an endless body for its source, if it waits; `quiet`
    // tells it its quiet time is over.
    void WakePush(bool quiet) {
      if (!pushWaiting) return;
      pushQuiet = pushQuiet || quiet;
      beast::error_code ignored;
      sock.cancel(ignored);
    }
    void Due(std::chrono::milliseconds within) { deadline = Clock::now() + within; }
    void NoDeadline() {
      deadline = Clock::time_point::max();
      writing = false;
    }
    void Writing(std::chrono::milliseconds within) {
      Due(within);
      if (!writing) unsent = -1;
      writing = true;
    }

    tcp::socket sock;
    Loop& loop;
    std::string remote;
    Clock::time_point deadline = Clock::time_point::max();
    // While a response is being written: the bytes the kernel had not yet
    // sent at the last look, so that a slow reader still taking bytes counts
    // as progress even while no write completes.
    bool writing = false;
    int unsent = -1;
    // While an endless body waits for its source (on the socket, which a
    // wake cancels): whether it waits, and when the sweep ends its quiet time.
    bool pushWaiting = false;
    bool pushQuiet = false;
    Clock::time_point pushDue = Clock::time_point::max();
    Conn* prev = nullptr;
    Conn* next = nullptr;
  };

  void runLoop(Loop& loop);
  net::awaitable<void> sweep(Loop& loop);
  net::awaitable<void> acceptLoop();
  net::awaitable<void> session(tcp::socket sock, Loop& loop);
  // Serves one request whose first bytes are in `buffer` or on the way;
  // false when the connection is to end. A response with an endless body is
  // left in `push` (and `head` says whether only its header goes out), for
  // the session to send once this frame, and the request it holds, is gone.
  net::awaitable<bool> serveRequest(Conn& c, beast::flat_buffer& buffer,
                                    std::unique_ptr<Response>& push, bool& head);
  // The steps of serveRequest: the header (adding its bytes to
  // `headerBytes`), then any body, which draws on what the header left of
  // the header budget.
  net::awaitable<ReadEnd> readHeader(Conn& c, beast::flat_buffer& buffer, Parser& parser,
                                     size_t& headerBytes);
  net::awaitable<ReadEnd> readBody(Conn& c, beast::flat_buffer& buffer, Parser& parser,
                                   size_t headerBytes);
  // Reports a request the server answers by itself, answers it and closes.
  net::awaitable<void> refuse(Conn& c, std::string_view method, std::string_view target,
                              const Refusal& refusal);
  // Waits until the socket has bytes without holding a buffer; false when
  // the connection ended or stayed idle too long.
  net::awaitable<bool> awaitRequest(Conn& c, beast::flat_buffer& buffer);
  net::awaitable<bool> readMore(Conn& c, beast::flat_buffer& buffer);
  net::awaitable<bool> writeAll(Conn& c, net::const_buffer a, net::const_buffer b, int flags);
  // Sends every byte of `bufs`, which it consumes.
  net::awaitable<bool> writeGathered(Conn& c, std::vector<net::const_buffer>& bufs, int flags);
  net::awaitable<bool> sendSpan(Conn& c, FileSpan span);
  net::awaitable<bool> writeStream(Conn& c, std::string& head, BodySource& body);
  net::awaitable<bool> writeResponse(Conn& c, const Request& r, Response& res, bool keepAlive);
  // Sends the header of `res`, whose body is endless, and then the body for
  // as long as its source and the peer go on.
  net::awaitable<void> writePush(Conn& c, Response& res, bool head);
  // Takes `text` by reference: GCC 12 mishandles temporaries made inside a
  // co_await expression, so callers pass named strings.
  net::awaitable<void> replyAndClose(Conn& c, int status, const std::string& text);
  void reportProtocolError(const Conn& c, std::string_view method, std::string_view target,
                           int status) const;
  // Calls `serve` with a writer that starts with `header` and takes what it
  // wrote; an exception is logged and becomes a 500, or a broken response
  // once one was committed.
  template <class F>
  Response runHandler(const Request& r, bool onPool, Fields header, F&& serve);
  void fail(Error e);
  void stop();

  // Runs f on the pool and resumes the calling coroutine with its result.
  template <class F>
  net::awaitable<std::invoke_result_t<F&>> onPool(F f) {
    using R = std::invoke_result_t<F&>;
    co_return co_await net::co_spawn(
        pool_, [f = std::move(f)]() mutable -> net::awaitable<R> { co_return f(); },
        net::use_awaitable);
  }

  Handler handler_;
  ServerOptions options_;
  std::chrono::milliseconds sweepEvery_;
  std::vector<std::unique_ptr<Loop>> loops_;
  net::thread_pool pool_;
  std::optional<tcp::acceptor> acceptor_;

  std::mutex mu_;
  std::condition_variable cv_;
  size_t live_ = 0;  // sessions not yet ended
  size_t maxConnections_ = SIZE_MAX;
  bool accepting_ = false;
  bool stopping_ = false;
  bool started_ = false;
  std::optional<Error> failure_;
};

Result<uint16_t> Server::Impl::Start(const std::string& address) {
  const std::string what = "listen tcp " + address + ": ";
  auto parsed = ParseListenAddress(address);
  if (!parsed) return Fail(what + parsed.error().Text());
  const std::string& host = parsed->host;
  const std::string& port = parsed->port;
  const bool numeric = parsed->number.has_value();
  const uint16_t portNumber = parsed->number.value_or(0);

  std::vector<tcp::endpoint> endpoints;
  beast::error_code ec;
  net::io_context& ioc = loops_.front()->ioc;
  if (host.empty()) {
    uint16_t p = portNumber;
    if (!numeric) {
      tcp::resolver resolver(ioc);
      auto results = resolver.resolve("", port, tcp::resolver::passive, ec);
      if (ec) return Fail(what + "unknown port " + port);
      p = results.begin()->endpoint().port();
    }
    endpoints.emplace_back(tcp::v6(), p);
    endpoints.emplace_back(tcp::v4(), p);
  } else {
    tcp::resolver resolver(ioc);
    auto results = resolver.resolve(host, port, tcp::resolver::passive, ec);
    if (ec) return Fail(what + errorText(ec));
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
  }

  tcp::acceptor acceptor(ioc);
  std::string lastError = "no address to listen on";
  for (const tcp::endpoint& ep : endpoints) {
    acceptor.close(ec);
    if (acceptor.open(ep.protocol(), ec)) {
      lastError = "socket: " + errorText(ec);
      continue;
    }
    // Asio opens sockets without close-on-exec; an author's program must not
    // get the listener (nor, below, a connection).
    ::fcntl(acceptor.native_handle(), F_SETFD, FD_CLOEXEC);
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
  if (struct rlimit lim; getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY) {
    const size_t open = static_cast<size_t>(lim.rlim_cur);
    const size_t reserve = std::max<size_t>(128, open / 4);
    maxConnections_ = open > reserve ? open - reserve : 1;
  }

  {
    std::lock_guard lock(mu_);
    accepting_ = true;
    started_ = true;
  }
  net::co_spawn(ioc, acceptLoop(), [this](std::exception_ptr e) {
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
      cv_.notify_all();
    }
    fail(Error(text));
  });
  for (auto& loop : loops_) {
    net::co_spawn(loop->ioc, sweep(*loop), net::detached);
    loop->thread = std::thread([this, l = loop.get()] { runLoop(*l); });
    // Named before Start returns, so the threads are told apart from then on.
    pthread_setname_np(loop->thread.native_handle(), "veskd-io");
  }
  return bound;
}

void Server::Impl::runLoop(Loop& loop) {
  // sendfile(2) to a connection the peer has closed raises SIGPIPE, which
  // would end the process; blocked on the I/O threads, it becomes EPIPE.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  // Sessions catch what their requests throw; this is the last guard, for
  // whatever a completion handler outside them might throw.
  for (;;) {
    try {
      loop.ioc.run();
      return;
    } catch (const std::exception& e) {
      Logf("http: I/O thread caught: {}", e.what());
    } catch (...) {
      Logf("http: I/O thread caught an unknown exception");
    }
  }
}

void Server::Impl::fail(Error e) {
  std::lock_guard lock(mu_);
  if (!failure_) failure_ = std::move(e);
  cv_.notify_all();
}

net::awaitable<void> Server::Impl::sweep(Loop& loop) {
  for (;;) {
    loop.sweeper.expires_after(sweepEvery_);
    auto [ec] = co_await loop.sweeper.async_wait(kTuple);
    if (ec || loop.stopping) co_return;
    const auto now = Clock::now();
    // Closing makes the connection's pending operation fail; its session then
    // ends and unlinks itself, after this pass.
    for (Conn* c = loop.conns; c != nullptr; c = c->next) {
      int unsent = 0;
      if (c->writing && ::ioctl(c->sock.native_handle(), SIOCOUTQ, &unsent) == 0) {
        if (c->unsent >= 0 && unsent < c->unsent) c->Due(options_.progressTimeout);
        c->unsent = unsent;
      }
      if (c->pushWaiting && c->pushDue <= now) c->WakePush(true);
      if (c->deadline <= now) c->Close();
    }
  }
}

net::awaitable<void> Server::Impl::acceptLoop() {
  auto delay = std::chrono::milliseconds(0);
  Clock::time_point lastLog{};
  auto logRarely = [&lastLog](const std::string& line) {
    if (Clock::now() - lastLog < std::chrono::seconds(1)) return;
    lastLog = Clock::now();
    Log(line);
  };
  net::steady_timer timer(loops_.front()->ioc);
  for (size_t next = 0;; next = (next + 1) % loops_.size()) {
    Loop& loop = *loops_[next];
    // Connections may take only part of the descriptors, so that those
    // open can still open files; beyond that, clients wait in the backlog.
    for (;;) {
      size_t live;
      {
        std::lock_guard lock(mu_);
        if (stopping_) co_return;
        live = live_;
      }
      if (live < maxConnections_) break;
      logRarely(fmt::format(
          "http: {} connections open, as many as the open-file limit allows; new ones wait",
          live));
      timer.expires_after(std::chrono::milliseconds(10));
      co_await timer.async_wait(kTuple);
    }
    auto [ec, sock] = co_await acceptor_->async_accept(loop.ioc, kTuple);
    if (ec) {
      {
        std::lock_guard lock(mu_);
        if (stopping_) co_return;
      }
      if (!isTemporaryAcceptError(ec)) {
        fail(Error("accept tcp: " + errorText(ec)));
        co_return;
      }
      // Out of descriptors, say: the waiting clients stay in the backlog
      // until connections close. Retries back off; the log hears of it at
      // most once a second.
      delay = delay.count() == 0 ? std::chrono::milliseconds(5)
                                 : std::min(delay * 2, std::chrono::milliseconds(250));
      logRarely(fmt::format("http: Accept error: {}; retrying in {}ms", errorText(ec),
                            delay.count()));
      timer.expires_after(delay);
      co_await timer.async_wait(kTuple);
      continue;
    }
    delay = std::chrono::milliseconds(0);
    ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
    {
      std::lock_guard lock(mu_);
      if (stopping_) co_return;
      ++live_;
    }
    if (options_.onConnection) options_.onConnection(1);
    net::co_spawn(loop.ioc, session(std::move(sock), loop), [this](std::exception_ptr) {
      // The session closed its socket as it ended.
      if (options_.onConnection) options_.onConnection(-1);
      std::lock_guard lock(mu_);
      --live_;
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

net::awaitable<bool> Server::Impl::writeAll(Conn& c, net::const_buffer a, net::const_buffer b,
                                            int flags) {
  while (a.size() + b.size() > 0) {
    c.Writing(options_.progressTimeout);
    std::array<net::const_buffer, 2> bufs{a, b};
    auto [ec, n] = co_await c.sock.async_send(bufs, flags, kTuple);
    if (ec) co_return false;
    size_t first = std::min(n, a.size());
    a += first;
    b += n - first;
  }
  c.NoDeadline();
  co_return true;
}

net::awaitable<bool> Server::Impl::writeGathered(Conn& c, std::vector<net::const_buffer>& bufs,
                                                 int flags) {
  size_t first = 0;
  while (first < bufs.size()) {
    c.Writing(options_.progressTimeout);
    auto [ec, n] = co_await c.sock.async_send(
        std::span<const net::const_buffer>(bufs.data() + first, bufs.size() - first), flags,
        kTuple);
    if (ec) co_return false;
    for (; first < bufs.size() && n >= bufs[first].size(); ++first) n -= bufs[first].size();
    if (first < bufs.size()) bufs[first] += n;
  }
  c.NoDeadline();
  co_return true;
}

net::awaitable<bool> Server::Impl::sendSpan(Conn& c, FileSpan span) {
  off_t offset = static_cast<off_t>(span.offset);
  int64_t left = span.length;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, 1 << 30));
    ssize_t n = ::sendfile(c.sock.native_handle(), span.fd, &offset, want);
    if (n > 0) {
      left -= n;
      continue;
    }
    if (n == 0) co_return false;  // the file is shorter than promised
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return false;
    c.Writing(options_.progressTimeout);
    auto [ec] = co_await c.sock.async_wait(tcp::socket::wait_write, kTuple);
    if (ec) co_return false;
  }
  c.NoDeadline();
  co_return true;
}

net::awaitable<bool> Server::Impl::writeStream(Conn& c, std::string& head, BodySource& body) {
  // Bytes waiting to go out, the header first: small file spans join them, so
  // a small body leaves with its header in one write.
  std::string out = std::move(head);
  std::unique_ptr<char[]> chunk;  // for bytes that come through Read
  for (int64_t left = body.Size(); left > 0;) {
    if (auto span = body.NextSpan()) {
      span->length = std::min(span->length, left);
      left -= span->length;
      const size_t len = static_cast<size_t>(span->length);
      if (span->length <= kInlineFileBytes && out.size() + len <= kSendBytes) {
        size_t at = out.size();
        out.resize(at + len);
        for (size_t done = 0; done < len;) {
          ssize_t n = ::pread(span->fd, out.data() + at + done, len - done,
                              static_cast<off_t>(span->offset + static_cast<int64_t>(done)));
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) co_return false;  // the promised length cannot be kept
          done += static_cast<size_t>(n);
        }
        continue;
      }
      if (!out.empty()) {
        if (!co_await writeAll(c, net::buffer(out), {}, MSG_MORE)) co_return false;
        out.clear();
      }
      if (!co_await sendSpan(c, *span)) co_return false;
      continue;
    }
    if (std::string_view view = body.NextView(static_cast<size_t>(left)); !view.empty()) {
      // Views go out from where they are, as many as one write takes,
      // after the bytes waiting.
      std::vector<net::const_buffer> bufs;
      if (!out.empty()) bufs.push_back(net::buffer(out));
      size_t gathered = 0;
      for (;;) {
        left -= static_cast<int64_t>(view.size());
        gathered += view.size();
        bufs.push_back(net::buffer(view));
        if (left <= 0 || gathered >= kViewWriteBytes || bufs.size() >= kViewWriteParts) break;
        view = body.NextView(static_cast<size_t>(left));
        if (view.empty()) break;
      }
      if (!co_await writeGathered(c, bufs, left > 0 ? MSG_MORE : 0)) co_return false;
      out.clear();
      continue;
    }
    if (!chunk) chunk.reset(new char[kSendBytes]);
    size_t want = static_cast<size_t>(std::min<int64_t>(left, kSendBytes));
    auto got = body.Read(chunk.get(), want);
    if (!got || *got == 0) co_return false;  // the promised length cannot be kept
    left -= static_cast<int64_t>(*got);
    // Pending bytes and the chunk go out together, in one gathering write.
    if (!co_await writeAll(c, net::buffer(out), net::buffer(chunk.get(), *got), 0)) {
      co_return false;
    }
    out.clear();
  }
  if (out.empty()) co_return true;
  co_return co_await writeAll(c, net::buffer(out), {}, 0);
}

net::awaitable<void> Server::Impl::replyAndClose(Conn& c, int status, const std::string& text) {
  Fields h;
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  h.set("Date", currentDate());
  h.set("Connection", "close");
  h.set("Content-Length", std::to_string(text.size() + 1));
  std::string out = serializeHead(status, h);
  out += text;
  out += '\n';
  if (!co_await writeAll(c, net::buffer(out), {}, 0)) co_return;
  beast::error_code ignored;
  c.sock.shutdown(tcp::socket::shutdown_send, ignored);
  c.deadline = Clock::now() + kLingerTime;
  char sink[4096];
  for (size_t total = 0; total < kLingerBytes;) {
    auto [rec, got] = co_await c.sock.async_read_some(net::buffer(sink), kTuple);
    if (rec) break;
    total += got;
  }
  c.Close();
}

template <class F>
Response Server::Impl::runHandler(const Request& r, bool onPool, Fields header, F&& serve) {
  ConnWriter w(onPool, std::move(header));
  try {
    serve(w);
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
  ConnWriter fresh(onPool, {});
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
    if (!head || !h.contains("Content-Length")) {
      h.set("Content-Length", std::to_string(length));
    }
    if (!res.stream && !res.body.empty() && !h.contains("Content-Type")) {
      h.set("Content-Type", mime::DetectContentType(res.body));
    }
  } else {
    h.erase("Content-Length");
    res.body.clear();
  }
  if (!h.contains("Date")) h.set("Date", currentDate());
  if (beast::iequals(h.get("Connection"), "close")) keepAlive = false;
  if (!keepAlive) {
    h.set("Connection", "close");
  } else if (r.VersionMajor == 1 && r.VersionMinor == 0) {
    h.set("Connection", "keep-alive");
  }

  std::string headBytes = serializeHead(status, h);
  const bool sendBody = bodyAllowed && !head;
  std::unique_ptr<BodySource> stream = std::move(res.stream);
  bool ok;
  if (sendBody && stream) {
    ok = co_await writeStream(c, headBytes, *stream);
  } else {
    ok = co_await writeAll(c, net::buffer(headBytes),
                           sendBody ? net::buffer(res.body) : net::const_buffer(), 0);
  }
  stream.reset();
  co_return ok && keepAlive && !res.broken;
}

// How a source wakes its connection from another thread: the flag says a
// wake came since the connection last pulled, and the connection's wait is
// ended on its own thread. Shared, so that a wake posted just before the
// connection ends finds it there, and the connection gone.
struct Server::Impl::PushSignal {
  explicit PushSignal(const net::any_io_executor& e) : ex(e) {}
  net::any_io_executor ex;
  std::atomic<bool> woken{false};
  Conn* conn = nullptr;  // while the stream runs (I/O thread only)
};

net::awaitable<void> Server::Impl::writePush(Conn& c, Response& res, bool head) {
  Fields& h = res.header;
  h.erase("Content-Length");
  if (!h.contains("Date")) h.set("Date", currentDate());
  h.set("Connection", "close");
  std::string out = serializeHead(res.status == 0 ? 200 : res.status, h);
  res.header = Fields();
  std::unique_ptr<PushSource> src = std::move(res.push);
  if (!co_await writeAll(c, net::buffer(out), {}, 0) || head) co_return;
  out = std::string();

  auto sig = std::make_shared<PushSignal>(c.sock.get_executor());
  sig->conn = &c;
  // Cleared however the stream ends (a source may throw).
  struct Running {
    PushSignal& sig;
    Conn& c;
    ~Running() {
      sig.conn = nullptr;
      c.pushWaiting = false;
    }
  } running{*sig, c};
  src->Start([sig] {
    if (sig->woken.exchange(true)) return;
    net::post(sig->ex, [sig] {
      if (sig->conn != nullptr) sig->conn->WakePush(false);
    });
  });
  bool quiet = false;
  std::vector<std::shared_ptr<const std::string>> pieces;
  std::vector<net::const_buffer> bufs;
  for (;;) {
    sig->woken.store(false);
    bool more = false;
    const bool goOn = src->Pull(pieces, quiet, more);
    quiet = false;
    for (const auto& p : pieces) {
      if (p && !p->empty()) bufs.push_back(net::buffer(*p));
    }
    if (!bufs.empty() && !co_await writeGathered(c, bufs, 0)) break;
    bufs.clear();
    pieces.clear();
    if (!goOn || !c.sock.is_open()) break;
    if (more) continue;
    // An idle stream keeps nothing of what it sent.
    pieces.shrink_to_fit();
    bufs.shrink_to_fit();
    if (sig->woken.load()) continue;
    // Nothing is read from the peer: bytes or an end from it end the stream,
    // so that a client gone away does not hold it until a write fails. A
    // wake, or the sweep at the end of the quiet time, cancels the wait.
    c.pushDue = Clock::now() + src->Quiet();
    c.pushQuiet = false;
    c.pushWaiting = true;
    auto [ec] = co_await c.sock.async_wait(tcp::socket::wait_read, kTuple);
    c.pushWaiting = false;
    c.pushDue = Clock::time_point::max();
    if (ec != net::error::operation_aborted || !c.sock.is_open()) break;
    quiet = c.pushQuiet;
  }
  src.reset();
  c.Close();
}

net::awaitable<bool> Server::Impl::readMore(Conn& c, beast::flat_buffer& buffer) {
  size_t room = buffer.max_size() - buffer.size();
  if (room == 0) co_return false;
  auto [ec, n] = co_await c.sock.async_read_some(buffer.prepare(std::min(room, kReadBytes)),
                                                 kTuple);
  if (ec) co_return false;
  buffer.commit(n);
  co_return true;
}

net::awaitable<bool> Server::Impl::awaitRequest(Conn& c, beast::flat_buffer& buffer) {
  size_t skipped = 0;
  for (;;) {
    // Empty lines before a request line are dropped (some clients send one
    // after a body).
    auto data = buffer.data();
    const char* p = static_cast<const char*>(data.data());
    size_t k = 0;
    while (k < data.size() && (p[k] == '\r' || p[k] == '\n')) ++k;
    buffer.consume(k);
    skipped += k;
    if (buffer.size() > 0 || skipped > kMaxBlankBytes) co_return true;
    // Idle: give the buffer back and wait for bytes without one.
    buffer.shrink_to_fit();
    c.Due(options_.idleTimeout);
    auto [ec] = co_await c.sock.async_wait(tcp::socket::wait_read, kTuple);
    if (ec) co_return false;
    if (!co_await readMore(c, buffer)) co_return false;  // closed between requests
  }
}

net::awaitable<ReadEnd> Server::Impl::readHeader(Conn& c, beast::flat_buffer& buffer,
                                                  Parser& parser, size_t& headerBytes) {
  // The header, in full within the header time-out of its first byte.
  c.Due(options_.headerTimeout);
  while (!parser.is_header_done()) {
    beast::error_code ec = bhttp::error::need_more;
    size_t n = 0;
    if (buffer.size() > 0) {
      try {
        n = parser.put(buffer.data(), ec);
      } catch (const std::length_error&) {
        // A single field longer than the parser's container holds.
        co_return ReadEnd{Refusal{431, kHeaderTooLarge}};
      }
    }
    std::optional<Refusal> refusal;
    if (!ec && parser.is_header_done()) {
      std::string_view raw(static_cast<const char*>(buffer.data().data()), n);
      refusal = checkFraming(parser.get(), raw);
    }
    buffer.consume(n);
    headerBytes += n;
    if (refusal) co_return ReadEnd{std::move(refusal)};
    if (!ec) continue;
    if (ec == bhttp::error::need_more) {
      if (!co_await readMore(c, buffer)) co_return ReadEnd{std::nullopt, true};
      continue;
    }
    if (ec == bhttp::error::header_limit || ec == bhttp::error::buffer_overflow) {
      co_return ReadEnd{Refusal{431, kHeaderTooLarge}};
    }
    if (ec == bhttp::error::body_limit) co_return ReadEnd{Refusal{413, kTooLarge}};
    co_return ReadEnd{Refusal{400, "400 Bad Request: " + errorText(ec)}};
  }
  co_return ReadEnd{};
}

net::awaitable<ReadEnd> Server::Impl::readBody(Conn& c, beast::flat_buffer& buffer,
                                                Parser& parser, size_t headerBytes) {
  auto& msg = parser.get();
  // A declared length over the limit was refused with the header already.
  std::string_view expect = msg[bhttp::field::expect];
  if (!expect.empty()) {
    if (!beast::iequals(expect, "100-continue")) {
      co_return ReadEnd{Refusal{417, kExpectationFailed}};
    }
    if (msg.version() >= 11) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      if (!co_await writeAll(c, net::buffer(kContinue), {}, 0)) {
        co_return ReadEnd{std::nullopt, true};
      }
    }
  }
  // Chunk sizes, extensions and trailers share the header's budget, so the
  // bytes held while they are read stay bounded too. A client that leaves
  // shows in readMore; the parser itself only ever reports malformed input.
  size_t budget = kMaxHeaderBytes - std::min(headerBytes, kMaxHeaderBytes);
  while (!parser.is_done()) {
    beast::error_code ec = bhttp::error::need_more;
    if (buffer.size() > 0) {
      const size_t bodyBefore = msg.body().size();
      size_t n = 0;
      try {
        n = parser.put(buffer.data(), ec);
      } catch (const std::length_error&) {
        co_return ReadEnd{Refusal{431, kHeaderTooLarge}};
      }
      buffer.consume(n);
      const size_t framing = n - std::min(n, msg.body().size() - bodyBefore);
      if (framing > budget) co_return ReadEnd{Refusal{431, kHeaderTooLarge}};
      budget -= framing;
    }
    if (!ec) continue;
    if (ec == bhttp::error::body_limit) co_return ReadEnd{Refusal{413, kTooLarge}};
    if (ec != bhttp::error::need_more) {
      co_return ReadEnd{Refusal{400, "400 Bad Request: " + errorText(ec)}};
    }
    if (buffer.size() > budget) co_return ReadEnd{Refusal{431, kHeaderTooLarge}};
    c.Due(options_.progressTimeout);
    if (!co_await readMore(c, buffer)) co_return ReadEnd{std::nullopt, true};
  }
  co_return ReadEnd{};
}

net::awaitable<void> Server::Impl::refuse(Conn& c, std::string_view method,
                                          std::string_view target, const Refusal& refusal) {
  reportProtocolError(c, method, target, refusal.status);
  co_await replyAndClose(c, refusal.status, refusal.text);
}

net::awaitable<bool> Server::Impl::serveRequest(Conn& c, beast::flat_buffer& buffer,
                                                std::unique_ptr<Response>& push, bool& head) {
  Parser parser;
  parser.header_limit(kMaxHeaderBytes);
  parser.body_limit(kMaxBodyBytes);
  auto& msg = parser.get();

  size_t headerBytes = 0;
  ReadEnd header = co_await readHeader(c, buffer, parser, headerBytes);
  if (header.gone) co_return false;
  if (header.refusal) {
    co_await refuse(c, msg.method_string(), msg.target(), *header.refusal);
    co_return false;
  }

  Request r;
  r.Method = std::string(msg.method_string());
  r.Target = std::string(msg.target());
  r.RemoteAddr = c.remote;
  r.VersionMajor = static_cast<int>(msg.version() / 10);
  r.VersionMinor = static_cast<int>(msg.version() % 10);
  if (auto parsed = parseTarget(r); !parsed) {
    const Refusal bad{400, parsed.error().Text()};
    co_await refuse(c, r.Method, r.Target, bad);
    co_return false;
  }
  if (!parser.is_done()) {
    ReadEnd body = co_await readBody(c, buffer, parser, headerBytes);
    if (body.gone) co_return false;
    if (body.refusal) {
      co_await refuse(c, r.Method, r.Target, *body.refusal);
      co_return false;
    }
  }
  c.NoDeadline();
  const bool keepAlive = msg.keep_alive();
  r.Body = std::move(msg.body());
  r.Header.reserve(static_cast<size_t>(std::distance(msg.begin(), msg.end())));
  for (const auto& f : msg) r.Header.insert(f.name_string(), f.value());

  Response res = runHandler(r, false, {}, [&](ResponseWriter& w) { handler_(w, r); });
  if (res.rest) {
    // The request and the continuation stay in this frame until the pool is
    // done with them; the function handed over holds only references, as
    // GCC 12 mishandles other captures of a lambda that a coroutine copies.
    Response later = std::move(res);
    auto rest = [this, &r, &later] {
      return runHandler(r, true, std::move(later.header), later.rest);
    };
    res = co_await onPool(rest);
  }
  if (res.push && !res.broken) {
    head = r.Method == "HEAD";
    push = std::make_unique<Response>(std::move(res));
    co_return false;
  }
  co_return co_await writeResponse(c, r, res, keepAlive);
}

net::awaitable<void> Server::Impl::session(tcp::socket sock, Loop& loop) {
  Conn c(std::move(sock), loop);
  if (loop.stopping) co_return;
  beast::error_code ignored;
  c.sock.set_option(tcp::no_delay(true), ignored);
  c.sock.native_non_blocking(true, ignored);
  c.remote = endpointText(c.sock.remote_endpoint(ignored));
  try {
    beast::flat_buffer buffer(kMaxHeaderBytes + kReadBytes);
    // No co_await inside && or ||: GCC 12 miscompiles the short circuit.
    // Held apart from the frame, so that other connections pay a pointer.
    std::unique_ptr<Response> push;
    bool head = false;
    for (;;) {
      if (!co_await awaitRequest(c, buffer)) break;
      if (!co_await serveRequest(c, buffer, push, head)) break;
    }
    if (push) {
      // The connection serves nothing after the stream, so it keeps no read
      // buffer: an open stream costs little more than an idle connection.
      buffer.consume(buffer.size());
      buffer.shrink_to_fit();
      co_await writePush(c, *push, head);
    }
  } catch (const std::exception& e) {
    Logf("http: connection from {} ended: {}", c.remote, e.what());
  } catch (...) {
    Logf("http: connection from {} ended by an unknown exception", c.remote);
  }
  c.sock.shutdown(tcp::socket::shutdown_both, ignored);
}

void Server::Impl::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  if (acceptor_) {
    net::post(loops_.front()->ioc, [this] {
      beast::error_code ignored;
      acceptor_->close(ignored);
    });
  }
  for (auto& loop : loops_) {
    net::post(loop->ioc, [l = loop.get()] {
      l->stopping = true;
      l->sweeper.cancel();
      for (Conn* c = l->conns; c != nullptr; c = c->next) c->Close();
    });
  }
  bool started;
  {
    std::unique_lock lock(mu_);
    started = started_;
    if (started) cv_.wait(lock, [&] { return live_ == 0 && !accepting_; });
  }
  for (auto& loop : loops_) {
    loop->work.reset();
    loop->ioc.stop();
    if (loop->thread.joinable()) loop->thread.join();
  }
  pool_.join();
}

Server::Server(Handler handler, ServerOptions options)
    : impl_(std::make_unique<Impl>(std::move(handler), std::move(options))) {}
Server::~Server() = default;
Result<uint16_t> Server::Start(const std::string& address) { return impl_->Start(address); }
Error Server::Wait() { return impl_->Wait(); }
int Server::IOThreads() const { return impl_->IOThreads(); }
int Server::PoolThreads() const { return impl_->PoolThreads(); }

Result<std::unique_ptr<Server>> ServeOnOneThread(Handler handler, const std::string& address) {
  ServerOptions options;
  options.ioThreads = 1;
  options.poolThreads = 1;
  auto server = std::make_unique<Server>(std::move(handler), std::move(options));
  auto port = server->Start(address);
  if (!port) return std::unexpected(port.error());
  return server;
}

}  // namespace http
