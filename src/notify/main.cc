// veskd-notify: follows events.log in a contest's state directory and posts
// first bloods, new messages and pause and resume to a chat webhook.
//
//   veskd-notify -state DIR -position FILE -webhook-file FILE [-format F] ...
//
// It only reads the state directory, so however slow the receiver, veskd
// never waits for it. Exit status 0 after SIGTERM or SIGINT, 1 when it cannot
// go on, 2 for a malformed command line.

#include <signal.h>
#include <time.h>

#include <cerrno>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "notify/event.h"
#include "notify/follow.h"
#include "notify/position.h"
#include "notify/post.h"
#include "notify/webhook.h"
#include "platform/flags.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/strings.h"

namespace {

using platform::Duration;

constexpr char kUsageTail[] =
    "\nveskd-notify -state DIR -position FILE -webhook-file FILE [options]\n"
    "Posts the first blood of each puzzle, new messages and pause and resume, as they\n"
    "appear in DIR/events.log, to the webhook whose URL is the first line of FILE.\n";

// The longest wait a receiver's Retry-After is granted.
constexpr Duration kMaxRetryAfter = std::chrono::hours(1);

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Waits for `d`, or less when a stop signal arrives; true when one did. The
// signals are blocked, so one that arrives during a post waits here.
bool waitOrStop(Duration d) {
  const sigset_t set = stopSignals();
  const auto deadline = std::chrono::steady_clock::now() + d;
  for (;;) {
    auto left = std::max(Duration::zero(), deadline - std::chrono::steady_clock::now());
    timespec ts{static_cast<time_t>(left.count() / 1000000000), static_cast<long>(left.count() % 1000000000)};
    int sig = sigtimedwait(&set, nullptr, &ts);
    if (sig > 0) return true;
    if (errno == EAGAIN) return false;
  }
}

struct Options {
  std::string stateDir, positionFile, webhookFile, format, caFile;
  bool fromEnd = false;
  Duration poll, retryMin, retryMax, timeout;
};

class Feed {
 public:
  Feed(const Options& o, notify::Format format, std::unique_ptr<notify::Webhook> hook)
      : options_(o), format_(format), hook_(std::move(hook)) {}

  int Run() {
    auto loaded = notify::LoadPosition(options_.positionFile);
    if (!loaded) {
      platform::Log(loaded.error().Text());
      return 1;
    }
    pos_ = *loaded;
    saved_ = pos_;
    const std::string log = options_.stateDir + "/events.log";
    notify::Follower follower(log, pos_);
    platform::Logf("Following {} after event {}, posting in {} form to {}", log, pos_.seq,
                   options_.format, hook_->Redacted());
    if (options_.fromEnd && pos_ == notify::Position{}) {
      // A feed started in the middle of a contest announces what comes
      // next, not the contest's history.
      auto lines = follower.Poll();
      if (!lines) {
        platform::Log(lines.error().Text());
        return 1;
      }
      for (const auto& line : *lines) {
        auto e = notify::ParseEvent(line.text);
        if (e) {
          advance(std::max(e->seq, pos_.seq), line.end, e->time);
        } else {
          advance(pos_.seq, line.end);
        }
      }
      platform::Logf("Starting after event {}, the last already in {}", pos_.seq, log);
      save();
    }
    std::string lastError;
    for (;;) {
      auto lines = follower.Poll();
      if (!lines) {
        if (lines.error().Text() != lastError) platform::Log(lines.error().Text());
        lastError = lines.error().Text();
      } else {
        lastError.clear();
        if (!deal(*lines)) break;
      }
      save();
      if (waitOrStop(options_.poll)) break;
    }
    save();
    platform::Logf("Stopped after event {}", pos_.seq);
    return 0;
  }

 private:
  // Deals with each new event in turn; false when a stop signal came while a
  // post waited to be tried again (that event is then not dealt with).
  bool deal(const std::vector<notify::LogLine>& lines) {
    int64_t passedFrom = 0, passedTo = 0;
    for (const auto& line : lines) {
      auto e = notify::ParseEvent(line.text);
      if (!e) {
        platform::Logf("events.log: the line ending at byte {} is not an event ({}); it is passed over",
                       line.end.offset, e.error().Text());
        advance(pos_.seq, line.end);
        continue;
      }
      if (e->seq <= pos_.seq && e->time <= pos_.time) {
        if (passedFrom == 0) passedFrom = e->seq;
        passedTo = e->seq;
        advance(pos_.seq, line.end);
        continue;
      }
      if (e->seq <= pos_.seq) {
        // Later than every event dealt with, yet numbered as one of them:
        // veskd numbers from 1 again after the log was moved aside and it
        // started before a new event.
        platform::Logf("Event {} comes after event {} dealt with before: events.log numbers "
                       "its events afresh; going on with the new numbers",
                       e->seq, pos_.seq);
        pos_.seq = e->seq - 1;
      }
      if (pos_.seq > 0 && e->seq > pos_.seq + 1) {
        platform::Logf("Events {} to {} are missing from events.log; going on with event {}",
                       pos_.seq + 1, e->seq - 1, e->seq);
      }
      if (auto body = notify::PostBody(*e, format_)) {
        if (!post(*e, *body)) return false;
        advance(e->seq, line.end, e->time);
        save();
      } else {
        advance(e->seq, line.end, e->time);
      }
    }
    if (passedFrom > 0) {
      platform::Logf("Events {} to {} were dealt with before (the position is event {}); passed over",
                     passedFrom, passedTo, pos_.seq);
    }
    return true;
  }

  bool post(const notify::Event& e, const std::string& body) {
    Duration backoff = options_.retryMin;
    for (;;) {
      notify::Delivery d = hook_->Post(body);
      switch (d.outcome) {
        case notify::Delivery::Outcome::kDelivered:
          platform::Logf("Posted event {} ({})", e.seq, e.kind);
          return true;
        case notify::Delivery::Outcome::kRefused:
          platform::Logf("The webhook refused event {} ({}) with {}; it is passed over", e.seq,
                         e.kind, d.reason);
          return true;
        case notify::Delivery::Outcome::kRetry:
          break;
      }
      Duration wait = backoff;
      if (d.retryAfter >= Duration::zero()) {
        wait = std::min(d.retryAfter, kMaxRetryAfter);
      } else {
        backoff = std::min(backoff * 2, options_.retryMax);
      }
      platform::Logf("Posting event {} ({}) to {} failed: {}; trying again in {}", e.seq, e.kind,
                     hook_->Redacted(), d.reason, platform::FormatDuration(wait));
      if (waitOrStop(wait)) return false;
    }
  }

  void advance(int64_t seq, const notify::Position& end, int64_t time = INT64_MIN) {
    pos_ = notify::Position{seq, std::max(pos_.time, time), end.device, end.inode, end.offset};
  }

  void save() {
    if (pos_ == saved_) return;
    if (auto st = notify::SavePosition(options_.positionFile, pos_); !st) {
      platform::Log("Saving the position failed: " + st.error().Text());
      return;
    }
    saved_ = pos_;
  }

  const Options& options_;
  notify::Format format_;
  std::unique_ptr<notify::Webhook> hook_;
  notify::Position pos_, saved_;
};

int usage(const platform::FlagSet& flags, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  std::fprintf(stderr, "%s%s", flags.Usage().c_str(), kUsageTail);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  platform::FlagSet flags("veskd-notify");
  Options o;
  flags.String(&o.stateDir, "state", "", "The contest's state directory, whose events.log is followed");
  flags.String(&o.positionFile, "position", "",
               "File that keeps the last event dealt with, so that a restart goes on from there");
  flags.String(&o.webhookFile, "webhook-file", "",
               "File whose first line is the webhook URL (a secret: keep the file private)");
  flags.String(&o.format, "format", "json", "Form of the posts: discord, slack or json");
  flags.String(&o.caFile, "ca-file", "",
               "Certificates to trust for the webhook's TLS instead of the system's");
  flags.DurationFlag(&o.poll, "poll", std::chrono::seconds(1), "How often events.log is read");
  flags.DurationFlag(&o.retryMin, "retry-min", std::chrono::seconds(1),
                     "Wait before the first retry of a failed post; doubled at each failure");
  flags.DurationFlag(&o.retryMax, "retry-max", std::chrono::minutes(5), "Longest wait between retries");
  flags.DurationFlag(&o.timeout, "timeout", std::chrono::seconds(10), "Longest time one post may take");
  flags.Bool(&o.fromEnd, "from-end", false,
             "Without a saved position, start after the events already in events.log instead of "
             "posting them");
  bool version = false;
  flags.Bool(&version, "version", false, "Print the version and exit");
  auto args = flags.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (args && version) {
    std::printf("veskd-notify %s\n", VESKD_VERSION);
    return 0;
  }
  if (!args) {
    return usage(flags, args.error().kind() == platform::Error::Kind::kHelpRequested
                            ? ""
                            : args.error().Text());
  }
  if (!args->empty()) return usage(flags, "unexpected argument: " + (*args)[0]);
  if (o.stateDir.empty() || o.positionFile.empty() || o.webhookFile.empty()) {
    return usage(flags, "-state, -position and -webhook-file are needed");
  }
  auto format = notify::ParseFormat(o.format);
  if (!format) return usage(flags, "-format: " + format.error().Text());
  if (o.poll <= Duration::zero() || o.retryMin <= Duration::zero() || o.retryMax < o.retryMin ||
      o.timeout <= Duration::zero()) {
    return usage(flags, "-poll, -retry-min and -timeout must be above 0, -retry-max at least -retry-min");
  }

  auto text = platform::ReadFile(*platform::NewOsFs(), o.webhookFile);
  if (!text) {
    platform::Log(text.error().Text());
    return 1;
  }
  std::string_view first = *text;
  first = platform::TrimSpace(first.substr(0, std::min(first.find('\n'), first.size())));
  if (first.empty()) {
    platform::Log(o.webhookFile + ": the first line is empty; it must be the webhook URL");
    return 1;
  }

  // Blocked before any thread exists, so the signals are only ever taken by
  // the waits between posts, never in the middle of one.
  const sigset_t stop = stopSignals();
  sigprocmask(SIG_BLOCK, &stop, nullptr);

  if (auto st = notify::InitWebhooks(); !st) {
    platform::Log(st.error().Text());
    return 1;
  }
  auto hook = notify::Webhook::Open({std::string(first), o.caFile, o.timeout,
                                     std::string("veskd-notify/") + VESKD_VERSION});
  if (!hook) {
    platform::Log(o.webhookFile + ": " + hook.error().Text());
    return 1;
  }
  return Feed(o, *format, std::move(*hook)).Run();
}
