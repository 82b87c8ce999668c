// Form values: the query of a URL, URL-encoded bodies and multipart/form-data
// bodies, plus the media-type parsing they need. Pure functions over text.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "http/http.h"

namespace http {

// Splits "a=1&b=2" into pairs, decoding "+" as a blank and percent-escapes.
// A pair with a malformed escape or a ";" is left out; "a" alone is ("a", "").
Values ParseQuery(std::string_view query);

// A Content-Type or Content-Disposition value: the lower-cased type and its
// parameters, names lower-cased, quoted values unquoted.
struct MediaType {
  std::string Type;
  Values Params;
  std::string Param(std::string_view name) const;
};
Result<MediaType> ParseMediaType(std::string_view value);

// The values of a multipart/form-data body: every part named by its
// Content-Disposition, in order. File parts (those with a filename) are left
// out. An error when the body does not follow the boundary structure.
Result<Values> ParseMultipartForm(std::string_view body, std::string_view boundary);

// All form values of a request: the body's (URL-encoded or multipart, chosen
// by Content-Type) followed by the query's. A body that cannot be parsed adds
// nothing.
Values ParseForm(const Request& r);

}  // namespace http
