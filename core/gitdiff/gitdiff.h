#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_memory/app_memory.h"

// The git-diff state of an editor: the base text split into lines and the hunks in which the
// buffer differs from it.
namespace buffer {
struct Rope_Node;
}

namespace gitdiff {

enum class HunkKind : int32_t { None = -1, Added = 0, Modified = 1, Deleted = 2 };

// 0-based lines, exclusive ends; "new" counts buffer lines, "old" base lines. A Deleted hunk has
// new start = new end = the buffer line before which the lines were removed.
struct Hunk {
    HunkKind kind = HunkKind::None;
    int32_t new_start = 0;
    int32_t new_end = 0;
    int32_t old_start = 0;
    int32_t old_end = 0;

    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// `lines` are views into `head`, so a state stays where it was made.
struct State {
    explicit State(std::pmr::memory_resource* allocator = app_memory::pool_resource());
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    std::pmr::string head;
    std::pmr::vector<std::string_view> lines;
    std::pmr::vector<Hunk> hunks;
    uint32_t generation = 0;
    int64_t computed_for = -1;
    bool has_head = false;
    bool disabled = false;
};

// What the diff reads of the buffer: its byte length, its newline count, whether its last byte is a
// line feed, and one line at a time without its line feed.
struct Buffer_Text {
    const void* rope = nullptr;
    int64_t length = 0;
    int64_t newline_count = 0;
    bool last_is_line_feed = false;
    std::pmr::string (*get_line)(const void* rope, int64_t line,
                                 std::pmr::memory_resource* allocator) = nullptr;
};

void state_init(State& state);
void state_destroy(State& state);

// Nothing while disabled. Keeps a copy of `text`; the hunks wait for the next diff.
void set_head(State& state, std::string_view text);
// Forgets the base and switches the gutter off.
void clear(State& state);

// For the editor's embedded state; a null state is left alone. Absent bytes or a length that is
// not positive give an empty base.
void editor_clear(State* state);
void editor_set_head(State* state, const char* bytes, int32_t length);

// Recomputes the hunks once per text version while a base is present. Buffer lines are copied
// into `allocator` for the length of the call.
void myers_diff(State& state, const Buffer_Text& buffer, int64_t text_version,
                std::pmr::memory_resource* allocator);
// The same over an editor's rope, with its edit count as the text version.
void myers_diff(State& state, const buffer::Rope_Node* rope, int64_t edit_count);

} // namespace gitdiff
