// Renders a puzzle body from Markdown to an XHTML-style HTML fragment: tables,
// strikethrough, bare-address links, fenced code, smart punctuation (curly
// quotes, "--" and "---" dashes, 1/4 1/2 3/4 as fraction characters), raw HTML
// passed through, a trailing backslash as a line break, no emphasis inside
// words, heading IDs written "{#id}" after a heading, and definition lists
// ("Term" then ": definition").
//
// Stateless and safe to call from any thread.
#pragma once

#include <string>
#include <string_view>

namespace transpile {

std::string RenderMarkdown(std::string_view markdown);

}  // namespace transpile
