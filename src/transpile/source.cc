#include "transpile/source.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <exception>
#include <list>
#include <mutex>
#include <initializer_list>
#include <optional>
#include <span>
#include <sstream>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "platform/lines.h"
#include "platform/strings.h"
#include "transpile/markdown.h"
#include "transpile/members.h"

namespace transpile {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// A field name is printable ASCII without spaces or colons.
bool validFieldName(std::string_view name) {
  // parseFields passes an empty name for a line without a colon as well as for one that starts
  // with a colon, so this test refuses both.
  if (name.empty()) return false;
  for (char c : name) {
    // Bytes from 128 up are negative where char is signed and fall under the first comparison;
    // where char is unsigned the second one catches them.
    if (c <= ' ' || c >= 127 || c == ':') return false;
  }
  return true;
}

struct Field {
  std::string name;
  std::string value;
  size_t line = 0;  // where the field starts
};

// Header fields up to the first empty line, which must be there. Errors name
// the line as an editor counts it (the header starts the file): a body that
// follows the header without the empty line shows up as a line that is no
// field, or as a missing end.
platform::Result<std::vector<Field>> parseFields(std::string_view header) {
  std::vector<Field> fields;
  for (size_t number = 1;; ++number) {
    size_t nl = header.find('\n');
    if (nl == std::string_view::npos) {
      // Every line of the header text ends with a line feed, so what is left
      // here holds no line end: the empty line never came.
      if (number == 1) {
        return platform::Fail("the file is empty: it needs header fields, an empty line and a body");
      }
      return platform::Fail(fmt::format(
          "unexpected end of input: no empty line after the header; add one after line {}",
          number - 1));
    }
    std::string_view line = header.substr(0, nl);
    header.remove_prefix(nl + 1);
    if (line.empty()) return fields;
    if (isBlank(line.front())) {
      if (fields.empty()) {
        return platform::Fail(
            fmt::format("line {}: {:?}: a continuation line before any field", number, line));
      }
      std::string& v = fields.back().value;
      std::string_view more = platform::TrimBlanks(line);
      if (!more.empty()) {
        if (!v.empty()) v += ' ';
        v += more;
      }
      continue;
    }
    size_t colon = line.find(':');
    std::string_view name =
        colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    while (!name.empty() && isBlank(name.back())) name.remove_suffix(1);
    if (!validFieldName(name)) {
      return platform::Fail(fmt::format(
          "line {}: malformed header line {:?}: a header field is \"Name: value\"; if this line "
          "belongs to the body, the empty line after the header is missing",
          number, line));
    }
    fields.push_back(
        Field{std::string(name), std::string(platform::TrimBlanks(line.substr(colon + 1))), number});
  }
}

// The list comes into being with its first value, which keeps "field never given" (no list) apart
// from "given but empty" (a list holding one empty string).
void append(TextList& list, std::string value) {
  if (!list) list.emplace();
  list->push_back(std::move(value));
}

// Edits (insert, delete, replace, swap two neighbours) from a to b, letter
// case ignored.
size_t editDistance(std::string_view a, std::string_view b) {
  const std::string x = platform::AsciiLower(a), y = platform::AsciiLower(b);
  std::vector<std::vector<size_t>> d(x.size() + 1, std::vector<size_t>(y.size() + 1));
  for (size_t i = 0; i <= x.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= y.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= x.size(); ++i) {
    for (size_t j = 1; j <= y.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                          d[i - 1][j - 1] + (x[i - 1] == y[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && x[i - 1] == y[j - 2] && x[i - 2] == y[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[x.size()][y.size()];
}

// Of `known`, the name that `name` most likely was meant to be: the nearest,
// when it is a slip away (a third of its letters at most); empty otherwise.
std::string_view nearestName(std::string_view name, std::span<const std::string_view> known) {
  std::string_view nearest;
  if (name.size() > 64) return nearest;
  size_t best = name.size() / 3 + 1;
  for (std::string_view k : known) {
    const size_t d = editDistance(name, k);
    if (d < best) best = d, nearest = k;
  }
  return nearest;
}

// "a, b and c".
std::string listNames(std::span<const std::string_view> names) {
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

// The cost of a paid hint as written: decimal digits and nothing else, within
// the range of a point value. The error starts "cost", for the caller to say
// whose.
platform::Result<int64_t> hintCost(std::string_view text) {
  const bool digits = !text.empty() && std::ranges::all_of(text, [](char c) {
    return c >= '0' && c <= '9';
  });
  if (!digits) {
    return platform::Fail(fmt::format("cost {:?} is not a whole number of points (0 or more)",
                                      std::string(text)));
  }
  auto cost = platform::ParseInt64(text);
  if (!cost) return platform::Fail(fmt::format("cost {} is too large", text));
  return *cost;
}

// --- YAML header -----------------------------------------------------------

platform::Error yamlError(const YAML::Mark& mark, const std::string& msg) {
  if (mark.is_null()) return platform::Error("yaml: " + msg);
  return platform::Error("yaml: line " + std::to_string(mark.line + 1) + ": " + msg);
}

// Walks one node against the shape of StaticPuzzle, member by member.
class YamlMapper {
 public:
  // Keeps a reference and writes straight into the record, so the record must outlive the mapper
  // and holds the members read so far when a later one fails.
  explicit YamlMapper(StaticPuzzle& out) : out_(out) {}

  platform::Status Top(const YAML::Node& n) { return group(n, "document", MemberGroup::kTop); }

 private:
  // The value of the key `key`: the member whose name in small letters it is.
  struct Member {
    YamlMapper& mapper;
    const std::string& key;
    const YAML::Node& value;
    bool found = false;
    platform::Status status;

    bool named(std::string_view name) {
      if (found || !platform::AsciiEqualFold(name, key)) return false;
      // A key with capitals names no member.
      if (std::ranges::any_of(key, [](char c) { return c >= 'A' && c <= 'Z'; })) return false;
      found = true;
      return true;
    }
    void group(std::string_view name, MemberGroup g) {
      if (named(name)) status = mapper.group(value, key, g);
    }
    void text(std::string_view name, std::string& into) {
      if (named(name)) status = mapper.text(value, key, into);
    }
    void list(std::string_view name, TextList& into) {
      if (named(name)) status = mapper.list(value, key, into);
    }
    void list(std::string_view name, std::vector<StaticAttachment>& into) {
      if (named(name)) status = mapper.attachments(value, key, into);
    }
    void list(std::string_view name, std::vector<PaidHint>& into) {
      if (named(name)) status = mapper.paidHints(value, key, into);
    }
  };

  // The keys of group `g`: its members' names in small letters, in their
  // order, and the document's own "answer-case" and "answerperteam".
  static std::vector<std::string> keysOf(const StaticPuzzle& p, MemberGroup g) {
    struct Names {
      std::vector<std::string> out;
      void add(std::string_view name) { out.push_back(platform::AsciiLower(name)); }
      void group(std::string_view name, MemberGroup) { add(name); }
      void text(std::string_view name, const std::string&) { add(name); }
      void list(std::string_view name, const TextList&) { add(name); }
      void list(std::string_view name, const std::vector<StaticAttachment>&) { add(name); }
      void list(std::string_view name, const std::vector<PaidHint>&) { add(name); }
    } names;
    ForEachMember(p, g, names);
    if (g == MemberGroup::kTop) {
      names.out.push_back("answer-case");
      names.out.push_back("answerperteam");
    }
    return std::move(names.out);
  }

  // The mapping `n`, named `what` in errors, as the members of group `g`.
  platform::Status group(const YAML::Node& n, std::string_view what, MemberGroup g) {
    return mapping(n, what, [&](const std::string& key, const YAML::Node& v) -> platform::Status {
      if (g == MemberGroup::kTop && key == "answer-case") {
        std::string value;
        if (auto st = text(v, key, value); !st) return st;
        auto insensitive = answerCase(value);
        if (!insensitive) return platform::Fail(yamlError(v.Mark(), insensitive.error().Text()));
        out_.AnswersIgnoreCase = *insensitive;
        return {};
      }
      if (g == MemberGroup::kTop && key == "answerperteam") return boolean(v, key, out_.AnswerPerTeam);
      Member m{*this, key, v, false, {}};
      ForEachMember(out_, g, m);
      if (m.found) return m.status;
      const std::vector<std::string> keys = keysOf(out_, g);
      const std::vector<std::string_view> views(keys.begin(), keys.end());
      return unknown(key, v, views);
    });
  }

  // Shared walk for each group: it hands the pairs to `member` in document order and stops at the
  // first failing status. A null node counts as a group with nothing in it and leaves the record
  // as it was.
  template <class F>
  platform::Status mapping(const YAML::Node& n, std::string_view what, F&& member) {
    if (n.IsNull()) return {};
    if (!n.IsMap()) {
      return platform::Fail(yamlError(n.Mark(), std::string(what) + " must be a mapping"));
    }
    // Local to one call, so the same key may appear in different groups but not twice in one. Keys
    // compare by their text, which makes a quoted and a plain "answers" the same key.
    std::unordered_set<std::string> seen;
    for (const auto& kv : n) {
      if (!kv.first.IsScalar()) {
        return platform::Fail(yamlError(kv.first.Mark(), "a key must be a plain text"));
      }
      const std::string& key = kv.first.Scalar();
      if (!seen.insert(key).second) {
        return platform::Fail(yamlError(kv.first.Mark(), "key \"" + key + "\" given twice"));
      }
      if (auto st = member(key, kv.second); !st) return st;
    }
    return {};
  }

  // The keys of the mapping are `known`: the error names them, and the one
  // that `key` most likely was meant to be.
  platform::Status unknown(const std::string& key, const YAML::Node& v,
                           std::initializer_list<std::string_view> known) {
    return unknown(key, v, std::span<const std::string_view>(known.begin(), known.size()));
  }
  platform::Status unknown(const std::string& key, const YAML::Node& v,
                           std::span<const std::string_view> keys) {
    const std::string_view nearest = nearestName(key, keys);
    std::string text = "unknown key \"" + key + "\"";
    text += nearest.empty() ? "; the keys here are "
                            : fmt::format("; did you mean {}? The keys here are ", nearest);
    return platform::Fail(yamlError(v.Mark(), text + listNames(keys)));
  }

  // Takes the scalar's text without converting it, so 0042 does not become 42. Null gives an empty
  // text.
  platform::Status text(const YAML::Node& n, const std::string& key, std::string& into) {
    if (n.IsNull()) {
      into.clear();
      return {};
    }
    if (!n.IsScalar()) {
      return platform::Fail(yamlError(n.Mark(), "\"" + key + "\" must be a text"));
    }
    into = n.Scalar();
    return {};
  }

  // Null leaves no list, while [] leaves an empty one; the two differ in the record.
  platform::Status list(const YAML::Node& n, const std::string& key, TextList& into) {
    if (n.IsNull()) {
      into.reset();
      return {};
    }
    if (!n.IsSequence()) {
      return platform::Fail(yamlError(n.Mark(), "\"" + key + "\" must be a list of texts"));
    }
    // Collected aside and moved over at the end, so a bad entry leaves the target list untouched.
    std::vector<std::string> items;
    items.reserve(n.size());
    for (const YAML::Node& item : n) {
      std::string s;
      if (auto st = text(item, key + " entry", s); !st) return st;
      items.push_back(std::move(s));
    }
    into = std::move(items);
    return {};
  }

  // The list `n` of mappings, each read into a T by `entry` (which may refuse
  // it) and appended to `into`; `what` names the entries in errors.
  template <class T, class F>
  platform::Status mappings(const YAML::Node& n, const std::string& key, std::string_view what,
                            std::vector<T>& into, F&& entry) {
    into.clear();
    if (n.IsNull()) return {};
    if (!n.IsSequence()) {
      return platform::Fail(
          yamlError(n.Mark(), "\"" + key + "\" must be a list of " + std::string(what)));
    }
    for (const YAML::Node& item : n) {
      if (!item.IsMap()) {
        return platform::Fail(yamlError(item.Mark(), "an entry of \"" + key + "\" must be a mapping"));
      }
      T value;
      if (auto st = entry(item, value); !st) return st;
      into.push_back(std::move(value));
    }
    return {};
  }

  platform::Status attachments(const YAML::Node& n, const std::string& key,
                               std::vector<StaticAttachment>& into) {
    return mappings(n, key, "files", into, [&](const YAML::Node& item, StaticAttachment& a) {
      return mapping(item, key, [&](const std::string& k, const YAML::Node& v) -> platform::Status {
        if (k == "filename") return text(v, k, a.Filename);
        if (k == "filesystempath") return text(v, k, a.FilesystemPath);
        if (k == "listed") return boolean(v, k, a.Listed);
        return unknown(k, v, {"filename", "filesystempath", "listed"});
      });
    });
  }

  // Entries {cost: N, text: T}, both required, in the order offered.
  platform::Status paidHints(const YAML::Node& n, const std::string& key,
                             std::vector<PaidHint>& into) {
    return mappings(n, key, "hints", into,
                    [&](const YAML::Node& item, PaidHint& hint) -> platform::Status {
      bool haveCost = false;
      auto st = mapping(item, key, [&](const std::string& k, const YAML::Node& v) -> platform::Status {
        if (k == "text") return text(v, k, hint.Text);
        if (k != "cost") return unknown(k, v, {"cost", "text"});
        std::string written;
        if (auto st = text(v, k, written); !st) return st;
        auto cost = hintCost(written);
        if (!cost) return platform::Fail(yamlError(v.Mark(), "paid hint " + cost.error().Text()));
        hint.Cost = *cost;
        haveCost = true;
        return {};
      });
      if (!st) return st;
      if (!haveCost) return platform::Fail(yamlError(item.Mark(), "a paid hint needs a cost"));
      if (hint.Text.empty()) {
        return platform::Fail(yamlError(item.Mark(), "a paid hint needs a text"));
      }
      return {};
    });
  }

  platform::Status boolean(const YAML::Node& n, const std::string& key, bool& into) {
    if (n.IsNull()) {
      into = false;
      return {};
    }
    // The conversion understands words such as yes besides true, and returns false for a text it
    // does not know, such as "maybe".
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, into)) {
      return platform::Fail(yamlError(n.Mark(), "\"" + key + "\" must be true or false"));
    }
    return {};
  }

  StaticPuzzle& out_;
};

// Tells whether the parser finds a document at all: a header of nothing but
// blank lines and comments has none, which is an error, while a document that
// is just null is an empty record.
class DocumentProbe : public YAML::EventHandler {
 public:
  // The events themselves do not matter, only whether HandleNextDocument returns true. The empty
  // overrides are there because the base class declares them pure virtual.
  void OnDocumentStart(const YAML::Mark&) override {}
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}
};

}  // namespace

std::vector<StaticAttachment> legacyAttachmentParser(const std::vector<std::string>& values) {
  std::vector<StaticAttachment> out;
  out.reserve(values.size());
  for (std::string_view v : values) {
    StaticAttachment a;
    a.Listed = true;
    size_t first = v.find(' ');
    // Without a space `first` is npos, and substr then takes the whole value as the path.
    a.FilesystemPath = std::string(v.substr(0, first));
    if (first == std::string_view::npos) {
      a.Filename = a.FilesystemPath;
    } else {
      // Each single space separates, so in "a  hidden" the rest is " hidden": its first space
      // stands at 0, the name is empty, and what follows is "hidden".
      std::string_view rest = v.substr(first + 1);
      size_t second = rest.find(' ');
      a.Filename = std::string(rest.substr(0, second));
      // The whole remainder must equal the word, in lower case; with anything else the file stays
      // listed and the remainder is dropped.
      if (second != std::string_view::npos && rest.substr(second + 1) == "hidden") {
        a.Listed = false;
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

namespace {

// The header fields as the author writes them, in the order the guide lists them.
constexpr std::string_view kHeaderFields[] = {
    "Author", "Answer", "Answer-Case", "Answer-Per-Team", "File", "Script",
    "Pattern", "Hint", "Paid-Hint", "Summary", "KSA"};

// A "paid-hint" value: the cost, blanks, then the text.
platform::Result<PaidHint> paidHintField(const Field& f) {
  std::string_view value = f.value;
  const size_t blank = value.find_first_of(" \t");
  auto cost = hintCost(value.substr(0, blank));
  if (!cost) return platform::Fail(fmt::format("line {}: paid-hint {}", f.line, cost.error().Text()));
  const std::string_view text =
      blank == std::string_view::npos ? std::string_view() : platform::TrimBlanks(value.substr(blank));
  if (text.empty()) {
    return platform::Fail(fmt::format(
        "line {}: paid-hint {:?} has no text; it is \"paid-hint: COST TEXT\"", f.line, f.value));
  }
  return PaidHint{*cost, std::string(text)};
}

// "Unknown header field: NAME (line N)", the field it most likely meant, and
// every field.
platform::Error unknownField(const Field& f) {
  const std::string_view nearest = nearestName(f.name, kHeaderFields);
  std::string text = fmt::format("Unknown header field: {} (line {})", platform::AsciiLower(f.name),
                                 f.line);
  text += nearest.empty() ? "; the header fields are "
                          : fmt::format("; did you mean {}? The header fields are ", nearest);
  return platform::Error(text + listNames(kHeaderFields));
}

}  // namespace

platform::Result<bool> answerCase(std::string_view value) {
  const std::string v = platform::AsciiLower(value);
  if (v == "insensitive") return true;
  if (v == "sensitive") return false;
  return platform::Fail(
      fmt::format("answer-case is {:?}; it is insensitive (letter case ignored) or sensitive",
                  std::string(value)));
}

platform::Result<bool> answerPerTeam(std::string_view value) {
  const std::string v = platform::AsciiLower(value);
  if (v == "yes" || v == "true") return true;
  if (v == "no" || v == "false") return false;
  return platform::Fail(fmt::format("answer-per-team is {:?}; it is yes or no", std::string(value)));
}

platform::Status rfc822HeaderParser(std::string_view header, StaticPuzzle& out) {
  auto fields = parseFields(header);
  if (!fields) return platform::Fail("Parsing RFC822 headers: " + fields.error().Text());
  std::vector<std::string> files, scripts;
  bool havePattern = false, haveSummary = false;
  auto finish = [&] {
    out.Pre.Attachments = legacyAttachmentParser(files);
    out.Pre.Scripts = legacyAttachmentParser(scripts);
  };
  for (Field& f : *fields) {
    std::string name = platform::AsciiLower(f.name);
    if (name == "author") {
      append(out.Pre.Authors, std::move(f.value));
    } else if (name == "answer") {
      append(out.Answers, std::move(f.value));
    } else if (name == "file") {
      files.push_back(std::move(f.value));
    } else if (name == "script") {
      scripts.push_back(std::move(f.value));
    } else if (name == "hint") {
      append(out.Debug.Hints, std::move(f.value));
    } else if (name == "paid-hint") {
      auto hint = paidHintField(f);
      if (!hint) {
        finish();
        return platform::Fail(hint.error());
      }
      out.PaidHints.push_back(std::move(*hint));
    } else if (name == "ksa") {
      append(out.Post.KSAs, std::move(f.value));
    } else if (name == "pattern") {
      if (!havePattern) out.Pre.AnswerPattern = std::move(f.value);
      havePattern = true;
    } else if (name == "summary") {
      if (!haveSummary) out.Debug.Summary = std::move(f.value);
      haveSummary = true;
    } else if (name == "answer-case" || name == "answer-per-team") {
      const bool caseField = name == "answer-case";
      auto value = caseField ? answerCase(f.value) : answerPerTeam(f.value);
      if (!value) {
        finish();
        return platform::Fail(fmt::format("line {}: {}", f.line, value.error().Text()));
      }
      (caseField ? out.AnswersIgnoreCase : out.AnswerPerTeam) = *value;
    } else {
      finish();
      return platform::Fail(unknownField(f));
    }
  }
  finish();
  return {};
}

platform::Status yamlHeaderParser(std::string_view header, StaticPuzzle& out) {
  try {
    YAML::Node doc = YAML::Load(std::string(header));
    // Load gives a null node both for a text without a document and for a document that is just
    // "~". Only then is the header parsed a second time to tell them apart.
    if (doc.IsNull()) {
      std::istringstream in{std::string(header)};
      YAML::Parser parser(in);
      DocumentProbe probe;
      if (!parser.HandleNextDocument(probe)) {
        return platform::Fail("yaml: no document in the header (unexpected end of input)");
      }
    }
    return YamlMapper(out).Top(doc);
  } catch (const YAML::Exception& e) {
    // YAML::Exception derives from std::exception, so this handler has to come first or the line
    // number would be lost.
    return platform::Fail(yamlError(e.mark, e.msg));
  } catch (const std::exception& e) {
    return platform::Fail(std::string("yaml: ") + e.what());
  }
}

namespace {

// Sources read lately, each kept while its file is the same file (device and
// inode) with the same size and modification time, so that a puzzle asked
// for again and again (development mode compiles at every request) is not
// parsed and rendered each time. Bounded in entries and bytes; the entry used
// least lately goes first.
class SourceCache {
 public:
  struct Key {
    std::string path;  // as the operating system's view opened it
    platform::FileInfo info;
    bool operator==(const Key& o) const {
      // info.name takes no part in the comparison, though Put counts its length.
      return path == o.path && info.dev == o.info.dev && info.ino == o.info.ino &&
             info.size == o.info.size && info.modTime == o.info.modTime;
    }
  };

  // A stale entry is a miss but stays until Put replaces it or it ages out. The result is a copy
  // made under the lock, so later evictions cannot touch it.
  std::optional<StaticSource> Find(const Key& key) {
    std::lock_guard lock(mu_);
    auto it = byPath_.find(key.path);
    if (it == byPath_.end() || !(it->second->key == key)) return std::nullopt;
    // splice relinks the list node without invalidating iterators, so byPath_ needs no update.
    lru_.splice(lru_.begin(), lru_, it->second);
    return it->second->source;
  }

  void Put(Key key, const StaticSource& source) {
    const size_t cost = key.path.size() + key.info.name.size() + sizeOf(source);
    // The limit for one source is 32 MiB / 4 = 8 MiB, so a single large one cannot push out most
    // of the others.
    if (cost > kMaxBytes / 4) return;
    std::lock_guard lock(mu_);
    // The old entry must go first: emplace does not overwrite, and the map would keep pointing at
    // it.
    if (auto it = byPath_.find(key.path); it != byPath_.end()) drop(it->second);
    lru_.push_front(Entry{std::move(key), source, cost});
    // key has been moved from by now, so the path is read from the new entry.
    byPath_.emplace(lru_.front().key.path, lru_.begin());
    // The new entry sits at the front and costs at most a quarter of the limit, so the eviction
    // loop, working from the back, stops before it.
    bytes_ += cost;
    while (lru_.size() > kMaxEntries || bytes_ > kMaxBytes) drop(std::prev(lru_.end()));
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  static constexpr size_t kMaxBytes = 32 << 20;

  // The cost is stored so that drop subtracts exactly what Put added.
  struct Entry {
    Key key;
    StaticSource source;
    size_t cost;
  };

  // The bytes a source holds, member by member.
  struct Size {
    const StaticPuzzle& p;
    size_t n = 0;

    void group(std::string_view, MemberGroup g) { ForEachMember(p, g, *this); }
    void text(std::string_view, const std::string& s) { n += s.size(); }
    void list(std::string_view, const TextList& l) {
      if (!l) return;
      for (const std::string& t : *l) n += t.size() + sizeof(std::string);
    }
    void list(std::string_view, const std::vector<StaticAttachment>& files) {
      for (const StaticAttachment& a : files) {
        n += a.Filename.size() + a.FilesystemPath.size() + sizeof(StaticAttachment);
      }
    }
    void list(std::string_view, const std::vector<PaidHint>& hints) {
      for (const PaidHint& h : hints) n += h.Text.size() + sizeof(PaidHint);
    }
  };

  static size_t sizeOf(const StaticSource& src) {
    Size size{src.Static, src.Body.size() + sizeof(StaticSource)};
    ForEachMember(src.Static, MemberGroup::kTop, size);
    return size.n;
  }

  // Call with mu_ held. The list node goes last because the two lines before it still read from
  // it.
  void drop(std::list<Entry>::iterator it) {
    bytes_ -= it->cost;
    byPath_.erase(it->key.path);
    lru_.erase(it);
  }

  // Guards the three members below.
  std::mutex mu_;
  // Most recently used at the front.
  std::list<Entry> lru_;
  std::unordered_map<std::string, std::list<Entry>::iterator> byPath_;
  size_t bytes_ = 0;
};

// Built at first use; the language makes concurrent first calls construct it once.
SourceCache& sourceCache() {
  static SourceCache cache;
  return cache;
}

}  // namespace

platform::Result<StaticSource> ReadStaticPuzzle(const platform::View& puzzleDir) {
  auto file = puzzleDir.Open("puzzle.md");
  if (!file) {
    auto alt = puzzleDir.Open("puzzle.vesk");
    // Any failure to open the first name leads here, and if both fail the first error is the one
    // reported.
    if (!alt) return platform::Fail(file.error());
    file = std::move(alt);
  }
  platform::File& f = **file;

  // Only a file of the operating system has an identity to be recognised by.
  std::optional<SourceCache::Key> key;
  if (auto info = f.Stat(); info && info->IsRegular() && info->ino != 0) {
    // Taken before the lines are read, so a change of size or time after this point no longer
    // matches the key and the next call reads anew.
    key = SourceCache::Key{f.Name(), std::move(*info)};
    if (auto kept = sourceCache().Find(*key)) {
      (void)f.Close();
      return std::move(*kept);
    }
  }

  // Line 0 picks the header form; the end marker "" matches the empty line.
  bool yaml = false;
  std::string_view endMarker;
  std::string header, body;
  bool inHeader = true;
  platform::LineReader lines(f);
  for (size_t n = 0; auto line = lines.Next(); ++n) {
    if (!inHeader) {
      // Each body line gets a line feed, also a last line that had none in the file.
      body.append(*line).push_back('\n');
      continue;
    }
    if (n == 0 && *line == "---") {
      yaml = true;
      endMarker = "---";
      continue;
    }
    // In the YAML form an empty line does not match and stays part of the header.
    if (*line == endMarker) {
      // For the field form this writes the empty line that parseFields demands. If the marker
      // never comes, that form fails, while a YAML header simply runs to the end of the file and
      // the body is empty.
      header.push_back('\n');
      inHeader = false;
      continue;
    }
    header.append(*line).push_back('\n');
  }
  // The loop ends alike at the end of the file and at a read error; the status tells which, before
  // half a file gets parsed.
  const platform::Status read = lines.status();
  // Everything needed has been read; a failing close of a file opened only
  // for reading cannot change what was read.
  (void)f.Close();
  if (!read) return platform::Fail(read.error());

  StaticSource src;
  auto parsed = yaml ? yamlHeaderParser(header, src.Static) : rfc822HeaderParser(header, src.Static);
  if (!parsed) return platform::Fail(parsed.error());
  if (auto st = CheckMarkdownCost(body); !st) return platform::Fail(st.error());
  src.Body = RenderMarkdown(body);
  // Reached only on success, so a faulty source is parsed again at each call. The cache takes a
  // copy, and src is still whole for the return.
  if (key) sourceCache().Put(std::move(*key), src);
  return src;
}

}  // namespace transpile
