#pragma once
#include <cstdint>

#include "core/buffer/cursor.h"

// The editor-level view questions the front end asks before and while it paints a pane; each
// answers for an editor without text or view cursor instead of failing.
namespace editor {

struct Editor;

// Scrolls the view so that the line is in the middle; the cursor does not move. Nothing without a
// view cursor.
void editor_center_on_line(Editor* e, int64_t line);
// Whether the editor's cursor is on screen; false without a view cursor.
bool cursor_in_view(const Editor* e);
// The display row of a position in the editor's view; not visible (row 0) without text or view
// cursor or when the line is hidden in a fold.
buffer::View_Row view_row_of_line(const Editor* e, int64_t line, int64_t col);
// Secondary cursor `index`: its column minus the start of the wrap segment that holds it (its
// column with wrap off); 0 for an index that names no cursor.
int64_t secondary_cursor_segment_col(const Editor* e, int64_t index);

} // namespace editor
