#include "veskd/front/metrics.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace veskd
