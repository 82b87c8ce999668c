/*
 * Runs the packer's checks on a compiled puzzle and reports the outcome in two forms.
 * PackingVerdict gathers errors and warnings without changing the puzzle; ShowVerdict then writes
 * them into its page and debug section, while VerdictLines turns the same verdict into log text.
 * ShowVerdict adds to the puzzle on each call, so a second call with the same verdict would show
 * everything twice.
 */
#include "veskd/content/devel_verdict.h"

#include <fmt/format.h>

#include "pack/pack.h"
#include "platform/strings.h"

namespace veskd {

namespace {

void appendList(std::string& html, const char* heading, const std::vector<std::string>& items) {
  if (items.empty()) return;
  html += fmt::format("<p><strong>{}</strong></p><ul>", heading);
  for (const auto& item : items) html += "<li>" + platform::EscapeHTML(item) + "</li>";
  html += "</ul>";
}

void appendTo(transpile::TextList& list, const std::vector<std::string>& items) {
  if (items.empty()) return;
  // The list is optional: it is created only once there is something to add, so an absent one
  // stays absent otherwise.
  if (!list) list.emplace();
  list->insert(list->end(), items.begin(), items.end());
}

// A text for one log line: quoted and escaped when it holds a control
// character (a file name from a YAML header may hold a line feed).
std::string oneLine(const std::string& text) {
  // Read as unsigned, since bytes from 0x80 up, as in UTF-8 text, could be negative as plain char
  // and pass for control characters.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7f) return fmt::format("{:?}", text);
  }
  return text;
}

}  // namespace

DevelVerdict PackingVerdict(const transpile::Category& category, const std::string& cat,
                            int64_t points, const transpile::Puzzle& puzzle) {
  DevelVerdict v;
  if (auto why = pack::CheckCategoryName(cat)) v.errors.push_back(*why);
  pack::Verdict packed = pack::CheckPuzzle(puzzle, points, pack::Options{});
  // Appended rather than assigned, so a category name error stays first.
  v.errors.insert(v.errors.end(), packed.errors.begin(), packed.errors.end());
  v.warnings = std::move(packed.warnings);
  // As the packer does, every offered file is opened (a puzzle program is
  // asked for it), though not read.
  for (const auto* list : {&puzzle.Pre.Attachments, &puzzle.Pre.Scripts}) {
    if (!*list) continue;
    for (const auto& name : **list) {
      auto opened = category.Open(points, name);
      // Closed before the status is looked at, so a stream that was handed over is released either
      // way.
      if (opened.value) (void)opened.value->Close();
      if (!opened.status) v.errors.push_back("reading " + name + ": " + opened.status.error().Text());
    }
  }
  return v;
}

void ShowVerdict(const DevelVerdict& verdict, transpile::Puzzle& puzzle) {
  if (verdict.empty()) return;
  std::string notice = "<div class=\"devel-verdict\" role=\"note\">";
  appendList(notice, "vesk-pack refuses this puzzle:", verdict.errors);
  appendList(notice, "vesk-pack warns:", verdict.warnings);
  notice += "</div>\n";
  puzzle.Pre.Body.insert(0, notice);
  appendTo(puzzle.Debug.Errors, verdict.errors);
  appendTo(puzzle.Debug.Log, verdict.warnings);
}

std::vector<std::string> VerdictLines(const DevelVerdict& verdict, const std::string& place) {
  std::vector<std::string> lines;
  for (const auto& e : verdict.errors) {
    // With place "tree/cat/5" and error "no answer" this gives "tree/cat/5: vesk-pack refuses it:
    // no answer".
    lines.push_back(fmt::format("{}: vesk-pack refuses it: {}", place, oneLine(e)));
  }
  for (const auto& w : verdict.warnings) {
    lines.push_back(fmt::format("{}: Warning: {}", place, oneLine(w)));
  }
  return lines;
}

}  // namespace veskd
