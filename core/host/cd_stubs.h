#pragma once
// Stand-in for the file tree service that a change of directory re-roots, until its package is
// built: it does nothing.
#include <string_view>

namespace filetree {
// Chooses the open file tree's root again from the working directory and rebuilds its rows.
void reroot();
} // namespace filetree
