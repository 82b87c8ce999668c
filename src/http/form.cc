/*
 * Turns a request's query and body into one ordered list of name/value pairs. ParseForm reads the
 * Content-Type with ParseMediaType, gives the body to ParseQuery or ParseMultipartForm
 * accordingly, and appends the query's pairs. The multipart reader walks from delimiter to
 * delimiter and uses ParseMediaType again for a part's Content-Disposition. Request::FormValue
 * keeps the finished list in the request, so later lookups only search it.
 */
#include "http/form.h"

#include <boost/url/pct_string_view.hpp>

#include <set>

#include "platform/strings.h"

namespace http {

using namespace ::platform;
namespace {

namespace urls = boost::urls;

// Bytes from 0x80 up fail on either kind of char: signed ones are negative and so below the blank,
// unsigned ones are over 127.
bool isTokenChar(char c) {
  if (c <= ' ' || c >= 127) return false;
  return std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool decodeQueryPart(std::string_view in, std::string& out) {
  auto pct = urls::make_pct_string_view(in);
  if (!pct) return false;
  urls::encoding_opts opts;
  opts.space_as_plus = true;
  out = pct->decode(opts);
  return true;
}

// Reads `token` or `"quoted string"` from the front of s.
bool readParamValue(std::string_view& s, std::string& out) {
  out.clear();
  if (!s.empty() && s[0] == '"') {
    for (size_t i = 1; i < s.size(); ++i) {
      // A backslash makes the next character literal. One at the very end is kept as text, but the
      // closing quote is then missing and the read fails.
      if (s[i] == '\\' && i + 1 < s.size()) {
        out += s[++i];
      } else if (s[i] == '"') {
        s.remove_prefix(i + 1);
        return true;
      } else {
        out += s[i];
      }
    }
    return false;  // no closing quote
  }
  size_t n = 0;
  while (n < s.size() && isTokenChar(s[n])) ++n;
  // An unquoted value needs at least one character: a= fails here, while a="" succeeds above with
  // an empty value.
  if (n == 0) return false;
  out.assign(s.substr(0, n));
  s.remove_prefix(n);
  return true;
}

// Whether a delimiter ends at `pos`: "--" for the last one, or blanks and a
// line end. Anything else means "--boundary" was only a prefix of content.
bool delimiterEndsAt(std::string_view body, size_t pos) {
  if (body.substr(pos).starts_with("--")) return true;
  while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
  return body.substr(pos).starts_with("\r\n") || body.substr(pos).starts_with("\n");
}

// Finds "--boundary" at the start of `body` or right after a line feed, from
// `from` on; returns the position of the dashes.
size_t findDelimiter(std::string_view body, std::string_view dashBoundary, size_t from) {
  for (size_t pos = body.find(dashBoundary, from); pos != std::string_view::npos;
       pos = body.find(dashBoundary, pos + 1)) {
    // With boundary "ab", a line "--abc" matches the text but not the ending, so the search
    // resumes one byte further on.
    if ((pos == 0 || body[pos - 1] == '\n') && delimiterEndsAt(body, pos + dashBoundary.size())) {
      return pos;
    }
  }
  return std::string_view::npos;
}

// Consumes one line ending (CRLF or LF) at `pos`; false when there is none.
bool skipLineEnd(std::string_view s, size_t& pos) {
  if (s.substr(pos).starts_with("\r\n")) {
    pos += 2;
    return true;
  }
  if (s.substr(pos).starts_with("\n")) {
    pos += 1;
    return true;
  }
  return false;
}

}  // namespace

Values ParseQuery(std::string_view query) {
  Values out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    // Has to come before each continue below, or a skipped pair would be read again forever.
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    // Only the first "=" splits: "a=b=c" gives ("a", "b=c"). With none, eq is npos and substr(0,
    // eq) takes the whole pair as the key.
    size_t eq = pair.find('=');
    std::string key, value;
    if (!decodeQueryPart(pair.substr(0, eq), key)) continue;
    if (eq != std::string_view::npos && !decodeQueryPart(pair.substr(eq + 1), value)) continue;
    out.emplace_back(std::move(key), std::move(value));
  }
  return out;
}

std::string MediaType::Param(std::string_view name) const {
  // The comparison is exact and ParseMediaType lower-cases names, so callers pass lower case.
  // Absent and empty parameters both give an empty string.
  for (const auto& [k, v] : Params) {
    if (k == name) return v;
  }
  return {};
}

Result<MediaType> ParseMediaType(std::string_view value) {
  MediaType mt;
  size_t semi = value.find(';');
  std::string_view type = TrimBlanks(value.substr(0, semi));
  if (type.empty()) return Fail("mime: no media type");
  // No slash is required, since disposition types such as "form-data" come through here too.
  for (char c : type) {
    if (!isTokenChar(c) && c != '/') return Fail("mime: expected token after slash");
  }
  mt.Type = AsciiLower(type);
  // Keeps the leading ";", so that each turn of the loop starts at a separator. Leftovers after a
  // value fail that check: "a/b; x=1 y" stops at "y".
  std::string_view rest = semi == std::string_view::npos ? std::string_view() : value.substr(semi);
  std::set<std::string, std::less<>> seen;
  while (true) {
    rest = TrimBlanks(rest);
    if (rest.empty()) break;
    if (rest[0] != ';') return Fail("mime: invalid media parameter");
    rest = TrimBlanks(rest.substr(1));
    if (rest.empty()) break;  // a trailing ";" is tolerated
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return Fail("mime: invalid media parameter");
    std::string_view name = TrimBlanks(rest.substr(0, eq));
    if (name.empty()) return Fail("mime: invalid media parameter");
    // When the "=" found belongs to a later parameter, as in "; a; b=1", the name is "a; b" and
    // its ";" fails here.
    for (char c : name) {
      if (!isTokenChar(c)) return Fail("mime: invalid media parameter");
    }
    rest = TrimBlanks(rest.substr(eq + 1));
    std::string v;
    if (!readParamValue(rest, v)) return Fail("mime: invalid media parameter");
    std::string key = AsciiLower(name);
    // A set, not a walk over the earlier parameters: a header may carry
    // hundreds of thousands of them.
    if (!seen.insert(key).second) return Fail("mime: duplicate parameter name");
    mt.Params.emplace_back(std::move(key), std::move(v));
  }
  return mt;
}

Result<Values> ParseMultipartForm(std::string_view body, std::string_view boundary) {
  if (boundary.empty() || boundary.size() > 70) return Fail("multipart: invalid boundary");
  const std::string dash = "--" + std::string(boundary);
  Values out;
  size_t pos = findDelimiter(body, dash, 0);
  if (pos == std::string_view::npos) return Fail("multipart: NextPart: EOF");
  while (true) {
    pos += dash.size();
    if (body.substr(pos).starts_with("--")) return out;  // the close delimiter
    while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t')) ++pos;
    if (!skipLineEnd(body, pos)) return Fail("multipart: expecting a new Part");

    // Part headers, up to an empty line.
    std::string disposition;
    // Points at disposition while that was the latest header, so that a folded line can extend it;
    // null otherwise.
    std::string* last = nullptr;
    while (true) {
      size_t eol = body.find('\n', pos);
      if (eol == std::string_view::npos) return Fail("multipart: unexpected end of part headers");
      std::string_view line = body.substr(pos, eol - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos = eol + 1;
      if (line.empty()) break;
      if (line[0] == ' ' || line[0] == '\t') {  // folded continuation
        if (last == nullptr) return Fail("multipart: malformed part header");
        *last += ' ';
        *last += TrimBlanks(line);
        continue;
      }
      size_t colon = line.find(':');
      if (colon == std::string_view::npos || colon == 0) {
        return Fail("multipart: malformed part header");
      }
      last = nullptr;
      if (AsciiLower(TrimBlanks(line.substr(0, colon))) == "content-disposition") {
        disposition = std::string(TrimBlanks(line.substr(colon + 1)));
        last = &disposition;
      }
    }

    size_t next = findDelimiter(body, dash, pos);
    if (next == std::string_view::npos) return Fail("multipart: NextPart: EOF");
    // The line end before the delimiter belongs to the delimiter.
    size_t end = next;
    // Takes off one line end only: "x\r\n\r\n--b" leaves "x\r\n". A delimiter may stand right at
    // pos, after the blank line; the end > pos checks then keep an empty part from reaching back
    // into its headers.
    if (end > pos && body[end - 1] == '\n') --end;
    if (end > pos && body[end - 1] == '\r') --end;
    std::string_view content = body.substr(pos, end - pos);

    // A part without a usable form-data disposition is passed over and does not fail the body.
    if (!disposition.empty()) {
      auto d = ParseMediaType(disposition);
      if (d && d->Type == "form-data") {
        std::string name = d->Param("name");
        bool isFile = false;
        // Tests for presence, not value: browsers send filename="" for an empty file field, and
        // Param could not tell that from no filename.
        for (const auto& [k, v] : d->Params) isFile |= k == "filename";
        if (!name.empty() && !isFile) out.emplace_back(std::move(name), std::string(content));
      }
    }
    pos = next;
  }
}

Values ParseForm(const Request& r) {
  Values out;
  auto ct = r.Header.find("Content-Type");
  if (ct != r.Header.end() && !r.Body.empty()) {
    auto mt = ParseMediaType(ct->value);
    if (mt && mt->Type == "application/x-www-form-urlencoded") {
      out = ParseQuery(r.Body);
    } else if (mt && mt->Type == "multipart/form-data") {
      if (auto parts = ParseMultipartForm(r.Body, mt->Param("boundary"))) out = std::move(*parts);
    }
  }
  // Goes after the body's pairs, so that FormValue, which takes the first match, prefers the body.
  Values query = ParseQuery(r.RawQuery);
  out.insert(out.end(), std::make_move_iterator(query.begin()),
             std::make_move_iterator(query.end()));
  return out;
}

// The reference points into form_ or at a static empty string, so it holds while the request lives
// unchanged. Once form_ is filled, changes to Body, Header or RawQuery no longer show.
const std::string& Request::FormValue(std::string_view name) {
  static const std::string kEmpty;
  if (!form_) form_ = ParseForm(*this);
  for (const auto& [k, v] : *form_) {
    if (k == name) return v;
  }
  return kEmpty;
}

}  // namespace http
