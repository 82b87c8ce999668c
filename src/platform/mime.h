// Content types for served files: a table from file-name extensions to types,
// filled from the system's mime.types and a small built-in table, and content
// sniffing for names whose extension says nothing.
//
// The table is loaded on first use and may be extended at any time; lookups
// and additions are safe from any thread. DetectContentType is a pure function.
#pragma once

#include <string>
#include <string_view>

namespace platform::mime {

// Maps `ext` (with its leading "."; one is added if missing) to `type`,
// replacing any earlier entry. A text/* type without a charset parameter gets
// "; charset=utf-8".
void AddExtensionType(std::string ext, std::string type);

// The type for an extension such as ".html"; empty when unknown. An exact match
// wins over a case-insensitive one.
std::string TypeByExtension(std::string_view ext);

// The extension of the last element of a "/"-separated name: from its last "."
// on, or empty.
std::string_view Extension(std::string_view name);

// The content type of data that begins with `head`; only the first 512 bytes
// are looked at. Never empty: unknown binary data is "application/octet-stream".
std::string DetectContentType(std::string_view head);

// Loads the table from a mime.types file instead of the system's one; entries
// added before stay. For tests.
void LoadTypesFile(const std::string& path);

}  // namespace platform::mime
