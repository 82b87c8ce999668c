#include "veskd/front/metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "veskd/state/testutil.h"

namespace veskd {
namespace {

TEST(MetricsTest, TextExposition) {
  Metrics m;
  m.ObserveRequest("answer", 200, std::chrono::milliseconds(3));
  m.ObserveRequest("answer", 200, std::chrono::milliseconds(30));
  m.ObserveRequest("theme", 404, std::chrono::microseconds(50));
  m.Connection(1);
  m.Connection(1);
  m.Connection(-1);
  m.ObserveAnswer("wrong");
  m.ObserveAnswer("limited");
  m.ObserveAnswer("wrong");
  const std::string text = m.Text();
  for (const char* want : {
           "# TYPE veskd_http_requests_total counter\n",
           "veskd_http_requests_total{route=\"answer\",status=\"200\"} 2\n",
           "veskd_http_requests_total{route=\"theme\",status=\"404\"} 1\n",
           "veskd_http_request_duration_seconds_bucket{route=\"answer\",le=\"0.005\"} 1\n",
           "veskd_http_request_duration_seconds_bucket{route=\"answer\",le=\"0.05\"} 2\n",
           "veskd_http_request_duration_seconds_count{route=\"answer\"} 2\n",
           "veskd_http_open_connections 1\n",
           "veskd_answers_total{verdict=\"wrong\"} 2\n",
           "veskd_answers_total{verdict=\"limited\"} 1\n",
       }) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "in:\n" << text;
  }
}

// The value of a series without labels in a text exposition, or -1.
double sample(const std::string& text, const std::string& name) {
  const std::string head = "\n" + name + " ";
  const size_t at = text.find(head);
  if (at == std::string::npos) return -1;
  return std::stod(text.substr(at + head.size()));
}

class PointsLogFiguresTest : public testutil::StateTest {};

// The figures of points.log follow the file through appends, rewrites,
// removals and replacements, as counting its line feeds and bytes shows:
// blank, malformed, unterminated and over-long lines are counted as the
// lines of the file they are.
TEST_F(PointsLogFiguresTest, MatchTheFileOnGeneratedChanges) {
  Initialize();
  Metrics m;
  m.Watch(state, nullptr, nullptr);
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto piece = [&] {
    switch (pick(7)) {
      case 0:
        return fmt::format("{} team{} cat{} {}\n", kStart + pick(1000), pick(9), pick(3),
                           pick(50));
      case 1: return std::string("not an award\n");
      case 2: return std::string("\n");
      case 3: return fmt::format("{} team{} cat 1\r\n", kStart, pick(9));
      case 4: return fmt::format("{} team{} cat", kStart, pick(9));  // no line end yet
      case 5: return std::string(platform::LineReader::kMaxLine + 1 + pick(3), 'x') + "\n";
      default: return std::string(pick(5), '\n');
    }
  };
  std::string file;  // what points.log holds, as the old count read it
  for (int step = 0; step < 300; ++step) {
    switch (pick(10)) {
      case 0: {  // rewritten whole
        file.clear();
        for (int n = pick(6); n > 0; --n) file += piece();
        Write("points.log", file);
        break;
      }
      case 1:  // cut back, within the last line or before it
        file.resize(file.size() - std::min<size_t>(file.size(), pick(40)));
        Write("points.log", file);
        break;
      case 2:  // gone
        file.clear();
        std::remove(P("points.log").c_str());
        break;
      case 3: {  // replaced by another file
        file += piece();
        testutil::WriteText(P("points.tmp.log"), file);
        ASSERT_EQ(std::rename(P("points.tmp.log").c_str(), P("points.log").c_str()), 0);
        break;
      }
      default: {
        const std::string more = piece();
        file += more;
        std::ofstream(P("points.log"), std::ios::binary | std::ios::app) << more;
      }
    }
    const std::string text = m.Text();
    ASSERT_EQ(sample(text, "veskd_points_log_lines"),
              static_cast<double>(std::count(file.begin(), file.end(), '\n')))
        << "step " << step;
    ASSERT_EQ(sample(text, "veskd_points_log_bytes"), static_cast<double>(file.size()))
        << "step " << step;
  }
}

}  // namespace
}  // namespace veskd
