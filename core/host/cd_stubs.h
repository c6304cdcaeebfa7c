#pragma once
// Stand-ins for the project-wide search, project file list and file tree services that a change
// of directory re-roots, until their package is built: each does nothing.
#include <string_view>

namespace grep {
// Project-wide searches run from `root` instead of the project root of the focused file.
void set_root_override(std::string_view root);
} // namespace grep

namespace files {
// Whether the folder holds a project marker (a version-control folder or a project file).
bool has_project_marker(std::string_view folder);
// Starts the background walk of the folder's project files.
void prefetch(std::string_view root);
} // namespace files

namespace filetree {
// Chooses the open file tree's root again from the working directory and rebuilds its rows.
void reroot();
} // namespace filetree
