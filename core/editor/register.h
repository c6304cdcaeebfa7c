#pragma once
#include <cstdint>
#include <memory_resource>
#include <string_view>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"

// The one unnamed register of the process, yanking into it and putting it back.
namespace editor {

struct Editor;

// UI thread only. `changed` is set by every write and cleared by whichever consumer looks first.
struct Register {
    std::pmr::string text;
    bool linewise = false;
    bool changed = false;
    // Every write counts, for readers that keep their own "seen" mark.
    uint64_t writes = 0;
};

Register& the_register();

// Replaces the register with a copy of `text` (an empty text empties it).
void _reg_set(std::string_view text, bool linewise);
// [offset, offset + length) of the text; nothing at all when length ≤ 0.
void _yank_bytes(Editor* e, int64_t offset, int64_t length, bool linewise);
void _yank_lines(Editor* e, int64_t first, int64_t last);
// The selection of the current Visual mode; a block is stored charwise, its lines joined by line
// feeds.
void _yank_visual_block(Editor* e);

struct Column_Span {
    int64_t start = 0;
    int64_t end = 0; // exclusive; empty when start ≥ end
};
// The bytes of a block's columns [left, right] on the line of length n starting at s, widened to
// whole characters.
Column_Span _column_span(const buffer::Rope_Node* rope, int64_t s, int64_t n, int64_t left,
                         int64_t right);

// The charwise Visual selection: from the earlier end to just past the character at the later.
struct Visual_Span {
    int64_t start = 0;
    int64_t end = 0;
};
Visual_Span _visual_char_span(Editor* e);

// `p` and `P` at one cursor; the answer is where the text went in (line, insertion column).
buffer::Line_Col _put_after(Editor* e, buffer::Cursor* cursor);
buffer::Line_Col _put_before(Editor* e, buffer::Cursor* cursor);
// `p` (after) or `P` at every cursor, with one undo snapshot.
void _put_at_cursors(Editor* e, bool after);

// YankLine: the view cursor's line, linewise.
void _cmd_yank_line(Editor* e);
// PasteAfter and PasteBefore.
void _cmd_paste(Editor* e, bool after);

} // namespace editor
