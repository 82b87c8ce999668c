/*
 * Drives the front end over loopback connections and compares the replies with expected text,
 * while a few tests call a function or ServeHTTP directly. The fixture builds one core from a fake
 * theme, state and puzzle provider; start() puts an HTTPServer over it on a free port, and a
 * blocking Client sends raw bytes and parses what comes back. Tests fill the fakes before a
 * request and read their records afterwards to see how far it got. The core and the options are
 * taken when start() runs, so changes to them must come first. The concurrency tests hold a
 * handler inside a fake and have to let it go before the server is stopped.
 */
#include "veskd/front/httpd.h"

#include <fcntl.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/fs.h"
#include "http/form.h"
#include "http/testing.h"
#include "platform/testing.h"
#include "veskd/board/export_testing.h"
#include "veskd/board/team_token.h"
#include "veskd/fakes_testing.h"
#include "veskd/front/routes.h"

namespace veskd {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = net::ip::tcp;

// The two constants are one instant, 1700000000 seconds after the epoch, as a number and as an
// HTTP date. They must change together, since the fakes hand out the first and the tests expect
// the second in Last-Modified.
const platform::Time kModTime = platform::FromUnix(1700000000);
const char* const kModText = "Tue, 14 Nov 2023 22:13:20 GMT";

// A file whose reads fail as reading a directory does.
class DirectoryFile : public platform::ReadSeekCloser {
 public:
  Status Close() override { return {}; }
  // Opening succeeds and the failure comes only here, at the first read, so a handler that checks
  // nothing but the result of Open would not notice it.
  Result<size_t> Read(char*, size_t) override {
    return platform::Fail(platform::Error::FromErrno("read /dir", EISDIR));
  }
  Result<int64_t> Seek(int64_t, platform::Whence) override { return 0; }
};

// Serves files from a map; "/dir" opens as a directory and "/slow.txt" waits
// until the test lets it go.
class FakeTheme : public ThemeProvider {
 public:
  std::map<std::string, std::string> files;

  void Maintain(platform::Duration) override {}
  // Notes the path before deciding anything, so Asked() also lists paths that then fail, throw or
  // block.
  Result<OpenFile> Open(const std::string& path) override {
    {
      // The lock ends with this block because the "/slow.txt" branch below locks mu_ again;
      // std::mutex is not recursive, so holding it across both would deadlock.
      std::lock_guard lock(mu_);
      asked_.push_back(path);
    }
    if (path == "/dir") return OpenFile{std::make_unique<DirectoryFile>(), kModTime};
    // Leaves through an exception instead of an error result, which HandlerExceptionIsA500 expects
    // to become a 500 reply.
    if (path == "/throw") throw std::runtime_error("provider bug");
    if (path == "/slow.txt") {
      // A two-way handshake: the handler reports that it is inside, then sleeps until the test
      // releases it. The wait gives up mu_ meanwhile, so ReleaseSlow can take it. slowReleased_ is
      // not reset, so after one release later requests for this path pass straight through.
      std::unique_lock lock(mu_);
      slowEntered_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return slowReleased_; });
    }
    // The map is read without mu_, so a test may change `files` only while no request is being
    // handled.
    auto it = files.find(path);
    if (it == files.end()) return platform::Fail("open theme" + path + ": no such file");
    return OpenFile{std::make_unique<platform::MemoryFile>(it->second), kModTime};
  }

  // Returns at once if the handler has already entered, because the flag is tested before
  // sleeping; without a request for "/slow.txt" it blocks for ever.
  void WaitSlowEntered() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return slowEntered_; });
  }
  void ReleaseSlow() {
    std::lock_guard lock(mu_);
    slowReleased_ = true;
    cv_.notify_all();
  }
  // Gives a copy made under the lock, so the caller can go through it while other requests still
  // add paths.
  std::vector<std::string> Asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool slowEntered_ = false;
  bool slowReleased_ = false;
  std::vector<std::string> asked_;
};

using testutil::FakePuzzles;
using testutil::FakeState;

// One parsed reply. Status 0 with no headers and no body means that no complete reply could be
// read.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> header;
  std::string body;
  // Looks the name up in the exact spelling the server sent, as the map compares case. An absent
  // header and an empty one both give "", which the tests use to check that a header is missing.
  std::string Get(const std::string& k) const {
    auto it = header.find(k);
    return it == header.end() ? "" : it->second;
  }
};

// A plain HTTP/1.1 client over one connection: raw bytes out, parsed replies in.
class Client {
 public:
  // Connects before returning. This overload of connect throws on failure, so a test whose server
  // did not start stops here instead of waiting for a reply.
  explicit Client(uint16_t port) : sock_(ioc_) {
    sock_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
  }

  // The write error is dropped: the server may refuse a huge header or body and close before it
  // has taken all the bytes, and the reply it sent is still there to be read.
  void Send(std::string_view raw) {
    beast::error_code ec;
    net::write(sock_, net::buffer(raw), ec);
  }

  // Reads exactly one reply. `head` must be true for the reply to a HEAD request: its
  // Content-Length describes a body that is not sent, and without the skip the parser would wait
  // for those bytes.
  Reply Read(bool head = false) {
    bhttp::response_parser<bhttp::string_body> p;
    p.skip(head);
    p.body_limit(std::numeric_limits<uint64_t>::max());
    beast::error_code ec;
    // Bytes read past the end of this reply stay in buf_ for the next call, which is what lets
    // several pipelined replies be read one after another.
    bhttp::read(sock_, buf_, p, ec);
    Reply r;
    if (ec) return r;
    r.status = p.get().result_int();
    // A header field that comes more than once keeps only its last value here.
    for (const auto& f : p.get()) r.header[std::string(f.name_string())] = std::string(f.value());
    r.body = p.get().body();
    return r;
  }

  // Whether a reply begins to arrive within `wait`, so that a test can tell
  // a stalled server from a slow one without reading forever.
  bool ReplyWithin(std::chrono::milliseconds wait) {
    // Bytes that an earlier Read took from the socket are no longer visible to poll, so the buffer
    // has to be looked at first.
    if (buf_.size() > 0) return true;
    pollfd p{sock_.native_handle(), POLLIN, 0};
    // poll gives 1 when the socket is ready, 0 when the time runs out and -1 on an error. A
    // connection closed by the server also counts as ready, so the caller still has to check the
    // reply.
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }

  // Whether the server closed the connection (nothing more to read).
  bool Closed() {
    char c;
    beast::error_code ec;
    // Leftover buffered bytes mean the server sent more than the replies read so far, which counts
    // as not closed.
    if (buf_.size() > 0) return false;
    // Blocks until a byte or an end arrives, so call it only where the server is expected to
    // close. A reset counts as closed just like an orderly end of stream.
    sock_.read_some(net::buffer(&c, 1), ec);
    return ec.failed();
  }

  // Sends one request and waits for its reply. Lines in `headers` must each end in "\r\n".
  // Content-Length is added only for a non-empty body, and no Content-Type is added, so a form
  // body is to be labelled by the caller.
  Reply Request(const std::string& method, const std::string& target,
                const std::string& headers = "", const std::string& body = "") {
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: test\r\n" + headers;
    if (!body.empty()) raw += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    raw += "\r\n" + body;
    Send(raw);
    return Read(method == "HEAD");
  }

 private:
  // Must stay declared before sock_, which is constructed from it and has to be destroyed before
  // it.
  net::io_context ioc_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
};

// Builds the expected reply envelope; for example "fail", "not registered" and "Empty team name"
// give {"status":"fail","data":{"short":"not registered","description":"Empty team name"}}.
// Nothing is escaped, so the arguments must not hold quotes, backslashes or control characters.
std::string shortJSON(const std::string& status, const std::string& s, const std::string& d) {
  return "{\"status\":\"" + status + "\",\"data\":{\"short\":\"" + s + "\",\"description\":\"" +
         d + "\"}}";
}

// Gives each test fresh fakes and a core over them, but no server: a test calls start() once it
// has set its options and, where needed, replaced core_. The fakes are shared with the core, so
// what a test changes in them afterwards is seen by later requests.
class HTTPServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theme_ = std::make_shared<FakeTheme>();
    theme_->files["/index.html"] = "<!doctype html><title>veskd</title>";
    theme_->files["/ctf/index.html"] = "<p>under ctf</p>";
    theme_->files["/blob.bin"] = "0123456789abcdefghij";
    theme_->files["/slow.txt"] = "slow";
    state_ = std::make_shared<FakeState>();
    state_->messages = "<p>Hello & welcome</p>";
    // Only these two IDs can register; the tests use others, such as "zzz" or "nobody", for teams
    // that are unknown.
    state_->issued = {{"team1", "team2"}};
    // The "%s" and "{}" are there to be left alone: if this text were ever used as a format
    // string, the reply would differ from it.
    state_->notIssued = "Team ID %s not issued {}";
    state_->alreadyRegistered = "Team ID already registered";
    // One category, "crypto", with puzzles 1 and 3; the answer is "right" for both.
    puzzles_ = std::make_shared<FakePuzzles>();
    // With nothing solved, puzzle 1 is open and puzzle 3 is locked; solving 1 opens 3. Several
    // tests depend on this, for instance by answering puzzle 3 to get a refusal that involves no
    // judge.
    puzzles_->inventory = {{"crypto", {1, 3}}};
    puzzles_->answers = {{"crypto 1", "right"}, {"crypto 3", "right"}};
    // This wording differs from the "No such category: web" that the Answer test expects, so a
    // reply that carried the provider's text would fail there.
    puzzles_->unjudged = {{"web", "Category not found: web"}};
    // The two files differ in their times: puzzle.json has a real one, while a/b.png has the zero
    // time, for which the Content test expects no Last-Modified header.
    puzzles_->files = {{"puzzle.json", {"{\"Pre\":{\"Body\":\"x\"}}", kModTime}},
                       {"a/b.png", {"\x89PNG\r\n\x1a\n...", platform::kZeroTime}}};
    core_ = NewVeskServer(Configuration{}, theme_, state_, {puzzles_});
  }

  // Stops the servers while the fakes still exist. The test body's own variables are already gone
  // by now, so a hook that captures them must have finished running before the body ends.
  void TearDown() override { servers_.clear(); }

  // Starts a server over the current core_ on a port the system picks, and returns that port, or 0
  // after a recorded failure. The fixture keeps the server until TearDown, and a test may start
  // several.
  uint16_t start(const std::string& base, FrontEndOptions options = {}) {
    servers_.push_back(NewHTTPServer(base, core_, std::move(options)));
    auto port = servers_.back()->Serve("127.0.0.1:0");
    EXPECT_TRUE(port.has_value()) << port.error().Text();
    return port.value_or(0);
  }

  // Makes the export directly from the core, past the HTTP layer, so a test can require the served
  // body to be the same bytes. An unknown or empty team ID is allowed.
  std::string exportFor(const std::string& team) {
    return core_->NewHandler("", team).ExportState().ToJSON();
  }

  platform::testing::LogCapture log_;  // outlives the servers below
  std::shared_ptr<FakeTheme> theme_;
  std::shared_ptr<FakeState> state_;
  std::shared_ptr<FakePuzzles> puzzles_;
  std::shared_ptr<VeskServer> core_;
  std::vector<std::unique_ptr<HTTPServer>> servers_;
};

TEST(ParsePoints, Rule) {
  // The whole text has to be a number: a space, a fraction or a bare sign makes it 0.
  // 9223372036854775807 is the largest 64-bit value and is kept, one more is clamped to it;
  // likewise -9223372036854775808 is kept and one less is clamped.
  const std::pair<const char*, int64_t> cases[] = {
      {"3", 3},
      {"+42", 42},
      {"-7", -7},
      {"007", 7},
      {"", 0},
      {"abc", 0},
      {" 3", 0},
      {"3 ", 0},
      {"1.5", 0},
      {"+", 0},
      {"-", 0},
      {"0x10", 0},
      {"9223372036854775807", std::numeric_limits<int64_t>::max()},
      {"9223372036854775808", std::numeric_limits<int64_t>::max()},
      {"99999999999999999999999", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
      {"-9223372036854775809", std::numeric_limits<int64_t>::min()},
  };
  for (auto [text, want] : cases) EXPECT_EQ(ParsePoints(text), want) << text;
}

// A wrong answer is told by its error's kind: a refusal whose text happens to
// read the same (a provider's message, say) stays a refusal.
TEST(AnswerVerdict, ByTheErrorsKind) {
  using Kind = platform::Error::Kind;
  // The table uses this text both with and without Kind::kIncorrect, and that kind also with
  // another text. Only the kind may decide: the same words give kVerdictWrong with it and
  // kVerdictRefused without it.
  const std::string incorrect(kIncorrectAnswer);
  const std::pair<Status, std::string_view> cases[] = {
      {Status(), kVerdictRight},
      {platform::Fail(platform::Error(incorrect, Kind::kIncorrect)), kVerdictWrong},
      {platform::Fail(platform::Error("answer pattern mismatch", Kind::kIncorrect)), kVerdictWrong},
      {platform::Fail(incorrect), kVerdictRefused},
      {platform::Fail(platform::Error("contest not enabled")), kVerdictRefused},
  };
  for (const auto& [st, want] : cases) {
    // The text is asked for only when the status holds an error, since a successful one has none
    // to give.
    EXPECT_EQ(AnswerVerdict(st), want) << (st ? "ok" : st.error().Text());
  }
}

TEST(NewHTTPServer, NormalizesTheBase) {
  // No theme, state or provider is needed, as the servers below are only constructed and asked for
  // their base, and no request is made.
  auto core = NewVeskServer(Configuration{}, nullptr, nullptr, {});
  // Bases made only of slashes become empty, so routes start at the root. "ctf" gains its leading
  // slash, and the last case shows that a doubled slash inside the base becomes one as well.
  const std::pair<const char*, const char*> cases[] = {
      {"/", ""}, {"", ""}, {"///", ""}, {"/ctf/", "/ctf"}, {"/ctf//", "/ctf"},
      {"ctf", "/ctf"}, {"a/b/", "/a/b"}, {"/a//b", "/a/b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(NewHTTPServer(in, core)->Base(), want) << in;
}

TEST_F(HTTPServerTest, ThemeFiles) {
  Client c(start("/"));
  Reply root = c.Request("GET", "/");
  EXPECT_EQ(root.status, 200);
  EXPECT_EQ(root.body, theme_->files["/index.html"]);
  EXPECT_EQ(root.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(root.Get("Last-Modified"), kModText);

  Reply direct = c.Request("GET", "/index.html");
  EXPECT_EQ(direct.body, root.body);

  // The two paths fail at different points, "/missing.js" when it is opened and "/dir" when it is
  // first read, and must still give the same 404.
  for (const char* path : {"/missing.js", "/dir"}) {
    Reply r = c.Request("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Get("X-Content-Type-Options"), "nosniff");
  }
  // Percent-escapes are decoded before the theme is asked.
  theme_->files["/a b.txt"] = "spaced";
  EXPECT_EQ(c.Request("GET", "/a%20b.txt").body, "spaced");
}

TEST_F(HTTPServerTest, FileServingOverTheWire) {
  Client c(start(""));
  // Both ends of a range count, so 3-5 is three bytes of the 20 in the file.
  Reply one = c.Request("GET", "/blob.bin", "Range: bytes=3-5\r\n");
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.body, "345");
  EXPECT_EQ(one.Get("Content-Range"), "bytes 3-5/20");

  // "-2" asks for the last two bytes, which in a file of 20 are 18-19; together with 0-0 that
  // makes two parts, hence a multipart reply.
  Reply many = c.Request("GET", "/blob.bin", "Range: bytes=0-0,-2\r\n");
  EXPECT_EQ(many.status, 206);
  auto mt = http::ParseMediaType(many.Get("Content-Type"));
  ASSERT_TRUE(mt.has_value());
  EXPECT_EQ(mt->Type, "multipart/byteranges");
  // The form parser is borrowed only to check that the boundary named in the header really frames
  // the body; the parts' own headers are looked for as text below.
  auto parts = http::ParseMultipartForm(many.body, mt->Param("boundary"));
  EXPECT_TRUE(parts.has_value());  // framed by the boundary
  EXPECT_NE(many.body.find("Content-Range: bytes 0-0/20\r\n"), std::string::npos);
  EXPECT_NE(many.body.find("Content-Range: bytes 18-19/20\r\n"), std::string::npos);

  // The last byte has offset 19, so a range from 20 on holds nothing and is answered 416 with the
  // size.
  Reply none = c.Request("GET", "/blob.bin", "Range: bytes=20-\r\n");
  EXPECT_EQ(none.status, 416);
  EXPECT_EQ(none.Get("Content-Range"), "bytes */20");

  // The date equals the file's time, and a file that is not newer than the date counts as
  // unchanged.
  Reply notModified = c.Request("GET", "/blob.bin", std::string("If-Modified-Since: ") + kModText + "\r\n");
  EXPECT_EQ(notModified.status, 304);
  EXPECT_EQ(notModified.body, "");

  // The date lies before the file's time, so the condition that it be unmodified since then fails.
  Reply failed = c.Request("GET", "/blob.bin",
                           "If-Unmodified-Since: Mon, 13 Nov 2023 00:00:00 GMT\r\n");
  EXPECT_EQ(failed.status, 412);

  Reply head = c.Request("HEAD", "/blob.bin");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Get("Content-Length"), "20");
  EXPECT_EQ(head.body, "");

  // The connection is still in step after the HEAD reply without a body.
  EXPECT_EQ(c.Request("GET", "/blob.bin").body, "0123456789abcdefghij");
}

TEST_F(HTTPServerTest, StateIsTheBareExport) {
  Client c(start("/"));
  c.Request("POST", "/register", "Content-Type: application/x-www-form-urlencoded\r\n",
            "id=team1&name=Alpha");
  Reply r = c.Request("GET", "/state?id=team1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Get("Content-Type"), "application/json");
  EXPECT_EQ(r.body, exportFor("team1"));
  EXPECT_NE(r.body.find("\"self\":\"Alpha\""), std::string::npos);
  EXPECT_EQ(r.body.find("\"status\""), std::string::npos);  // no envelope
  // This POST names no team, so it gets the export for the empty ID, the same document an
  // anonymous visitor sees.
  EXPECT_EQ(c.Request("POST", "/state", "", "x").body, exportFor(""));
}

TEST_F(HTTPServerTest, StateAnswers304WhileItsETagMatches) {
  Client c(start("/"));
  ASSERT_TRUE(state_->SetTeamName("team1", "Alpha"));
  Reply first = c.Request("GET", "/state?id=team1");
  const std::string tag = first.Get("ETag");
  // The pieces' number has as many digits as this process has needed.
  ASSERT_TRUE(std::regex_match(tag, std::regex(R"("[0-9a-f]{16}-[0-9a-f]+-[0-9a-f]{16}")"))) << tag;
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  // Any of the listed tags may match, a W/ prefix is ignored and "*" matches whatever the tag is.
  // The last value lacks its opening quote, so it is no entity tag and the full document is sent.
  const std::pair<std::string, int> cases[] = {
      {tag, 304},
      {"W/" + tag, 304},
      {"\"x\", " + tag, 304},
      {"*", 304},
      {"\"x\"", 200},
      {tag.substr(1), 200},
  };
  for (const auto& [held, status] : cases) {
    for (const char* method : {"GET", "POST"}) {
      SCOPED_TRACE(held + " " + method);
      Reply r = std::string(method) == "GET"
                    ? c.Request("GET", "/state?id=team1", "If-None-Match: " + held + "\r\n")
                    : c.Request("POST", "/state", form + "If-None-Match: " + held + "\r\n",
                                "id=team1");
      EXPECT_EQ(r.status, status);
      // A 304 repeats the tag as a 200 does, so the client can tell which copy is still good.
      EXPECT_EQ(r.Get("ETag"), tag);
      EXPECT_EQ(r.body, status == 304 ? "" : first.body);
    }
  }
  // Another team, or a change of the state, has another tag.
  EXPECT_EQ(c.Request("GET", "/state?id=team2", "If-None-Match: " + tag + "\r\n").status, 200);
  // An award changes the export, so the tag held from before must no longer match.
  ASSERT_TRUE(state_->AwardPoints("team1", "crypto", 1));
  Reply changed = c.Request("GET", "/state?id=team1", "If-None-Match: " + tag + "\r\n");
  EXPECT_EQ(changed.status, 200);
  EXPECT_NE(changed.Get("ETag"), tag);
}

TEST(AcceptsGzipTest, WeightsOfTheCodings) {
  // Weights default to 1, so "gzip;q=0.5, identity" prefers identity, while equal weights go to
  // gzip. In "*;q=0.5, gzip;q=0.2" gzip has its own 0.2 and "*" leaves 0.5 for identity. "0.5000"
  // has one decimal too many and is dropped, and in "gzip;q=x, *" the broken element is dropped so
  // that "*" lets gzip in.
  const std::pair<std::string_view, bool> cases[] = {
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"*", true},
      {"gzip, deflate, br", true},
      {"br;q=1.0, gzip;q=0.001", true},
      {"gzip ; q=0.5", true},
      {"gzip;q=0", false},
      {"gzip;Q=0.000", false},
      {"*;q=0", false},
      {"*, gzip;q=0", false},
      {"gzip;q=0, *", false},
      {"identity", false},
      {"deflate", false},
      {"", false},
      {"gzip;q=0.5, identity", false},
      {"gzip;q=0.5, identity;q=0.5", true},
      {"*;q=0.5, gzip;q=0.2", false},
      {"gzip;q=0.5, identity;q=0", true},
      // Malformed weights make the element count as absent.
      {"gzip;q=2", false},
      {"gzip;q=", false},
      {"gzip;q=0.5000", false},
      {"gzip;q=x, *", true},
  };
  for (const auto& [header, want] : cases) EXPECT_EQ(AcceptsGzip(header), want) << header;
}

// With Accept-Encoding that takes gzip, the same document gzip-encoded under a
// validator of its own; each validator gets 304 only for its own encoding.
TEST_F(HTTPServerTest, StateIsGzipEncodedWhenAccepted) {
  Client c(start("/"));
  ASSERT_TRUE(state_->SetTeamName("team1", "Alpha"));
  ASSERT_TRUE(state_->AwardPoints("team1", "crypto", 1));
  const std::string gzip = "Accept-Encoding: gzip, deflate\r\n";
  Reply plain = c.Request("GET", "/state?id=team1");
  Reply zipped = c.Request("GET", "/state?id=team1", gzip);
  EXPECT_EQ(plain.body, exportFor("team1"));
  EXPECT_EQ(plain.Get("Content-Encoding"), "");
  EXPECT_EQ(plain.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(zipped.status, 200);
  EXPECT_EQ(zipped.Get("Content-Encoding"), "gzip");
  EXPECT_EQ(zipped.Get("Vary"), "Accept-Encoding");
  EXPECT_EQ(zipped.Get("Content-Type"), "application/json");
  // The length counts the compressed bytes on the wire, not those of the document inside.
  EXPECT_EQ(zipped.Get("Content-Length"), std::to_string(zipped.body.size()));
  EXPECT_EQ(testutil::Gunzip(zipped.body), plain.body);
  const std::string plainTag = plain.Get("ETag"), gzipTag = zipped.Get("ETag");
  EXPECT_NE(gzipTag, plainTag);

  struct Case {
    std::string accept, held;
    int status;
    std::string tag;
  };
  // `tag` is the validator of the encoding this request would get. A tag held for the other
  // encoding gives 200 with the full body, because the client's stored bytes are not the ones it
  // would now receive.
  const Case cases[] = {
      {gzip, gzipTag, 304, gzipTag},
      {gzip, plainTag, 200, gzipTag},
      {"", plainTag, 304, plainTag},
      {"", gzipTag, 200, plainTag},
      {"Accept-Encoding: gzip;q=0\r\n", gzipTag, 200, plainTag},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.accept + " " + k.held);
    Reply r = c.Request("GET", "/state?id=team1", k.accept + "If-None-Match: " + k.held + "\r\n");
    EXPECT_EQ(r.status, k.status);
    EXPECT_EQ(r.Get("ETag"), k.tag);
    EXPECT_EQ(r.Get("Vary"), "Accept-Encoding");
    if (k.status == 200) {
      EXPECT_EQ(k.tag == gzipTag ? testutil::Gunzip(r.body) : r.body, plain.body);
    }
  }
  // A HEAD has the headers of the GET.
  Reply head = c.Request("HEAD", "/state?id=team1", gzip);
  EXPECT_EQ(head.Get("Content-Length"), std::to_string(zipped.body.size()));
  EXPECT_EQ(head.body, "");
}

TEST_F(HTTPServerTest, Register) {
  Client c(start("/"));
  const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
  EXPECT_EQ(c.Request("POST", "/register", form, "id=team1&name=A+Team").body,
            shortJSON("success", "registered", "Team ID registered"));
  EXPECT_EQ(c.Request("POST", "/register", form, "id=team1&name=Again").body,
            shortJSON("fail", "not registered", "Team ID already registered"));
  // team2 is issued and still free, so the missing name alone is the reason for this refusal.
  EXPECT_EQ(c.Request("GET", "/register?id=team2").body,
            shortJSON("fail", "not registered", "Empty team name"));
  // The store's text reaches the client unchanged, directives and all.
  Reply r = c.Request("GET", "/register?id=zzz&name=x");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, shortJSON("fail", "not registered", "Team ID %s not issued {}"));
}

TEST_F(HTTPServerTest, Answer) {
  Client c(start("/"));
  // An answer is accepted only from a registered team, so this has to come before the requests
  // below.
  c.Request("GET", "/register?id=team1&name=A");
  Reply ok = c.Request("GET", "/answer?pid=p1&id=team1&cat=crypto&points=1&answer=right");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, shortJSON("success", "accepted", "1 point awarded in crypto"));
  // The participant ID p1 is part of the recorded award, although the team alone decides who gets
  // the point.
  EXPECT_EQ(state_->Events(), std::vector<std::string>{"GOOD p1 team1 crypto 1"});

  // Puzzle 3 is open by now because the award above solved puzzle 1; otherwise the reply would be
  // "No such category" and not a verdict.
  EXPECT_EQ(c.Request("GET", "/answer?id=team1&cat=crypto&points=3&answer=wrong").body,
            shortJSON("fail", "not accepted", "Incorrect answer"));
  EXPECT_EQ(c.Request("GET", "/answer?id=team1&cat=web&points=3&answer=right").body,
            shortJSON("fail", "not accepted", "No such category: web"));
  EXPECT_EQ(c.Request("GET", "/answer?id=nobody&cat=crypto&points=3&answer=right").body,
            shortJSON("fail", "not accepted", "Error awarding points: Unregistered team ID: nobody"));
  // Taken after the answers above so that the check at the end shows the next request added no
  // judgement.
  const size_t judged = puzzles_->Checked().size();

  // A multipart POST; the body's value wins over the query's, and a "points"
  // that is no number is taken as 0, which is no open puzzle of crypto.
  const std::string body =
      "--bnd\r\nContent-Disposition: form-data; name=\"cat\"\r\n\r\ncrypto\r\n"
      "--bnd\r\nContent-Disposition: form-data; name=\"points\"\r\n\r\nthree\r\n"
      "--bnd\r\nContent-Disposition: form-data; name=\"answer\"\r\n\r\nwrong\r\n--bnd--\r\n";
  Reply mp = c.Request("POST", "/answer?id=team1&cat=web",
                       "Content-Type: multipart/form-data; boundary=bnd\r\n", body);
  EXPECT_EQ(mp.body, shortJSON("fail", "not accepted", "No such category: crypto"));
  EXPECT_EQ(puzzles_->Checked().size(), judged);
}

// Every route of the table is served by its own handler under the base: none
// of them falls through to the router's or the theme's 404.
TEST_F(HTTPServerTest, EveryRouteOfTheTableAnswers) {
  FrontEndOptions options;
  // The "/schedule" route is registered only when a clock is given; without this line its path
  // would fall to the theme and give the very 404 the loop forbids.
  options.schedule = [] { return ContestSchedule{}; };
  const uint16_t port = start("/ctf", std::move(options));
  Client c(port);
  // Pins the wording of the 404 that the loop compares with, so that the loop cannot pass merely
  // because that text has changed.
  EXPECT_EQ(c.Request("GET", "/ctf/no-such-file").body, "404 page not found\n");
  for (const Route& route : Routes()) {
    // A subtree's own handler answers for a path below it.
    std::string path = "/ctf" + std::string(route.pattern);
    if (path.ends_with('/')) path += "index.html";
    Reply r = c.Request("GET", path);
    EXPECT_NE(r.status, 0) << path;
    EXPECT_NE(r.status, 301) << path;
    // A handler may still refuse the request: "/ctf/content/index.html" names no puzzle and gets a
    // "Not Found" of its own. Only the router's and the theme's wording shows that a route was
    // missed.
    EXPECT_NE(r.body, "404 page not found\n") << path;
    EXPECT_EQ(RouteLabel("/ctf", path), route.label) << path;
  }
}

// Refusals that need no judgement never reach the judge: a limited answer
// (right or wrong), an answer of a team ID that is not registered and an
// answer to a puzzle that is not open.
TEST_F(HTTPServerTest, RefusedAnswersAreNeverJudged) {
  FrontEndOptions options;
  // One wrong answer an hour, so the order of the cases matters. The unregistered Team1 is counted
  // under another key, the locked puzzle leaves team1's place free, the first wrong answer takes
  // it, and from then on even the right answer is refused.
  options.answerLimit = std::make_shared<AnswerLimiter>(AnswerLimit{1, std::chrono::hours(1)});
  const uint16_t port = start("/", std::move(options));
  Client c(port);
  ASSERT_TRUE(state_->SetTeamName("team1", "One"));
  const std::string limited = "Too many wrong answers; try again in 3600 s";
  const struct {
    std::string query, description;
  } cases[] = {
      {"id=Team1&cat=crypto&points=1&answer=right",
       "Error awarding points: Unregistered team ID: Team1"},
      {"id=team1&cat=crypto&points=3&answer=right", "No such category: crypto"},  // locked
      {"id=team1&cat=crypto&points=1&answer=wrong", "Incorrect answer"},
      {"id=team1&cat=crypto&points=1&answer=right", limited},
      {"id=team1&cat=crypto&points=1&answer=wrong", limited},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(c.Request("GET", "/answer?" + k.query).body,
              shortJSON("fail", "not accepted", k.description))
        << k.query;
  }
  // One judgement for five requests: the two refusals before it and the two after it left no trace
  // at the judge.
  EXPECT_EQ(puzzles_->Checked(), std::vector<std::string>{"crypto 1 wrong"});
  EXPECT_TRUE(state_->Events().empty());
}

// The limit's check and its count are one step: of many wrong answers judged
// at once, no more than the limit get to the judge.
TEST_F(HTTPServerTest, ParallelWrongAnswersStayWithinTheLimit) {
  FrontEndOptions options;
  options.answerLimit = std::make_shared<AnswerLimiter>(AnswerLimit{3, std::chrono::hours(1)});
  const uint16_t port = start("/", std::move(options));
  ASSERT_TRUE(state_->SetTeamName("team1", "One"));
  // Each judgement waits a while for others to join it, so that answers
  // checked one after the other are still being judged together.
  std::mutex mu;
  std::condition_variable cv;
  int judging = 0;
  // Runs inside each judgement and holds it until a fourth one joins or 300 ms pass. If the limit
  // were checked first and counted only after the verdict, the fourth would get in during this
  // wait; with three places it cannot, and the wait simply runs out.
  puzzles_->onCheck = [&] {
    std::unique_lock lock(mu);
    ++judging;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return judging > 3; });
  };
  constexpr int kAnswers = 16;
  std::vector<std::unique_ptr<Client>> clients;
  // Each answer needs its own connection, as requests on a single one are answered in turn and
  // would not be judged together.
  for (int i = 0; i < kAnswers; ++i) clients.push_back(std::make_unique<Client>(port));
  // All requests go out before the first reply is read, so that they overlap. Reading all sixteen
  // replies afterwards also ends the hooks before the variables they capture are gone.
  for (auto& client : clients) {
    client->Send("GET /answer?id=team1&cat=crypto&points=1&answer=wrong HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  int wrong = 0, limited = 0;
  for (auto& client : clients) {
    const std::string body = client->Read().body;
    if (body == shortJSON("fail", "not accepted", "Incorrect answer")) ++wrong;
    if (body.find("Too many wrong answers") != std::string::npos) ++limited;
  }
  EXPECT_EQ(puzzles_->Checked().size(), 3u);
  EXPECT_EQ(wrong, 3);
  EXPECT_EQ(limited, kAnswers - 3);
}

// Registration attempts with team IDs that are not issued count against the
// peer's address, in the same allowance as unregistered answers; past it the
// peer is refused before any lookup, whatever ID it sends.
TEST_F(HTTPServerTest, FailedLookupsCountAgainstThePeer) {
  FrontEndOptions options;
  // The three places go to zzz1, zzz2 and zzz3, two registrations and one answer. team1's own two
  // requests in between must not use any, or the last of the three would already be refused.
  options.answerLimit = std::make_shared<AnswerLimiter>(AnswerLimit{3, std::chrono::hours(1)});
  const uint16_t port = start("/", std::move(options));
  Client c(port);
  const std::string notIssued = shortJSON("fail", "not registered", "Team ID %s not issued {}");
  // Successes and other refusals give their place back.
  EXPECT_EQ(c.Request("GET", "/register?id=team1&name=One").body,
            shortJSON("success", "registered", "Team ID registered"));
  EXPECT_EQ(c.Request("GET", "/register?id=team1&name=Again").body,
            shortJSON("fail", "not registered", "Team ID already registered"));
  EXPECT_EQ(c.Request("GET", "/register?id=zzz1&name=x").body, notIssued);
  EXPECT_EQ(c.Request("GET", "/register?id=zzz2&name=x").body, notIssued);
  EXPECT_EQ(c.Request("GET", "/answer?id=zzz3&cat=crypto&points=1&answer=right").body,
            shortJSON("fail", "not accepted", "Error awarding points: Unregistered team ID: zzz3"));
  const std::string limited = "Too many wrong answers; try again in 3600 s";
  Reply r = c.Request("GET", "/register?id=team2&name=Two");
  EXPECT_EQ(r.body, shortJSON("fail", "not registered", limited));
  EXPECT_EQ(r.Get("Retry-After"), "3600");
  // team2 is an issued ID that would otherwise have registered, so its absence shows that the
  // refusal came before the store was asked.
  EXPECT_FALSE(state_->TeamName("team2"));
  EXPECT_EQ(c.Request("GET", "/answer?id=zzz4&cat=crypto&points=1&answer=right").body,
            shortJSON("fail", "not accepted", limited));
  // The registered team answers on its own allowance.
  EXPECT_EQ(c.Request("GET", "/answer?id=team1&cat=crypto&points=1&answer=right").body,
            shortJSON("success", "accepted", "1 point awarded in crypto"));
}

TEST_F(HTTPServerTest, Content) {
  Client c(start("/"));
  c.Request("GET", "/register?id=team1&name=A");
  // A path that ends after the points stands for the puzzle's puzzle.json.
  Reply pj = c.Request("GET", "/content/crypto/1/?id=team1");
  EXPECT_EQ(pj.status, 200);
  EXPECT_EQ(pj.Get("Content-Type"), "application/json");
  EXPECT_EQ(pj.body, "{\"Pre\":{\"Body\":\"x\"}}");

  Reply png = c.Request("GET", "/content/crypto/1/a/b.png?id=team1");
  EXPECT_EQ(png.status, 200);
  EXPECT_EQ(png.Get("Content-Type"), "image/png");
  EXPECT_EQ(png.Get("Last-Modified"), "");

  struct Case {
    std::string target, body;
  };
  // Without the slash after the points the path has too few parts and gets "Not Found". A locked
  // puzzle, points that are no number, an unknown category and an unregistered team all get the
  // same text, so the reply does not tell which it was.
  const Case refused[] = {
      {"/content/crypto/1?id=team1", "Not Found\n"},
      {"/content/crypto?id=team1", "Not Found\n"},
      {"/content/crypto/3/?id=team1", "Category not found\n"},    // still locked
      {"/content/crypto/abc/puzzle.json?id=team1", "Category not found\n"},
      {"/content/web/1/?id=team1", "Category not found\n"},
      {"/content/crypto/1/nothing.txt?id=team1", "file does not exist\n"},
      {"/content/crypto/1/?id=stranger", "Category not found\n"},
  };
  for (const Case& k : refused) {
    Reply r = c.Request("GET", k.target);
    EXPECT_EQ(r.status, 404) << k.target;
    EXPECT_EQ(r.body, k.body) << k.target;
  }
  EXPECT_EQ(c.Request("GET", "/content?id=team1").Get("Location"), "/content/?id=team1");
  std::vector<std::string> opened = puzzles_->Opened();
  // Only the requests for the open puzzle got as far as opening a file; the locked, malformed and
  // unregistered ones were refused before that.
  EXPECT_EQ(opened, (std::vector<std::string>{"crypto 1 puzzle.json", "crypto 1 a/b.png",
                                              "crypto 1 nothing.txt"}));
}

// Every content response, the refusals included, is sandboxed and not
// sniffed, so that an attachment never runs as the contest's own origin; the
// client's pages are not.
TEST_F(HTTPServerTest, ContentIsSandboxedAndNotSniffed) {
  Client c(start("/"));
  c.Request("GET", "/register?id=team1&name=A");
  for (std::string target : {"/content/crypto/1/?id=team1", "/content/crypto/1/a/b.png?id=team1",
                             "/content/crypto/1/nothing.txt?id=team1",
                             "/content/crypto/3/?id=team1", "/content/crypto?id=team1"}) {
    Reply r = c.Request("GET", target);
    EXPECT_EQ(r.Get("Content-Security-Policy"), "sandbox") << target << " " << r.status;
    EXPECT_EQ(r.Get("X-Content-Type-Options"), "nosniff") << target << " " << r.status;
  }
  Reply page = c.Request("GET", "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.Get("Content-Security-Policy"), "");
}

// A per-team puzzle's files reach each registered team with its own token
// where the marker stood, at the same offsets, under a tag of its own that
// no shared cache may keep; a puzzle that is not per-team is served as ever.
TEST_F(HTTPServerTest, PerTeamContentCarriesEachTeamsToken) {
  const std::string secret(32, '\x5a');
  const std::string marker(kTeamTokenMarker);
  // A marker at the start, one in the middle, one ending the file.
  const std::string binary = marker + std::string("\x7f" "ELF\0\x01", 6) + marker + "\xff" + marker;
  // The file has a NUL and a byte above 0x7f between its markers, so content handled as a C string
  // would come out short and fail the comparisons below.
  puzzles_->files["x.bin"] = {binary, kModTime};
  puzzles_->files["puzzle.json"] = {"{\"Pre\":{\"Body\":\"flag{" + marker + "}\"}}", kModTime};
  puzzles_->perTeam = {"crypto 1"};
  FrontEndOptions options;
  // The same secret goes to the server and to TeamToken below, so the test can work out by itself
  // what each team should receive.
  options.answerSecret = secret;
  Client c(start("/", std::move(options)));
  c.Request("GET", "/register?id=team1&name=A");
  c.Request("GET", "/register?id=team2&name=B");

  // Gives the content a team should see, with its token in place of each marker. The search goes
  // on from where the token was just put, which ends only because a token does not itself contain
  // the marker.
  const auto own = [&](const std::string& text, const std::string& team) {
    const std::string token = TeamToken(secret, team, "crypto", 1);
    std::string out = text;
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
      out.replace(at, marker.size(), token);
    }
    return out;
  };
  std::map<std::string, std::string> tags;
  for (const std::string team : {"team1", "team2"}) {
    SCOPED_TRACE(team);
    Reply pj = c.Request("GET", "/content/crypto/1/?id=" + team);
    EXPECT_EQ(pj.status, 200);
    EXPECT_EQ(pj.body, own(puzzles_->files["puzzle.json"].content, team));

    // Here the team ID comes from a form body instead of the query, and must select the same copy.
    Reply bin = c.Request("POST", "/content/crypto/1/x.bin",
                          "Content-Type: application/x-www-form-urlencoded\r\n", "id=" + team);
    EXPECT_EQ(bin.status, 200);
    EXPECT_EQ(bin.body, own(binary, team));
    EXPECT_EQ(bin.body.find(marker), std::string::npos);
    // A token is as long as the marker it replaces, so the length is that of the stored file and
    // offsets do not move.
    EXPECT_EQ(bin.Get("Content-Length"), std::to_string(binary.size()));
    EXPECT_EQ(bin.Get("Cache-Control"), "private");
    EXPECT_EQ(bin.Get("Last-Modified"), kModText);
    const std::string etag = bin.Get("ETag");
    EXPECT_TRUE(etag.size() > 2 && etag.front() == '"' && etag.back() == '"') << etag;
    // The tag may be stored or logged outside the reply, so the token itself must not be readable
    // in it.
    EXPECT_EQ(etag.find(TeamToken(secret, team, "crypto", 1)), std::string::npos) << etag;
    tags[team] = etag;

    // Ranges that start and end inside the markers' spans, one and several.
    Reply inside = c.Request("GET", "/content/crypto/1/x.bin?id=" + team, "Range: bytes=25-30\r\n");
    EXPECT_EQ(inside.status, 206);
    EXPECT_EQ(inside.body, own(binary, team).substr(25, 6));
    Reply across = c.Request("GET", "/content/crypto/1/x.bin?id=" + team, "Range: bytes=10-44\r\n");
    EXPECT_EQ(across.body, own(binary, team).substr(10, 35));
    Reply two = c.Request("GET", "/content/crypto/1/x.bin?id=" + team,
                          "Range: bytes=3-5,40-41\r\n");
    EXPECT_EQ(two.status, 206);
    EXPECT_NE(two.body.find(own(binary, team).substr(3, 3)), std::string::npos);
    EXPECT_NE(two.body.find(own(binary, team).substr(40, 2)), std::string::npos);
  }
  EXPECT_NE(tags["team1"], tags["team2"]);

  // Each team's tag validates its own copy only.
  const std::string one = "/content/crypto/1/x.bin?id=team1";
  Reply same = c.Request("GET", one, "If-None-Match: " + tags["team1"] + "\r\n");
  EXPECT_EQ(same.status, 304);
  EXPECT_EQ(same.Get("ETag"), tags["team1"]);
  EXPECT_EQ(c.Request("GET", one, "If-None-Match: " + tags["team2"] + "\r\n").status, 200);
  // With If-Range, a matching tag lets the download go on with a 206. The other team's tag, below,
  // must give the whole file with 200, or a client could join pieces that carry two different
  // tokens.
  Reply resumed = c.Request("GET", one, "Range: bytes=20-\r\nIf-Range: " + tags["team1"] + "\r\n");
  EXPECT_EQ(resumed.status, 206);
  EXPECT_EQ(resumed.body, own(binary, "team1").substr(20));
  Reply other = c.Request("GET", one, "Range: bytes=20-\r\nIf-Range: " + tags["team2"] + "\r\n");
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, own(binary, "team1"));

  // A file of another time or size has another tag.
  puzzles_->files["x.bin"].modTime = kModTime + std::chrono::seconds(2);
  Reply newer = c.Request("GET", one, "If-None-Match: " + tags["team1"] + "\r\n");
  EXPECT_EQ(newer.status, 200);
  EXPECT_NE(newer.Get("ETag"), tags["team1"]);
  puzzles_->files["x.bin"] = {binary + "!", kModTime};
  Reply longer = c.Request("GET", one, "If-None-Match: " + tags["team1"] + "\r\n");
  EXPECT_EQ(longer.status, 200);
  EXPECT_NE(longer.Get("ETag"), tags["team1"]);
  puzzles_->files["x.bin"] = {binary, kModTime};

  // A team not registered is refused as before; a puzzle not per-team gives
  // its bytes as they are, with neither tag nor cache rule.
  Reply stranger = c.Request("GET", "/content/crypto/1/x.bin?id=team3");
  EXPECT_EQ(stranger.status, 404);
  EXPECT_EQ(stranger.body, "Category not found\n");
  puzzles_->perTeam.clear();
  Reply plain = c.Request("GET", one);
  EXPECT_EQ(plain.body, binary);
  EXPECT_EQ(plain.Get("ETag"), "");
  EXPECT_EQ(plain.Get("Cache-Control"), "");

  // When the provider cannot tell, or no longer holds the puzzle it opened
  // the file of, nothing is served rather than the marker.
  for (const platform::Error& e :
       {platform::Error("per-team list unreadable"),
        platform::Error("No such category: crypto", platform::Error::Kind::kNotExist)}) {
    // The error's own text becomes the body, and both kinds of error give 404, including the
    // general one that says nothing about the puzzle being gone.
    puzzles_->perTeamError = e;
    Reply unsure = c.Request("GET", one);
    EXPECT_EQ(unsure.status, 404) << e.Text();
    EXPECT_EQ(unsure.body, e.Text() + "\n");
  }
}

TEST_F(HTTPServerTest, BaseAndRedirects) {
  Client c(start("/ctf/"));
  Reply toSlash = c.Request("GET", "/ctf?id=1");
  EXPECT_EQ(toSlash.status, 301);
  EXPECT_EQ(toSlash.Get("Location"), "/ctf/?id=1");
  // With a base set, nothing is served outside it, not even the root page or "/state".
  EXPECT_EQ(c.Request("GET", "/").status, 404);
  EXPECT_EQ(c.Request("GET", "/state").status, 404);
  EXPECT_EQ(c.Request("GET", "/ctf/state").status, 200);
  EXPECT_EQ(c.Request("GET", "/ctf/index.html").body, "<p>under ctf</p>");
  EXPECT_EQ(c.Request("GET", "/ctf/").status, 404);  // "/" stands for index.html only at the root
  EXPECT_EQ(c.Request("GET", "/ctf/content/x").status, 404);

  // The path is unescaped first and cleaned afterwards, and the client is redirected to the result
  // with its query kept. "/ctf/x%2f..%2f..%2fsecret" decodes to "/ctf/x/../../secret"; the first
  // ".." removes x, the second removes ctf, and "/secret" is left. Surplus ".." stop at the root.
  const std::pair<const char*, const char*> unclean[] = {
      {"/ctf/a/../state?id=2", "/ctf/state?id=2"},
      {"/ctf//state", "/ctf/state"},
      {"/ctf/./index.html", "/ctf/index.html"},
      {"/ctf/../../etc/passwd", "/etc/passwd"},
      {"/ctf/%2e%2e/%2E%2E/etc/passwd", "/etc/passwd"},
      {"/ctf/x%2f..%2f..%2fsecret", "/secret"},
  };
  for (auto [target, location] : unclean) {
    Reply r = c.Request("GET", target);
    EXPECT_EQ(r.status, 301) << target;
    EXPECT_EQ(r.Get("Location"), location) << target;
  }
  // Checks the other end as well: whatever was redirected, the theme was asked for cleaned paths
  // only.
  for (const std::string& asked : theme_->Asked()) {
    EXPECT_EQ(asked.find(".."), std::string::npos) << asked;
    EXPECT_EQ(asked.find("//"), std::string::npos) << asked;
  }
}

TEST_F(HTTPServerTest, AccessLog) {
  uint16_t port = start("/ctf");
  Client c(port);
  c.Request("GET", "/ctf");
  c.Request("POST", "/ctf/register?id=team1", "", "name=x");
  c.Request("GET", "/ctf/nothing.css");
  c.Request("GET", "/ctf/index.html", "Range: bytes=0-1\r\n");
  c.Request("GET", "/%zz");
  // The malformed "/%zz" request above made the server close that connection, so the next bad
  // request needs a new one.
  Client d(port);
  d.Send("NOT A REQUEST\r\n\r\n");
  d.Read();

  std::vector<std::string> lines = log_.Lines();
  // Has to be an ASSERT: the checks below index up to lines[5] and would read past the end of a
  // shorter list.
  ASSERT_EQ(lines.size(), 6u);
  const std::string peer = "127.0.0.1:";
  // The team ID in the query is logged as "…", as it works like a password for the team; the rest
  // of the target stays as it was sent.
  const char* want[] = {" GET /ctf 301", " POST /ctf/register?id=… 200",
                        " GET /ctf/nothing.css 404", " GET /ctf/index.html 206", " GET /%zz 400"};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_TRUE(lines[i].starts_with(peer)) << lines[i];
    EXPECT_TRUE(lines[i].ends_with(want[i])) << lines[i];
  }
  EXPECT_TRUE(lines[5].starts_with(peer)) << lines[5];
  EXPECT_TRUE(lines[5].ends_with(" 400")) << lines[5];
}

// An event stream is a 200 whose body goes on: the access log and the
// metrics say so, as for any other answer.
TEST_F(HTTPServerTest, AnEventStreamIsLoggedWithItsStatus) {
  // Declared first so that it outlives the streams and the server that use it.
  EventFeed feed;
  FrontEndOptions options;
  options.events = std::make_shared<EventStreams>(feed, std::chrono::seconds(30), 1);
  auto server = NewHTTPServer("/", core_, std::move(options));
  std::unique_ptr<http::PushSource> open;
  for (const int want : {200, 429}) {
    http::Request r;
    r.Method = "GET";
    r.Path = "/events";
    r.Target = "/events?id=team1";
    r.RawQuery = "id=team1";
    r.RemoteAddr = "192.0.2.1:1000";
    http::RecordingWriter w;
    // Calls the entry point directly with a recording writer, as a stream read over a socket would
    // not end. No parser runs here, so Path, Target and RawQuery are filled in by hand and have to
    // agree.
    server->ServeHTTP(w, r);
    EXPECT_EQ(w.status, want);
    ASSERT_FALSE(log_.Lines().empty());
    EXPECT_TRUE(log_.Lines().back().ends_with(" GET /events?id=… " + std::to_string(want)))
        << log_.Lines().back();
    // The first stream stays open, so the one place of the address is taken.
    if (want == 200) open = std::move(w.pushed);
  }
}

TEST_F(HTTPServerTest, HostileRequestsGetClearAnswers) {
  uint16_t port = start("/");
  // The 10000 ranges come to 97779 bytes in a single header field, more than the 70000 that
  // another case below already expects to be refused.
  std::string manyRanges = "0-0";
  for (int i = 1; i < 10000; ++i) manyRanges += "," + std::to_string(i) + "-" + std::to_string(i);
  // A complete request that would register team1 as "smuggled" if the server took a refused body
  // for the next request; the last check of this test looks for that name.
  const std::string hidden = "GET /register?id=team1&name=smuggled HTTP/1.1\r\nHost: x\r\n\r\n";
  std::string manySmallExtensions;
  // Each extension is only 63 bytes, but 20000 of them make 1260000, while the data they come with
  // is just 20000 bytes. Only a budget kept over the whole body refuses this.
  for (int i = 0; i < 20000; ++i) manySmallExtensions += "1;e=" + std::string(60, 'x') + "\r\nz\r\n";
  struct Case {
    std::string raw;
    int status;
    std::string body;
  };
  // An empty `body` leaves the text unchecked. The 413 case announces 10485761 bytes, one more
  // than 10 MiB, and sends none of them, so the refusal has to come from the header alone.
  const Case cases[] = {
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "400 Bad Request: invalid percent-escape in path\n"},
      {"GET /a%2 HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "400 Bad Request: invalid percent-escape in path\n"},
      {"GET /index.html%00.png HTTP/1.1\r\nHost: x\r\n\r\n", 400,
       "400 Bad Request: NUL byte in path\n"},
      {"GET /x HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(1100000, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large\n"},
      {"POST /answer HTTP/1.1\r\nHost: x\r\nContent-Length: 10485761\r\n\r\n", 413,
       "413 Request Entity Too Large\n"},
      {"GET /x HTTP/1.1\r\nHost: x\r\nContent-Length: 12abc\r\n\r\n", 400, ""},
      {"GET /x HTTP/1.1\r\nBad Header Line\r\n\r\n", 400, ""},
      {"GET /x HTTP/1.1\r\nHost: x\r\nExpect: magic\r\nContent-Length: 1\r\n\r\nx", 417,
       "417 Expectation Failed\n"},
      {"GET x HTTP/1.1\r\nHost: x\r\n\r\n", 400, "400 Bad Request: malformed request target\n"},
      // Fields longer than the parser's own container holds.
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large\n"},
      {"GET /blob.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=" + manyRanges + "\r\n\r\n", 431,
       "431 Request Header Fields Too Large\n"},
      // Framing that two readers could take differently; the body holds a
      // request that must never run.
      {"POST /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\n\r\n" + hidden,
       501, "501 Not Implemented: unsupported Transfer-Encoding\n"},
      {"POST /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       501, "501 Not Implemented: unsupported Transfer-Encoding\n"},
      {"POST /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: xchunked\r\nContent-Length: " +
           std::to_string(hidden.size()) + "\r\n\r\n" + hidden,
       400, "400 Bad Request: both Transfer-Encoding and Content-Length\n"},
      {"POST /answer HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n",
       400, "400 Bad Request: repeated Content-Length header\n"},
      {"POST /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding:\r\n chunked\r\n\r\n0\r\n\r\n",
       400, "400 Bad Request: folded Transfer-Encoding header\n"},
      {"POST /answer HTTP/1.1\r\nHost: x\r\nContent-Length:\r\n\t5\r\n\r\nhello", 400,
       "400 Bad Request: folded Content-Length header\n"},
      // Chunk extensions and trailers draw on the header's budget.
      {"POST /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n1;ext=" +
           std::string(1100000, 'e') + "\r\nz\r\n0\r\n\r\n",
       431, "431 Request Header Fields Too Large\n"},
      {"POST /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n" +
           manySmallExtensions + "0\r\n\r\n",
       431, "431 Request Header Fields Too Large\n"},
      {"POST /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nX-T: " +
           std::string(1100000, 't') + "\r\n\r\n",
       431, "431 Request Header Fields Too Large\n"},
  };
  for (const Case& k : cases) {
    // A new connection per case, because the server is expected to close after refusing each one.
    Client c(port);
    c.Send(k.raw);
    Reply r = c.Read();
    EXPECT_EQ(r.status, k.status) << k.raw.substr(0, 60);
    if (!k.body.empty()) {
      EXPECT_EQ(r.body, k.body) << k.raw.substr(0, 60);
    }
    EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.Get("Connection"), "close");
    // After a refusal the server cannot tell where the next request would start, so it must close;
    // staying open could make it run the rest of the body as a request.
    EXPECT_TRUE(c.Closed());
  }

  // A chunked body that grows past the limit.
  {
    Client c(port);
    c.Send("POST /answer HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    // "100000" is hexadecimal for 1048576, so each chunk is 1 MiB and the eleven sent below pass
    // the 10 MiB limit. No length is announced, so the server can only notice while reading.
    std::string chunk = "100000\r\n" + std::string(0x100000, 'z') + "\r\n";
    for (int i = 0; i < 11; ++i) c.Send(chunk);
    c.Send("0\r\n\r\n");
    EXPECT_EQ(c.Read().status, 413);
  }
  Client after(port);
  EXPECT_EQ(after.Request("GET", "/index.html").status, 200);
  // No request hidden in a refused body ran.
  EXPECT_EQ(exportFor("team1").find("smuggled"), std::string::npos);
}

TEST_F(HTTPServerTest, HandlerExceptionIsA500) {
  Client c(start("/"));
  Reply r = c.Request("GET", "/throw");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "500 Internal Server Error\n");
  // Sent on the same connection, to show that the exception cost neither the connection nor the
  // server.
  EXPECT_EQ(c.Request("GET", "/index.html").status, 200);
}

TEST_F(HTTPServerTest, ChunkedBodiesAndContinue) {
  uint16_t port = start("/");
  Client c(port);
  // The name is split over two chunks, "name=" of 5 bytes and "Beta" of 4, so the form can be
  // parsed only after they have been joined.
  c.Send("POST /register?id=team1 HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n\r\n"
         "5\r\nname=\r\n4\r\nBeta\r\n0\r\n\r\n");
  EXPECT_EQ(c.Read().body, shortJSON("success", "registered", "Team ID registered"));

  Client e(port);
  e.Send("POST /register?id=team2 HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 10\r\n\r\n");
  // The interim 100 is read as a reply of its own, before the body goes out. A server that waited
  // for the body first would leave both sides waiting.
  EXPECT_EQ(e.Read().status, 100);
  e.Send("name=Gamma");
  EXPECT_EQ(e.Read().body, shortJSON("success", "registered", "Team ID registered"));
}

TEST_F(HTTPServerTest, PipelinedRequestsAnswerInOrder) {
  Client c(start("/"));
  // An empty line before a request line is ignored.
  c.Send("\r\nGET /index.html HTTP/1.1\r\nHost: x\r\n\r\n\r\n"
         "GET /register?id=team1 HTTP/1.1\r\nHost: x\r\n\r\n"
         "HEAD /blob.bin HTTP/1.1\r\nHost: x\r\n\r\n"
         "GET /blob.bin HTTP/1.1\r\nHost: x\r\nRange: bytes=0-2\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(c.Read().body, theme_->files["/index.html"]);
  EXPECT_EQ(c.Read().body, shortJSON("fail", "not registered", "Empty team name"));
  // The third reply belongs to the HEAD request, which Read cannot know by itself; without the
  // flag it would take the start of the next reply for the missing body.
  Reply head = c.Read(true);
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.Get("Content-Length"), "20");
  Reply last = c.Read();
  EXPECT_EQ(last.body, "012");
  EXPECT_EQ(last.Get("Connection"), "close");
  EXPECT_TRUE(c.Closed());
}

TEST_F(HTTPServerTest, SlowHandlerBlocksNoOtherConnection) {
  // In development mode every request may run an executable, so every one is
  // served on the pool: one that blocks holds up no I/O thread.
  core_ = NewVeskServer(Configuration{.Devel = true}, theme_, state_, {puzzles_});
  // Comes after core_ has been replaced, because a server keeps the core it was started with.
  uint16_t port = start("/");
  Client slow(port);
  slow.Send("GET /slow.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  // Makes sure the handler really occupies its thread before the others are sent; otherwise they
  // might be served first and prove nothing.
  theme_->WaitSlowEntered();
  // While that handler waits, other connections are served, several at once.
  std::vector<std::unique_ptr<Client>> others;
  for (int i = 0; i < 4; ++i) {
    others.push_back(std::make_unique<Client>(port));
    others.back()->Send("GET /state HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (auto& o : others) EXPECT_EQ(o->Read().status, 200);
  theme_->ReleaseSlow();
  EXPECT_EQ(slow.Read().body, "slow");
}

// A content request whose snapshot must first be read waits for it on the
// pool: the I/O thread it came on goes on serving its other connections.
TEST_F(HTTPServerTest, ContentWaitsForTheSnapshotOffTheIOThreads) {
  ASSERT_TRUE(state_->SetTeamName("team1", "One"));
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  // Holds whoever reads the snapshot until release() is called. Once `released` is set it returns
  // at once, so snapshots read later are not held up.
  state_->onSnapshot = [&] {
    std::unique_lock lock(mu);
    if (released) return;
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return released; });
  };
  // On a normal run this is called twice, near the end of the test and again by the guard below;
  // the second call changes nothing.
  auto release = [&] {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  };
  // Whatever fails below, the server must not be stopped on a held handler.
  std::unique_ptr<void, std::function<void(void*)>> releaseAtEnd(&mu, [&](void*) { release(); });
  uint16_t port = start("/");
  Client waiting(port);
  waiting.Send("GET /content/crypto/1/?id=team1 HTTP/1.1\r\nHost: x\r\n\r\n");
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  // Connections go to the I/O threads in turn, so one of these is on the
  // thread that took the content request.
  std::vector<std::unique_ptr<Client>> others;
  // One connection per CPU, and at least one because hardware_concurrency may return 0 when the
  // number is not known.
  for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
    others.push_back(std::make_unique<Client>(port));
    others.back()->Send("GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n");
  }
  for (auto& o : others) {
    // A stalled I/O thread fails the test after ten seconds instead of hanging it in Read. ASSERT
    // leaves the test early, and the guard above then lets the held handler go.
    ASSERT_TRUE(o->ReplyWithin(std::chrono::seconds(10)));
    EXPECT_EQ(o->Read().status, 200);
  }
  release();
  EXPECT_EQ(waiting.Read().status, 200);
}

TEST(HTTPServerRun, ListenFailureExitsWithStatusOne) {
  // In this style the child starts the test program afresh instead of going on from a fork, which
  // matters because other threads may be running when it is created.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto core = NewVeskServer(Configuration{}, nullptr, nullptr, {});
  net::io_context ioc;
  // Listens on a free port and keeps it for the whole test, so the server's own attempt to bind it
  // must fail.
  tcp::acceptor taken(ioc, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
  const std::string busy = "127.0.0.1:" + std::to_string(taken.local_endpoint().port());
  // The death test runs this test again in a child, which takes another port.
  // A listener that could not be opened is not announced.
  EXPECT_EXIT(NewHTTPServer("", core)->Run(busy), testing::ExitedWithCode(1),
              "^[0-9/: ]+listen tcp 127\\.0\\.0\\.1:[0-9]+: bind: address already in use\n$");
  // Without a colon there is no port to split off, so this fails before any socket is opened.
  EXPECT_EXIT(NewHTTPServer("", core)->Run("no-port"), testing::ExitedWithCode(1),
              "listen tcp no-port: missing port in address");
  // 99999 is above 65535, the highest port. The pattern is anchored at both ends, so this one line
  // must be all that the child prints.
  EXPECT_EXIT(NewHTTPServer("", core)->Run("127.0.0.1:99999"), testing::ExitedWithCode(1),
              "^[0-9/: ]+listen tcp 127\\.0\\.0\\.1:99999: invalid port 99999\n$");
}

}  // namespace
}  // namespace veskd
