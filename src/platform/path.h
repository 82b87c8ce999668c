// Lexical handling of "/"-separated paths, with no look at the disk.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Collapses repeated "/", drops "." elements, resolves ".." against the element
// before it (a leading ".." of a relative path stays; one right after the root
// is dropped), drops a trailing "/", and turns the empty path into ".".
std::string CleanPath(std::string_view path);
// Joins the non-empty parts with "/" and cleans the result ("" when both are empty).
std::string JoinPath(std::string_view a, std::string_view b);
// Whether cleaned `name` is `root` itself or lies below root + "/". Both cleaned.
// A root of "." holds every relative name that does not climb out with "..";
// a root of "/" holds every absolute name.
bool PathWithin(std::string_view root, std::string_view name);
// Whether `name` can only ever name an entry of the directory it is looked up
// in: not empty, no "/", not "." or "..", no NUL.
bool IsPlainName(std::string_view name);
// The part after the last "/".
std::string_view BaseName(std::string_view path);

}  // namespace platform
