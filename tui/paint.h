#pragma once
#include <cstdint>
#include <memory_resource>

#include "core/editor/theme.h"
#include "tui/screen.h"

namespace editor {
struct Editor;
}

// The pane painter: one editor's text area (gutter, colours, selections, folds, wrap, diff rows,
// ghost text, diagnostics) and its status row, drawn into the cell grid. It keeps the editor's view
// in step with the pane size and places the terminal cursor.
namespace tui {

// What the painter reads of the front end's state besides the editor.
struct Paint_Context {
    // The terminal window has the keyboard focus.
    bool has_focus = true;
    // Curly underlines and underline colours are understood.
    bool styled_underline = false;
    // Text rows may be kept from the last frame when nothing they show has changed: only for
    // tiled panes, painted straight over the frame's blank.
    bool reuse_rows = false;
};

// The palette of a pane's body: the live theme, or for a utility family with a background or
// text-colour override a copy with those two replaced.
const editor::Theme& pane_palette(const editor::Editor* e);

// 2 when the editor's file has breakpoints or holds the debugger's stop, else 0.
int32_t gutter_sign_width(const editor::Editor* e, const Paint_Context& ctx);
// Sign columns and line-number columns together.
int32_t gutter_width(const editor::Editor* e, const Paint_Context& ctx);
// A buffer position inside the editor's visual selection.
bool in_visual_selection(const editor::Editor* e, int64_t line, int64_t col);
// Ghost text: the palette's background blended toward `ghost_fg` by its alpha.
Rgb ghost_color(const editor::Theme& palette);
// A theme colour's three bytes.
Rgb rgb_of(const editor::Color& c);

// Nothing when w < 1, h < 1 or there is no editor.
void draw_pane(editor::Editor* e, bool focused, int32_t x, int32_t y, int32_t w, int32_t h,
               const Paint_Context& ctx);

// Every text row that could be kept from the last frame is painted anyway and compared with
// it; a difference aborts. On in the test builds.
extern bool check_row_reuse;
// Forgets the rows kept from earlier frames.
void _row_memo_clear();

// Rows the painter kept above an edit without walking the text to them (tests and benchmarks).
extern int64_t _rows_kept_unwalked;
// Those of them kept without working out their keys either.
extern int64_t _rows_kept_unkeyed;
// Rows kept the same way under the edits, when no edit added or removed a line, and those of
// them kept without their keys.
extern int64_t _rows_kept_below;
extern int64_t _rows_kept_below_unkeyed;
// Lines the painter took from its lexing cache or lexed afresh (tests and benchmarks).
extern int64_t _lex_cache_hits;
extern int64_t _lex_cache_misses;
// Bytes the painter's lexing went over (tests and benchmarks).
extern int64_t _lex_bytes;
// Forgets every cached line: the next paint lexes afresh.
void _lex_cache_clear();

} // namespace tui
