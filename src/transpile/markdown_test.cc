/*
 * Pins the exact HTML that RenderMarkdown returns and the error text with which CheckMarkdownCost
 * refuses a body. The rendering tests are tables of input and expected output run through one
 * comparison helper. The cost test builds large bodies from repeated units and passes them to the
 * checker alone, then renders one accepted table. The cases need no set-up or order, since
 * rendering registers the cmark extensions itself.
 */
#include "transpile/markdown.h"

#include <gtest/gtest.h>

#include <string>

namespace transpile {
namespace {

struct Case {
  const char* name;
  std::string in;
  std::string want;
};

template <size_t N>
void check(const Case (&cases)[N]) {
  // EXPECT lets the remaining cases run after a mismatch; name and input are printed because every
  // case fails at this same line.
  for (const Case& c : cases) EXPECT_EQ(RenderMarkdown(c.in), c.want) << c.name << "\n" << c.in;
}

TEST(MarkdownTest, EmphasisStaysOutOfWords) {
  // In foo***bar***baz cmark nests strong inside emphasis. The outer node touches foo and goes
  // back as single stars; the inner one looks past those stars to foo, reads its own delimiter
  // from the source and goes back too. In x*_y_*z that lookup finds an underscore, so the inner
  // emphasis stays. The bytes C3 A9 decode to U+00E9, which counts as a word character.
  const Case cases[] = {
      {"star inside a word", "foo*bar*baz", "<p>foo*bar*baz</p>\n"},
      {"star opening inside", "foo*bar*", "<p>foo*bar*</p>\n"},
      {"star closing inside", "*foo*bar", "<p>*foo*bar</p>\n"},
      {"strong inside a word", "foo**bar**baz", "<p>foo**bar**baz</p>\n"},
      {"strong and emphasis in one run", "foo***bar***baz", "<p>foo***bar***baz</p>\n"},
      {"underscores inside a word", "snake_case_name", "<p>snake_case_name</p>\n"},
      {"after a non-ASCII letter", "caf\xC3\xA9*x*", "<p>caf\xC3\xA9*x*</p>\n"},
      {"whole words", "*a* and _b_ and **c** __d__",
       "<p><em>a</em> and <em>b</em> and <strong>c</strong> <strong>d</strong></p>\n"},
      {"next to punctuation", "(*x*) \"*y*\"",
       "<p>(<em>x</em>) \xE2\x80\x9C<em>y</em>\xE2\x80\x9D</p>\n"},
      {"underscore emphasis inside put-back stars", "x*_y_*z", "<p>x*<em>y</em>*z</p>\n"},
  };
  check(cases);
}

TEST(MarkdownTest, HeadingIds) {
  // The id is cut from the heading's last text: in Title {#intro} the brace is at offset 6 of 14
  // bytes, leaving 14 - 6 - 3 = 5 for intro. In the quotes case cmark has already resolved the
  // backslash escape and the entity, and EscapeHTML writes both characters as entities again.
  const Case cases[] = {
      {"atx", "# Title {#intro}", "<h1 id=\"intro\">Title</h1>\n"},
      {"level and words", "### Two words {#a-b_c}", "<h3 id=\"a-b_c\">Two words</h3>\n"},
      {"setext", "Setext {#s}\n---", "<h2 id=\"s\">Setext</h2>\n"},
      {"inline markup kept", "## A *b* {#c}", "<h2 id=\"c\">A <em>b</em></h2>\n"},
      {"id only", "# {#only}", "<h1 id=\"only\"></h1>\n"},
      {"markup characters in the id escaped", "# T {#a&b<c}", "<h1 id=\"a&amp;b&lt;c\">T</h1>\n"},
      {"straight quotes in the id escaped", "# T {#a\\\"b&#39;c}", "<h1 id=\"a&#34;b&#39;c\">T</h1>\n"},
      {"empty braces are text", "# No id {}", "<h1>No id {}</h1>\n"},
      {"spaces make it text", "# Spaced {#a b}", "<h1>Spaced {#a b}</h1>\n"},
      {"not at the end", "# {#x} tail", "<h1>{#x} tail</h1>\n"},
      {"inside a list", "- # T `c` {#x}", "<ul>\n<li>\n<h1 id=\"x\">T <code>c</code></h1>\n</li>\n</ul>\n"},
      {"plain heading", "## Plain", "<h2>Plain</h2>\n"},
      {"a space is needed after #", "#NoSpace", "<p>#NoSpace</p>\n"},
  };
  check(cases);
}

TEST(MarkdownTest, DefinitionLists) {
  // A line break before a colon and space is dropped and opens a dd; another break moves into the
  // current entry, hence the newline between two and more. A paragraph joins a list only when that
  // list is the node right before it, so text in between forces a second dl.
  const Case cases[] = {
      {"one term", "Term\n: Definition", "<dl>\n<dt>Term</dt>\n<dd>Definition</dd>\n</dl>\n"},
      {"two definitions and a continuation", "Term\n: one\n: two\nmore",
       "<dl>\n<dt>Term</dt>\n<dd>one</dd>\n<dd>two\nmore</dd>\n</dl>\n"},
      {"consecutive entries share a list", "A\n: one\n\nB\n: *two*",
       "<dl>\n<dt>A</dt>\n<dd>one</dd>\n<dt>B</dt>\n<dd><em>two</em></dd>\n</dl>\n"},
      {"markup in the term", "**T** x\n: d",
       "<dl>\n<dt><strong>T</strong> x</dt>\n<dd>d</dd>\n</dl>\n"},
      {"inside a quote", "> T `c`\n> : d [l](u)",
       "<blockquote>\n<dl>\n<dt>T <code>c</code></dt>\n<dd>d <a href=\"u\">l</a></dd>\n</dl>\n"
       "</blockquote>\n"},
      {"needs a space after the colon", "Not\n:here", "<p>Not\n:here</p>\n"},
      {"needs a term", ": lonely", "<p>: lonely</p>\n"},
      {"colon later in a line", "a: b\nc", "<p>a: b\nc</p>\n"},
      {"separate lists around a paragraph", "A\n: a\n\ntext\n\nB\n: b",
       "<dl>\n<dt>A</dt>\n<dd>a</dd>\n</dl>\n<p>text</p>\n<dl>\n<dt>B</dt>\n<dd>b</dd>\n</dl>\n"},
  };
  check(cases);
}

TEST(MarkdownTest, SmartPunctuationAndFractions) {
  // The literal is split before double because the d would otherwise be read as part of the hex
  // escape. 11/2 and 1/20 stay as a digit touches the match, 1/2/3 as a slash does.
  const Case cases[] = {
      {"quotes", "\"double\" 'single' don't",
       "<p>\xE2\x80\x9C" "double\xE2\x80\x9D \xE2\x80\x98single\xE2\x80\x99 don\xE2\x80\x99t</p>\n"},
      {"dashes", "a -- b --- c", "<p>a \xE2\x80\x93 b \xE2\x80\x94 c</p>\n"},
      {"fractions", "1/4 1/2 3/4", "<p>\xC2\xBC \xC2\xBD \xC2\xBE</p>\n"},
      {"fraction next to punctuation", "(1/2), 3/4.", "<p>(\xC2\xBD), \xC2\xBE.</p>\n"},
      {"not a fraction", "1/3 11/2 1/20 1/2/3 a1/2 1/2b",
       "<p>1/3 11/2 1/20 1/2/3 a1/2 1/2b</p>\n"},
      {"link text but not its address", "[1/2](http://x/1/2)",
       "<p><a href=\"http://x/1/2\">\xC2\xBD</a></p>\n"},
      {"code untouched", "`1/2 \"q\" --`", "<p><code>1/2 &quot;q&quot; --</code></p>\n"},
  };
  check(cases);
}

TEST(MarkdownTest, BlocksLinksAndRawHtml) {
  // Raw HTML, script included, comes out unchanged because the options include CMARK_OPT_UNSAFE;
  // without it cmark omits raw HTML.
  const Case cases[] = {
      {"empty", "", ""},
      {"paragraph", "hello", "<p>hello</p>\n"},
      {"soft break", "l1\nl2", "<p>l1\nl2</p>\n"},
      {"backslash break", "l1\\\nl2", "<p>l1<br />\nl2</p>\n"},
      {"rule", "***", "<hr />\n"},
      {"image", "![alt](p.png \"t\")", "<p><img src=\"p.png\" alt=\"alt\" title=\"t\" /></p>\n"},
      {"bare web address", "see www.example.com", "<p>see <a href=\"http://www.example.com\">www.example.com</a></p>\n"},
      {"bare url", "https://example.com/x", "<p><a href=\"https://example.com/x\">https://example.com/x</a></p>\n"},
      {"bare mail address", "me@example.com", "<p><a href=\"mailto:me@example.com\">me@example.com</a></p>\n"},
      {"strikethrough", "~~gone~~", "<p><del>gone</del></p>\n"},
      {"inline html", "<b>raw</b> <!-- c -->", "<p><b>raw</b> <!-- c --></p>\n"},
      {"html block", "<div>\n*block*\n</div>", "<div>\n*block*\n</div>\n"},
      {"script passes", "<script>alert(1)</script>", "<script>alert(1)</script>\n"},
      {"fenced code", "```go\n*a* 1/2 \"q\" --\n```",
       "<pre><code class=\"language-go\">*a* 1/2 &quot;q&quot; --\n</code></pre>\n"},
      {"table", "| a | b |\n|---|:-:|\n| 1 | ~~x~~ |",
       "<table>\n<thead>\n<tr>\n<th>a</th>\n<th align=\"center\">b</th>\n</tr>\n</thead>\n"
       "<tbody>\n<tr>\n<td>1</td>\n<td align=\"center\"><del>x</del></td>\n</tr>\n</tbody>\n"
       "</table>\n"},
      {"escaped text", "a < b & c", "<p>a &lt; b &amp; c</p>\n"},
  };
  check(cases);
}

// Appends whole units, so the result can overshoot bytes by part of a unit. An empty unit would
// loop forever unless bytes is 0.
std::string repeat(std::string_view unit, size_t bytes) {
  std::string out;
  while (out.size() < bytes) out += unit;
  return out;
}

// A table header and delimiter row of `columns` columns.
std::string table(size_t columns) {
  // Each unit is two bytes and one column; the closing bar makes columns + 1 bars on both lines.
  return repeat("|a", 2 * columns) + "|\n" + repeat("|-", 2 * columns) + "|\n";
}

// Bodies whose rendering time grows with the square of what they hold are
// refused before rendering; bodies of ordinary shape, however long, are not.
TEST(MarkdownTest, CostlyBodiesAreRefused) {
  const std::string quotes = "Markdown body has too many quotation marks in one paragraph to render";
  const std::string columns = "Markdown body has too many table columns to render";
  // An empty second string means accepted. 10,000 marks square to exactly the limit of
  // 100,000,000, which still passes; table(5000) costs 2 x 5001 squared, or 50,020,002.
  // table(75000) is about 300 kB, so it gets past the size check and is refused for its columns.
  const std::pair<std::string, std::string> cases[] = {
      {repeat("'\"", 50000), quotes},
      {repeat("'\"", 200000), quotes},
      {"intro\n\n" + repeat("\"a ", 60000), quotes},
      {table(75000), columns},
      {std::string((1 << 20) + 1, 'a'), "Markdown body is larger than 1 MiB"},
      // Within the bounds.
      {repeat("'\"", 10000), ""},                           // 10,000 marks in one paragraph
      // Quoted prose, a mark every few words, in paragraphs over a megabyte.
      {repeat("He said \"yes\" and she said 'no' to it. " + std::string(200, 'x') + "\n\n",
              1000000),
       ""},
      {repeat("don't won't ", 500000), ""},                  // apostrophes inside words
      {table(5000), ""},
      {repeat("| a | b | c |\n", 1 << 19), ""},
      {std::string(1 << 20, 'a'), ""},
  };
  for (const auto& [body, want] : cases) {
    auto st = CheckMarkdownCost(body);
    // Prints just the start of the body, which can exceed a megabyte.
    EXPECT_EQ(st ? "" : st.error().Text(), want) << body.substr(0, 40) << " (" << body.size() << ")";
  }
  // What passes renders.
  EXPECT_TRUE(RenderMarkdown(table(5000)).starts_with("<table>"));
}

}  // namespace
}  // namespace transpile
