// Posts JSON bodies to the webhook URL over libcurl: TLS with the peer's
// certificate and host name verified, no redirect followed, plain HTTP only
// to a loopback address. The URL is a secret (whoever holds it may post to
// the channel), so nothing here logs or returns more of it than its scheme,
// host and port (Redacted). Not thread-safe: one Webhook per thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/error.h"

namespace notify {

// How one post went.
struct Delivery {
  enum class Outcome {
    kDelivered,  // a 2xx answer
    kRefused,    // the receiver will not take this body (400, 413, 422 ...)
    kRetry,      // no answer, 408, 429 or 5xx: the same post may go through later
  };
  Outcome outcome = Outcome::kRetry;
  long status = 0;                          // the HTTP status, 0 without an answer
  platform::Duration retryAfter{-1};        // from Retry-After, negative when absent
  std::string reason;                       // for the log; free of the URL's secret part
};

struct WebhookOptions {
  std::string url;
  std::string caFile;  // certificates to trust instead of the system's; "" for those
  platform::Duration timeout = std::chrono::seconds(10);
  std::string userAgent;
};

class Webhook {
 public:
  // Refuses a URL that is not http(s), has no host, or is plain http to a
  // host other than a loopback address.
  static platform::Result<std::unique_ptr<Webhook>> Open(WebhookOptions options);
  ~Webhook();
  Webhook(const Webhook&) = delete;
  Webhook& operator=(const Webhook&) = delete;

  // "https://host:port/…": what the log may say of the URL.
  const std::string& Redacted() const { return redacted_; }

  Delivery Post(std::string_view body);

 private:
  Webhook() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string redacted_;
};

// The redacted form of a URL, or "" when it cannot be read as one.
std::string RedactURL(const std::string& url);

// Calls curl_global_init; once, at start, before any Webhook is opened.
platform::Status InitWebhooks();

}  // namespace notify
