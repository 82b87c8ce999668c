/*
 * Keeps one process-wide table from file name extensions to content types. The first use of
 * table() fills it from the system's file and then from kBuiltin; later additions and lookups go
 * to the same Table, which guards its two maps with a reader-writer lock. Since Set() overwrites,
 * whatever is loaded last wins.
 */
#include "platform/mime.h"

#include <map>
#include <mutex>
#include <shared_mutex>

#include "platform/fs.h"
#include "platform/lines.h"
#include "platform/strings.h"

namespace platform::mime {
namespace {

// Types a browser needs right whatever the system file says; they replace the
// system's entries and may themselves be replaced at start-up.
constexpr std::pair<const char*, const char*> kBuiltin[] = {
    {".avif", "image/avif"},
    {".css", "text/css; charset=utf-8"},
    {".gif", "image/gif"},
    {".htm", "text/html; charset=utf-8"},
    {".html", "text/html; charset=utf-8"},
    {".jpeg", "image/jpeg"},
    {".jpg", "image/jpeg"},
    {".js", "text/javascript; charset=utf-8"},
    {".json", "application/json"},
    {".mjs", "text/javascript; charset=utf-8"},
    {".pdf", "application/pdf"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".wasm", "application/wasm"},
    {".webp", "image/webp"},
    {".xml", "text/xml; charset=utf-8"},
};

bool hasCharset(std::string_view type) {
  return AsciiLower(type).find("charset=") != std::string::npos;
}

class Table {
 public:
  void Set(std::string ext, std::string type) {
    if (ext.empty() || ext[0] != '.') ext.insert(ext.begin(), '.');
    if (type.starts_with("text/") && !hasCharset(type)) type += "; charset=utf-8";
    std::unique_lock lock(mu_);
    // This line must come first, as the next one moves both strings away. ".C" and ".c" keep
    // separate exact entries but share one lowered entry, which holds the type set last.
    lowered_[AsciiLower(ext)] = type;
    exact_[std::move(ext)] = std::move(type);
  }

  // Returns a copy, so the result stays valid once the lock is released. Unlike Set(), it adds no
  // dot: "html" does not match ".html".
  std::string Get(std::string_view ext) const {
    std::shared_lock lock(mu_);
    if (auto it = exact_.find(ext); it != exact_.end()) return it->second;
    if (auto it = lowered_.find(AsciiLower(ext)); it != lowered_.end()) return it->second;
    return {};
  }

 private:
  mutable std::shared_mutex mu_;
  std::map<std::string, std::string, std::less<>> exact_;
  std::map<std::string, std::string, std::less<>> lowered_;
};

void loadInto(Table& table, const std::string& path) {
  auto text = ReadFile(*NewOsFs(), path);
  if (!text) return;  // no system table: the built-in one still serves
  LineReader lines(*text);
  while (auto line = lines.Next()) {
    std::string_view rest = *line;
    std::string_view type;
    bool first = true;
    while (!rest.empty()) {
      size_t start = rest.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      rest.remove_prefix(start);
      size_t end = rest.find_first_of(" \t");
      std::string_view word = rest.substr(0, end);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
      // A word has at least one byte here, because `rest` was cut to start at a non-blank.
      if (word[0] == '#') break;
      // In "text/html html htm" the first word is the type and every later one an extension; a
      // type alone on its line adds nothing.
      if (first) {
        type = word;
        first = false;
      } else {
        table.Set("." + std::string(word), std::string(type));
      }
    }
  }
}

Table& table() {
  // Initialisation of a local static runs once even when threads race to it. The table is never
  // deleted, so it can still be used while the process shuts down.
  static Table* t = [] {
    auto* fresh = new Table;
    loadInto(*fresh, "/etc/mime.types");
    for (auto [ext, type] : kBuiltin) fresh->Set(ext, type);
    return fresh;
  }();
  return *t;
}

}  // namespace

void AddExtensionType(std::string ext, std::string type) {
  table().Set(std::move(ext), std::move(type));
}

std::string TypeByExtension(std::string_view ext) {
  if (ext.empty()) return {};
  return table().Get(ext);
}

std::string_view Extension(std::string_view name) {
  // Scanning from the end stops at a slash, so "dir.d/file" has no extension, while "a.tar.gz"
  // gives ".gz". The result points into `name`.
  for (size_t i = name.size(); i > 0; --i) {
    char c = name[i - 1];
    if (c == '/') break;
    if (c == '.') return name.substr(i - 1);
  }
  return {};
}

// table() does its own loading before `path` is read, so entries from `path` replace those for the
// same extension.
void LoadTypesFile(const std::string& path) { loadInto(table(), path); }

}  // namespace platform::mime
