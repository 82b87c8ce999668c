/*
 * Sends bodies to one webhook over a libcurl handle that is set up once and used for each post.
 * InitWebhooks has to run first; Open then checks the URL and fixes all lasting options, and Post
 * sets only the body, performs the request and sorts the result into delivered, refused or retry.
 * Impl owns the handle and the memory the handle points to. Error texts from libcurl pass through
 * scrub before they reach a Delivery.
 */
#include "notify/webhook.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>

#include <fmt/format.h>

namespace notify {

// The handle keeps the addresses of error and of the header list, so an Impl must not move once
// Open has set the options; the unique_ptr in Webhook keeps it in place.
struct Webhook::Impl {
  CURL* curl = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  char error[CURL_ERROR_SIZE] = {};

  ~Impl() {
    // The handle goes first because it still refers to the header list.
    if (curl != nullptr) curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
  }
};

namespace {

struct ParsedURL {
  std::string scheme, host, port;
};

platform::Result<ParsedURL> parseURL(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return platform::Fail("out of memory");
  ParsedURL out;
  // Without flags libcurl guesses no scheme, so a bare host name is refused here.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  // A part the URL does not have leaves its string empty; the port is set only when the URL spells
  // it out.
  auto part = [&](CURLUPart which, std::string& into) {
    char* value = nullptr;
    if (curl_url_get(u, which, &value, 0) == CURLUE_OK && value != nullptr) into = value;
    curl_free(value);
  };
  if (rc == CURLUE_OK) {
    part(CURLUPART_SCHEME, out.scheme);
    part(CURLUPART_HOST, out.host);
    part(CURLUPART_PORT, out.port);
  }
  curl_url_cleanup(u);
  // The message leaves the URL out, as it may end up in a log.
  if (rc != CURLUE_OK) return platform::Fail("the webhook URL is not a URL");
  return out;
}

// Only an address literal is trusted to stay on the machine: a name could be
// made to resolve anywhere.
bool loopback(const std::string& host) {
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  // libcurl hands back an IPv6 host with its brackets.
  return host == "[::1]";
}

// The receiver's words are not its business to put in our log at length, and
// curl's messages may in principle quote the URL: both are cut down.
std::string scrub(std::string text, const std::string& url, const std::string& redacted) {
  if (!url.empty()) {
    for (size_t at; (at = text.find(url)) != std::string::npos;) text.replace(at, url.size(), redacted);
  }
  // Cut only after the URL is replaced: one lying across byte 200 would no longer match and its
  // first part would stay in the text.
  if (text.size() > 200) text.resize(200);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

// Claims every byte, since a smaller count makes libcurl abort the transfer. Without a write
// function the answer would go to standard output.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

}  // namespace

platform::Status InitWebhooks() {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return platform::Fail("libcurl failed to start");
  return {};
}

std::string RedactURL(const std::string& url) {
  auto u = parseURL(url);
  if (!u) return "";
  std::string out = u->scheme + "://" + u->host;
  if (!u->port.empty()) out += ":" + u->port;
  return out + "/…";
}

platform::Result<std::unique_ptr<Webhook>> Webhook::Open(WebhookOptions options) {
  auto u = parseURL(options.url);
  if (!u) return platform::Fail(u.error());
  if (u->scheme != "https" && u->scheme != "http") {
    return platform::Fail("the webhook URL must start with https://");
  }
  if (u->host.empty()) return platform::Fail("the webhook URL names no host");
  if (u->scheme == "http" && !loopback(u->host)) {
    return platform::Fail("the webhook URL must be https:// unless it is on a loopback address");
  }
  // The constructor is private, so make_unique cannot be used here.
  std::unique_ptr<Webhook> w(new Webhook);
  w->redacted_ = RedactURL(options.url);
  w->impl_ = std::make_unique<Impl>();
  Impl& im = *w->impl_;
  im.url = options.url;
  im.curl = curl_easy_init();
  if (im.curl == nullptr) return platform::Fail("libcurl could not make a handle");
  im.headers = curl_slist_append(nullptr, "Content-Type: application/json");
  // No "Expect: 100-continue" round trip before a body.
  im.headers = curl_slist_append(im.headers, "Expect:");
  // libcurl takes 0 as no timeout at all, so a duration under a millisecond, which the cast turns
  // into 0, is raised to 1.
  const long timeoutMs = std::max<long>(
      1, std::chrono::duration_cast<std::chrono::milliseconds>(options.timeout).count());
  CURL* c = im.curl;
  // The chain stops at the first option libcurl refuses, and Open then fails as a whole, so no
  // Webhook exists with part of its settings missing.
  bool ok = curl_easy_setopt(c, CURLOPT_URL, im.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_HTTPHEADER, im.headers) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_USERAGENT, options.userAgent.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_ERRORBUFFER, im.error) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
  if (ok && !options.caFile.empty()) {
    ok = curl_easy_setopt(c, CURLOPT_CAINFO, options.caFile.c_str()) == CURLE_OK;
  }
  if (!ok || im.headers == nullptr) return platform::Fail("libcurl refused the webhook's settings");
  return w;
}

// Defined here, where Impl is complete, because the unique_ptr has to delete it.
Webhook::~Webhook() = default;

Delivery Webhook::Post(std::string_view body) {
  Impl& im = *impl_;
  Delivery d;
  // Clears the message of an earlier post, so that a failure without one of its own falls back to
  // curl_easy_strerror.
  im.error[0] = '\0';
  // libcurl does not copy the body; it has to stay alive until curl_easy_perform returns. The size
  // is given separately because a string_view need not end in a zero byte.
  curl_easy_setopt(im.curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(im.curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  CURLcode rc = curl_easy_perform(im.curl);
  if (rc != CURLE_OK) {
    d.reason = scrub(im.error[0] != '\0' ? im.error : curl_easy_strerror(rc), im.url, redacted_);
    // Without an answer the outcome keeps its default, kRetry, and the status stays 0.
    return d;
  }
  curl_easy_getinfo(im.curl, CURLINFO_RESPONSE_CODE, &d.status);
  curl_off_t after = -1;
  // libcurl reports 0 when the header is absent, so only a positive wait replaces the negative
  // default.
  if (curl_easy_getinfo(im.curl, CURLINFO_RETRY_AFTER, &after) == CURLE_OK && after > 0 &&
      (d.status == 429 || d.status == 503)) {
    d.retryAfter = std::chrono::seconds(after);
  }
  d.reason = fmt::format("HTTP {}", d.status);
  if (d.status >= 200 && d.status < 300) {
    d.outcome = Delivery::Outcome::kDelivered;
  } else if (d.status == 408 || d.status == 425 || d.status == 429 || d.status >= 500 ||
             (d.status >= 300 && d.status < 400) || d.status < 200) {
    // Redirects land here because they are not followed: a 302 is tried again later, while a 404
    // is refused.
    d.outcome = Delivery::Outcome::kRetry;
  } else {
    d.outcome = Delivery::Outcome::kRefused;
  }
  return d;
}

}  // namespace notify
