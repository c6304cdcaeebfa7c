#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

// Where the project of a file lies, and which files it holds.
namespace grep {

// Entries that make a directory a project directory, in the order they are tested.
constexpr std::array<std::string_view, 11> PROJECT_MARKERS = {
    "/.hg",    "/.svn",           "/.pijul",       "/.fslckout",   "/Cargo.toml", "/package.json",
    "/go.mod", "/pyproject.toml", "/pubspec.yaml", "/pubspec.yml", "/.git",
};

// Directories of build output and dependencies the project walk never enters (exact names).
constexpr std::array<std::string_view, 9> SKIP_DIRS = {
    "node_modules",        "vendor", "build", "_build",      "cmake-build-debug",
    "cmake-build-release", "target", "dist",  "__pycache__",
};

// Most entries one project list holds.
constexpr size_t max_project_files = 200000;

// Whether the directory (without a trailing "/") holds one of the project markers.
bool has_project_marker(std::string_view directory);

// The nearest directory at or above the path's own that holds a project marker, else the working
// directory (empty when that cannot be read). The override, when set, wins for every path.
std::pmr::string find_project_root(std::string_view path, std::pmr::memory_resource* allocator);

// find_project_root's answer, and whether that directory holds a project marker (a root from the
// working-directory fallback or the override need not).
struct Root_Found {
    std::pmr::string dir;
    bool marked = false;
};
Root_Found find_marked_root(std::string_view path, std::pmr::memory_resource* allocator);

// The process's working directory; empty when it cannot be read.
std::pmr::string cwd_fallback(std::pmr::memory_resource* allocator);

// Makes `path` (trailing "/" removed; "/" when only slashes were given) the root of every path;
// an empty path clears it.
void set_root_override(std::string_view path);
std::string_view root_override();

// The directories tested for markers, nearest first.
std::vector<std::string_view> _root_candidates(std::string_view start);

struct Listed_Files {
    std::pmr::vector<std::pmr::string> files; // relative to the root, in discovery order
    bool completed = true;                    // false only when the time budget ran out
};

// The files under the root, breadth first, skipping SKIP_DIRS and hidden directories and never
// following a link. `budget_ns` <= 0 means no time limit; the root's own directory is always
// listed whole. Result strings come from `allocator`, everything else from `scratch`. A set `stop`
// ends the walk as the budget does.
Listed_Files list_project_files(std::string_view root, int64_t budget_ns,
                                std::pmr::memory_resource* allocator,
                                std::pmr::memory_resource* scratch,
                                const std::atomic<bool>* stop = nullptr);

} // namespace grep
