#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string_view>
#include <vector>

#include "core/app_memory/app_memory.h"

// Shortest edit scripts between two sequences of lines (greedy Myers search).
namespace textdiff {

enum class Edit_Kind : uint8_t {
    Common = 0, // the line is in both: consumes one old and one new line
    Delete = 1, // an old line that is gone
    Insert = 2, // a new line
};

using Edit_Script = std::pmr::vector<Edit_Kind>;

// Above this many Delete plus Insert steps the search gives up.
constexpr int64_t max_edit_distance = 1024;

struct Myers_Result {
    Edit_Script script;
    bool ok = false;
};

// The edit script turning `old_lines` into `new_lines`; lines compare as exact byte strings. Where
// shortest scripts tie, the step that consumes an old line wins. Not ok when the shortest script
// needs more than `max_edit_distance` non-Common steps, or when memory runs out.
Myers_Result myers_greedy(std::span<const std::string_view> old_lines,
                          std::span<const std::string_view> new_lines,
                          std::pmr::memory_resource* allocator = app_memory::pool_resource());

} // namespace textdiff
