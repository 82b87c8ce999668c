/*
 * Turns command-line text into typed values, and durations into text and back. Registering an
 * option writes its default into the caller's variable and records a pointer to that variable;
 * Parse later finds the option by name and stores through the pointer. Options must therefore be
 * registered before Parse, and their variables must outlive it. Duration options are read by
 * ParseDuration, and FormatDuration writes their defaults in the same notation for Usage.
 */
#include "platform/flags.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>

namespace platform {
namespace {

struct Unit {
  std::string_view name;
  uint64_t nanos;
};
// Microseconds have three spellings, all worth 1000 ns; FormatDuration writes the first of the two
// non-ASCII ones.
constexpr Unit kUnits[] = {{"ns", 1},
                           {"us", 1000},
                           {"\xc2\xb5s", 1000},
                           {"\xce\xbcs", 1000},
                           {"ms", 1000000},
                           {"s", 1000000000},
                           {"m", 60000000000},
                           {"h", 3600000000000}};

// Sums are kept in units of 1e-18 ns, so that a fraction is added exactly and
// the total rounds once, at the end.
constexpr __int128 kScale = 1000000000000000000;  // 10^18

// "12.500" with its zeros trimmed, from a whole part and `digits` digits of fraction.
std::string decimal(uint64_t whole, uint64_t fraction, int digits) {
  std::string out = std::to_string(whole);
  if (fraction == 0) return out;
  // Padding keeps the place value: 1001 ns has fraction 1 of 3 digits, which becomes "001" and
  // prints as 1.001, not 1.1. The fraction is not zero here, so trimming stops before the text is
  // empty.
  std::string f = fmt::format("{:0{}}", fraction, digits);
  while (f.back() == '0') f.pop_back();
  return out + "." + f;
}

}  // namespace

Result<Duration> ParseDuration(std::string_view text) {
  const std::string orig(text);
  auto bad = [&] { return Fail("time: invalid duration \"" + orig + "\""); };
  bool neg = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    neg = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text == "0") return Duration(0);
  if (text.empty()) return bad();
  // The magnitude may reach 2^63 only when it is negated.
  const uint64_t limit = neg ? uint64_t{1} << 63 : static_cast<uint64_t>(INT64_MAX);
  __int128 total = 0;
  // Each pass takes one number and its unit off the front, so "1m30s" adds 60 s and then 30 s.
  // Units may repeat or come in any order.
  while (!text.empty()) {
    size_t i = 0;
    uint64_t whole = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // Leaves room for one more digit: whole * 10 + 9 still fits in 64 bits.
      if (whole > (UINT64_MAX - 9) / 10) return bad();
      whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
      ++i;
      digits = true;
    }
    uint64_t fraction = 0;
    __int128 fractionScale = kScale;  // 1e18 / 10^(fraction digits kept)
    if (i < text.size() && text[i] == '.') {
      ++i;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (fractionScale > 1) {  // digits past the 18th are too small to count
          fraction = fraction * 10 + static_cast<uint64_t>(text[i] - '0');
          fractionScale /= 10;
        }
        ++i;
        digits = true;
      }
    }
    // One digit on either side of the point is enough: ".5s" and "1.s" pass, ".s" does not.
    if (!digits) return bad();
    text.remove_prefix(i);
    const Unit* unit = nullptr;
    for (const auto& u : kUnits) {
      // Longest match first matters only for "m" against "ms".
      if (text.starts_with(u.name) && (unit == nullptr || u.name.size() > unit->name.size())) {
        unit = &u;
      }
    }
    if (unit == nullptr) {
      if (text.empty()) return Fail("time: missing unit in duration \"" + orig + "\"");
      return bad();
    }
    text.remove_prefix(unit->name.size());
    // Dividing avoids an overflow in the test itself. It also bounds the product below: at most
    // 2^63 * 10^18, about 9.2e36, where __int128 holds about 1.7e38.
    if (whole > limit / unit->nanos) return bad();
    // For ".5s" the fraction is 5 and fractionScale 10^17, so 5 * 10^9 * 10^17 is added, which is
    // half a second in units of 1e-18 ns.
    total += static_cast<__int128>(whole) * unit->nanos * kScale +
             static_cast<__int128>(fraction) * unit->nanos * fractionScale;
    if (total > static_cast<__int128>(limit) * kScale) return bad();
  }
  // Rounds the magnitude to the nearest nanosecond, halves away from zero: "1.5ns" gives 2 and
  // "-1.5ns" gives -2.
  const auto magnitude = static_cast<uint64_t>((total + kScale / 2) / kScale);
  if (magnitude > limit) return bad();
  // Negated while still unsigned, because a magnitude of 2^63 has no positive int64_t; it becomes
  // INT64_MIN.
  return Duration(neg ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude));
}

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out = ns < 0 ? "-" : "";
  // Unsigned negation also gives the right magnitude for INT64_MIN, which a signed one would
  // overflow on.
  uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (u < 1000) return out + std::to_string(u) + "ns";
  if (u < 1000000) return out + decimal(u / 1000, u % 1000, 3) + "\xc2\xb5s";
  if (u < 1000000000) return out + decimal(u / 1000000, u % 1000000, 6) + "ms";
  const uint64_t h = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  const uint64_t m = u / 60000000000ULL;
  u %= 60000000000ULL;
  if (h > 0) out += fmt::format("{}h", h);
  // Once hours are printed the minutes are too, even when zero: 1 h and 1 ns reads
  // "1h0m0.000000001s".
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  return out + decimal(u / 1000000000, u % 1000000000, 9) + "s";
}

void FlagSet::String(std::string* target, std::string name, std::string def, std::string help) {
  *target = def;
  // The `boolean` pointer stays null here; a non-null one marks a switch. Otherwise isDuration
  // tells which of the two other pointers is in use.
  flags_.push_back({std::move(name), std::move(help), "\"" + def + "\"", false, target, nullptr});
}

void FlagSet::DurationFlag(Duration* target, std::string name, Duration def, std::string help) {
  *target = def;
  flags_.push_back({std::move(name), std::move(help), FormatDuration(def), true, nullptr, target});
}

void FlagSet::Bool(bool* target, std::string name, bool def, std::string help) {
  *target = def;
  flags_.push_back({std::move(name), std::move(help), def ? "true" : "false", false, nullptr,
                    nullptr, target});
}

// The first of two options with the same name wins. The pointer goes into flags_, so registering
// another option may invalidate it.
FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

// Checks the value before storing it, so a malformed one leaves the target as it was.
Status FlagSet::set(Flag& f, const std::string& value) {
  if (f.boolean != nullptr) {
    if (value != "true" && value != "false" && value != "1" && value != "0") {
      return Fail(fmt::format("invalid boolean value \"{}\" for -{}: parse error", value, f.name));
    }
    *f.boolean = value == "true" || value == "1";
    return {};
  }
  if (!f.isDuration) {
    *f.text = value;
    return {};
  }
  auto d = ParseDuration(value);
  if (!d) {
    return Fail(fmt::format("invalid value \"{}\" for flag -{}: parse error", value, f.name));
  }
  *f.duration = *d;
  return {};
}

// Stores values as it goes: when a later argument fails, the options before it have already been
// set.
Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
    // An empty argument and a lone "-" count as ordinary arguments and end the options.
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") {
      ++i;
      break;
    }
    arg.remove_prefix(arg[1] == '-' ? 2 : 1);
    if (arg.empty() || arg[0] == '-' || arg[0] == '=') {
      return Fail(fmt::format("bad flag syntax: {}", args[i]));
    }
    ++i;
    std::string name(arg);
    std::optional<std::string> value;
    // Splits at the first '=', so the value may itself contain one. "-name=" gives an empty value,
    // which differs from no value at all.
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    Flag* f = find(name);
    if (f == nullptr) {
      // Tried only after the lookup fails, so a program may register its own "h" or "help".
      if (name == "h" || name == "help") {
        return Fail(Error("help requested", Error::Kind::kHelpRequested));
      }
      return Fail(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!value && f->boolean != nullptr) value = "true";
    if (!value) {
      if (i >= args.size()) return Fail(fmt::format("flag needs an argument: -{}", name));
      // Takes the next argument whatever it looks like, even when it starts with a dash.
      value = args[i++];
    }
    if (auto st = set(*f, *value); !st) return Fail(st.error());
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

// Shows the defaults as recorded at registration, whatever Parse has stored since.
std::string FlagSet::Usage() const {
  std::string out = fmt::format("Usage of {}:\n", program_);
  for (const auto& f : flags_) {
    if (f.boolean != nullptr) {
      out += fmt::format("  -{}\n    \t{} (default {})\n", f.name, f.help, f.defText);
      continue;
    }
    out += fmt::format("  -{} {}\n    \t{} (default {})\n", f.name,
                       f.isDuration ? "duration" : "string", f.help, f.defText);
  }
  return out;
}

}  // namespace platform
