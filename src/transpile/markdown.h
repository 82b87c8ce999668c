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

#include "platform/error.h"

namespace transpile {

std::string RenderMarkdown(std::string_view markdown);

// Refuses a body that RenderMarkdown could not render in good time, judged by
// its text alone: larger than 1 MiB, or so full of quotation marks within
// paragraphs, or of "|" within lines, that the renderer's work, which grows
// with the square of their number (smart quotes, table columns), would take
// seconds. The error's text says which.
platform::Status CheckMarkdownCost(std::string_view markdown);

}  // namespace transpile
