// Prometheus metrics: the counters, gauges and histograms the server keeps,
// and their text exposition, served by ServeMetrics on an address of its own
// so that it is never reachable through the contest's port or proxy.
//
// Observe* and Connection are called from request threads at once and take
// only the metric families' own locks. Gauges that mirror files and queues
// are filled by collectors when a scrape asks for the text; Text() runs one
// scrape at a time.
#pragma once

#include <prometheus/counter.h>
#include <prometheus/family.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "http/server.h"
#include "platform/clock.h"
#include "platform/error.h"

namespace veskd {

class AnswerLimiter;
class PuzzleProvider;
class State;

class Metrics {
 public:
  Metrics();

  // One handled request: its route label, status and time in the handler.
  void ObserveRequest(std::string_view route, int status, platform::Duration took);
  // +1 for an accepted connection, -1 for a closed one.
  void Connection(int delta);
  // One judged answer by verdict ("right", "wrong", "shared", "refused",
  // "limited").
  void ObserveAnswer(std::string_view verdict);
  void ObserveRefresh(platform::Duration took);

  // Gauges read from the store, the provider and the limiter at every
  // scrape; any of them may be null. Set before serving starts.
  void Watch(std::shared_ptr<State> state, std::shared_ptr<PuzzleProvider> veskballs,
             std::shared_ptr<AnswerLimiter> limiter);

  // The text exposition format of every metric.
  std::string Text();

 private:
  void collectLocked();

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>& requests_;
  prometheus::Family<prometheus::Histogram>& latency_;
  prometheus::Gauge& connections_;
  prometheus::Family<prometheus::Counter>& answers_;
  prometheus::Histogram& refresh_;
  prometheus::Counter& awardsMerged_;
  prometheus::Counter& submissionsDropped_;
  prometheus::Family<prometheus::Gauge>& queues_;
  prometheus::Gauge& pointsLogLines_;
  prometheus::Gauge& pointsLogBytes_;
  prometheus::Gauge& teams_;
  prometheus::Gauge& veskballs_;
  prometheus::Gauge& limitedKeys_;

  std::mutex scrapeMu_;
  std::shared_ptr<State> state_;
  std::shared_ptr<PuzzleProvider> veskballProvider_;
  std::shared_ptr<AnswerLimiter> limiter_;
  uint64_t mergedSeen_ = 0;
  uint64_t droppedSeen_ = 0;
};

// Serves GET /metrics with metrics->Text() on `bind` until the returned
// server is destroyed; every other path is 404.
platform::Result<std::unique_ptr<http::Server>> ServeMetrics(std::shared_ptr<Metrics> metrics,
                                                             const std::string& bind);

}  // namespace veskd
