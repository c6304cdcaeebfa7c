#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

namespace editor {
struct Editor;
}

// Go-to-definition through a ctags index file named "tags" in the file's directory or above, and
// the stack of positions that definition jumps left behind. UI thread only.
namespace tags {

constexpr size_t stack_slots = 50;
constexpr size_t path_capacity = 4096;
// Directories searched for the index: the file's own and 7 above it.
constexpr int max_index_dirs = 8;
// An index above this size is not read: each lookup holds it in memory whole.
constexpr int64_t max_index_bytes = int64_t{256} << 20;

struct Tag_Entry {
    std::array<char, path_capacity> path{}; // NUL-terminated; longer paths are cut
    int32_t line = 0;
    int32_t column = 0;
};

struct Found {
    bool ok = false;
    std::pmr::string path;   // the definition's file
    int32_t line = 0;        // 0-based
    int64_t target_read = 0; // bytes of the definition's file read to find its line
};

// The definition of `symbol` seen from the file at `path`: the first index line naming it, its
// file resolved against the index's directory and its address turned into a line.
Found find_for_file(std::string_view path, std::string_view symbol,
                    std::pmr::memory_resource* allocator);
// The index line's file against the index's directory (with its trailing "/", possibly empty).
std::pmr::string _resolve_path(std::string_view index_dir, std::string_view file,
                               std::pmr::memory_resource* allocator);
// Whether an index file lies in the directory of the editor's file or above it.
bool has_tags_file(editor::Editor* e);

// The line a search pattern of an index line leads to in the file's text (0 when none matches).
int32_t _pattern_line(std::string_view pattern, std::string_view text);
// The same line in the file at `path`, read only as far as that line (never past the cap of a
// line lookup); `bytes_read` (when set) is how much of the file that took.
int32_t _pattern_line_in_file(std::string_view pattern, const std::string& path,
                              int64_t* bytes_read);

void push(std::string_view path, int64_t line, int64_t column);
// As push, with the path ending at its first NUL byte.
void push_hook(std::string_view path, int64_t line, int64_t column);

struct Popped {
    bool ok = false;
    std::pmr::string path;
    int32_t line = 0;
    int32_t column = 0;
};
// The newest entry, taken off the stack.
Popped pop(std::pmr::memory_resource* allocator);

} // namespace tags
