#pragma once
// Stand-ins for the project-file services of the pane and project package until it is built:
// the least that the ':' commands and the palettes need. The root search is the real rule; the
// file list is walked synchronously on every request, without a cache or a background walk.
#include <array>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

namespace grep {

// Directories of build output and dependencies a walk of the project never enters (exact names).
constexpr std::array<std::string_view, 9> SKIP_DIRS = {
    "node_modules",        "vendor", "build", "_build",      "cmake-build-debug",
    "cmake-build-release", "target", "dist",  "__pycache__",
};

// Whether the directory (without a trailing "/") holds one of the project markers.
bool has_project_marker(std::string_view directory);

// The project root of a path: the nearest directory upward holding a project marker, else the
// working directory; empty when neither gives one.
std::pmr::string find_project_root(std::string_view path, std::pmr::memory_resource* allocator);

} // namespace grep

namespace files {

struct Project_Files {
    std::pmr::vector<std::pmr::string> paths; // relative to the root, in discovery order
    bool finished = false;                    // false: the walk ran out of time
};

// Most files one list holds.
constexpr size_t max_project_files = 200000;

// How long a request may walk before it answers with what it found so far (tests shorten it).
extern int64_t walk_budget_ns;

// The files under the root, breadth first, skipping hidden and build directories; the first
// directory is always listed whole, so a short budget still yields the root's own files.
Project_Files ensure_sync(std::string_view root, std::pmr::memory_resource* allocator);

// Drops the cached project file list of the root. Stand-in: no list is cached.
void invalidate(std::string_view root);

} // namespace files
