#include "platform/flags.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>

namespace platform {
namespace {

struct Unit {
  std::string_view name;
  double nanos;
};
constexpr Unit kUnits[] = {{"ns", 1},       {"us", 1e3},  {"\xc2\xb5s", 1e3}, {"\xce\xbcs", 1e3},
                           {"ms", 1e6},     {"s", 1e9},   {"m", 60e9},        {"h", 3600e9}};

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
  long double total = 0;
  while (!text.empty()) {
    size_t i = 0;
    long double value = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      value = value * 10 + (text[i] - '0');
      ++i;
      digits = true;
    }
    if (i < text.size() && text[i] == '.') {
      ++i;
      long double scale = 0.1L;
      while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value += (text[i] - '0') * scale;
        scale /= 10;
        ++i;
        digits = true;
      }
    }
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
    total += value * unit->nanos;
    if (total > static_cast<long double>(INT64_MAX)) return bad();
  }
  const auto ns = static_cast<int64_t>(std::llround(total));
  return Duration(neg ? -ns : ns);
}

std::string FormatDuration(Duration d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string sign = ns < 0 ? "-" : "";
  uint64_t u = ns < 0 ? 0 - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (u < 1000) return fmt::format("{}{}ns", sign, u);
  if (u < 1000000) return fmt::format("{}{}\xc2\xb5s", sign, static_cast<double>(u) / 1e3);
  if (u < 1000000000) return fmt::format("{}{}ms", sign, static_cast<double>(u) / 1e6);
  std::string out = sign;
  const uint64_t h = u / 3600000000000ULL;
  u %= 3600000000000ULL;
  const uint64_t m = u / 60000000000ULL;
  u %= 60000000000ULL;
  if (h > 0) out += fmt::format("{}h", h);
  if (h > 0 || m > 0) out += fmt::format("{}m", m);
  out += fmt::format("{}s", static_cast<double>(u) / 1e9);
  return out;
}

void FlagSet::String(std::string* target, std::string name, std::string def, std::string help) {
  *target = def;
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

FlagSet::Flag* FlagSet::find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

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

Result<std::vector<std::string>> FlagSet::Parse(const std::vector<std::string>& args) {
  size_t i = 0;
  while (i < args.size()) {
    std::string_view arg = args[i];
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
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
    }
    Flag* f = find(name);
    if (f == nullptr) {
      if (name == "h" || name == "help") return Fail("help requested");
      return Fail(fmt::format("flag provided but not defined: -{}", name));
    }
    if (!value && f->boolean != nullptr) value = "true";
    if (!value) {
      if (i >= args.size()) return Fail(fmt::format("flag needs an argument: -{}", name));
      value = args[i++];
    }
    if (auto st = set(*f, *value); !st) return Fail(st.error());
  }
  return std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
}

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
