/*
 * Converts an award between its fields, a line of text and a four-element JSON array. Text is read
 * by a scanner that consumes its view from the front, so ParseFields must call it in field order
 * and stop at the first failure; Parse then copies the two texts it found. JSON is read through
 * parser callbacks that write straight into the target award, with a position counter deciding
 * which field the next value fills. Writing needs no such state: MarshalJSON wraps AppendJSON,
 * which appends to the caller's string.
 */
#include "award/award.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "platform/json.h"
#include "platform/strings.h"

namespace award {
namespace {

using platform::Error;
using platform::Fail;
using platform::Status;

// Reads the text form field by field, the way "%d %s %s %d" scans its input.
// Printable ASCII is never white space, so runs of it are taken a byte at a
// time; any other byte is judged by platform::SpaceLen.
class Scanner {
 public:
  explicit Scanner(std::string_view s) : s_(s) {}

  // Takes an optional sign and the digits after it and leaves the rest unread: "2x" gives 2 with
  // "x" remaining. On failure neither out nor the position changes.
  Status Int(int64_t& out) {
    size_t i = 0;
    const bool neg = i < s_.size() && s_[i] == '-';
    if (i < s_.size() && (s_[i] == '+' || s_[i] == '-')) ++i;
    const size_t digits = i;
    // Unsigned, so a long run of digits wraps without undefined behaviour; the wrapped value is
    // then dropped, because more than 18 digits go to ParseInt64.
    uint64_t v = 0;
    while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') v = v * 10 + (s_[i++] - '0');
    if (i == digits) return Fail(s_.empty() ? kEnd : "expected integer");
    // The largest 18-digit number, 999999999999999999, is below INT64_MAX, 9223372036854775807.
    // Leading zeros count as digits here, so a small padded number can take the other branch too.
    if (i - digits <= 18) {  // no overflow possible
      out = neg ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    } else {
      auto parsed = platform::ParseInt64(s_.substr(0, i));
      if (!parsed) return Fail(fmt::format("integer out of range: {}", s_.substr(0, i)));
      out = *parsed;
    }
    s_.remove_prefix(i);
    return {};
  }

  Status Word(std::string_view& out) {
    size_t i = 0;
    while (i < s_.size() && (plain(s_[i]) || platform::SpaceLen(s_.substr(i)) == 0)) ++i;
    if (i == 0) return Fail(kEnd);
    out = s_.substr(0, i);
    s_.remove_prefix(i);
    return {};
  }

  // At least one white-space character other than a line feed.
  Status Space() {
    // A plain second byte proves that the white space is one byte long; a second space, a tab or a
    // non-ASCII byte falls through to the loop.
    if (s_.size() > 1 && s_[0] == ' ' && plain(s_[1])) {  // the usual single space
      s_.remove_prefix(1);
      return {};
    }
    size_t n = 0;
    while (size_t k = platform::SpaceLen(s_)) {
      if (s_[0] == '\n') return Fail("unexpected newline");
      s_.remove_prefix(k);
      ++n;
    }
    if (n == 0) return Fail(s_.empty() ? kEnd : "expected space in input to match format");
    return {};
  }

  static constexpr const char* kEnd = "unexpected EOF";

 private:
  static bool plain(char c) { return c > ' ' && static_cast<unsigned char>(c) < 0x80; }

  std::string_view s_;
};

// Collects the events of one JSON array of four elements and stops the parser
// at its closing bracket, so nothing after it is examined.
class AwardSax : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit AwardSax(T& out) : out_(out) {}

  std::optional<Error> err;
  // The parser is told false both at the closing bracket and on an error, so this flag is what
  // marks success.
  bool closed = false;

  bool null() override {
    if (pos_ == 2 || pos_ == 3) return advance();  // null leaves a text field unchanged
    return mismatch("null");
  }
  bool boolean(bool v) override { return mismatch(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return integer(v, fmt::format("{}", v)); }
  bool number_unsigned(number_unsigned_t v) override {
    // Non-negative integers arrive here, so 9223372036854775808 fits the unsigned type and must be
    // refused before the cast would turn it negative.
    if (v > static_cast<uint64_t>(INT64_MAX)) return intError(fmt::format("{}", v));
    return integer(static_cast<int64_t>(v), fmt::format("{}", v));
  }
  bool number_float(number_float_t, const string_t& s) override {
    // Fractions, exponents and integers too large for either integer type arrive as floats; 1e3 is
    // refused as well, and s carries the number as written for the message.
    if (pos_ == 1 || pos_ == 4) return intError(s);
    return mismatch(s);
  }
  bool string(string_t& s) override {
    if (pos_ == 2) {
      out_.TeamID = s;
      return advance();
    }
    if (pos_ == 3) {
      out_.Category = s;
      return advance();
    }
    return mismatch(s);
  }
  bool binary(binary_t&) override { return mismatch("binary"); }
  bool start_object(std::size_t) override { return mismatch("{"); }
  bool key(string_t&) override { return mismatch("key"); }
  bool end_object() override { return mismatch("}"); }
  bool start_array(std::size_t) override {
    if (pos_ != 0) return mismatch("[");
    pos_ = 1;
    return true;
  }
  bool end_array() override {
    if (pos_ != 5) return fail(Error("unexpected end of award array: fewer than four elements"));
    closed = true;
    return false;  // stop: whatever follows is not examined
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    return fail(Error(ex.what()));
  }

 private:
  bool integer(int64_t v, const std::string& text) {
    if (pos_ == 1) {
      out_.When = v;
      return advance();
    }
    if (pos_ == 4) {
      out_.Points = v;
      return advance();
    }
    return mismatch(text);
  }
  bool intError(const std::string& text) {
    return fail(Error(fmt::format("award: cannot convert {} to a 64-bit integer", text)));
  }
  bool mismatch(const std::string& token) {
    // Outside the four slots the message names the whole value: a fifth element, as in
    // [1,"0","c",2,3], arrives with pos_ at 5.
    if (pos_ == 0 || pos_ == 5) {
      return fail(Error(fmt::format("json: cannot unmarshal {} into value of type award.T (offset 0)",
                                    token)));
    }
    return fail(Error(fmt::format("json: cannot unmarshal {} into element {} of award.T", token, pos_)));
  }
  bool advance() {
    ++pos_;
    return true;
  }
  bool fail(Error e) {
    if (!err) err = std::move(e);
    return false;
  }

  T& out_;
  int pos_ = 0;  // 0: before "[", 1..4: expecting element n, 5: expecting "]"
};

}  // namespace

// Texts go out unescaped, so an empty one or one with white space does not read back: category "a
// b" makes Parse look for the points at "b".
std::string T::String() const { return fmt::format("{} {} {} {}", When, TeamID, Category, Points); }

void T::AppendJSON(std::string& out) const {
  fmt::format_to(std::back_inserter(out), "[{},", When);
  platform::AppendJsonString(out, TeamID);
  out.push_back(',');
  platform::AppendJsonString(out, Category);
  fmt::format_to(std::back_inserter(out), ",{}]", Points);
}

std::string T::MarshalJSON() const {
  std::string out;
  AppendJSON(out);
  return out;
}

Status T::UnmarshalJSON(std::string_view json) {
  AwardSax sax(*this);
  try {
    nlohmann::json::sax_parse(json.begin(), json.end(), &sax, nlohmann::json::input_format_t::json,
                              /*strict=*/false);
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
  // Tested without regard to sax_parse's result, which is false even for a complete array.
  if (sax.closed) return {};
  if (sax.err) return Fail(*sax.err);
  return Fail("unexpected end of JSON input");
}

// The texts in the result are views into text, which must outlive them.
platform::Result<Fields> ParseFields(std::string_view text) {
  Fields a;
  Scanner sc(platform::TrimSpace(text));
  // Every way the scan can stop early is an error of the reader's own.
  Status st = sc.Int(a.When);
  if (st) st = sc.Space();
  if (st) st = sc.Word(a.TeamID);
  if (st) st = sc.Space();
  if (st) st = sc.Word(a.Category);
  if (st) st = sc.Space();
  if (st) st = sc.Int(a.Points);
  if (!st) return Fail(st.error());
  return a;
}

platform::Result<T> Parse(std::string_view text) {
  auto f = ParseFields(text);
  if (!f) return Fail(f.error());
  return T{f->When, std::string(f->TeamID), std::string(f->Category), f->Points};
}

}  // namespace award
