/*
 * Builds each reply document as a string and sends it whole: Sendf wraps its two texts in a
 * ShortDescription, the Send template puts that into an envelope, and JSONWrite answers with the
 * result.
 */
#include "jsend/jsend.h"

#include "platform/json.h"

namespace jsend {

std::string ShortDescription::ToJSON() const {
  platform::JsonWriter jw;
  jw.BeginObject().Key("short").String(Short).Key("description").String(Description).EndObject();
  return jw.Take();
}

std::string Envelope(std::string_view status, const std::string& dataJSON) {
  std::string out = "{\"status\":";
  platform::AppendJsonString(out, status);
  out += ",\"data\":";
  // Goes in unescaped, so dataJSON must already be one complete JSON value; only status is quoted
  // here.
  out += dataJSON;
  out += '}';
  return out;
}

void JSONWrite(http::ResponseWriter& w, const platform::Result<std::string>& encoded) {
  if (!encoded) {
    // Nothing has been written yet, so a failure can still choose its own status.
    http::WriteError(w, encoded.error().Text(), 500);
    return;
  }
  auto& h = w.Header();
  h.set("Content-Type", "application/json");
  h.set("Content-Length", std::to_string(encoded->size()));
  w.WriteHeader(200);
  w.Write(*encoded);
}

void Sendf(http::ResponseWriter& w, std::string_view status, std::string_view shortText,
           std::string_view text) {
  Send(w, status, ShortDescription{std::string(shortText), std::string(text)});
}

}  // namespace jsend
