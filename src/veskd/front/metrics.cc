/*
 * Gathers the daemon's Prometheus figures and serves them as text over HTTP. Request, connection,
 * answer and refresh figures are pushed in through the observing methods as things happen, while
 * the store, veskball and limiter figures are pulled only when a scrape asks for them. A scrape
 * runs from the handler in ServeMetrics to Text, which brings the pulled figures up to date and
 * then serializes the whole registry. Watch supplies the objects to pull from; until it is called,
 * a scrape still works but leaves those figures untouched. One mutex covers both Watch and the
 * scrape.
 */
#include "veskd/front/metrics.h"

#include <prometheus/text_serializer.h>

#include "http/http.h"
#include "veskd/front/answer_limit.h"
#include "veskd/content/provider.h"
#include "veskd/state/state.h"

namespace veskd {
namespace {

using prometheus::BuildCounter;
using prometheus::BuildGauge;
using prometheus::BuildHistogram;

// Prometheus durations are in seconds, so a fraction has to survive the conversion: 250 ms becomes
// 0.25, not 0.
double seconds(platform::Duration d) { return std::chrono::duration<double>(d).count(); }

// Answers take microseconds to a few seconds (a puzzle executable in
// development mode); content downloads may stream for longer, but the
// handler's part ends when the body is handed to the connection.
const prometheus::Histogram::BucketBoundaries& latencyBuckets() {
  // Upper bounds in seconds, which must stay in ascending order. An observation of 0.003 falls in
  // the 0.005 bucket, and one above 2.5 is counted only in the implicit +Inf bucket.
  static const prometheus::Histogram::BucketBoundaries b{
      0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5};
  return b;
}

}  // namespace

// The registry owns what is registered and the other members refer into it, so registry_ has to be
// initialized before them. Metrics without labels are created here with an empty label set and are
// exported from the first scrape; for the labelled families, a series appears once its label
// values are first used.
Metrics::Metrics()
    : registry_(std::make_shared<prometheus::Registry>()),
      requests_(BuildCounter()
                    .Name("veskd_http_requests_total")
                    .Help("HTTP requests handled, by route and status")
                    .Register(*registry_)),
      latency_(BuildHistogram()
                   .Name("veskd_http_request_duration_seconds")
                   .Help("Time spent handling a request, by route")
                   .Register(*registry_)),
      connections_(BuildGauge()
                       .Name("veskd_http_open_connections")
                       .Help("Client connections currently open")
                       .Register(*registry_)
                       .Add({})),
      answers_(BuildCounter()
                   .Name("veskd_answers_total")
                   .Help("Answers judged, by verdict (limited: refused by the wrong-answer limit)")
                   .Register(*registry_)),
      refresh_(BuildHistogram()
                   .Name("veskd_refresh_duration_seconds")
                   .Help("Time taken by a refresh of the state store")
                   .Register(*registry_)
                   .Add({}, latencyBuckets())),
      awardsMerged_(BuildCounter()
                        .Name("veskd_awards_merged_total")
                        .Help("Awards appended to the points log by this process")
                        .Register(*registry_)
                        .Add({})),
      submissionsDropped_(BuildCounter()
                              .Name("veskd_submissions_dropped_total")
                              .Help("Submissions left out of submissions.log: its queue was full")
                              .Register(*registry_)
                              .Add({})),
      queues_(BuildGauge()
                  .Name("veskd_queue_length")
                  .Help("Items waiting: award files in points.new, events and submissions "
                        "for the maintenance thread")
                  .Register(*registry_)),
      pointsLogLines_(BuildGauge()
                          .Name("veskd_points_log_lines")
                          .Help("Lines in points.log")
                          .Register(*registry_)
                          .Add({})),
      pointsLogBytes_(BuildGauge()
                          .Name("veskd_points_log_bytes")
                          .Help("Size of points.log in bytes")
                          .Register(*registry_)
                          .Add({})),
      teams_(BuildGauge()
                 .Name("veskd_registered_teams")
                 .Help("Teams that have registered a name")
                 .Register(*registry_)
                 .Add({})),
      veskballs_(BuildGauge()
                     .Name("veskd_veskballs_loaded")
                     .Help("Categories the veskball provider serves")
                     .Register(*registry_)
                     .Add({})),
      limitedKeys_(BuildGauge()
                       .Name("veskd_answer_limit_keys")
                       .Help("Teams and peers with wrong answers inside the limit's window")
                       .Register(*registry_)
                       .Add({})) {}

// Add returns the existing series when the labels are already known, so repeated calls accumulate.
// Each distinct route and status makes a lasting series, so route should come from a small fixed
// set rather than be a raw request path.
void Metrics::ObserveRequest(std::string_view route, int status, platform::Duration took) {
  const std::string r(route);
  requests_.Add({{"route", r}, {"status", std::to_string(status)}}).Increment();
  // Status is left out here, so a route's timings form one histogram whatever the outcome.
  latency_.Add({{"route", r}}, latencyBuckets()).Observe(seconds(took));
}

// A gauge accepts negative steps, so a delta of -1 lowers the count.
void Metrics::Connection(int delta) { connections_.Increment(delta); }

void Metrics::ObserveAnswer(std::string_view verdict) {
  answers_.Add({{"verdict", std::string(verdict)}}).Increment();
}

void Metrics::ObserveRefresh(platform::Duration took) { refresh_.Observe(seconds(took)); }

void Metrics::Watch(std::shared_ptr<State> state, std::shared_ptr<PuzzleProvider> veskballs,
                    std::shared_ptr<AnswerLimiter> limiter) {
  // Keeps the three pointers from being replaced while a scrape is reading through them.
  std::lock_guard<std::mutex> lock(scrapeMu_);
  state_ = std::move(state);
  veskballProvider_ = std::move(veskballs);
  limiter_ = std::move(limiter);
}

// The caller must hold scrapeMu_, which guards the watched pointers and the last-seen totals. A
// null source is skipped and its metrics keep their previous values.
void Metrics::collectLocked() {
  if (state_) {
    // Counters kept by the store are carried over by their growth since the
    // last scrape.
    const uint64_t merged = state_->AwardsMerged();
    // A Prometheus counter can only be added to, not set. With 9 seen before and 12 now, 3 is
    // added. The subtraction is unsigned, so it relies on the store's total never falling.
    awardsMerged_.Increment(static_cast<double>(merged - mergedSeen_));
    mergedSeen_ = merged;
    const uint64_t dropped = state_->DroppedSubmissions();
    submissionsDropped_.Increment(static_cast<double>(dropped - droppedSeen_));
    droppedSeen_ = dropped;

    queues_.Add({{"queue", "awards"}}).Set(static_cast<double>(state_->QueuedAwards()));
    queues_.Add({{"queue", "events"}}).Set(static_cast<double>(state_->PendingEvents()));
    queues_.Add({{"queue", "submissions"}}).Set(static_cast<double>(state_->PendingSubmissions()));

    // The store reads the log again only where it changed; the snapshot
    // carries the figures of the file it was read from.
    const auto snap = state_->Snapshot();
    pointsLogLines_.Set(static_cast<double>(snap->LogFileLines));
    pointsLogBytes_.Set(static_cast<double>(snap->LogFileBytes));
    auto teams = platform::ReadDir(*state_, "teams");
    // Counts the directory's entries; if it can't be read, the gauge shows 0.
    teams_.Set(teams ? static_cast<double>(teams->size()) : 0);
  }
  if (veskballProvider_) veskballs_.Set(static_cast<double>(veskballProvider_->Inventory()->size()));
  if (limiter_) limitedKeys_.Set(static_cast<double>(limiter_->Keys(AnswerLimiter::Clock::now())));
}

std::string Metrics::Text() {
  // Held through serialization too, so that two scrapes at once cannot both add the same growth to
  // the counters.
  std::lock_guard<std::mutex> lock(scrapeMu_);
  collectLocked();
  return prometheus::TextSerializer().Serialize(registry_->Collect());
}

// The handler captures the shared pointer by value, which keeps the Metrics object alive as long
// as the handler exists.
platform::Result<std::unique_ptr<http::Server>> ServeMetrics(std::shared_ptr<Metrics> metrics,
                                                             const std::string& bind) {
  return http::ServeOnOneThread(
      [metrics](http::ResponseWriter& w, http::Request& r) {
        // The match is exact, so "/metrics/" is answered as not found.
        if (r.Path != "/metrics") {
          http::NotFound(w);
          return;
        }
        const std::string text = metrics->Text();
        w.Header().set("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
        w.WriteHeader(200);
        w.Write(text);
      },
      bind);
}

}  // namespace veskd
