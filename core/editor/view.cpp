/*
 * Answers view questions about an editor by handing its cursor and text on to the buffer
 * functions.
 */
#include "core/editor/view.h"

#include "core/buffer/rows.h"
#include "core/editor/editor.h"

namespace editor {

void editor_center_on_line(Editor* e, int64_t line) {
    if (!e || !e->cursor || !e->rope) return;
    buffer::cursor_center_on_line(e->cursor, e->rope, line);
}

bool cursor_in_view(const Editor* e) {
    if (!e || !e->cursor || !e->rope) return false;
    return buffer::cursor_in_view(e->cursor, e->rope);
}

buffer::View_Row view_row_of_line(const Editor* e, int64_t line, int64_t col) {
    // Only the editor is checked here; a null cursor goes on to the buffer function, which answers
    // "not visible".
    if (!e) return {};
    return buffer::view_row_of_line(e->cursor, e->rope, line, col);
}

int64_t secondary_cursor_segment_col(const Editor* e, int64_t index) {
    if (!e || !e->rope || index < 0 || index >= int64_t(e->cursors.size())) return 0;
    const buffer::Cursor& c = e->cursors[size_t(index)];
    // Wrap and tab width come from the secondary cursor itself, not from the view cursor.
    return buffer::cursor_segment_col(&c, e->rope, c.wrap_width, c.tab_width);
}

} // namespace editor
