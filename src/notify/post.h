// What the feed posts for an event: which events it announces (first bloods,
// new messages, pause and resume), their text, and the JSON body of the post
// in each receiver's form. Team names, category names and messages are
// written by people the feed cannot trust, so every such text is cleaned of
// control characters and escaped for the receiver before it is posted.
// Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "notify/event.h"
#include "platform/error.h"

namespace notify {

enum class Format {
  kDiscord,  // {"content": ..., "allowed_mentions": {"parse": []}}, Markdown escaped
  kSlack,    // {"text": ..., "mrkdwn": false}, with &, < and > escaped
  kJson,     // {"Text": ..., "Event": the record as read}
};

// "discord", "slack" or "json".
platform::Result<Format> ParseFormat(std::string_view name);

// The body to post for the event, or nullopt when the feed does not announce
// events of its kind (or, for a message, when the messages were cleared).
std::optional<std::string> PostBody(const Event& e, Format format);

// The helpers PostBody is made of.

// s as one line of display text: well-formed UTF-8 kept, every other byte
// and every control or direction-changing character (line feeds included)
// made a space, runs of white space made one space, both ends trimmed.
std::string OneLine(std::string_view s);

// The text of an HTML fragment (the messages page): tags dropped, a line
// break at each <br> and at the end of each paragraph-like element, the
// character references &amp; &lt; &gt; &quot; &apos; &#39; &nbsp; and numeric
// ones decoded; each line as OneLine makes it, blank lines dropped.
std::string HtmlText(std::string_view html);

// Each ASCII punctuation character of s with a backslash before it, so that
// nothing in it is read as Markdown (links, emphasis, headings, quotes).
// At most `limit` code points are written; a longer text ends in "…".
std::string EscapeDiscord(std::string_view s, size_t limit = SIZE_MAX);

// &, < and > as &amp;, &lt; and &gt;: the characters with which a text could
// make a link or a mention. At most `limit` code points, as above.
std::string EscapeSlack(std::string_view s, size_t limit = SIZE_MAX);

}  // namespace notify
