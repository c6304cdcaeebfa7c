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

struct Project_Files {
    std::pmr::vector<std::pmr::string> paths; // relative to the root, in discovery order
    bool finished = false;                    // false: the walk ran out of time
};

// The project file list of the root. Stand-in: nothing listed, the walk finished.
Project_Files ensure_sync(std::string_view root, std::pmr::memory_resource* allocator);

} // namespace files
