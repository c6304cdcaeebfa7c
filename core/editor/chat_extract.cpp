/*
 * Copies the part of an editor's rope that a new chat starts from, chosen by the editor's mode.
 * Modes without a selection hand over the whole buffer. The others order anchor and cursor, turn
 * them into byte offsets and cut out that stretch.
 */
#include "core/editor/chat_extract.h"

#include <algorithm>

#include "core/buffer/rope.h"
#include "core/editor/editor.h"

namespace editor {

std::pmr::string editor_extract_for_chat(Editor* e, std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    if (!e || !e->rope) return out;
    const buffer::Rope_Node* r = e->rope;
    switch (e->mode) {
    case Mode::Normal:
    case Mode::Insert:
    case Mode::Command:
    case Mode::Results:
    case Mode::Search:
    case Mode::Align: return editor_buffer_text(e, allocator);
    case Mode::Visual:
    // A block is taken as the running text between its two corners, line feeds included, not as a
    // rectangle.
    case Mode::Visual_Block: {
        if (!e->cursor) return out;
        buffer::Line_Col a{e->visual_anchor_line, e->visual_anchor_col};
        buffer::Line_Col c{e->cursor->line, e->cursor->col};
        bool anchor_first = a.line < c.line || (a.line == c.line && a.col <= c.col);
        buffer::Line_Col from = anchor_first ? a : c, to = anchor_first ? c : a;
        int64_t start =
            std::min(buffer::rope_line_start(r, from.line) + from.col, buffer::rope_len(r));
        // Through the whole character at the later end.
        int64_t end = buffer::next_char_offset(r, to.line, to.col);
        // Positions at or past the end of the text leave nothing to copy, and the empty string
        // stands.
        if (end > start) out = buffer::rope_substring(r, start, end - start, allocator);
        return out;
    }
    case Mode::Visual_Line: {
        if (!e->cursor) return out;
        // Lines count from 0, so the number of line feeds is also the index of the last line.
        int64_t last_line = buffer::rope_newlines(r);
        int64_t lo =
            std::clamp(std::min(e->visual_anchor_line, e->cursor->line), int64_t(0), last_line);
        int64_t hi =
            std::clamp(std::max(e->visual_anchor_line, e->cursor->line), int64_t(0), last_line);
        int64_t start = buffer::rope_line_start(r, lo);
        int64_t end = buffer::rope_line_range(r, hi).second;
        if (end > start) out = buffer::rope_substring(r, start, end - start, allocator);
        return out;
    }
    }
    return out;
}

} // namespace editor
