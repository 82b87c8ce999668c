// Small file operations shared by the store's append-only logs and their
// queue directories ("points.log" and "points.new", "hints.log" and
// "hints.new"). Plain functions over a view; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fs.h"

namespace veskd {

// Writes all of `data`, or fails; a short write is a failure.
platform::Status WriteAll(platform::File& f, std::string_view data);

// Flushes the directory `name` of `fs`, so that the renames into it outlive
// a machine crash.
platform::Status SyncDir(const platform::View& fs, const std::string& name);

// Whether the last line of the log `name` lacks its line feed, as after a
// write that failed part-way; false when the log cannot be read.
bool EndsMidLine(const platform::View& fs, const std::string& name);

}  // namespace veskd
