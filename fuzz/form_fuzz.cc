// Form bodies: the first line is the request's Content-Type, the rest its
// body (also read as a query). A multipart body is read once with the
// boundary its Content-Type names and once through ParseForm.
#include <cstdint>
#include <string>

#include "fuzz/fuzz.h"
#include "http/form.h"
#include "http/http.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::Text(data, size);
  std::string_view contentType = fuzz::TakeLine(body);
  if (contentType.size() > 4096) return 0;  // a header field holds no more here

  // Without escapes every name and value is a piece of the text as it stands.
  http::Values query = http::ParseQuery(body);
  if (body.find_first_of("%+") == std::string_view::npos) {
    for (const auto& [name, value] : query) {
      FUZZ_CHECK(body.find(name) != std::string_view::npos);
      FUZZ_CHECK(body.find(value) != std::string_view::npos);
    }
  }

  std::string boundary;
  if (auto mt = http::ParseMediaType(contentType)) {
    FUZZ_CHECK(mt->Type.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos);
    boundary = mt->Param("boundary");
  }
  auto multipart = http::ParseMultipartForm(body, boundary);

  http::Request r;
  r.Method = "POST";
  r.Target = "/?a=1";
  r.Path = "/";
  r.RawQuery = "a=1";
  r.Header.set("Content-Type", contentType);
  r.Body = std::string(body);
  http::Values all = http::ParseForm(r);
  FUZZ_CHECK(!all.empty() && all.back() == http::Values::value_type("a", "1"));
  (void)r.FormValue("id");
  return 0;
}
