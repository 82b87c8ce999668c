// A compact JSON writer with HTML-safe escaping: "<", ">" and "&" as \u003c,
// \u003e and \u0026, U+2028 and U+2029 escaped, and every byte that is not
// part of valid UTF-8 written as \ufffd. Commas are placed automatically.
// A writer belongs to one thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class JsonWriter {
 public:
  JsonWriter& BeginObject();
  JsonWriter& EndObject();
  JsonWriter& BeginArray();
  JsonWriter& EndArray();
  JsonWriter& Key(std::string_view key);
  JsonWriter& String(std::string_view s);
  JsonWriter& Int(int64_t v);
  JsonWriter& Bool(bool v);
  JsonWriter& Null();
  // A list of strings, or null when `present` is false.
  JsonWriter& StringList(const std::vector<std::string>& list, bool present = true);

  const std::string& str() const { return out_; }
  std::string Take() { return std::move(out_); }
  void Reserve(size_t n) { out_.reserve(n); }

 private:
  void comma();
  std::string out_;
  // One flag per open container: whether the next value needs a comma before it.
  std::vector<bool> needComma_;
  bool afterKey_ = false;
};

// Appends `s` as a quoted, HTML-safe JSON string.
void AppendJsonString(std::string& out, std::string_view s);

// The same, with every character outside ASCII written as \uXXXX (a
// surrogate pair above U+FFFF), for readers that take ASCII only.
void AppendAsciiJsonString(std::string& out, std::string_view s);

// Whether arrays and objects in the JSON text `text` nest more than `limit`
// deep, found by one pass over its bytes that holds no more than a count.
// Readers that build a value in memory ask first: building, printing and
// freeing a value go as deep as it nests. Malformed text is not judged; the
// reader's own parse reports it.
bool JsonDeeperThan(std::string_view text, size_t limit);

}  // namespace platform
