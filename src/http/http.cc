/*
 * Implements the header list, the plain replies that handlers share, and path escaping. Fields
 * searches a vector from the front, so lookups are linear and the order of fields is kept. The
 * replies fill the header first, then call WriteHeader, which fixes it, and write the body last.
 */
#include "http/http.h"

#include <algorithm>

#include <boost/beast/http/status.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/pct_string_view.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "platform/strings.h"

namespace http {

using namespace ::platform;

namespace bhttp = boost::beast::http;
namespace urls = boost::urls;

void Fields::set(std::string_view name, std::string_view value) {
  // Runs before value is copied, so value must not point into a field that this removes.
  erase(name);
  insert(name, value);
}

void Fields::insert(std::string_view name, std::string_view value) {
  // Room for a usual header at once, rather than growing field by field.
  if (fields_.capacity() == 0) fields_.reserve(8);
  fields_.push_back(Field{std::string(name), std::string(platform::TrimBlanks(value))});
}

void Fields::erase(std::string_view name) {
  std::erase_if(fields_, [name](const Field& f) { return platform::AsciiEqualFold(f.name, name); });
}

Fields::const_iterator Fields::find(std::string_view name) const {
  return std::find_if(fields_.begin(), fields_.end(),
                      [name](const Field& f) { return platform::AsciiEqualFold(f.name, name); });
}

std::string_view Fields::get(std::string_view name) const {
  auto it = find(name);
  return it == end() ? std::string_view() : std::string_view(it->value);
}

void WriteError(ResponseWriter& w, std::string_view text, int code) {
  Fields& h = w.Header();
  // A length the handler set earlier was for another body than this text.
  h.erase("Content-Length");
  h.set("Content-Type", "text/plain; charset=utf-8");
  h.set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(code);
  std::string body(text);
  body += '\n';
  w.Write(body);
}

void NotFound(ResponseWriter& w) { WriteError(w, "404 page not found", 404); }

void Redirect(ResponseWriter& w, const Request& r, std::string_view location, int code) {
  Fields& h = w.Header();
  h.set("Location", location);
  // HEAD gets the text too: the connection does not send it but takes the Content-Length from its
  // size.
  bool withBody = r.Method == "GET" || r.Method == "HEAD";
  if (withBody) h.set("Content-Type", "text/html; charset=utf-8");
  w.WriteHeader(code);
  if (withBody) {
    w.Write("<a href=\"" + EscapeHTML(location) + "\">" + StatusText(code) + "</a>.\n\n");
  }
}

std::string StatusText(int code) {
  if (code >= 100 && code <= 999) {
    auto reason = bhttp::obsolete_reason(static_cast<bhttp::status>(code));
    // Beast gives this marker for codes it does not know, so 299 becomes "status code 299".
    if (!reason.empty() && reason != "<unknown-status>") return std::string(reason);
  }
  return "status code " + std::to_string(code);
}

Result<std::string> UnescapePath(std::string_view escaped) {
  auto pct = urls::make_pct_string_view(escaped);
  if (!pct) return Fail("invalid percent-escape in path");
  // Default options leave "+" as it is, unlike in a query.
  return pct->decode();
}

std::string EscapePath(std::string_view path) {
  // "%" is outside the allowed set, so "a%b" becomes "a%25b" and an already encoded path would be
  // encoded twice.
  return urls::encode(path, urls::pchars + '/');
}

}  // namespace http
