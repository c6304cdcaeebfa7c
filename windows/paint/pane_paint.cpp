// One editor pane of a window frame: the body in its family's colours, then the status line in
// the live theme's. A text body first lays itself out (gutter, wrap, sideways scroll) and tells
// the editor how many rows it shows; then each visible row gets its gutter marks.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/rope.h"
#include "core/buffer/rows.h"
#include "core/buffer/utf8.h"
#include "core/buffer/wrap.h"
#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/inline_values.h"
#include "core/editor/diff_view.h"
#include "core/editor/editor.h"
#include "core/editor/folds.h"
#include "core/editor/host_slots.h"
#include "core/editor/hovered_link.h"
#include "core/editor/line_states.h"
#include "core/editor/semantic_spans.h"
#include "core/editor/view.h"
#include "core/filetree/filetree.h"
#include "core/syntax/lang.h"
#include "core/syntax/lex.h"
#include "platform/fs.h"
#include "tui/paint.h"
#include "tui/pane_state.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/pane_debug.h"
#include "windows/paint/pane_overlay.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/pane_tree.h"
#include "windows/paint/text_measure.h"

namespace windows {

const editor::Theme* paint_theme = nullptr;
Pane_Geometry last_pane_geometry;

const Paint_Color* Pane_Colours::operator()(editor::Slot slot) const {
    size_t i = size_t(slot);
    if (!taken[i]) {
        colours[i] = paint_theme_color(slot);
        taken[i] = true;
    }
    return colours[i];
}

namespace {

using editor::Slot;

constexpr int64_t paint_tab_width = 4;
constexpr int64_t span_room_max = 65536;

int32_t decimal_digits(int64_t n) {
    int32_t d = 1;
    for (; n >= 10; n /= 10) d++;
    return d;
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
    tui::Debug_Marks marks;
    Pane_Colours colour;
    editor::Fold_Markers folds;
};

void gutter_marks(Body& b, int64_t line, float row_y) {
    const App& app = *b.app;
    editor::Editor* e = b.e;
    float lh = app.line_height, cw = app.cell_width;
    int64_t cursor_line = e->cursor->line;
    if (b.marks.breakpoints && line != b.g.debug_stop_line) {
        for (const debug::Breakpoint& bp : *b.marks.breakpoints) {
            if (bp.line != line) continue;
            float cx = b.x + b.g.breakpoint_gutter / 2, cy = row_y + lh / 2;
            float r = std::min(lh * 0.28f, cw * 0.5f);
            const Paint_Color* c = b.colour(bp.verified ? Slot::Dbg_Breakpoint : Slot::Syn_Comment);
            Paint_Rect box{cx - r, cy - r, cx + r, cy + r};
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
                               {ax, row_y}, b.colour(Slot::Dbg_Chevron));
    }
    if (b.g.number_cells > 0) {
        int64_t n = line + 1;
        if (e->line_numbers == 2 && line != cursor_line)
            n = line > cursor_line ? line - cursor_line : cursor_line - line;
        char num[24];
        int k = int(std::to_chars(num, num + sizeof num, n).ptr - num);
        bool hot = b.focused && line == cursor_line;
        paint_text_utf8({num, size_t(k)}, b.g.text_start - float(k + 2) * cw, row_y,
                        b.colour(hot ? Slot::Line_Num_Active : Slot::Line_Num));
        int marker = editor::fold_marker(b.folds, line);
        if (marker != 0)
            paint_text_utf8(
                marker == 2 ? "\xE2\x96\xB8" : "\xE2\x96\xBE", b.g.text_start - 2 * cw, row_y,
                b.colour(marker == 2 && b.focused ? Slot::Line_Num_Active : Slot::Line_Num));
    }
    const gitdiff::State& gd = e->gitdiff;
    if (gd.has_head && !gd.disabled) {
        if (const gitdiff::Hunk* hk = hunk_for_line(gd, line)) {
            float ts = b.g.text_start;
            switch (hk->kind) {
            case gitdiff::HunkKind::Deleted:
                paint_fill_rect(b.colour(Slot::Gitdiff_Deleted), ts - 7, row_y + lh - 2, 11, 2);
                break;
            case gitdiff::HunkKind::Added:
                paint_fill_rect(b.colour(Slot::Gitdiff_Added), ts - 3, row_y, 3, lh);
                break;
            case gitdiff::HunkKind::Modified:
                paint_fill_rect(b.colour(Slot::Gitdiff_Modified), ts - 3, row_y, 3, lh);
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
    // With wrap, only the segment that holds the cursor: the line may be megabytes long.
    std::string_view seg;
    int64_t col = 0;
    buffer::Segment_Text st{std::pmr::string(mem), {}, 0};
    buffer::Capped_Line cl{false, std::pmr::string(mem)};
    if (wrap > 0) {
        st = buffer::rope_segment_at_col(e->rope, cur->line, cur->col, wrap, paint_tab_width, mem);
        seg = st.text;
        col = st.col - st.segment.start;
    } else {
        cl = buffer::rope_get_line_capped(e->rope, cur->line, buffer::display_line_cap, mem);
        seg = cl.text;
        col = std::clamp<int64_t>(cur->col, 0, int64_t(seg.size()));
    }
    // The line as far as a little past the cursor measures the cursor as the whole line does.
    caret_metrics(*b.app, seg.data(), col, &b.g.caret_x, &b.g.caret_advance,
                  line_cut_after(seg.data(), int64_t(seg.size()), col + 1 + paint_edge_slack),
                  wrap > 0, &b.g.caret_right_to_left);
    double scroll = 0;
    if (wrap <= 0) {
        scroll = e->hscroll;
        if (!e->hscroll_valid || e->hscroll_line != cur->line || e->hscroll_col != cur->col) {
            e->hscroll_line = cur->line;
            e->hscroll_col = cur->col;
            e->hscroll_valid = true;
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

void lay_out(Body& b, std::pmr::memory_resource* mem) {
    App& app = *b.app;
    editor::Editor* e = b.e;
    b.marks = tui::debug_marks(e, mem);
    Pane_Geometry& g = b.g;
    g.debug_stop_line = b.marks.stopped_line;
    bool signs = b.marks.signs;
    g.breakpoint_gutter = signs ? 2 * app.cell_width : 0;
    g.number_cells =
        e->line_numbers == 0 ? 0 : decimal_digits(buffer::rope_line_count(e->rope)) + 3;
    g.text_offset = g.breakpoint_gutter + float(g.number_cells) * app.cell_width;
    for (int32_t i = 0; i < app.pane_slot_count && i < max_pane_slots; i++)
        if (app.pane_slots[i].editor == e) app.pane_text_offsets[i] = g.text_offset;
    g.text_start = b.x + g.text_offset;
    g.text_width = b.w - g.text_offset;
    g.text_end = g.text_start + g.text_width;
    float lh = app.line_height;
    int64_t rows = lh > 0 ? int64_t(b.h / lh) : 0;
    g.visible_rows = int32_t(rows + 2);
    g.page_height = rows < 1 ? 24 : rows;
    bool wrap = e->wrap && app.cell_width > 0;
    g.wrap_columns = wrap ? std::max<int64_t>(1, int64_t(g.text_width / app.cell_width)) : 0;
    buffer::cursor_set_view_geometry(e->cursor, g.page_height, g.wrap_columns, wrap);
    for (buffer::Cursor& c : e->cursors)
        buffer::cursor_set_view_geometry(&c, c.height, g.wrap_columns, wrap);
    if (e->center_line >= 0) {
        int64_t line = e->center_line;
        e->center_line = -1;
        editor::editor_center_on_line(e, line);
    }
    caret_and_scroll(b, mem);
}

// The visual selection in document order, its end and block columns exclusive.
tui::Selection selection_of(const editor::Editor* e) {
    tui::Selection s = tui::selection_of(e);
    if (!s.on) return s;
    s.c1 += 1;
    s.cmax += 1;
    return s;
}

// Span room for a line of `len` bytes before it is first lexed.
int64_t span_room_for(int64_t len) {
    return std::min<int64_t>(std::max<int64_t>(len / 2, 448), span_room_max - 64) + 64;
}

// Bytes the C-family lexer reads past a token that ends in a row (an operator pair, a raw
// string's hashes, a character literal's quote) beyond the blanks after a word.
constexpr int64_t lexer_lookahead = 16;

// The end of the word at `at` and of the blanks after it, and the lexer's look-ahead: as far as a
// lexer must read for the token under `at` to take its colour.
int64_t lex_reach(std::string_view line, int64_t at) {
    int64_t n = int64_t(line.size()), i = std::clamp<int64_t>(at, 0, n);
    auto word = [](unsigned char c) {
        return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') ||
               ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    };
    while (i < n && word(static_cast<unsigned char>(line[size_t(i)]))) i++;
    while (i < n && (line[size_t(i)] == ' ' || line[size_t(i)] == '\t')) i++;
    return std::min(n, i + lexer_lookahead);
}

// Whether lexing a line's first bytes colours them as lexing the whole line does, once the cut
// lies past the word under it and its blanks: true of the C-family lexer and of no lexing at all;
// the markup lexers look at the whole line (rules, table separators, closing marks).
bool prefix_lexes_alike(syntax::Lang lang) {
    using syntax::Lang;
    switch (lang) {
    case Lang::Md:
    case Lang::Results:
    case Lang::Debug:
    case Lang::Yaml:
    case Lang::Html:
    case Lang::Css:
    case Lang::Gas:
    case Lang::Asm:
    case Lang::Chat: return false;
    default: return true;
    }
}

// Spans of the line the walk is on: lexed once however many wrap rows it takes, the lexer state
// carried to the next line and looked up only where the walk jumps.
struct Line_Spans {
    editor::Editor* e = nullptr;
    syntax::Lang lang = syntax::Lang::None;
    std::pmr::memory_resource* mem = nullptr;
    std::pmr::vector<syntax::Span> spans;
    // What the rows read: `spans`, or the long-line memo's for a window no overlay changes
    // (nothing lexes through the memo while the line's rows are painted).
    const syntax::Span* shown = nullptr;
    int32_t count = 0;
    int64_t line = -1;
    int64_t exit_line = -1; // the line whose exit state is kept
    uint8_t exit_state = 0;

    explicit Line_Spans(std::pmr::memory_resource* m) : mem(m), spans(m) {}

    uint8_t entry_state(int64_t l) {
        return l == exit_line + 1 && exit_line >= 0
                   ? exit_state
                   : editor::line_state_lexer(editor::_line_state_at(e, l, mem));
    }

    // A window of line l (rows_window), of `len` bytes: its spans are the long-line memo's,
    // lexed from the rope (a language lex_resumable takes up, see row_reach_past_segment).
    void lex_window(int64_t l, int64_t len) {
        if (l == line) return;
        line = l;
        count = 0;
        uint8_t start = entry_state(l);
        const editor::Long_Lex& m = editor::_long_lex(e->rope, l, lang, start);
        exit_line = l;
        exit_state = m.exit;
        if (e->sem_tokens.empty() || e->sem_tokens_version != e->edit_count) {
            shown = m.spans.data();
            count = m.count;
            return;
        }
        // The room a lex of the whole line would have grown to.
        int64_t room = span_room_for(len);
        while (m.count >= room && room < span_room_max) room = std::min(room * 2, span_room_max);
        spans.assign(size_t(room), {});
        std::copy_n(m.spans.begin(), m.count, spans.begin());
        shown = spans.data();
        count = m.count;
        if (count == 0) return;
        count =
            editor::editor_apply_semantic_tokens(e, l, spans.data(), count, int32_t(room),
                                                 int32_t(std::min<int64_t>(len, INT32_MAX)), mem);
    }

    // `whole`: the text is the whole line, so its exit state holds for the next one.
    void lex(int64_t l, std::string_view text, bool whole) {
        if (l == line) return;
        line = l;
        count = 0;
        if (lang == syntax::Lang::None) return;
        uint8_t start = entry_state(l);
        uint8_t state = start;
        int64_t room = span_room_for(int64_t(text.size()));
        for (;;) {
            spans.assign(size_t(room), {});
            state = start;
            count = syntax::lex_line(text, lang, {spans.data(), spans.size()}, &state);
            if (count < room || room >= span_room_max) break;
            room = std::min(room * 2, span_room_max);
        }
        shown = spans.data();
        exit_line = whole ? l : -1;
        exit_state = state;
        if (count == 0) return;
        int32_t own = 0;
        int32_t capacity = int32_t(spans.size());
        if (editor::debug_row_spans_hook &&
            editor::debug_row_spans_hook(e, l, text, spans.data(), capacity, &own)) {
            count = std::clamp(own, 0, capacity);
            return;
        }
        count = editor::editor_apply_semantic_tokens(
            e, l, spans.data(), count, capacity,
            int32_t(std::min<int64_t>(int64_t(text.size()), INT32_MAX)), mem);
    }
};

struct Row_Painter {
    Body* b = nullptr;
    tui::Selection sel;
    std::string_view pattern;
    Line_Spans spans;
    bool windowed = false; // a long wrapped line is fetched only through the rows shown
    bool add_bg = false;   // the inline diff tints added and changed lines
    bool trailing = false;
    bool inline_values = false;
    Debug_Pane_Colours debug;
    // Where the search of match_line goes on in its next row.
    int64_t match_line = -1;
    size_t match_from = 0;
    std::vector<X_Span> x_spans; // of a byte range in a row holding right-to-left text

    explicit Row_Painter(std::pmr::memory_resource* mem) : spans(mem) {}
};

int64_t sequence_length(std::string_view s, int64_t i) {
    return std::min<int64_t>(buffer::utf8::cut_len(uint8_t(s[size_t(i)])), int64_t(s.size()) - i);
}

// Bytes [from, to) of a line that holds right-to-left text. Each stretch of one bidi level goes
// at the left edge of its glyphs in the line, a right-to-left one held to that direction so that
// the blanks and stops the line gave it read as they do in the line. Blanks at a stretch's ends
// are left out: they have no ink, and alone at an end they would read the other way.
void paint_bidi_piece(const Body& b, Line_Layout* lay, std::string_view seg, int64_t from,
                      int64_t to, float row_y, const Paint_Color* c) {
    auto blank = [&](int64_t i) { return seg[size_t(i)] == ' '; };
    for (int64_t p = from; p < to;) {
        Text_Box first;
        if (!line_layout_box(lay, p, &first)) {
            paint_text_utf8(seg.substr(size_t(p), size_t(to - p)),
                            b.g.scrolled_text_x + line_layout_x(lay, p), row_y, c);
            return;
        }
        int64_t q = p, ink_from = -1, ink_to = p;
        float left = 0, right = 0;
        for (Text_Box box = first; q < to; q += sequence_length(seg, q)) {
            if (q > p && (!line_layout_box(lay, q, &box) || box.level != first.level)) break;
            if (blank(q)) continue;
            if (ink_from < 0) ink_from = q, left = box.left, right = box.left + box.width;
            left = std::min(left, box.left);
            right = std::max(right, box.left + box.width);
            ink_to = q + sequence_length(seg, q);
        }
        if (ink_from >= 0) {
            std::string_view part = seg.substr(size_t(ink_from), size_t(ink_to - ink_from));
            float x = b.g.scrolled_text_x + left;
            if (first.level % 2 == 1) {
                std::string held = "\xE2\x80\xAE"; // right-to-left override
                held.append(part);
                held += "\xE2\x80\xAC"; // pop directional formatting
                paint_text_utf8(held, x, row_y, c);
            } else {
                paint_text_utf8(part, x, row_y, c);
            }
        }
        p = q;
    }
}

// A run of the segment's bytes [from, to) in one colour, broken at tabs.
void paint_run(const Body& b, Line_Layout* lay, std::string_view seg, int64_t from, int64_t to,
               float row_y, Slot colour) {
    const Paint_Color* c = b.colour(colour);
    bool bidi = line_layout_right_to_left(lay);
    int64_t i = from;
    while (i < to) {
        if (seg[size_t(i)] == '\t') {
            i++;
            continue;
        }
        int64_t j = i;
        while (j < to && seg[size_t(j)] != '\t') j++;
        if (bidi)
            paint_bidi_piece(b, lay, seg, i, j, row_y, c);
        else
            paint_text_utf8(seg.substr(size_t(i), size_t(j - i)),
                            b.g.scrolled_text_x + line_layout_x(lay, i), row_y, c);
        i = j;
    }
}

// A deleted line of the inline diff, shown in the base's text above the line it was before.
void paint_virtual_row(const Body& b, const buffer::Visual_Row& row, float row_y) {
    editor::Editor* e = b.e;
    float lh = b.app->line_height;
    paint_fill_rect(b.colour(Slot::Gitdiff_Del_Bg), b.x, row_y, b.w, lh);
    if (b.g.number_cells > 0)
        paint_text_utf8("-", b.g.text_start - 3 * b.app->cell_width, row_y,
                        b.colour(Slot::Gitdiff_Deleted));
    const buffer::Vrows* v = e->cursor->vrows;
    if (!v) return;
    auto it = std::lower_bound(
        v->entries.begin(), v->entries.end(), row.line,
        [](const buffer::Vrows_Entry& en, int64_t line) { return en.line < line; });
    if (it == v->entries.end() || it->line != row.line) return;
    int64_t base = int64_t(it->base_line) + row.vrow_index;
    if (base < 0 || base >= int64_t(e->gitdiff.lines.size())) return;
    std::string_view text = e->gitdiff.lines[size_t(base)];
    if (int64_t(text.size()) > buffer::display_line_cap) {
        int64_t c = buffer::display_line_cap;
        while (c > 0 && buffer::utf8::is_continuation(uint8_t(text[size_t(c)]))) c--;
        text = text.substr(0, size_t(c));
    }
    if (text.empty()) return;
    paint_push_clip_rect({b.g.text_start, row_y, b.g.text_end, row_y + lh});
    paint_text_utf8(text, b.g.scrolled_text_x, row_y, b.colour(Slot::Gitdiff_Old_Fg));
    paint_pop_clip();
}

void paint_real_row(Row_Painter& p, const buffer::Visual_Row& row, float row_y) {
    Body& b = *p.b;
    editor::Editor* e = b.e;
    const App& app = *b.app;
    float lh = app.line_height;
    int64_t L = row.line;
    // The fetched bytes of the line: from its start, or a window of a long wrapped line from
    // row.text_from on (rows_window, given only where nothing below reads past the row's bytes).
    std::string_view line = row.text;
    int64_t len = row.text_from + int64_t(line.size());
    int64_t s0 = std::clamp<int64_t>(row.start, row.text_from, len);
    int64_t s1 = std::clamp<int64_t>(row.end, s0, len);
    std::string_view seg = line.substr(size_t(s0 - row.text_from), size_t(s1 - s0));
    int64_t seg_len = int64_t(seg.size());
    Line_Layout lay;
    lay.app = &app;
    lay.text = seg.data();
    lay.len = seg_len;
    float x0 = b.g.scrolled_text_x;
    bool wrapped = b.g.wrap_columns > 0;
    lay.in_cells = wrapped;
    // Without wrap a row is recorded, measured and laid out only as far as the text area shows
    // it (the rest of a long line lies past its right edge), and from a little before its left
    // edge when the view is scrolled sideways.
    int64_t shown_from = 0;
    if (!wrapped)
        shown_from =
            line_layout_view(&lay, b.g.text_start - x0, b.g.text_end - x0 + 1, paint_edge_slack);
    const int64_t shown_to = lay.len;
    const bool whole_row = shown_to >= seg_len;
    if (p.windowed && row.line_len > int64_t(line.size()) && p.spans.lang != syntax::Lang::None)
        p.spans.lex_window(L, row.line_len);
    else if (whole_row || !prefix_lexes_alike(p.spans.lang))
        p.spans.lex(L, line, row.line_len <= len);
    else
        p.spans.lex(L, line.substr(0, size_t(lex_reach(line, shown_to))), false);

    if (L == b.g.debug_stop_line) paint_fill_rect(b.colour(Slot::Dbg_Line_Bg), b.x, row_y, b.w, lh);
    if (b.focused && L == e->cursor->line)
        paint_fill_rect(b.colour(Slot::Cursor_Line), b.x, row_y, b.w, lh);
    if (p.add_bg) {
        const gitdiff::Hunk* hk = hunk_for_line(e->gitdiff, L);
        if (hk && hk->kind != gitdiff::HunkKind::Deleted)
            paint_fill_rect(b.colour(Slot::Gitdiff_Add_Bg), b.x, row_y, b.w, lh);
    }
    if (std::optional<debug::Pane_Row_Deco> deco = debug::pane_row_deco(e, L))
        paint_debug_pane_row(app, p.debug, *deco, b.x, b.w, b.g.scrolled_text_x, row_y,
                             row.sub == 0);
    if (row.sub == 0) gutter_marks(b, L, row_y);

    paint_push_clip_rect({b.g.text_start, row_y, b.g.text_end, row_y + lh});
    auto x_of = [&](int64_t col) {
        return x0 + line_layout_x(&lay, std::clamp<int64_t>(col, s0, s1) - s0);
    };
    // Over right-to-left text a byte range covers the glyphs of its characters, which may lie in
    // several stretches apart from where its ends fall.
    const bool bidi = line_layout_right_to_left(&lay);
    std::vector<X_Span>& spans_x = p.x_spans;
    auto spans_of = [&](int64_t a, int64_t z) -> std::vector<X_Span>& {
        line_layout_spans(&lay, std::clamp<int64_t>(a, s0, s1) - s0,
                          std::clamp<int64_t>(z, s0, s1) - s0, spans_x);
        return spans_x;
    };

    const tui::Selection& s = p.sel;
    if (s.on && L >= s.l0 && L <= s.l1) {
        // Byte columns of the line, then cut to the segment; past the line's end: to text end.
        int64_t a = 0, z = len;
        bool past_end = true;
        if (s.mode == editor::Mode::Visual_Block) {
            a = s.cmin, z = s.cmax;
            past_end = false;
        } else if (s.mode == editor::Mode::Visual) {
            if (L == s.l0) a = s.c0;
            if (L == s.l1) z = s.c1, past_end = false;
        }
        bool to_text_end = past_end && (!wrapped || row.last);
        float xa = x_of(a), xz = to_text_end ? b.g.text_end : x_of(z);
        if (s.mode == editor::Mode::Visual_Line && !wrapped) xa = b.g.text_start;
        bool none = wrapped && a >= s1 && !(row.last && past_end && a >= len);
        if (none) xz = xa;
        if (bidi && !(s.mode == editor::Mode::Visual_Line && !wrapped)) {
            std::vector<X_Span>& xs = spans_of(a, to_text_end ? len : z);
            if (none) xs.clear();
            // What lies past the line's end is selected as far as the text end.
            if (to_text_end && !none) {
                float end = line_layout_x(&lay, seg_len);
                if (!xs.empty() && xs.back().x1 >= end - 0.01f)
                    xs.back().x1 = b.g.text_end - x0;
                else
                    xs.push_back({end, b.g.text_end - x0});
            }
            for (const X_Span& sp : xs)
                if (sp.x1 > sp.x0)
                    paint_fill_rect(b.colour(Slot::Selection), x0 + sp.x0, row_y, sp.x1 - sp.x0,
                                    lh);
        } else if (xz > xa) {
            paint_fill_rect(b.colour(Slot::Selection), xa, row_y, xz - xa, lh);
        }
    }

    if (!p.pattern.empty() && len > 0) {
        // Matches run left to right without overlapping. The search of a wrapped line goes on
        // where its last row left off and looks no further than a match that could still touch
        // this row, so a long line costs what its shown rows hold.
        // Positions are of the line; a window of it (row.text_from > 0) holds every match that
        // can reach into its rows.
        size_t n = p.pattern.size(), tf = size_t(row.text_from);
        if (p.match_line != L || row.sub == 0) p.match_line = L, p.match_from = 0;
        std::string_view window = line.substr(0, std::min(line.size(), size_t(s1) - tf + n - 1));
        size_t window_end = tf + window.size();
        size_t from = std::max(p.match_from, tf);
        for (;;) {
            size_t at = from < window_end ? window.find(p.pattern, from - tf) : window.npos;
            if (at == std::string_view::npos) {
                p.match_from = std::max(from, window_end >= n ? window_end - n + 1 : 0);
                break;
            }
            at += tf;
            int64_t ma = std::max<int64_t>(int64_t(at), s0);
            int64_t mz = std::min<int64_t>(int64_t(at + n), s1);
            if (mz > ma && bidi) {
                for (const X_Span& sp : spans_of(ma, mz))
                    paint_fill_rect(b.colour(Slot::Search_Match), x0 + sp.x0, row_y, sp.x1 - sp.x0,
                                    lh);
            } else if (mz > ma) {
                float xa = x_of(ma);
                paint_fill_rect(b.colour(Slot::Search_Match), xa, row_y, x_of(mz) - xa, lh);
            }
            if (int64_t(at + n) > s1) {
                p.match_from = at; // it goes on in the next row
                break;
            }
            from = at + n;
        }
    }

    bool typing_here = b.focused && e->mode == editor::Mode::Insert && L == e->cursor->line;
    if (p.trailing && row.line_len > 0 && !typing_here) {
        int64_t t = buffer::row_trailing_blank_start(e->rope, row);
        int64_t a = std::max(t, s0);
        if (t < row.line_len && s1 > a && bidi) {
            for (const X_Span& sp : spans_of(a, s1))
                paint_fill_rect(b.colour(Slot::Trailing_Ws), x0 + sp.x0, row_y, sp.x1 - sp.x0, lh);
        } else if (t < row.line_len && s1 > a) {
            float xa = x_of(a);
            paint_fill_rect(b.colour(Slot::Trailing_Ws), xa, row_y, x_of(s1) - xa, lh);
        }
    }

    // The shown part of the segment's bytes [a, z) in one colour.
    auto run = [&](int64_t a, int64_t z, Slot colour) {
        a = std::max(a, shown_from);
        z = std::min(z, shown_to);
        if (z > a) paint_run(b, &lay, seg, a, z, row_y, colour);
    };
    int64_t done = 0;
    // The spans ascend: a row looks only at those that reach into its shown bytes.
    const syntax::Span* spans = p.spans.shown;
    const syntax::Span* from =
        std::partition_point(spans, spans + p.spans.count,
                             [&](const syntax::Span& sp) { return sp.end <= s0 + shown_from; });
    for (int32_t k = int32_t(from - spans); k < p.spans.count; k++) {
        const syntax::Span& sp = spans[k];
        if (sp.start >= s0 + shown_to) break;
        int64_t a = std::max<int64_t>(sp.start, s0) - s0, z = std::min<int64_t>(sp.end, s1) - s0;
        if (z <= a || a < done) continue;
        if (a > done) run(done, a, Slot::Syn_Text);
        uint32_t kind = uint32_t(sp.kind);
        run(a, z, kind < 10 ? Slot(kind) : Slot::Syn_Text);
        done = z;
    }
    if (done < seg_len) run(done, seg_len, Slot::Syn_Text);

    // What follows the line's end lies past the text area when the row is not recorded whole.
    float end_x = x0 + line_layout_x(&lay, seg_len);
    if (row.cut && whole_row)
        paint_text_utf8("\xE2\x8B\xAF", end_x, row_y, b.colour(Slot::Whitespace));

    const editor::Hovered_Link& link = editor::hovered_link;
    if (link.editor == e && link.line == L) {
        int64_t a = std::max(link.start, s0), z = std::min(link.end, s1);
        float t = lh < 24 ? 1 : 2, xa = x_of(a);
        if (z > a && bidi) {
            for (const X_Span& sp : spans_of(a, z))
                paint_fill_rect(b.colour(Slot::Link_Underline), x0 + sp.x0, row_y + lh - t - 1,
                                sp.x1 - sp.x0, t);
        } else if (z > a) {
            paint_fill_rect(b.colour(Slot::Link_Underline), xa, row_y + lh - t - 1, x_of(z) - xa,
                            t);
        }
    }

    if (e->list && !wrapped) {
        const Paint_Color* ws = b.colour(Slot::Whitespace);
        for (int64_t i = shown_from; i < shown_to;) {
            unsigned char ch = static_cast<unsigned char>(seg[size_t(i)]);
            if (ch == '\t' || ch == ' ') {
                paint_text_utf8(ch == '\t' ? "\xE2\x86\x92" : "\xC2\xB7",
                                x0 + line_layout_x(&lay, i), row_y, ws);
                i++;
                continue;
            }
            i += ch < 0x80 ? 1 : ch >= 0xF0 ? 4 : ch >= 0xE0 ? 3 : ch >= 0xC0 ? 2 : 1;
        }
        if (whole_row) paint_text_utf8("\xC2\xB6", end_x, row_y, ws);
    }

    if (row.last && whole_row) {
        // The values of the locals, or where a closed fold starts the count of its lines in
        // their place, one cell after the text.
        float after = end_x + app.cell_width;
        int64_t hidden = 0;
        if (!buffer::folds_is_hidden(&e->folds, L) && buffer::folds_is_closed_head(&e->folds, L)) {
            int64_t lines = buffer::rope_line_count(e->rope);
            hidden = std::min(buffer::folds_next_visible(&e->folds, L), lines) - L - 1;
        }
        if (hidden > 0) {
            char text[32];
            int k = std::snprintf(text, sizeof text, "\xE2\x8B\xAF %lld lines",
                                  static_cast<long long>(hidden));
            paint_text_utf8({text, size_t(std::clamp(k, 0, int(sizeof text) - 1))}, after, row_y,
                            b.colour(Slot::Ghost_Fg));
        } else if (p.inline_values) {
            char values[512];
            std::string_view v = debug::inline_values_for_line(line, values);
            if (!v.empty()) paint_text_utf8(v, after, row_y, b.colour(Slot::Ghost_Fg));
        }
    }
    paint_pop_clip();
}

} // namespace

void paint_pane(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t y, int32_t width,
                int32_t height) {
    if (!e || width <= 0 || height <= 0) return;
    int32_t status = status_line_height(app);
    int32_t body = height - status;
    if (body <= 0) return;
    const editor::Theme& family = tui::pane_palette(e);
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
    if (!e->rope || !e->cursor) return;
    editor::editor_sync_diff_rows(e);
    std::pmr::monotonic_buffer_resource mem(app_memory::pool_resource());
    Body b;
    b.app = &app;
    b.e = e;
    b.focused = focused != 0;
    b.x = float(x), b.y = float(y), b.w = float(width), b.h = float(body_height);
    lay_out(b, &mem);
    last_pane_geometry = b.g;
    b.folds = editor::fold_markers_begin(e);

    buffer::Cursor* cur = e->cursor;
    float lh = app.line_height;
    if (lh <= 0) return;
    Row_Painter p(&mem);
    p.b = &b;
    p.sel = selection_of(e);
    p.pattern = e->mode == editor::Mode::Search && e->cmdline.len > 0 ? e->cmdline.view()
                                                                      : e->search_pattern.view();
    p.spans.e = e;
    p.spans.lang = syntax::lang_for_name(editor::editor_path(e));
    p.add_bg = e->diff_on && e->gitdiff.has_head && !e->gitdiff.disabled;
    p.trailing =
        e->trailws && p.spans.lang != syntax::Lang::Results && p.spans.lang != syntax::Lang::Debug;
    p.inline_values = debug::inline_values_shown(e);
    if (e == debug::pane_editor) {
        p.debug = {b.colour(Slot::Dbg_Row_Active), b.colour(Slot::Line_Num),
                   b.colour(Slot::Dbg_Chevron), b.colour(Slot::Diag_Error)};
        p.debug.toolbar = debug_toolbar_lit() ? p.debug.chevron : p.debug.line_num;
    }
    paint_push_clip_rect({b.x, b.y, b.x + b.w, b.y + b.h});
    // A wrapped row holds the cells its line breaks at: its text is laid out in them.
    paint_list.text_in_cells = b.g.wrap_columns > 0;
    buffer::Row_Plan plan;
    buffer::rows_begin(&plan, e->rope, &e->folds, cur->vrows, cur->wrap_width, paint_tab_width,
                       cur->top, cur->top_sub, cur->top_vrows);
    // A long wrapped line is fetched only through the rows shown (those that start above the
    // body's bottom) where a row reads nothing of its line past its own bytes but what the
    // long-line memo lexed (Line_Spans::lex_window); else fetched and
    // lexed from its start only as far as those rows, when the lexer colours a line's first bytes
    // as it colours them in the whole line.
    const int64_t shown_rows = std::min<int64_t>(b.g.visible_rows, int64_t(std::ceil(b.h / lh)));
    if (int64_t margin = tui::row_reach_past_segment(e, p.spans.lang, p.pattern, p.inline_values);
        margin >= 0) {
        buffer::rows_window(&plan, shown_rows, margin);
        p.windowed = true;
    } else if (prefix_lexes_alike(p.spans.lang))
        buffer::rows_limit(&plan, shown_rows,
                           std::max<int64_t>(int64_t(p.pattern.size()), lexer_lookahead));
    buffer::Visual_Row row;
    float bottom = b.y + b.h;
    std::pmr::vector<Shown_Row> shown(&mem);
    // The row under the body's bottom is not asked for: past the rows limited above, the walk
    // would fetch the whole of a long line.
    for (int32_t i = 0; b.y + float(i) * lh < bottom && buffer::rows_next(&plan, &row); i++) {
        float row_y = b.y + float(i) * lh;
        shown.push_back(
            {row.line, row.start, row.end, row.line_offset, row.last, row.cut, row.is_virtual});
        if (row.is_virtual)
            paint_virtual_row(b, row, row_y);
        else
            paint_real_row(p, row, row_y);
        if (i + 1 >= b.g.visible_rows) break;
    }
    buffer::rows_end(&plan);
    paint_pop_clip();
    paint_pane_overlays({&app, e, b.focused, b.y, b.h, &b.g, &b.colour, shown}, &mem);
    paint_list.text_in_cells = false;
}

} // namespace windows
