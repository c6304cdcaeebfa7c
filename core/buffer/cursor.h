#pragma once
#include <cstdint>

#include "core/buffer/fold.h"
#include "core/buffer/pool.h"
#include "core/buffer/rope.h"
#include "core/buffer/wrap.h"

// The view cursor and scrolling: a position in a buffer (line and
// byte column) with the viewport of the pane that shows it. The view follows the cursor only as
// far as needed to show it, or is placed explicitly.
//
// The view's rows are, line after line from `top`: the virtual rows of the line (vrows_at), then
// its soft-wrap segments (one row without wrap); lines hidden in a closed fold have no rows. The
// first row is the first of the last `top_vrows` virtual rows of `top` when top_vrows > 0, else
// segment `top_sub` of `top`.
namespace buffer {

struct Cursor {
    int64_t line = 0;
    int64_t col = 0;        // byte column within the line
    int64_t top = 0;        // first line of the view
    int64_t top_sub = 0;    // first shown wrap segment of `top` (0 without wrap)
    int64_t height = 24;    // text rows of the pane; ≤ 0: no view, no scrolling
    int64_t wrap_width = 0; // text columns when soft wrap is on, 0 when off
    int64_t tab_width = 0;  // tab stop width for wrapping (the front end sets 4)
    Fold_List* folds = nullptr;
    Vrows* vrows = nullptr; // set while an inline diff shows deleted lines
    int64_t top_vrows = 0;  // virtual rows of `top` shown at the top (its last ones)
    bool keep_out_of_indent = false;
};

// A zeroed cursor from the editor's rope pool with height 24 and the editor's fold list; nullptr
// when the pool cannot give one.
Cursor* cursor_create(Allocator alloc, Fold_List* folds);
void cursor_destroy(Cursor* cursor, Allocator alloc);

// What the terminal front end writes into the view cursor before it paints a pane:
// height = text rows (at least 1); wrap_width = the text columns right of the gutter (at least 1)
// with wrap on, else 0, and top_sub = 0 whenever wrap was switched on or off; tab_width = 4.
void cursor_set_view_geometry(Cursor* cursor, int64_t text_rows, int64_t text_cols, bool wrap);

// Moves the cursor (line clamped into the text), opens the closed folds that hide the new line,
// clamps the column (Normal rules when `normal`) and lets the view follow.
void cursor_set(Cursor* cursor, const Rope_Node* rope, int64_t line, int64_t col, bool normal);
// Puts the column on a valid character of the line (normal = every mode but Insert).
void cursor_clamp_col(Cursor* cursor, const Rope_Node* rope, bool normal);
// Start of `line` + `col` (just `col` for a nil rope).
int64_t cursor_offset(const Cursor* cursor, const Rope_Node* rope);
// col += n (no clamping), then the view follows.
void cursor_move_col(Cursor* cursor, const Rope_Node* rope, int64_t n);
// Clamps `line` into the text, out of a closed fold onto its head, then the view follows.
void cursor_clamp_to_buffer(Cursor* cursor, const Rope_Node* rope);
// The follow step: nothing with height ≤ 0; by rows with wrap or virtual rows; else by lines.
void cursor_follow(Cursor* cursor, const Rope_Node* rope);
// Scrolls by whole lines to show the cursor (no wrap, no virtual rows).
void cursor_keep_visible(Cursor* cursor, const Rope_Node* rope);
// Scrolls by rows to show the cursor (wrap on, or virtual rows present).
void cursor_keep_visible_wrapped(Cursor* cursor, const Rope_Node* rope);
// Scrolls the view by n rows (n < 0 up); only with wrap or virtual rows.
void cursor_scroll_rows(Cursor* cursor, const Rope_Node* rope, int64_t n);
// Repairs top, top_sub and top_vrows after the text or the virtual rows changed.
void cursor_clamp_scroll(Cursor* cursor, const Rope_Node* rope);
// zz: the cursor line in the middle of the view (logical lines, even with wrap).
void cursor_center_view(Cursor* cursor);
// editor.editor_center_on_line on the view cursor: a line in the middle, the cursor not moving.
void cursor_center_on_line(Cursor* cursor, const Rope_Node* rope, int64_t line);
// editor.cursor_in_view on the view cursor.
bool cursor_in_view(const Cursor* cursor, const Rope_Node* rope);

// The editor has virtual rows: `vrows` set and its total above 0.
bool cursor_has_vrows(const Cursor* cursor);

// The display row of (line, col) relative to the first row of the view
// with the cursor's top_sub as it is.
int64_t cursor_display_row(const Cursor* cursor, const Rope_Node* rope, int64_t line, int64_t col);

struct View_Row {
    bool ok = false;
    int64_t row = 0;
};
// editor.view_row_of_line on the view cursor: false (row 0) without a rope or cursor
// or when the line is hidden; otherwise the display row, with top_sub first cut to the last
// segment of the top line.
View_Row view_row_of_line(const Cursor* cursor, const Rope_Node* rope, int64_t line, int64_t col);

} // namespace buffer
