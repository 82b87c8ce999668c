// Command-line options: "-name value", "-name=value" and the same with two
// dashes; parsing stops at the first argument that is not an option or after a
// lone "--". Values are texts or durations. Used once at start-up, on one thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/error.h"

namespace platform {

// Reads a duration: one or more decimal numbers, each with an optional
// fraction and a unit (ns, us, µs, ms, s, m, h), such as "1m30s" or "-1.5h";
// a bare "0" is accepted. Anything else is malformed.
Result<Duration> ParseDuration(std::string_view text);
// The duration in the same notation ("2s", "1m30s", "500ms", "0s").
std::string FormatDuration(Duration d);

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}

  void String(std::string* target, std::string name, std::string def, std::string help);
  void DurationFlag(Duration* target, std::string name, Duration def, std::string help);
  // A switch: "-name" alone sets it; "-name=true" and "-name=false" (also 1
  // and 0) set it explicitly. It never takes the next argument as its value.
  void Bool(bool* target, std::string name, bool def, std::string help);

  // Parses args (without the program name). On success returns the arguments
  // left after the options. An error's text is the reason; "help requested",
  // of kind kHelpRequested, for -h and -help.
  Result<std::vector<std::string>> Parse(const std::vector<std::string>& args);
  // "Usage of PROGRAM:" and one entry per option with its help text and default.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::string defText;
    bool isDuration;
    std::string* text;
    Duration* duration;
    bool* boolean = nullptr;
  };
  Status set(Flag& f, const std::string& value);
  Flag* find(std::string_view name);

  std::string program_;
  std::vector<Flag> flags_;
};

}  // namespace platform
