#pragma once
// Stand-ins for the project-file services of the pane and project package until it is built:
// the least that the ':' commands need, with the feature off.
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace grep {

// The project root of a path: the nearest directory upward holding a project marker, else the
// working directory; empty when neither gives one. Stand-in: always empty.
std::pmr::string find_project_root(std::string_view path, std::pmr::memory_resource* allocator);

} // namespace grep

namespace files {

// Drops the cached project file list of the root. Stand-in: no list is cached.
void invalidate(std::string_view root);

// The project file list of the root's background walk: the paths found so far, relative to the
// root, and whether the walk has finished. Stand-in: nothing listed, the walk finished.
struct Sync_List {
    std::pmr::vector<std::pmr::string> paths;
    bool finished = true;
};
Sync_List ensure_sync(std::string_view root, std::pmr::memory_resource* allocator);

} // namespace files
