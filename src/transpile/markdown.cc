#include "transpile/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/strings.h"

// cmark-gfm parses and renders; what it lacks is added as passes over its
// tree between the two, so the HTML still comes from its renderer. Markup that
// cmark has no node for (a heading with an id, definition lists) is spliced in
// as custom nodes whose enter and exit texts are the tags.

namespace transpile {
namespace {

constexpr int kOptions = CMARK_OPT_SMART | CMARK_OPT_UNSAFE;

// Registering the core extensions writes a global list without a lock.
std::once_flag registerOnce;

struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};

std::string_view literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? std::string_view(s) : std::string_view();
}

bool isText(cmark_node* n) { return n && cmark_node_get_type(n) == CMARK_NODE_TEXT; }

cmark_node* newText(std::string_view s) {
  cmark_node* n = cmark_node_new(CMARK_NODE_TEXT);
  cmark_node_set_literal(n, std::string(s).c_str());
  return n;
}

cmark_node* newCustom(cmark_node_type type, const std::string& enter, const std::string& exit) {
  cmark_node* n = cmark_node_new(type);
  cmark_node_set_on_enter(n, enter.c_str());
  cmark_node_set_on_exit(n, exit.c_str());
  return n;
}

// Moves every child of `from` to the end of `to`.
void moveChildren(cmark_node* from, cmark_node* to) {
  while (cmark_node* c = cmark_node_first_child(from)) {
    cmark_node_unlink(c);
    cmark_node_append_child(to, c);
  }
}

// Calls `visit` on every node below and including `root`, in document order.
// The tree must not change meanwhile; passes collect first and edit after.
template <class F>
void eachNode(cmark_node* root, F&& visit) {
  cmark_iter* it = cmark_iter_new(root);
  for (cmark_event_type ev; (ev = cmark_iter_next(it)) != CMARK_EVENT_DONE;) {
    if (ev == CMARK_EVENT_ENTER) visit(cmark_iter_get_node(it));
  }
  cmark_iter_free(it);
}

// Inline texts point into the buffer of the block they were parsed from until
// they are read through the API, which copies them into storage of their own.
// Children that outlive their block must be made to own their texts first.
void ownTexts(cmark_node* root) {
  eachNode(root, [](cmark_node* n) {
    cmark_node_get_literal(n);
    cmark_node_get_url(n);
    cmark_node_get_title(n);
  });
}

// The code point that ends (last) or starts (!last) a UTF-8 text; 0 for none.
uint32_t edgeCodePoint(std::string_view s, bool last) {
  if (s.empty()) return 0;
  size_t start = 0;
  if (last) {
    start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  }
  unsigned char b = static_cast<unsigned char>(s[start]);
  if (b < 0x80) return b;
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  uint32_t cp = b & (0x3F >> extra);
  for (int i = 1; i <= extra && start + i < s.size(); ++i) {
    cp = (cp << 6) | (static_cast<unsigned char>(s[start + i]) & 0x3F);
  }
  return cp;
}

// Letters and digits, approximated without a Unicode table: ASCII letters
// and digits, and every non-ASCII code point outside the Latin-1 symbols and
// the punctuation, symbol and space blocks.
bool isWordCodePoint(uint32_t cp) {
  if (cp < 0x80) {
    return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  }
  if (cp < 0xC0 || cp == 0xD7 || cp == 0xF7) return false;
  if (cp >= 0x2000 && cp <= 0x2BFF) return false;
  if (cp >= 0x3000 && cp <= 0x303F) return false;
  if (cp >= 0xFE30 && cp <= 0xFE4F) return false;
  if (cp >= 0xFF00 && cp <= 0xFF20) return false;
  return true;
}

// The source text by line and byte column, as cmark numbers them (from 1).
class SourceLines {
 public:
  explicit SourceLines(std::string_view text) : text_(text) {
    starts_.push_back(0);
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\n') starts_.push_back(i + 1);
    }
  }
  char At(int line, int column) const {
    if (line < 1 || column < 1 || static_cast<size_t>(line) > starts_.size()) return 0;
    size_t pos = starts_[line - 1] + static_cast<size_t>(column - 1);
    return pos < text_.size() ? text_[pos] : 0;
  }

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

// cmark emphasises "foo*bar*baz"; words stay whole here. An emphasis whose
// opening run follows a word character, or whose closing run precedes one, is
// put back as its delimiters and content. Only "*" can form such an emphasis
// ("_" cannot open or close inside a word), so "*" is what goes back, except
// for an emphasis nested right inside one put back (the inner part of
// "foo***bar***baz"), whose own delimiter is read from the source.
void undoIntrawordEmphasis(cmark_node* doc, const SourceLines& src) {
  std::vector<cmark_node*> emphases;
  eachNode(doc, [&](cmark_node* n) {
    cmark_node_type t = cmark_node_get_type(n);
    if (t == CMARK_NODE_EMPH || t == CMARK_NODE_STRONG) emphases.push_back(n);
  });
  std::unordered_set<cmark_node*> restored;  // delimiter texts put back
  for (cmark_node* n : emphases) {
    auto neighbour = [&](bool before, bool& viaRestored) -> uint32_t {
      cmark_node* s = before ? cmark_node_previous(n) : cmark_node_next(n);
      while (s && restored.contains(s)) {
        viaRestored = true;
        s = before ? cmark_node_previous(s) : cmark_node_next(s);
      }
      return isText(s) ? edgeCodePoint(literal(s), before) : 0;
    };
    bool viaBefore = false, viaAfter = false;
    bool wordBefore = isWordCodePoint(neighbour(true, viaBefore));
    bool wordAfter = isWordCodePoint(neighbour(false, viaAfter));
    if (!wordBefore && !wordAfter) continue;
    char delim = '*';
    if ((wordBefore && viaBefore) || (wordAfter && viaAfter)) {
      delim = src.At(cmark_node_get_start_line(n), cmark_node_get_start_column(n));
      if (delim != '*') continue;
    }
    std::string marks(cmark_node_get_type(n) == CMARK_NODE_STRONG ? 2 : 1, delim);
    cmark_node* open = newText(marks);
    cmark_node* close = newText(marks);
    cmark_node_insert_before(n, open);
    cmark_node_insert_after(n, close);
    restored.insert(open);
    restored.insert(close);
    while (cmark_node* c = cmark_node_first_child(n)) {
      cmark_node_unlink(c);
      cmark_node_insert_before(close, c);
    }
    cmark_node_free(n);
  }
}

// "## Title {#intro}" becomes <h2 id="intro">Title</h2>.
void headingIds(const std::vector<cmark_node*>& headings) {
  for (cmark_node* h : headings) {
    cmark_node* last = cmark_node_last_child(h);
    if (!isText(last)) continue;
    std::string_view text = literal(last);
    if (text.empty() || text.back() != '}') continue;
    size_t open = text.rfind("{#");
    if (open == std::string_view::npos) continue;
    std::string_view id = text.substr(open + 2, text.size() - open - 3);
    if (id.empty() || id.find_first_of(" \t{}") != std::string_view::npos) continue;
    std::string rest(text.substr(0, open));
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) rest.pop_back();

    ownTexts(h);
    std::string level = std::to_string(cmark_node_get_heading_level(h));
    std::string idAttr = platform::EscapeHTML(id);
    if (rest.empty()) {
      cmark_node_free(last);
    } else {
      cmark_node_set_literal(last, rest.c_str());
    }
    // A block with empty tags keeps the heading on lines of its own; the
    // inline holds the tags so that no line break lands inside them.
    cmark_node* block = newCustom(CMARK_NODE_CUSTOM_BLOCK, "", "");
    cmark_node* tags = newCustom(CMARK_NODE_CUSTOM_INLINE, "<h" + level + " id=\"" + idAttr + "\">",
                                 "</h" + level + ">");
    cmark_node_append_child(block, tags);
    moveChildren(h, tags);
    cmark_node_replace(h, block);
    cmark_node_free(h);
  }
}

// 1/4, 1/2 and 3/4 standing on their own (no letter, digit or "/" touching
// them) become the fraction characters.
void fractions(const std::vector<cmark_node*>& texts) {
  static constexpr struct {
    std::string_view from, to;
  } kFractions[] = {{"1/4", "\u00BC"}, {"1/2", "\u00BD"}, {"3/4", "\u00BE"}};
  auto boundary = [](uint32_t cp) { return cp == 0 || (cp != '/' && !isWordCodePoint(cp)); };
  for (cmark_node* t : texts) {
    std::string_view in = literal(t);
    if (in.find('/') == std::string_view::npos) continue;
    std::string out;
    bool changed = false;
    for (size_t i = 0; i < in.size();) {
      bool replaced = false;
      for (const auto& f : kFractions) {
        if (in.substr(i, 3) != f.from) continue;
        if (!boundary(edgeCodePoint(in.substr(0, i), true))) continue;
        if (!boundary(edgeCodePoint(in.substr(i + 3), false))) continue;
        out += f.to;
        i += 3;
        replaced = changed = true;
        break;
      }
      if (!replaced) out += in[i++];
    }
    if (changed) cmark_node_set_literal(t, out.c_str());
  }
}

// A paragraph whose second line starts with ": " is a definition list entry:
// the first line is the term, each line starting with ": " opens a definition
// and other lines continue the one before. Entries in consecutive paragraphs
// share one list.
void definitionLists(const std::vector<cmark_node*>& paragraphs) {
  std::unordered_set<cmark_node*> lists;
  auto startsDefinition = [](cmark_node* n) {
    return isText(n) && literal(n).starts_with(": ");
  };
  for (cmark_node* para : paragraphs) {
    cmark_node* first = cmark_node_first_child(para);
    if (!first || (isText(first) && literal(first).starts_with(":"))) continue;
    cmark_node* brk = first;
    while (brk && cmark_node_get_type(brk) != CMARK_NODE_SOFTBREAK) brk = cmark_node_next(brk);
    if (!brk || !startsDefinition(cmark_node_next(brk))) continue;

    ownTexts(para);
    cmark_node* list = cmark_node_previous(para);
    if (!lists.contains(list)) {
      list = newCustom(CMARK_NODE_CUSTOM_BLOCK, "<dl>", "</dl>");
      cmark_node_insert_before(para, list);
      lists.insert(list);
    }
    auto entry = [&](const char* open, const char* close) {
      cmark_node* block = newCustom(CMARK_NODE_CUSTOM_BLOCK, "", "");
      cmark_node* tags = newCustom(CMARK_NODE_CUSTOM_INLINE, open, close);
      cmark_node_append_child(block, tags);
      cmark_node_append_child(list, block);
      return tags;
    };
    cmark_node* target = entry("<dt>", "</dt>");
    for (cmark_node* c = first; c;) {
      cmark_node* next = cmark_node_next(c);
      if (cmark_node_get_type(c) == CMARK_NODE_SOFTBREAK && startsDefinition(next)) {
        cmark_node_free(c);
        std::string_view rest = literal(next).substr(1);
        size_t lead = rest.find_first_not_of(' ');
        std::string def(lead == std::string_view::npos ? std::string_view() : rest.substr(lead));
        target = entry("<dd>", "</dd>");
        c = cmark_node_next(next);
        if (def.empty()) {
          cmark_node_free(next);
        } else {
          cmark_node_set_literal(next, def.c_str());
          cmark_node_unlink(next);
          cmark_node_append_child(target, next);
        }
        continue;
      }
      cmark_node_unlink(c);
      cmark_node_append_child(target, c);
      c = next;
    }
    cmark_node_free(para);
  }
}

// Limits for CheckMarkdownCost. On cmark-gfm 0.29 a paragraph of 12,500
// quotation marks that find no partner takes about 0.16 s to parse, 50,000
// about 8 s; a table of 25,000 columns about 3 s; a megabyte of ordinary text
// about half a second. The sums of squares below allow one paragraph of
// 10,000 marks or one table of about 7,000 columns (header and delimiter row
// count), each a tenth to a fifth of a second.
constexpr size_t kMaxMarkdownBytes = 1 << 20;
constexpr uint64_t kMaxQuoteCost = 100000000;  // sum over paragraphs of (marks)^2
constexpr uint64_t kMaxPipeCost = 100000000;   // sum over lines of ("|")^2

bool isAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

platform::Status CheckMarkdownCost(std::string_view markdown) {
  if (markdown.size() > kMaxMarkdownBytes) {
    return platform::Fail("Markdown body is larger than 1 MiB");
  }
  uint64_t quoteCost = 0, pipeCost = 0;
  uint64_t quotes = 0;  // in the paragraph so far; a blank line ends it
  size_t pos = 0;
  while (pos < markdown.size()) {
    size_t end = markdown.find('\n', pos);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = markdown.substr(pos, end - pos);
    pos = end + 1;
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) {
      quoteCost += quotes * quotes;
      quotes = 0;
      continue;
    }
    uint64_t pipes = 0;
    for (size_t i = 0; i < line.size(); ++i) {
      const char c = line[i];
      if (c == '|') {
        ++pipes;
      } else if (c == '\'' || c == '"') {
        // An apostrophe inside a word is no quotation mark to the renderer.
        const bool inWord = i > 0 && i + 1 < line.size() && isAlnum(line[i - 1]) &&
                            isAlnum(line[i + 1]);
        if (!inWord) ++quotes;
      }
    }
    pipeCost += pipes * pipes;
  }
  quoteCost += quotes * quotes;
  if (quoteCost > kMaxQuoteCost) {
    return platform::Fail("Markdown body has too many quotation marks in one paragraph to render");
  }
  if (pipeCost > kMaxPipeCost) {
    return platform::Fail("Markdown body has too many table columns to render");
  }
  return {};
}

std::string RenderMarkdown(std::string_view markdown) {
  if (markdown.empty()) return {};
  std::call_once(registerOnce, cmark_gfm_core_extensions_ensure_registered);
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(kOptions));
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  std::unique_ptr<cmark_node, NodeDeleter> doc(cmark_parser_finish(parser.get()));
  if (!doc) return {};

  // Each pass runs only when the text holds what it looks for, which spares
  // most bodies most walks over the tree.
  auto holds = [&](std::string_view what) { return markdown.find(what) != std::string_view::npos; };
  if (holds("*")) undoIntrawordEmphasis(doc.get(), SourceLines(markdown));
  const bool wantFractions = holds("/"), wantIds = holds("{#"), wantLists = holds(": ");
  if (wantFractions || wantIds || wantLists) {
    // Merged texts let a pass see a line's text whole.
    cmark_consolidate_text_nodes(doc.get());
    std::vector<cmark_node*> texts, headings, paragraphs;
    eachNode(doc.get(), [&](cmark_node* n) {
      switch (cmark_node_get_type(n)) {
        case CMARK_NODE_TEXT:
          if (wantFractions) texts.push_back(n);
          break;
        case CMARK_NODE_HEADING:
          if (wantIds) headings.push_back(n);
          break;
        case CMARK_NODE_PARAGRAPH:
          if (wantLists) paragraphs.push_back(n);
          break;
        default:
          break;
      }
    });
    // Fractions first: the other two passes free text nodes.
    fractions(texts);
    headingIds(headings);
    definitionLists(paragraphs);
  }

  char* html = cmark_render_html(doc.get(), kOptions, cmark_parser_get_syntax_extensions(parser.get()));
  if (!html) return {};
  std::string out(html);
  free(html);
  return out;
}

}  // namespace transpile
