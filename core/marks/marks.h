#pragma once
#include <array>
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/buffer/rope.h"

namespace editor {
struct Editor;
}

// The 26 global marks a..z, kept on their text while their file is edited.
namespace marks {

struct Mark {
    bool is_set = false;
    std::pmr::string path;
    int64_t line = 0;
    int64_t col = 0;
};

// Marks are set and cleared through set_mark and clear_all only.
std::array<Mark, 26>& table();

void set_mark(char32_t letter, std::string_view path, int64_t line, int64_t col);
void clear_all();
// Replays the journal records since `seq_seen` onto the marks of the editor's file and its
// breakpoints.
void track_edits(editor::Editor* e, buffer::Rope_Tag root_seen, int64_t seq_seen, int64_t now);

} // namespace marks

namespace editor {
// Host slots for the debugger's breakpoints; either may be empty.
extern bool (*breakpoints_shift_hook)(std::string_view path, int64_t start_line, int64_t start_col,
                                      int64_t old_end_line, int64_t old_end_col, int64_t new_lines);
extern void (*breakpoints_flush_hook)(std::string_view path);
// Whether any file has breakpoints: without them an edit leaves the shift slot alone and does
// not work out its file's identity. Empty: the shift slot is asked at each edit.
extern bool (*breakpoints_any_hook)();
} // namespace editor
