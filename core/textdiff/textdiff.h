#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/textdiff/myers.h"

namespace textdiff {

enum class Hunk_Kind : uint8_t {
    New_Only = 0, // only Insert steps
    Old_Only = 1, // only Delete steps
    Both = 2,
};

// A maximal run of non-Common steps; half-open line ranges in the old and the new sequence.
struct Hunk {
    Hunk_Kind kind = Hunk_Kind::Both;
    int64_t old_start = 0;
    int64_t old_end = 0;
    int64_t new_start = 0;
    int64_t new_end = 0;

    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// The hunks of `script` in order, numbered from the given starts (the length of a common prefix
// the caller trimmed before diffing).
std::pmr::vector<Hunk>
hunks_from_edits(std::span<const Edit_Kind> script, int64_t old_start, int64_t new_start,
                 std::pmr::memory_resource* allocator = app_memory::pool_resource());

} // namespace textdiff
