// One editor pane of a window frame: the body in its family's colours, then the status line in
// the live theme's. A text body first lays itself out (gutter, wrap, sideways scroll) and tells
// the editor how many rows it shows; then each visible row gets its gutter marks.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory_resource>
#include <string_view>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/buffer/rows.h"
#include "core/buffer/wrap.h"
#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/editor/diff_view.h"
#include "core/editor/editor.h"
#include "core/editor/folds.h"
#include "core/editor/view.h"
#include "core/filetree/filetree.h"
#include "platform/fs.h"
#include "tui/paint.h"
#include "tui/tui.h"
#include "windows/app.h"
#include "windows/frame_compose.h"
#include "windows/paint_list.h"
#include "windows/pane_paint.h"
#include "windows/pane_tree.h"
#include "windows/text_measure.h"

namespace windows {

// Painting runs top down: paint_pane splits the pane's height between the body and the status
// line, and paint_pane_body fills the background, lays the text out and walks the visible rows.
// The layout fills one Body, whose geometry the gutter code then reads, so lay_out has to finish
// before gutter_marks is called. Two globals carry state out of here: paint_theme is set only
// while a body is painted from paint_pane, and last_pane_geometry keeps the geometry of the latest
// text body.
const editor::Theme* paint_theme = nullptr;
Pane_Geometry last_pane_geometry;

namespace {

using editor::Slot;

constexpr int64_t paint_tab_width = 4;
constexpr int64_t path_max_bytes = 4096;

// Divides by ten until one digit is left, so 0 to 9 give 1 and 1000 gives 4.
int32_t decimal_digits(int64_t n) {
    int32_t d = 1;
    for (; n >= 10; n /= 10) d++;
    return d;
}

// What the debugger marks in the buffer's file.
struct Debug_Marks {
    // Points at the debugger's own list, not a copy; null when the file has no breakpoints, so a
    // non-null list has at least one entry.
    const debug::Breakpoint_List* breakpoints = nullptr;
    int64_t stop_line = -1;
};

// An empty path, or one that begins with '[', gets no marks. The absolute path lives in `mem` and
// is needed only for the two lookups.
Debug_Marks debug_marks(const editor::Editor* e, std::pmr::memory_resource* mem) {
    Debug_Marks m;
    std::string_view path = editor::editor_path(e);
    if (path.size() > size_t(path_max_bytes)) path = path.substr(0, size_t(path_max_bytes));
    if (path.empty() || path.front() == '[') return m;
    const tui::Host_Hooks& hooks = tui::host_hooks;
    const debug::Client* session = hooks.debug_session ? hooks.debug_session() : nullptr;
    // Making the path absolute asks the file system: skip it while nothing could match.
    if (debug::breakpoints().empty() && (!session || session->stop_file.empty())) return m;
    std::pmr::string full(mem);
    if (hooks.canon_path)
        full = hooks.canon_path(path, mem);
    else
        full.assign(path);
    const debug::Breakpoint_List* list = debug::breakpoints_find(full);
    if (list && !list->empty()) m.breakpoints = list;
    // The stop line is tested first, so the files are compared only while the session is stopped
    // somewhere.
    if (session && session->stop_line >= 0 && platform::fs::same_file(full, session->stop_file))
        m.stop_line = session->stop_line;
    return m;
}

// The change bar of a line: the first hunk that applies; one of kind None ends the walk.
const gitdiff::Hunk* hunk_for_line(const gitdiff::State& s, int64_t line) {
    for (const gitdiff::Hunk& h : s.hunks) {
        if (h.kind == gitdiff::HunkKind::Deleted) {
            if ((h.new_start < 2 ? 0 : h.new_start - 1) == line) return &h;
        } else if (h.new_start <= line && line < h.new_end) {
            return h.kind == gitdiff::HunkKind::None ? nullptr : &h;
        }
    }
    return nullptr;
}

struct Body {
    App* app = nullptr;
    editor::Editor* e = nullptr;
    bool focused = false;
    float x = 0, y = 0, w = 0, h = 0;
    Pane_Geometry g;
    Debug_Marks marks;
};

// Expects the geometry lay_out computed, and is called for the first row of a buffer line only.
// `line` counts from 0.
void gutter_marks(const Body& b, int64_t line, float row_y) {
    const App& app = *b.app;
    editor::Editor* e = b.e;
    float lh = app.line_height, cw = app.cell_width;
    int64_t cursor_line = e->cursor->line;
    // The stop arrow and the breakpoint dot share one column, so the stop line shows the arrow
    // alone.
    if (b.marks.breakpoints && line != b.g.debug_stop_line) {
        for (const debug::Breakpoint& bp : *b.marks.breakpoints) {
            if (bp.line != line) continue;
            float cx = b.x + b.g.breakpoint_gutter / 2, cy = row_y + lh / 2;
            // Bounded by the cell as well as the line height, so the dot is at most one cell wide
            // in its two-cell gutter: a line height of 16 and a cell of 9 give min(4.48, 4.5) =
            // 4.48.
            float r = std::min(lh * 0.28f, cw * 0.5f);
            const Paint_Color* c =
                paint_theme_color(bp.verified ? Slot::Dbg_Breakpoint : Slot::Syn_Comment);
            Paint_Rect box{cx - r, cy - r, cx + r, cy + r};
            // A solid dot means both enabled and verified. A disabled one is an outline in the
            // breakpoint colour, an unverified one an outline in the comment colour.
            if (bp.enabled && bp.verified)
                paint_fill_ellipse(c, box);
            else
                paint_stroke_ellipse(c, box, 1.2f);
            break;
        }
    }
    if (line == b.g.debug_stop_line) {
        float ax = b.x + cw * 0.3f;
        paint_text_utf16_boxed(u"\u25B6", {ax, row_y, ax + b.g.breakpoint_gutter, row_y + lh},
                               {ax, row_y}, paint_theme_color(Slot::Dbg_Chevron));
    }
    if (b.g.number_cells > 0) {
        int64_t n = line + 1;
        if (e->line_numbers == 2 && line != cursor_line)
            n = line > cursor_line ? line - cursor_line : cursor_line - line;
        // A 64-bit integer takes at most 20 characters with its sign, so the conversion always
        // fits.
        char num[24];
        int k = int(std::to_chars(num, num + sizeof num, n).ptr - num);
        bool hot = b.focused && line == cursor_line;
        // Right-aligned so that the last digit ends two cells before the text: a two-digit number
        // starts four cells before it. The first of those two free cells holds the fold marker.
        paint_text_utf8({num, size_t(k)}, b.g.text_start - float(k + 2) * cw, row_y,
                        paint_theme_color(hot ? Slot::Line_Num_Active : Slot::Line_Num));
        // Drawn only along with line numbers, since the marker's cell is part of their column.
        int marker = editor::fold_marker_at(e, line);
        if (marker != 0)
            paint_text_utf8(marker == 2 ? "\xE2\x96\xB8" : "\xE2\x96\xBE", b.g.text_start - 2 * cw,
                            row_y,
                            paint_theme_color(marker == 2 && b.focused ? Slot::Line_Num_Active
                                                                       : Slot::Line_Num));
    }
    const gitdiff::State& gd = e->gitdiff;
    if (gd.has_head && !gd.disabled) {
        if (const gitdiff::Hunk* hk = hunk_for_line(gd, line)) {
            float ts = b.g.text_start;
            switch (hk->kind) {
            case gitdiff::HunkKind::Deleted:
                // A flat stroke along the row's bottom edge, reaching 4 pixels into the text;
                // added and modified lines get an upright bar that ends where the text starts.
                paint_fill_rect(paint_theme_color(Slot::Gitdiff_Deleted), ts - 7, row_y + lh - 2,
                                11, 2);
                break;
            case gitdiff::HunkKind::Added:
                paint_fill_rect(paint_theme_color(Slot::Gitdiff_Added), ts - 3, row_y, 3, lh);
                break;
            case gitdiff::HunkKind::Modified:
                paint_fill_rect(paint_theme_color(Slot::Gitdiff_Modified), ts - 3, row_y, 3, lh);
                break;
            case gitdiff::HunkKind::None: break;
            }
        }
    }
}

// The caret of the main cursor within its line (or wrap segment), and the sideways scroll that
// follows it only when it moved.
void caret_and_scroll(Body& b, std::pmr::memory_resource* mem) {
    editor::Editor* e = b.e;
    buffer::Cursor* cur = e->cursor;
    int64_t wrap = b.g.wrap_columns;
    // The display cap applies only without wrapping; a wrapped line is fetched with a cap of 0.
    buffer::Capped_Line cl = buffer::rope_get_line_capped(
        e->rope, cur->line, wrap > 0 ? 0 : buffer::display_line_cap, mem);
    std::string_view line = cl.text;
    // The column may lie past the fetched text, for instance on a capped line; the caret is then
    // measured at the end of what was fetched.
    int64_t col = std::clamp<int64_t>(cur->col, 0, int64_t(line.size()));
    int64_t seg_start = 0, seg_end = int64_t(line.size());
    if (wrap > 0 && !line.empty()) {
        int64_t i = buffer::wrap_segment_of(line, col, wrap, paint_tab_width);
        buffer::Segment s = buffer::wrap_segment(line, i, wrap, paint_tab_width);
        seg_start = s.start;
        seg_end = s.end;
    }
    std::string_view seg = line.substr(size_t(seg_start), size_t(seg_end - seg_start));
    // The segment can end before its line does, so its length is passed explicitly; a negative
    // length would measure on to the first NUL.
    caret_metrics(*b.app, seg.data(), col - seg_start, &b.g.caret_x, &b.g.caret_advance,
                  int64_t(seg.size()));
    double scroll = 0;
    if (wrap <= 0) {
        scroll = e->hscroll;
        // Compares with the position seen at the last adjustment, so a sideways scroll changed
        // elsewhere stays put on repaint until the cursor moves.
        if (!e->hscroll_valid || e->hscroll_line != cur->line || e->hscroll_col != cur->col) {
            e->hscroll_line = cur->line;
            e->hscroll_col = cur->col;
            e->hscroll_valid = true;
            // Scrolls by the least that shows the whole caret. With a text width of 400 and an
            // advance of 9, a caret at 500 scrolls from 0 to 109; moving it back to 50 scrolls to
            // 50, and anywhere between leaves the scroll alone.
            if (scroll > b.g.caret_x)
                scroll = b.g.caret_x;
            else if (b.g.caret_x + b.g.caret_advance > b.g.text_width + scroll)
                scroll = b.g.caret_x + b.g.caret_advance - b.g.text_width;
            scroll = std::max(scroll, 0.0);
            e->hscroll = scroll;
        }
    }
    b.g.scrolled_text_x = b.g.text_start - float(scroll);
}

// Each step feeds the next: the marks decide the gutter's width, the gutter the text width, and
// that the wrap columns handed to the cursors. Centring and the caret come last because they
// follow that geometry.
void lay_out(Body& b, std::pmr::memory_resource* mem) {
    App& app = *b.app;
    editor::Editor* e = b.e;
    b.marks = debug_marks(e, mem);
    Pane_Geometry& g = b.g;
    g.debug_stop_line = b.marks.stop_line;
    bool signs = b.marks.breakpoints || b.marks.stop_line >= 0;
    g.breakpoint_gutter = signs ? 2 * app.cell_width : 0;
    // Three cells beyond the digits of the line count: one before the number, one for the fold
    // marker and one blank. A file of 1000 lines gets 7.
    g.number_cells =
        e->line_numbers == 0 ? 0 : decimal_digits(buffer::rope_line_count(e->rope)) + 3;
    g.text_offset = g.breakpoint_gutter + float(g.number_cells) * app.cell_width;
    // The same editor may be open in several slots, and each one records the offset.
    for (int32_t i = 0; i < app.pane_slot_count && i < max_pane_slots; i++)
        if (app.pane_slots[i].editor == e) app.pane_text_offsets[i] = g.text_offset;
    g.text_start = b.x + g.text_offset;
    g.text_width = b.w - g.text_offset;
    g.text_end = g.text_start + g.text_width;
    float lh = app.line_height;
    int64_t rows = lh > 0 ? int64_t(b.h / lh) : 0;
    // Two more than the whole rows, to take in a row cut off at the bottom: a height of 100 with
    // lines of 16 gives 6 whole rows and 8 here, while a page stays 6.
    g.visible_rows = int32_t(rows + 2);
    g.page_height = rows < 1 ? 24 : rows;
    bool wrap = e->wrap && app.cell_width > 0;
    // A gutter wider than the pane makes the text width negative; at least one column is kept so
    // that wrapping stays on.
    g.wrap_columns = wrap ? std::max<int64_t>(1, int64_t(g.text_width / app.cell_width)) : 0;
    buffer::cursor_set_view_geometry(e->cursor, g.page_height, g.wrap_columns, wrap);
    // The additional cursors take the new wrapping but keep their own height.
    for (buffer::Cursor& c : e->cursors)
        buffer::cursor_set_view_geometry(&c, c.height, g.wrap_columns, wrap);
    if (e->center_line >= 0) {
        int64_t line = e->center_line;
        // The request is good for one paint, so it is cleared as it is taken.
        e->center_line = -1;
        editor::editor_center_on_line(e, line);
    }
    caret_and_scroll(b, mem);
}

} // namespace

// When the status line leaves no room for a body, nothing is painted, the status line included.
void paint_pane(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y, int32_t width,
                int32_t height) {
    if (!e || width <= 0 || height <= 0) return;
    int32_t status = status_line_height(app);
    int32_t body = height - status;
    if (body <= 0) return;
    const editor::Theme& family = tui::pane_palette(e);
    // Null stands for the live theme. It is reset before the status line, which must not take the
    // body's colours.
    paint_theme = &family == &editor::theme ? nullptr : &family;
    paint_pane_body(app, e, focused, x, y, width, body);
    paint_theme = nullptr;
    paint_status_line(app, e, focused, x, y + height - status, width);
}

void paint_pane_body(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y,
                     int32_t width, int32_t body_height) {
    if (!e || width <= 0 || body_height <= 0) return;
    paint_fill_rect(paint_theme_color(Slot::Bg), float(x), float(y), float(width),
                    float(body_height));
    if (e == filetree::tree_editor) {
        paint_tree_pane(app, e, focused, x, y, width, body_height);
        return;
    }
    // The background is already filled by now, so an editor without text still paints as an empty
    // pane.
    if (!e->rope || !e->cursor) return;
    editor::editor_sync_diff_rows(e);
    std::pmr::monotonic_buffer_resource mem(app_memory::pool_resource());
    Body b;
    b.app = &app;
    b.e = e;
    b.focused = focused != 0;
    b.x = float(x), b.y = float(y), b.w = float(width), b.h = float(body_height);
    lay_out(b, &mem);
    // Stored before the line height is checked, so it is current even when no rows are walked; the
    // file tree returns earlier and leaves the previous value.
    last_pane_geometry = b.g;

    buffer::Cursor* cur = e->cursor;
    float lh = app.line_height;
    if (lh <= 0) return;
    buffer::Row_Plan plan;
    // Begun after lay_out, which updates the cursor's wrapping and may centre the view, so the
    // plan starts from the current top.
    buffer::rows_begin(&plan, e->rope, &e->folds, cur->vrows, cur->wrap_width, paint_tab_width,
                       cur->top, cur->top_sub, cur->top_vrows);
    buffer::Visual_Row row;
    float bottom = b.y + b.h;
    for (int32_t i = 0; buffer::rows_next(&plan, &row); i++) {
        float row_y = b.y + float(i) * lh;
        if (row_y >= bottom) break;
        // Virtual rows and the continuation rows of a wrapped line still take up a row of height,
        // but carry no gutter marks.
        if (!row.is_virtual && row.sub == 0) gutter_marks(b, row.line, row_y);
        // Tested after the row is painted, so no row is fetched beyond the last one wanted.
        if (i + 1 >= b.g.visible_rows) break;
    }
    buffer::rows_end(&plan);
}

} // namespace windows
