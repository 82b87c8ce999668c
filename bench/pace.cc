// Teams polling /state on a fixed schedule, as the web client does, for a
// load run that is not a closed loop: every team polls every PERIOD seconds
// over its own keep-alive connection, starting at a random offset within the
// first period, whatever the server's latency. A team whose previous poll has
// not come back when the next is due sends it as soon as it has (a browser
// does the same); the latency counted is from the time the poll was due, so a
// slow server shows as latency and as a lower rate, not as fewer polls offered.
//
//   build/pace HOST:PORT TEAMS PERIOD DURATION [--gzip] [--no-etag]
//              [--threads N] [--path /state] [--timeout S]
//
// Team IDs are those of bench/contest.py (t00000 ...). With --gzip the polls
// send "Accept-Encoding: gzip, deflate, br" as browsers do; each poll sends
// If-None-Match with the ETag of the team's last document unless --no-etag.
// The teams are split over N threads (default 2), each with its own event
// loop. A poll not answered within the timeout (default 60 s) counts as an
// error, and its connection is dropped. Prints one line of key=value results:
// the offered and achieved rates, counts of 200 and 304, the mean body of a
// 200, and latency percentiles in milliseconds.
//
// The poller is written to cost the server's machine little: a scale run
// puts it on the same cores as veskd, and a poller that needs cores of its
// own shows its own delays as the server's latency.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/strings.h"

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kTuple = net::as_tuple(net::use_awaitable);

struct Options {
  std::string host;
  tcp::endpoint server;
  int teams = 0;
  double period = 0;
  double duration = 0;
  bool gzip = false;
  bool noEtag = false;
  int threads = 2;
  std::string path = "/state";
  double timeout = 60;
};

// What one thread's teams saw; merged when all threads are done.
struct Stats {
  std::vector<double> latency;  // seconds, of the polls answered
  uint64_t ok = 0, notModified = 0, other = 0, errors = 0, bytes = 0;
};

Clock::duration seconds(double s) {
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s));
}

// Closes a team's socket when a poll outlives the timeout, so that the
// pending read or write ends with an error. Disarmed when the poll ends; a
// timer that fired just before that finds the guard disarmed and does nothing.
struct Watchdog {
  tcp::socket* socket = nullptr;
  uint64_t armed = 0;  // the poll it guards, 0 for none
};

struct Response {
  int status = 0;
  uint64_t length = 0;
  std::string etag;
};

// The status and the two fields the poller needs from a response head
// (without its final blank line); nullopt when it is not a response.
std::optional<Response> parseHead(std::string_view head) {
  Response r;
  size_t eol = head.find("\r\n");
  std::string_view status = head.substr(0, eol);
  const size_t sp = status.find(' ');
  if (sp == std::string_view::npos) return std::nullopt;
  status.remove_prefix(sp + 1);
  auto [p, ec] = std::from_chars(status.data(), status.data() + status.size(), r.status);
  if (ec != std::errc()) return std::nullopt;
  while (eol != std::string_view::npos) {
    head.remove_prefix(eol + 2);
    eol = head.find("\r\n");
    const std::string_view line = head.substr(0, eol);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = platform::TrimBlanks(line.substr(0, colon));
    const std::string_view value = platform::TrimBlanks(line.substr(colon + 1));
    if (platform::AsciiEqualFold(name, "Content-Length")) {
      auto [q, lec] = std::from_chars(value.data(), value.data() + value.size(), r.length);
      if (lec != std::errc()) return std::nullopt;
    } else if (platform::AsciiEqualFold(name, "ETag")) {
      r.etag = value;
    }
  }
  return r;
}

// One request and its response on an open connection; the body is read and
// dropped into `scratch`. nullopt on any failure of the connection.
net::awaitable<std::optional<Response>> pollOnce(tcp::socket& socket, const std::string& request,
                                                 std::string& in, std::vector<char>& scratch) {
  if (auto [ec, n] = co_await net::async_write(socket, net::buffer(request), kTuple); ec) {
    co_return std::nullopt;
  }
  in.clear();
  auto [ec, headEnd] = co_await net::async_read_until(socket, net::dynamic_buffer(in),
                                                      "\r\n\r\n", kTuple);
  if (ec) co_return std::nullopt;
  auto r = parseHead(std::string_view(in).substr(0, headEnd - 4));
  if (!r) co_return std::nullopt;
  uint64_t left = r->length - std::min<uint64_t>(r->length, in.size() - headEnd);
  while (left > 0) {
    auto [rec, got] = co_await socket.async_read_some(
        net::buffer(scratch.data(), std::min<uint64_t>(left, scratch.size())), kTuple);
    if (rec) co_return std::nullopt;
    left -= got;
  }
  co_return r;
}

net::awaitable<void> teamLoop(const Options& o, int team, Clock::time_point start, Stats& stats,
                              std::vector<char>& scratch) {
  auto ex = co_await net::this_coro::executor;
  std::mt19937_64 rng(static_cast<uint64_t>(team));
  Clock::time_point due = start + seconds(std::uniform_real_distribution<double>(0, o.period)(rng));
  const Clock::time_point end = start + seconds(o.duration);
  char id[16];
  std::snprintf(id, sizeof id, "t%05d", team);
  std::string head = "GET " + o.path + "?id=" + id + " HTTP/1.1\r\nHost: " + o.host + "\r\n";
  if (o.gzip) head += "Accept-Encoding: gzip, deflate, br\r\n";

  tcp::socket socket(ex);
  bool connected = false;
  std::string tag, in, request;
  net::steady_timer wait(ex);
  auto guard = std::make_shared<Watchdog>();
  guard->socket = &socket;
  net::steady_timer watchdog(ex);
  uint64_t polls = 0;
  while (due < end) {
    wait.expires_at(due);
    co_await wait.async_wait(kTuple);

    guard->armed = ++polls;
    watchdog.expires_after(seconds(o.timeout));
    watchdog.async_wait([guard, poll = polls](boost::system::error_code ec) {
      if (!ec && guard->armed == poll) {
        boost::system::error_code ignored;
        guard->socket->close(ignored);
      }
    });
    bool failed = false;
    if (!connected) {
      auto [ec] = co_await socket.async_connect(o.server, kTuple);
      failed = static_cast<bool>(ec);
      connected = !failed;
    }
    std::optional<Response> r;
    if (!failed) {
      request = head;
      if (!tag.empty() && !o.noEtag) request += "If-None-Match: " + tag + "\r\n";
      request += "\r\n";
      r = co_await pollOnce(socket, request, in, scratch);
    }
    guard->armed = 0;
    watchdog.cancel();
    if (r) {
      if (!r->etag.empty()) tag = r->etag;
      stats.latency.push_back(std::chrono::duration<double>(Clock::now() - due).count());
      if (r->status == 200) {
        ++stats.ok;
        stats.bytes += r->length;
      } else if (r->status == 304) {
        ++stats.notModified;
      } else {
        ++stats.other;
      }
    } else {
      ++stats.errors;
      boost::system::error_code ignored;
      socket.close(ignored);
      connected = false;
    }
    due += seconds(o.period);
  }
  guard->armed = 0;
}

// The thread's share of the teams: every `step`-th from `first` on.
void runShare(const Options& o, int first, int step, Clock::time_point start, Stats& stats) {
  net::io_context io(1);
  std::vector<char> scratch(256 << 10);  // bodies are dropped here, by every team of the thread
  for (int t = first; t < o.teams; t += step) {
    net::co_spawn(io, teamLoop(o, t, start, stats, scratch), net::detached);
  }
  io.run();
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // Rounded half to even, as the figures of earlier runs were.
  const double at = std::nearbyint(p / 100 * static_cast<double>(sorted.size() - 1));
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(at))] * 1000;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: pace HOST:PORT TEAMS PERIOD DURATION [--gzip] [--no-etag] [--threads N] "
               "[--path P] [--timeout S]\n");
  std::exit(2);
}

Options parseArgs(int argc, char** argv) {
  Options o;
  std::vector<std::string> pos;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    auto value = [&] {
      if (i + 1 >= argc) usage();
      return std::string(argv[++i]);
    };
    if (a == "--gzip") {
      o.gzip = true;
    } else if (a == "--no-etag") {
      o.noEtag = true;
    } else if (a == "--threads") {
      o.threads = std::stoi(value());
    } else if (a == "--path") {
      o.path = value();
    } else if (a == "--timeout") {
      o.timeout = std::stod(value());
    } else if (a.starts_with("--")) {
      usage();
    } else {
      pos.emplace_back(a);
    }
  }
  if (pos.size() != 4 || o.threads < 1) usage();
  const size_t colon = pos[0].rfind(':');
  if (colon == std::string::npos) usage();
  o.host = pos[0].substr(0, colon);
  net::io_context io;
  boost::system::error_code ec;
  auto found = tcp::resolver(io).resolve(o.host, pos[0].substr(colon + 1), ec);
  if (ec || found.empty()) {
    std::fprintf(stderr, "pace: %s: %s\n", pos[0].c_str(), ec.message().c_str());
    std::exit(1);
  }
  o.server = found.begin()->endpoint();
  o.teams = std::stoi(pos[1]);
  o.period = std::stod(pos[2]);
  o.duration = std::stod(pos[3]);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parseArgs(argc, argv);
  const Clock::time_point start = Clock::now() + std::chrono::seconds(1);
  std::vector<Stats> shares(static_cast<size_t>(o.threads));
  std::vector<std::thread> threads;
  for (int i = 0; i < o.threads; ++i) {
    threads.emplace_back(runShare, std::cref(o), i, o.threads, start, std::ref(shares[i]));
  }
  for (auto& t : threads) t.join();

  Stats all;
  for (const Stats& s : shares) {
    all.latency.insert(all.latency.end(), s.latency.begin(), s.latency.end());
    all.ok += s.ok;
    all.notModified += s.notModified;
    all.other += s.other;
    all.errors += s.errors;
    all.bytes += s.bytes;
  }
  std::sort(all.latency.begin(), all.latency.end());
  // Polls due within the run, whether or not they were answered in it.
  const double offered = o.teams / o.period;
  std::printf(
      "offered=%.0f/s achieved=%.0f/s 200=%llu 304=%llu other=%llu errors=%llu "
      "mean_200_bytes=%.0f p50=%.1fms p90=%.1fms p99=%.1fms max=%.1fms\n",
      offered, static_cast<double>(all.latency.size()) / o.duration,
      static_cast<unsigned long long>(all.ok), static_cast<unsigned long long>(all.notModified),
      static_cast<unsigned long long>(all.other), static_cast<unsigned long long>(all.errors),
      all.ok ? static_cast<double>(all.bytes) / static_cast<double>(all.ok) : 0.0,
      percentile(all.latency, 50), percentile(all.latency, 90), percentile(all.latency, 99),
      percentile(all.latency, 100));
  return 0;
}
