// The layers over a pane's painted rows. Every position is found among the rows the walk showed
// and measured in that row's bytes only, so a cursor or a diagnostic costs what its row holds:
// at most the display cap of a line without wrap, one segment with wrap, and a buffer's
// diagnostics cost the lines on screen.
#include "windows/paint/pane_overlay.h"

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/editor/brackets.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "windows/base/app.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/text_measure.h"

namespace windows {

namespace {

using editor::Slot;

struct Overlay {
    const Pane_Body_View& b;
    const App& app;
    editor::Editor* e;
    const Pane_Geometry& g;
    float lh;
    bool wrapped;
    std::pmr::memory_resource* mem;
    // The text of each shown row, fetched when first asked for.
    std::pmr::vector<std::pmr::string> texts;
    std::pmr::vector<bool> fetched;
    // The layout of each shown row, made when first asked for and shared by all that lies on it;
    // without wrap, of as much of the row as the text area shows, and of the whole row only when
    // a cursor stands past that.
    std::vector<std::unique_ptr<Line_Layout>> layouts, whole_layouts;
    std::vector<X_Span> spans; // of a range over right-to-left text

    Overlay(const Pane_Body_View& body, std::pmr::memory_resource* m)
        : b(body), app(*body.app), e(body.e), g(*body.g), lh(body.app->line_height),
          wrapped(body.g->wrap_columns > 0), mem(m), texts(body.rows.size(), m),
          fetched(body.rows.size(), false, m), layouts(body.rows.size()),
          whole_layouts(body.rows.size()) {}

    const Paint_Color* colour(Slot s) const { return (*b.colour)(s); }
    float row_y(int64_t i) const { return b.y + float(i) * lh; }

    std::string_view text(int64_t i) {
        const Shown_Row& r = b.rows[size_t(i)];
        if (!fetched[size_t(i)]) {
            fetched[size_t(i)] = true;
            int64_t n = std::min(r.end, buffer::rope_len(e->rope) - r.line_offset) - r.start;
            if (n > 0)
                texts[size_t(i)] = buffer::rope_substring(e->rope, r.line_offset + r.start, n, mem);
        }
        return texts[size_t(i)];
    }

    // Column `col` of the row's line as an offset into the row's text.
    int64_t offset_in(int64_t i, int64_t col) {
        return std::clamp<int64_t>(col - b.rows[size_t(i)].start, 0, int64_t(text(i).size()));
    }

    // Without wrap, measured only as far as the text area shows the row unless `whole`: an offset
    // past that measures at or past the text area's right edge.
    Line_Layout* layout(int64_t i, bool whole = false) {
        std::unique_ptr<Line_Layout>& l = (whole ? whole_layouts : layouts)[size_t(i)];
        if (!l) {
            std::string_view t = text(i);
            l = std::make_unique<Line_Layout>();
            l->app = &app;
            l->text = t.data();
            l->len = int64_t(t.size());
            l->in_cells = wrapped;
            if (!wrapped && !whole)
                line_layout_reach(l.get(), g.text_end - g.scrolled_text_x + 1, paint_edge_slack);
        }
        return l.get();
    }

    void clip() const { paint_push_clip_rect({g.text_start, b.y, g.text_end, b.y + b.h}); }
};

// The shown row that holds (line, col): a column on a wrap break belongs to the row after it, one
// at or past the line's end to its last row. -1 when no shown row holds it.
int64_t row_of(std::span<const Shown_Row> rows, int64_t line, int64_t col) {
    auto it = std::lower_bound(rows.begin(), rows.end(), line,
                               [](const Shown_Row& r, int64_t l) { return r.line < l; });
    for (; it != rows.end() && it->line == line; ++it) {
        if (it->is_virtual) continue;
        if ((col >= it->start && col < it->end) || (it->last && col >= it->end))
            return it - rows.begin();
    }
    return -1;
}

// The bytes of the character at `i` for a block cursor: none at the end or on a tab.
std::string_view char_at(std::string_view text, int64_t i) {
    if (i < 0 || i >= int64_t(text.size()) || text[size_t(i)] == '\t') return {};
    unsigned char lead = static_cast<unsigned char>(text[size_t(i)]);
    int64_t n = lead < 0x80 ? 1 : lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
    return text.substr(size_t(i), size_t(std::min<int64_t>(n, int64_t(text.size()) - i)));
}

// The bar goes at the character's leading edge: the right one of a character that reads right to
// left.
void cursor_shape(const Overlay& o, float x, float y, float advance, std::string_view under,
                  bool right_to_left) {
    if (o.e->mode == editor::Mode::Insert) {
        float bar = right_to_left ? x + advance - 1 : x + 1;
        paint_line(o.colour(Slot::Cursor_Insert), {bar, y}, {bar, y + o.lh}, 2);
        return;
    }
    paint_fill_rect(o.colour(Slot::Cursor_Block), x, y, advance, o.lh);
    if (!under.empty()) paint_text_utf8(under, x, y, o.colour(Slot::Cursor_Char));
}

// The partner's tint lies over its glyph. Only the bytes the rows show are searched, and the
// unshown rest of a line cut at the display cap ends the stretch, so that a partner far off screen
// costs no scan of the text between.
void bracket_match(Overlay& o, int64_t cursor_row) {
    std::span<const Shown_Row> rows = o.b.rows;
    if (o.wrapped || cursor_row < 0) return;
    size_t first = size_t(cursor_row), last = size_t(cursor_row);
    while (first > 0 && !rows[first - 1].cut) first--;
    while (!rows[last].cut && last + 1 < rows.size()) last++;
    while (rows[first].is_virtual) first++;
    while (rows[last].is_virtual) last--;
    int64_t lo = rows[first].line_offset;
    int64_t hi = rows[last].line_offset + rows[last].end + (rows[last].cut ? 0 : 1);
    editor::Bracket_Match m = editor::bracket_match_at_cursor_within(o.e, lo, hi);
    if (!m.found) return;
    int64_t r = row_of(rows, m.line, m.col);
    if (r < 0) return;
    std::string_view t = o.text(r);
    if (m.col >= int64_t(t.size())) return;
    float x = 0, advance = 0;
    caret_metrics(o.app, t.data(), m.col, &x, &advance,
                  line_cut_after(t.data(), int64_t(t.size()), m.col + 1 + paint_edge_slack));
    o.clip();
    paint_fill_rect(o.colour(Slot::Bracket_Match), o.g.scrolled_text_x + x, o.row_y(r), advance,
                    o.lh);
    paint_pop_clip();
}

// The suggestion hides what lies after the cursor on its row and the rows its further lines
// take; the rest of the cursor's row follows its last line in the plain text colour.
void ghost_text(Overlay& o, int64_t cursor_row) {
    if (cursor_row < 0 || !editor::ghost_valid(o.e)) return;
    std::string_view ghost = o.e->ghost.view();
    int64_t k = 1 + std::count(ghost.begin(), ghost.end(), '\n');
    float cx = o.g.scrolled_text_x + o.g.caret_x, y = o.row_y(cursor_row);
    float ts = o.g.text_start, te = o.g.text_end;
    o.clip();
    const Paint_Color* bg = o.colour(Slot::Bg);
    paint_fill_rect(bg, cx, y, te - cx, o.lh);
    if (k >= 2) paint_fill_rect(bg, ts, y + o.lh, te - ts, float(k - 1) * o.lh);
    paint_fill_rect(o.colour(Slot::Cursor_Line), cx, y, te - cx, o.lh);
    const Paint_Color* fg = o.colour(Slot::Ghost_Fg);
    float x = cx, end_x = cx, gy = y;
    for (size_t pos = 0;;) {
        size_t nl = ghost.find('\n', pos);
        std::string_view piece = ghost.substr(pos, nl == ghost.npos ? ghost.npos : nl - pos);
        if (nl != ghost.npos && !piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        paint_text_utf8(piece, x, gy, fg);
        end_x = x + text_width(o.app, piece.data(), int64_t(piece.size()));
        if (nl == ghost.npos) break;
        pos = nl + 1;
        x = ts;
        gy += o.lh;
    }
    std::string_view row = o.text(cursor_row);
    int64_t col = o.offset_in(cursor_row, o.e->cursor->col);
    // Only as much of the rest as reaches the text area's right edge.
    std::string_view rest = row.substr(size_t(col));
    Line_Layout shown;
    shown.app = &o.app;
    shown.text = rest.data();
    shown.len = int64_t(rest.size());
    line_layout_reach(&shown, te - end_x + 1, paint_edge_slack);
    paint_text_utf8(rest.substr(0, size_t(shown.len)), end_x, gy, o.colour(Slot::Syn_Text));
    paint_pop_clip();
}

void main_cursor(Overlay& o, int64_t cursor_row) {
    if (cursor_row < 0) return;
    float x = o.g.scrolled_text_x + o.g.caret_x;
    if (o.wrapped) x = std::min(x, o.g.text_end - 3);
    int64_t col = o.offset_in(cursor_row, o.e->cursor->col);
    o.clip();
    cursor_shape(o, x, o.row_y(cursor_row), o.g.caret_advance, char_at(o.text(cursor_row), col),
                 o.g.caret_right_to_left);
    paint_pop_clip();
}

// Unlike the main cursor, these are not held inside the text end. A row is laid out once for all
// the cursors on it.
void secondary_cursors(Overlay& o) {
    bool pushed = false;
    for (const buffer::Cursor& c : o.e->cursors) {
        int64_t r = row_of(o.b.rows, c.line, c.col);
        if (r < 0) continue;
        std::string_view t = o.text(r);
        int64_t col = o.offset_in(r, c.col);
        float x = 0, advance = 0;
        bool right_to_left = false;
        Line_Layout* lay = o.layout(r);
        if (col >= lay->len && lay->len < int64_t(t.size())) lay = o.layout(r, true);
        line_caret_metrics(lay, col, &x, &advance, &right_to_left);
        if (!pushed) o.clip();
        pushed = true;
        cursor_shape(o, o.g.scrolled_text_x + x, o.row_y(r), advance, char_at(t, col),
                     right_to_left);
    }
    if (pushed) paint_pop_clip();
}

// Separate strokes 3 pixels wide, up and down in turn from x0, the last one cut at x1. Strokes
// left of the text area are skipped a pair at a time, keeping their phase; none are made right
// of it.
void zigzag(const Overlay& o, const Paint_Color* c, float x0, float x1, float row_y) {
    float yb = row_y + o.lh - 2, low = yb + 1.5f;
    float right = std::min(x1, o.g.text_end);
    int64_t i = o.g.text_start > x0 ? 2 * int64_t((o.g.text_start - x0) / 6) : 0;
    for (;; i++) {
        float xa = x0 + 3 * float(i);
        if (xa >= right) break;
        float xz = std::min(xa + 3, x1);
        bool up = i % 2 == 0;
        float ya = up ? low : yb, yz = up ? yb : low;
        if (xz < xa + 3) yz = ya + (yz - ya) * (xz - xa) / 3;
        paint_line(c, {xa, ya}, {xz, yz}, 1);
    }
}

Slot severity_colour(int32_t severity) {
    return severity == 1 ? Slot::Diag_Error : severity == 2 ? Slot::Diag_Warning : Slot::Diag_Info;
}

// Without wrap a range is measured over its line; an empty or reversed one is a cell wide. With
// wrap each row underlines its part of the range, an empty range being one byte wide; a range at
// or past the line's end is a cell wide after the end on the line's last row, as without wrap.
void diagnostics(Overlay& o) {
    if (o.e->diagnostics.empty()) return;
    bool pushed = false;
    float sx = o.g.scrolled_text_x, cw = o.app.cell_width;
    for (size_t i = 0; i < o.b.rows.size(); i++) {
        const Shown_Row& r = o.b.rows[i];
        if (r.is_virtual) continue;
        editor::for_each_diagnostic_on_line(
            o.e->diagnostics, r.line, [&](const editor::Diagnostic_Row& d) {
                Line_Layout* lay = o.layout(int64_t(i));
                float x0 = 0, x1 = 0;
                // Over right-to-left text the range's glyphs may lie in several stretches.
                int64_t from = d.col, to = d.end_col;
                if (o.wrapped)
                    from = std::max(from, r.start) - r.start, to = std::min(to, r.end) - r.start;
                if (to > from && line_layout_right_to_left(lay)) {
                    line_layout_spans(lay, from, to, o.spans);
                    if (!o.spans.empty()) {
                        if (!pushed) o.clip();
                        pushed = true;
                        for (const X_Span& s : o.spans)
                            if (sx + s.x0 < o.g.text_end)
                                zigzag(o, o.colour(severity_colour(d.severity)), sx + s.x0,
                                       sx + s.x1, o.row_y(int64_t(i)));
                        return;
                    }
                }
                if (!o.wrapped) {
                    x0 = sx + line_layout_x(lay, d.col);
                    // One that starts past the shown part of the row lies past the text area.
                    if (x0 >= o.g.text_end) return;
                    x1 = sx + line_layout_x(lay, d.end_col);
                    if (x0 >= x1) x1 = x0 + cw;
                } else {
                    int64_t a = d.col, z = d.end_col > d.col ? d.end_col : int64_t(d.col) + 1;
                    if (a < r.end && z > r.start) {
                        x0 = sx + line_layout_x(lay, std::max(a, r.start) - r.start);
                        x1 = sx + line_layout_x(lay, std::min(z, r.end) - r.start);
                        if (x0 >= x1) return;
                    } else if (r.last && a >= r.end) {
                        x0 = sx + line_layout_x(lay, lay->len);
                        x1 = x0 + cw;
                    } else {
                        return;
                    }
                }
                if (!pushed) o.clip();
                pushed = true;
                zigzag(o, o.colour(severity_colour(d.severity)), x0, x1, o.row_y(int64_t(i)));
            });
    }
    if (pushed) paint_pop_clip();
}

} // namespace

void paint_pane_overlays(const Pane_Body_View& body, std::pmr::memory_resource* mem) {
    if (!body.app || !body.e || !body.e->rope || !body.e->cursor || !body.g || !body.colour ||
        body.app->line_height <= 0)
        return;
    Overlay o(body, mem);
    if (body.focused) {
        const buffer::Cursor* cur = body.e->cursor;
        int64_t cursor_row = row_of(body.rows, cur->line, cur->col);
        bracket_match(o, cursor_row);
        ghost_text(o, cursor_row);
        main_cursor(o, cursor_row);
        secondary_cursors(o);
    }
    diagnostics(o);
}

} // namespace windows
