// The view of a puzzle source tree that the server (in development mode) and
// the packer read it through. A file of the tree may be a symbolic link, also
// to a file elsewhere in the tree, but what is opened must lie inside the
// tree once every link is resolved: a link such as "cat/1/notes.txt" to the
// server's team IDs would otherwise be offered to every team.
//
// Immutable and safe to share between threads.
#pragma once

#include "platform/fs.h"

namespace transpile {

// Forwards every operation to `root`, the tree's base-path view of the
// operating system's file system. Open and OpenFile refuse a file whose real
// path (symbolic links resolved) is outside the real path of the tree, or
// that is not the file at that path once opened; the error names the file
// and where it leads. Over a view that has no real paths nothing is checked.
platform::ViewPtr NewTreeView(platform::ViewPtr root);

}  // namespace transpile
