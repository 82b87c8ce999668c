#include "http/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <regex>
#include <stdexcept>
#include <thread>

#include "http/fileserve.h"
#include "platform/testing.h"

namespace http {
namespace {

using namespace std::chrono_literals;

// A blocking loopback connection speaking raw bytes.
class Conn {
 public:
  explicit Conn(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) ADD_FAILURE();
  }
  ~Conn() { ::close(fd_); }

  void Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      data.remove_prefix(static_cast<size_t>(n));
    }
  }

  // One response: status, the header block as text, the body by Content-Length.
  struct Reply {
    int status = 0;
    std::string head;
    std::string body;
  };
  Reply Read() {
    Reply r;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (!fill()) return r;
    }
    r.head = buf_.substr(0, end + 2);
    buf_.erase(0, end + 4);
    std::sscanf(r.head.c_str(), "HTTP/1.1 %d", &r.status);
    size_t length = 0;
    std::smatch m;
    if (std::regex_search(r.head, m, std::regex("Content-Length: (\\d+)"))) {
      length = std::stoul(m[1]);
    }
    while (buf_.size() < length) {
      if (!fill()) return r;
    }
    r.body = buf_.substr(0, length);
    buf_.erase(0, length);
    return r;
  }

  // Whether the server has closed the connection, waiting up to `within`.
  bool ClosedWithin(std::chrono::milliseconds within) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
    char c;
    return ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
  }

  int Fd() const { return fd_; }

 private:
  bool fill() {
    char tmp[65536];
    ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf_.append(tmp, static_cast<size_t>(n));
    return true;
  }

  int fd_;
  std::string buf_;
};

std::string get(std::string_view path, std::string_view extra = "") {
  return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n" + std::string(extra) + "\r\n";
}

struct Started {
  std::unique_ptr<Server> server;
  uint16_t port = 0;
};

Started start(Handler h, ServerOptions opts = {}) {
  Started s;
  s.server = std::make_unique<Server>(std::move(h), std::move(opts));
  auto port = s.server->Start("127.0.0.1:0");
  EXPECT_TRUE(port.has_value()) << port.error().Text();
  s.port = port.value_or(0);
  return s;
}

// A handler that blocks hands the rest of its work to the pool; the one I/O
// thread goes on serving files meanwhile. Both connections share that thread, so without the pool
// the file requests would wait for the blocked one.
TEST(Server, BlockingHandlerRunsOnThePoolWhileFilesAreServed) {
  platform::testing::TempDir dir;
  dir.Write("index.html", "<!doctype html><p>theme</p>");
  auto os = platform::NewOsFs();

  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::atomic<int> handled{0}, continued{0};
  std::atomic<bool> blockedDone{false};
  std::thread::id ioThread, blockThread;

  auto s = start(
      [&](ResponseWriter& w, Request& r) {
        if (r.Path == "/block") {
          ++handled;
          ioThread = std::this_thread::get_id();
          w.Header().set("X-Set", "before");
          const std::string worked = "done";
          w.Defer([&, worked](ResponseWriter& w) {
            ++continued;
            blockThread = std::this_thread::get_id();
            std::unique_lock lock(mu);
            entered = true;
            cv.notify_all();
            cv.wait_for(lock, 2s, [&] { return released; });
            w.Write(worked);
            blockedDone = true;
          });
          return;
        }
        auto f = os->Open(dir / "index.html");
        ASSERT_TRUE(f.has_value());
        ASSERT_TRUE(ServeContent(w, r, "index.html", platform::Time{}, std::move(*f)));
      },
      [] {
        ServerOptions o;
        o.ioThreads = 1;
        return o;
      }());

  Conn blocked(s.port);
  blocked.Send(get("/block"));
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  Conn files(s.port);
  auto worst = 0us;
  for (int i = 0; i < 200; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    files.Send(get("/index.html"));
    auto reply = files.Read();
    worst = std::max(worst, std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now() - t0));
    ASSERT_EQ(reply.status, 200);
    ASSERT_EQ(reply.body, "<!doctype html><p>theme</p>");
  }
  EXPECT_FALSE(blockedDone) << "the blocking handler ended before the file requests did";
  std::printf("worst theme file latency while a handler blocked: %lld us\n",
              static_cast<long long>(worst.count()));
  {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  auto done = blocked.Read();
  EXPECT_EQ(done.body, "done");
  EXPECT_NE(done.head.find("X-Set: before\r\n"), std::string::npos) << done.head;
  // The handler ran once and its continuation once, elsewhere.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(continued, 1);
  EXPECT_NE(ioThread, blockThread);
}

// The same bytes, served from a file with a descriptor (sent with sendfile or
// read into the send buffer) and from memory (read through Read): every
// response is the same, ranges included.
TEST(Server, FileSpansAndReadsServeTheSameBytes) {
  platform::testing::TempDir dir;
  std::mt19937 rng(3);
  std::string data(300000, '\0');
  for (char& ch : data) ch = static_cast<char>(rng());
  dir.Write("data.bin", data);
  auto os = platform::NewOsFs();
  auto s = start([&](ResponseWriter& w, Request& r) {
    std::unique_ptr<platform::ReadSeekCloser> f;
    if (r.Path == "/file") {
      auto opened = os->Open(dir / "data.bin");
      ASSERT_TRUE(opened.has_value());
      ASSERT_TRUE((*opened)->Extent().has_value());
      f = std::move(*opened);
    } else {
      f = std::make_unique<platform::MemoryFile>(data);
    }
    ASSERT_TRUE(ServeContent(w, r, "data.bin", platform::Time{}, std::move(f)));
  });
  const char* ranges[] = {"",
                          "Range: bytes=0-0\r\n",
                          "Range: bytes=100-70000\r\n",
                          "Range: bytes=-5\r\n",
                          "Range: bytes=299990-\r\n",
                          "Range: bytes=0-10,20000-90000,-3\r\n"};
  Conn c(s.port);
  const std::regex boundary("[0-9a-f]{30}");
  for (const char* range : ranges) {
    c.Send(get("/file", range));
    auto fromFile = c.Read();
    c.Send(get("/memory", range));
    auto fromMemory = c.Read();
    EXPECT_EQ(fromFile.status, fromMemory.status) << range;
    EXPECT_EQ(std::regex_replace(fromFile.body, boundary, "B"),
              std::regex_replace(fromMemory.body, boundary, "B"))
        << range;
    EXPECT_FALSE(fromFile.body.empty()) << range;
  }
  c.Send(get("/file"));
  EXPECT_EQ(c.Read().body, data);
}

// A body of pieces, some of which it offers as views (when `views` is set)
// and the rest only through Read.
class PiecesBody : public BodySource {
 public:
  PiecesBody(std::vector<std::string> pieces, std::vector<bool> inMemory, bool views)
      : pieces_(std::move(pieces)), inMemory_(std::move(inMemory)), views_(views) {}
  int64_t Size() const override {
    int64_t n = 0;
    for (const auto& p : pieces_) n += static_cast<int64_t>(p.size());
    return n;
  }
  Result<size_t> Read(char* buf, size_t n) override {
    size_t done = 0;
    while (done < n && next_ < pieces_.size()) {
      // A piece offered as a view is never read.
      if (views_ && inMemory_[next_] && at_ < pieces_[next_].size()) break;
      const size_t take = std::min(n - done, pieces_[next_].size() - at_);
      std::memcpy(buf + done, pieces_[next_].data() + at_, take);
      done += take;
      at_ += take;
      if (at_ == pieces_[next_].size()) {
        ++next_;
        at_ = 0;
      }
    }
    return done;
  }
  std::string_view NextView(size_t max) override {
    while (next_ < pieces_.size() && at_ == pieces_[next_].size()) {
      ++next_;
      at_ = 0;
    }
    if (!views_ || next_ == pieces_.size() || !inMemory_[next_]) return {};
    // Not always all of a piece at once.
    std::string_view v = std::string_view(pieces_[next_]).substr(at_, std::min(max, size_t{40000}));
    at_ += v.size();
    return v;
  }

 private:
  std::vector<std::string> pieces_;
  std::vector<bool> inMemory_;
  const bool views_;
  size_t next_ = 0, at_ = 0;
};

// Views sent from where they lie, gathered into writes, give the bytes that
// reading every piece gives: on generated bodies of pieces of every size
// (empty ones, more pieces and more bytes than one write gathers), in memory
// and not, one after another on a connection.
TEST(Server, ViewsAndReadsServeTheSameBytes) {
  struct Body {
    std::vector<std::string> pieces;
    std::vector<bool> inMemory;
    std::string whole;
  };
  std::mt19937 rng(11);
  std::vector<Body> bodies;
  for (int i = 0; i < 12; ++i) {
    Body b;
    const int count = i == 0 ? 1 : static_cast<int>(rng() % 400);
    for (int k = 0; k < count; ++k) {
      const size_t len = rng() % 4 == 0 ? rng() % 100000 : rng() % 60;
      std::string piece(len, '\0');
      for (char& ch : piece) ch = static_cast<char>('a' + rng() % 26);
      b.whole += piece;
      b.pieces.push_back(std::move(piece));
      b.inMemory.push_back(i % 3 == 1 || rng() % 3 != 0);
    }
    bodies.push_back(std::move(b));
  }
  auto s = start([&](ResponseWriter& w, Request& r) {
    const Body& b = bodies[std::stoul(r.Path.substr(2))];
    w.Stream(std::make_unique<PiecesBody>(b.pieces, b.inMemory, r.Path[1] == 'v'));
  });
  Conn c(s.port);
  for (size_t i = 0; i < bodies.size(); ++i) {
    c.Send(get("/v" + std::to_string(i)));
    auto viewed = c.Read();
    c.Send(get("/r" + std::to_string(i)));
    auto read = c.Read();
    EXPECT_EQ(viewed.status, 200) << i;
    EXPECT_EQ(viewed.body.size(), bodies[i].whole.size()) << i;
    EXPECT_TRUE(viewed.body == bodies[i].whole) << i;
    EXPECT_TRUE(read.body == bodies[i].whole) << i;
  }
}

// A client that leaves in the middle of a file sent with sendfile ends its
// own connection and nothing else.
TEST(Server, ClientLeavingDuringSendfile) {
  platform::testing::TempDir dir;
  dir.Write("big.bin", std::string(16 << 20, 'q'));
  auto os = platform::NewOsFs();
  auto s = start([&](ResponseWriter& w, Request& r) {
    auto f = os->Open(dir / "big.bin");
    ASSERT_TRUE(f.has_value());
    ASSERT_TRUE(ServeContent(w, r, "big.bin", platform::Time{}, std::move(*f)));
  });
  for (int i = 0; i < 20; ++i) {
    Conn c(s.port);
    c.Send(get("/big.bin"));
    char some[4096];
    (void)::recv(c.Fd(), some, sizeof some, 0);
    linger abort{1, 0};  // close with a reset while the server still sends
    ::setsockopt(c.Fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  Conn after(s.port);
  after.Send(get("/big.bin", "Range: bytes=0-9\r\n"));
  EXPECT_EQ(after.Read().body, "qqqqqqqqqq");
}

class ThrowingBody : public BodySource {
 public:
  int64_t Size() const override { return 10; }
  Result<size_t> Read(char*, size_t) override { throw std::runtime_error("body source bug"); }
};

// An exception inside one connection's handling ends that connection only.
TEST(Server, ExceptionFromABodySourceEndsOnlyItsConnection) {
  platform::testing::LogCapture log;
  auto s = start([](ResponseWriter& w, Request& r) {
    if (r.Path == "/throw") {
      w.Stream(std::make_unique<ThrowingBody>());
      return;
    }
    w.Write("fine");
  });
  Conn bad(s.port);
  bad.Send(get("/throw"));
  EXPECT_TRUE(bad.ClosedWithin(5s));
  Conn good(s.port);
  good.Send(get("/ok"));
  EXPECT_EQ(good.Read().body, "fine");
  EXPECT_TRUE(log.Contains("ended: body source bug")) << log.Text();
}

// A handler that fails after it has begun its answer cannot take it back:
// what it wrote goes out, but the connection then ends, so the client cannot
// take the cut-short answer for a whole one and go on, and nothing more is
// served on it.
TEST(Server, HandlerFailingAfterItsAnswerBeganEndsTheConnection) {
  platform::testing::LogCapture log;
  auto s = start([](ResponseWriter& w, Request& r) {
    if (r.Path == "/half") {
      w.WriteHeader(200);
      w.Write("half");
      throw std::runtime_error("handler bug");
    }
    w.Write("fine");
  });
  Conn c(s.port);
  c.Send(get("/half") + get("/ok"));
  Conn::Reply cut = c.Read();
  EXPECT_EQ(cut.status, 200);
  EXPECT_EQ(cut.body, "half");
  EXPECT_TRUE(c.ClosedWithin(5s));
  EXPECT_EQ(c.Read().status, 0);  // the pipelined request is never answered
  EXPECT_TRUE(log.Contains("http: panic serving 127.0.0.1:")) << log.Text();

  Conn next(s.port);
  next.Send(get("/ok"));
  EXPECT_EQ(next.Read().body, "fine");
}

// Connections that make no progress are closed; one that moves, however
// slowly, is not.
TEST(Server, StalledConnectionsAreClosed) {
  const std::string big(4 << 20, 'b');
  ServerOptions quick;
  quick.headerTimeout = quick.idleTimeout = quick.progressTimeout = 300ms;
  auto s = start([&](ResponseWriter& w, Request&) { w.Write(big); }, quick);
  {
    Conn silent(s.port);  // never sends a byte
    EXPECT_TRUE(silent.ClosedWithin(3s));
  }
  {
    Conn idle(s.port);  // one request, then nothing
    idle.Send(get("/"));
    EXPECT_EQ(idle.Read().body.size(), big.size());
    EXPECT_TRUE(idle.ClosedWithin(3s));
  }
  {
    // A header a byte at a time keeps moving, but must be complete in time.
    Conn trickle(s.port);
    const std::string req = get("/");
    bool closed = false;
    for (size_t i = 0; i < req.size() - 2 && !closed; ++i) {
      trickle.Send(req.substr(i, 1));
      closed = trickle.ClosedWithin(50ms);
    }
    EXPECT_TRUE(closed || trickle.ClosedWithin(3s));
  }
  {
    // A body that stops halfway.
    Conn body(s.port);
    body.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nhalf");
    EXPECT_TRUE(body.ClosedWithin(3s));
  }
  {
    // A slow reader: small receive buffer, 64 KiB taken every 50 ms, so the
    // 4 MiB answer takes several progress time-outs to arrive, yet arrives.
    Conn slow(s.port);
    int small = 16 << 10;
    ::setsockopt(slow.Fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    slow.Send(get("/"));
    size_t got = 0;
    std::string head;
    char buf[65536];
    while (true) {
      std::this_thread::sleep_for(50ms);
      ssize_t n = ::recv(slow.Fd(), buf, sizeof buf, 0);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got >= big.size() + 60) break;  // the body and a header of some size
    }
    EXPECT_GE(got, big.size());
  }
}

// An endless body the test feeds: what it is given goes out at the next
// pull, and a pull after the quiet time adds a line of its own.
struct Fed {
  std::mutex mu;
  std::string pending;
  std::function<void()> wake;
  bool end = false;
  std::atomic<int> live{0};
  std::atomic<std::chrono::milliseconds> quiet{200ms};

  void Give(const std::string& bytes, bool last = false) {
    std::function<void()> w;
    {
      std::lock_guard lock(mu);
      pending += bytes;
      end = last;
      w = wake;
    }
    if (w) w();
  }
  bool Started() {
    std::lock_guard lock(mu);
    return static_cast<bool>(wake);
  }
};

class FedSource : public PushSource {
 public:
  explicit FedSource(std::shared_ptr<Fed> fed) : fed_(std::move(fed)) { ++fed_->live; }
  ~FedSource() override {
    std::lock_guard lock(fed_->mu);
    fed_->wake = nullptr;
    --fed_->live;
  }
  void Start(std::function<void()> wake) override {
    std::lock_guard lock(fed_->mu);
    fed_->wake = std::move(wake);
  }
  bool Pull(std::vector<std::shared_ptr<const std::string>>& out, bool quiet,
            bool& more) override {
    std::lock_guard lock(fed_->mu);
    if (quiet) out.push_back(std::make_shared<const std::string>("(quiet)"));
    out.push_back(std::make_shared<const std::string>(std::move(fed_->pending)));
    fed_->pending.clear();
    more = false;
    return !fed_->end;
  }
  std::chrono::milliseconds Quiet() const override { return fed_->quiet.load(); }

 private:
  std::shared_ptr<Fed> fed_;
};

// Reads from `c` until `want` has arrived; false when the connection ends
// or nothing comes for a few seconds.
bool readUntil(Conn& c, std::string& got, std::string_view want) {
  char buf[4096];
  while (got.find(want) == std::string::npos) {
    pollfd p{c.Fd(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = ::recv(c.Fd(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    got.append(buf, static_cast<size_t>(n));
  }
  return true;
}

bool waitFor(const std::function<bool()>& cond) {
  for (int i = 0; i < 500 && !cond(); ++i) std::this_thread::sleep_for(10ms);
  return cond();
}

// An endless body goes out as its source is woken from another thread, with
// no length, and ends with its source or its peer; between wakes the
// connection holds no thread, so one I/O thread serves others meanwhile.
TEST(Server, EndlessBodiesGoOutAsTheyCome) {
  auto fed = std::make_shared<Fed>();
  ServerOptions one;
  one.ioThreads = 1;
  auto s = start(
      [&](ResponseWriter& w, Request& r) {
        if (r.Path == "/plain") return w.Write("plain");
        w.Header().set("Content-Type", "text/event-stream");
        w.Push(std::make_unique<FedSource>(fed));
      },
      one);
  Conn c(s.port);
  c.Send(get("/stream"));
  std::string got;
  ASSERT_TRUE(readUntil(c, got, "\r\n\r\n"));
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("Connection: close\r\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("Content-Length"), std::string::npos) << got;
  ASSERT_TRUE(waitFor([&] { return fed->Started(); }));

  Conn other(s.port);
  other.Send(get("/plain"));
  EXPECT_EQ(other.Read().body, "plain");

  got.clear();
  fed->Give("first");
  ASSERT_TRUE(readUntil(c, got, "first"));
  fed->Give("second");
  ASSERT_TRUE(readUntil(c, got, "second"));
  EXPECT_EQ(got, "firstsecond");
  ASSERT_TRUE(readUntil(c, got, "(quiet)"));
  fed->Give("last", true);
  ASSERT_TRUE(readUntil(c, got, "last"));
  EXPECT_TRUE(c.ClosedWithin(5s));
  EXPECT_TRUE(waitFor([&] { return fed->live.load() == 0; }));

  // A peer that goes away ends its stream without a write to find out.
  fed->end = false;
  fed->quiet = std::chrono::hours(1);
  {
    Conn gone(s.port);
    gone.Send(get("/stream"));
    ASSERT_TRUE(waitFor([&] { return fed->Started(); }));
  }
  EXPECT_TRUE(waitFor([&] { return fed->live.load() == 0; }));

  // HEAD gets the header alone.
  Conn head(s.port);
  head.Send("HEAD /stream HTTP/1.1\r\nHost: x\r\n\r\n");
  got.clear();
  ASSERT_TRUE(readUntil(head, got, "\r\n\r\n"));
  EXPECT_TRUE(head.ClosedWithin(5s));
}

// Stopping the server ends every open stream, each source destroyed.
TEST(Server, StopEndsOpenStreams) {
  auto fed = std::make_shared<Fed>();
  auto s = start([&](ResponseWriter& w, Request&) { w.Push(std::make_unique<FedSource>(fed)); });
  std::vector<std::unique_ptr<Conn>> conns;
  for (int i = 0; i < 3; ++i) {
    conns.push_back(std::make_unique<Conn>(s.port));
    conns.back()->Send(get("/"));
  }
  for (auto& c : conns) {
    std::string head;
    ASSERT_TRUE(readUntil(*c, head, "\r\n\r\n"));
  }
  ASSERT_TRUE(waitFor([&] { return fed->live.load() == 3; }));
  s.server.reset();
  EXPECT_EQ(fed->live.load(), 0);
  for (auto& c : conns) EXPECT_TRUE(c->ClosedWithin(5s));
}

// An executable started while the server runs must get neither the listener
// nor a client's connection.
TEST(Server, ListenerAndConnectionsCloseOnExec) {
  Started s = start([](ResponseWriter& w, Request&) { w.Write("up"); });
  Conn c(s.port);
  c.Send(get("/"));
  ASSERT_EQ(c.Read().status, 200);
  int sockets = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(e.path(), ec).string();
    if (ec || fd == c.Fd() || !target.starts_with("socket:")) continue;
    ++sockets;
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd << " -> " << target;
  }
  EXPECT_GE(sockets, 2);  // the listener and the accepted connection
}

TEST(Server, PortOutOfRangeIsRefused) {
  Server server([](ResponseWriter&, Request&) {});
  auto port = server.Start("127.0.0.1:99999");
  ASSERT_FALSE(port.has_value());
  EXPECT_EQ(port.error().Text(), "listen tcp 127.0.0.1:99999: invalid port 99999");
  Server other([](ResponseWriter&, Request&) {});
  EXPECT_FALSE(other.Start(":65536").has_value());
}

}  // namespace
}  // namespace http
