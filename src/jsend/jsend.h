// JSON responses and the JSend envelope {"status", "data"} that registration
// and answers reply with; the data of those replies is a short description
// {"short", "description"}. Stateless functions, safe from any thread; each
// call writes one response.
#pragma once

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"
#include "http/http.h"

namespace jsend {

inline constexpr std::string_view kSuccess = "success";
inline constexpr std::string_view kFail = "fail";

struct ShortDescription {
  std::string Short;
  std::string Description;
  std::string ToJSON() const;
};

// A value that is already a JSON document.
struct RawJSON {
  std::string Text;
  std::string ToJSON() const { return Text; }
};

// Answers with an encoded JSON document: 200, application/json, its length.
// An encoding failure is answered with 500 and the encoder's text instead.
void JSONWrite(http::ResponseWriter& w, const platform::Result<std::string>& encoded);

// Any value that encodes itself.
template <class T>
  requires requires(const T& v) {
    { v.ToJSON() };
  }
void JSONWrite(http::ResponseWriter& w, const T& value) {
  JSONWrite(w, platform::Result<std::string>(value.ToJSON()));
}

// The envelope document {"status":status,"data":data}.
std::string Envelope(std::string_view status, const std::string& dataJSON);

template <class T>
void Send(http::ResponseWriter& w, std::string_view status, const T& data) {
  JSONWrite(w, RawJSON{Envelope(status, data.ToJSON())});
}

// With no values the description is `text` itself, never read as a format, so
// an error's text may be passed as it is.
void Sendf(http::ResponseWriter& w, std::string_view status, std::string_view shortText,
           std::string_view text);

template <class... Args>
  requires(sizeof...(Args) > 0)
void Sendf(http::ResponseWriter& w, std::string_view status, std::string_view shortText,
           fmt::format_string<Args...> format, Args&&... args) {
  Sendf(w, status, shortText, std::string_view(fmt::format(format, std::forward<Args>(args)...)));
}

}  // namespace jsend
