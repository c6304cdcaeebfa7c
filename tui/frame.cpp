/*
 * Paints one whole terminal frame and records where things landed. frame() lays out the panes,
 * then draws from back to front: tiled panes, dividers, floating panes, the list or hover box with
 * its documentation panel, status popups and the drop target, and ends with the window title and
 * the flush. The rectangles, overlay and doc_panel it leaves in globals describe the frame just
 * drawn. Text built on the way lives in a memory resource that ends with the frame, so nothing may
 * keep a view of it.
 */
#include "tui/frame.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/utf8.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/theme.h"
#include "core/editor/view.h"
#include "core/float/float.h"
#include "core/panetree/drag.h"
#include "core/panetree/panetree.h"
#include "platform/clock.h"
#include "tui/tui.h"

namespace tui {

// Tiled panes come first and floating ones from frame_first_float_rect on. Floating entries large
// enough for a border are already shrunk to the inside of it; float_outer keeps the full size.
std::array<panetree::Pane_Rect, max_frame_rects> frame_rects{};
int64_t frame_rect_count = 0;
// Runs parallel to frame_rects; 0 stands for a rectangle without an editor.
std::array<int64_t, max_frame_rects> frame_rect_ids{};
int64_t frame_first_float_rect = 0;
std::array<panetree::Divider, max_frame_dividers> frame_dividers{};
int64_t frame_divider_count = 0;
// When set, it replaces panetree::layout, and the panes then get no tab strips of their own.
Layout_Proc layout_override = nullptr;
Overlay overlay;
Doc_Panel doc_panel;

namespace {

using editor::Slot;

std::string last_title;
// The floating panes' rectangles with their borders, as the layout gave them (only the entries
// from frame_first_float_rect on are set).
std::array<panetree::Pane_Rect, max_frame_rects> float_outer{};
// Forces the next refresh_title to send, whatever last_title holds.
bool title_sent = false;

Rgb slot(Slot s) {
    return rgb_of(editor::theme[s]);
}

void fill_opaque(int32_t x, int32_t y, int32_t w, int32_t h, Slot s) {
    const editor::Color& c = editor::theme[s];
    screen_fill(x, y, w, h, c.r, c.g, c.b, 1);
}

void put(int32_t x, int32_t y, std::string_view text, Rgb c, uint8_t attrs = 0) {
    screen_put_string(x, y, text, c, attrs, {});
}

int32_t width_of(std::string_view s) {
    return display_width(s, int64_t(s.size()));
}

// Accepts both separators. A path that ends in one gives an empty name, which name_or_no_name
// turns into "[No Name]".
std::string_view base_name(std::string_view path) {
    size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// A path up to its NUL within 4096 bytes; one without a NUL there counts as empty.
std::string_view path_of(const editor::Editor* e) {
    if (!e) return {};
    const char* p = e->path.data();
    size_t n = 0;
    while (n < e->path.size() && p[n]) ++n;
    if (n == e->path.size()) return {};
    return {p, n};
}

std::string_view name_or_no_name(const editor::Editor* e) {
    std::string_view b = base_name(path_of(e));
    return b.empty() ? std::string_view("[No Name]") : b;
}

// Null for a split node, an empty leaf or an active index out of range, so callers need only test
// the result.
editor::Editor* leaf_editor(const panetree::Pane* leaf) {
    if (!leaf || leaf->kind != panetree::Pane_Kind::Leaf || leaf->count <= 0) return nullptr;
    if (leaf->active < 0 || leaf->active >= leaf->count) return nullptr;
    return leaf->editors[size_t(leaf->active)];
}

const panetree::Pane* first_leaf(const panetree::Pane* p) {
    while (p && p->kind != panetree::Pane_Kind::Leaf) p = p->first;
    return p;
}

// A focused floating pane wins over the active tab. Null when neither leads to an editor.
editor::Editor* focused_editor() {
    panetree::Pane_Tree* t = panetree::state;
    if (!t) return nullptr;
    if (t->focused_float >= 0 && t->focused_float < t->float_count)
        return t->floats[size_t(t->focused_float)].editor;
    if (t->active_tab < 0 || t->active_tab >= t->tab_count) return nullptr;
    return leaf_editor(t->tabs[size_t(t->active_tab)].focus);
}

int64_t now_ns() {
    platform::clock::Wall_Time t = platform::clock::wall_now_injected();
    return t.unix_seconds * 1000000000LL + t.nanoseconds;
}

// Expired popups are dropped first, then the rest stack downwards from row 1 at the right edge.
// The three extra columns are the bar, a gap and one free column at the end. On 80 columns a text
// 20 wide gives w = 23 and left = 56, so the popup covers columns 56 to 78 and the last column
// stays free.
void draw_popups() {
    int64_t now = now_ns();
    editor::status_popups_expire(now);
    int32_t W = screen.width;
    int64_t deadline = 0;
    const editor::Status_Popups& t = editor::status_popups;
    for (int64_t i = 0; i < t.count; ++i) {
        const editor::Status_Popup& p = t.entries[size_t(i)];
        std::string_view text(p.text, size_t(p.len));
        int32_t row = int32_t(1 + i);
        int32_t w = std::min(width_of(text) + 3, std::max(W - 2, 4));
        int32_t left = std::max(0, W - 1 - w);
        fill_opaque(left, row, w, 1, Slot::Statusbar_Bg);
        put(left, row, "\xE2\x96\x8C", slot(Slot::Ac_Border));
        push_clip(left + 2, row, w - 3, 1);
        put(left + 2, row, text, slot(Slot::Statusbar_Text));
        pop_clip();
        // The duration is scaled by a million to match the nanoseconds of shown_at. The earliest
        // expiry becomes redraw_deadline, and 0 means that no popup is waiting to go.
        int64_t expiry = p.shown_at + p.duration * 1000000;
        if (deadline == 0 || expiry < deadline) deadline = expiry;
    }
    tui::redraw_deadline = deadline;
}

void draw_floats(const Paint_Context& ctx) {
    for (int64_t i = frame_first_float_rect; i < frame_rect_count; ++i) {
        const panetree::Pane_Rect& inner = frame_rects[size_t(i)];
        const panetree::Pane_Rect& r = float_outer[size_t(i)];
        if (!r.editor) continue;
        const editor::Color& bg = pane_palette(r.editor)[Slot::Bg];
        screen_fill(r.x, r.y, r.w, r.h, bg.r, bg.g, bg.b, 1);
        draw_pane(r.editor, r.focused != 0, inner.x, inner.y, inner.w, inner.h, ctx);
        // Must be the same size test as in frame(), which shrinks the inner rectangle under it;
        // otherwise the border would overwrite pane text or leave a gap. There is no bottom line:
        // the sides run down to the last row, which belongs to the pane.
        if (r.w > 4 && r.h > 3) {
            Rgb c = r.focused ? slot(Slot::Ac_Border) : slot(Slot::Sep);
            Clip_Rect clip = current_clip();
            for (int32_t y = r.y + 1; y < r.y + r.h; ++y) {
                screen_put_cell(clip, r.x, y, 0x2502, 1, c, 0);
                screen_put_cell(clip, r.x + r.w - 1, y, 0x2502, 1, c, 0);
            }
            for (int32_t x = r.x + 1; x < r.x + r.w - 1; ++x)
                screen_put_cell(clip, x, r.y, 0x2500, 1, c, 0);
            screen_put_cell(clip, r.x, r.y, 0x250C, 1, c, 0);
            screen_put_cell(clip, r.x + r.w - 1, r.y, 0x2510, 1, c, 0);
        }
    }
}

// Places the documentation beside the list box (x, y, t, h): to the right when it fits, else to
// the left, else squeezed into what is left on the right. With fewer than 24 columns there it
// draws nothing, and doc_panel stays cleared. On 120 columns the wanted width is 2 * 120 / 5 = 48.
void draw_doc_panel(int32_t x, int32_t y, int32_t t, int32_t h, int32_t anchor_row,
                    std::string_view doc, std::pmr::memory_resource* mem) {
    int32_t W = screen.width, H = screen.height;
    int32_t pw = std::min(std::max(2 * W / 5, 30), 64);
    int32_t px;
    if (x + t + pw <= W) {
        px = x + t;
    } else if (x - pw >= 0) {
        px = x - pw;
    } else {
        px = x + t;
        pw = W - (x + t);
        if (pw < 24 || x + t < 0) return;
    }
    std::pmr::vector<std::string_view> lines(mem);
    _wrap_lines(doc, pw - 4, lines);
    int32_t D = int32_t(lines.size());
    // A box under its anchor starts at anchor_row + 1, so the test holds and the panel shares the
    // box's top edge. A box above ends just before anchor_row, so the panel shares its bottom edge
    // and grows upwards.
    bool below = anchor_row < y + h;
    int32_t room = below ? H - y : y + h;
    // At least as tall as the box, and taller for a longer text up to 26 rows, within the room on
    // that side. For 40 wrapped lines, a box of 6 and enough room, ph = 26, R = 24 visible lines
    // and M = 16 is the furthest scroll.
    int32_t ph = std::max(std::min(h, room), std::min({D + 2, room, 26}));
    int32_t R = std::max(1, ph - 2);
    int32_t M = std::max(0, D - R);
    int32_t top = below ? y : y + h - ph;
    int32_t offset = float_::set_doc_scroll(M, std::max(1, R - 1));
    // Keeps the offset within this frame's text, whatever the scroll state returned.
    offset = std::clamp(offset, 0, M);
    fill_opaque(px, top, pw, ph, Slot::Ac_Bg);
    draw_box(px, top, pw, ph, slot(Slot::Ac_Border));
    push_clip(px + 1, top + 1, pw - 2, ph - 2);
    for (int32_t j = 0; j < R && offset + j < D; ++j)
        put(px + 2, top + 1 + j, lines[size_t(offset + j)], slot(Slot::Ac_Text));
    pop_clip();
    if (M > 0) {
        // With R = 24 and D = 40 the thumb is 24 * 24 / 40 = 14 rows long. At the last offset, 16,
        // it starts 10 rows down and so ends exactly on the last text row. It is drawn over the
        // right border, after the inner clip is gone.
        int32_t thumb = std::max(1, R * R / std::max(1, D));
        int32_t first = top + 1 + (R - thumb) * offset / M;
        Clip_Rect clip = current_clip();
        for (int32_t k = 0; k < thumb; ++k)
            screen_put_cell(clip, px + pw - 1, first + k, 0x2503, 1, slot(Slot::Ac_Border), 0);
    }
    doc_panel = {px, top, pw, ph};
}

} // namespace

// Shortens text to at most `columns` columns, the last one an ellipsis: "controller" in 6 columns
// becomes "contr…". A text that fits comes back as the same view, while a cut one lives in `mem`,
// so the result must not outlive either.
std::string_view _fit(std::string_view text, int32_t columns, std::pmr::memory_resource* mem) {
    if (width_of(text) <= columns) return text;
    if (columns <= 1) return {};
    // The cut may fall inside a wide character or a multi-byte sequence, so the loops below step
    // back to a character start that leaves a column for the ellipsis.
    int64_t p = byte_at_column(text, columns - 1);
    while (p > 0 && display_width(text, p) > columns - 1)
        p = buffer::utf8::prev_char_start(text, p - 1);
    while (p > 0 && p < int64_t(text.size()) &&
           buffer::utf8::is_continuation(uint8_t(text[size_t(p)])))
        --p;
    // Three more bytes for the ellipsis in UTF-8. No NUL follows; the view carries the length.
    auto* s = static_cast<char*>(mem->allocate(size_t(p) + 3, 1));
    std::copy(text.begin(), text.begin() + p, s);
    std::copy_n("\xE2\x80\xA6", 3, s + p);
    return {s, size_t(p) + 3};
}

// Appends views into `text`, which must outlive `out`. Empty lines are kept, but a final newline
// adds no line after it. "hello big world" in 12 columns is first cut after "hello big wo", goes
// back to the space at byte 9, and gives "hello big" and "world".
void _wrap_lines(std::string_view text, int32_t columns, std::pmr::vector<std::string_view>& out) {
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == text.npos ? text.npos : nl - pos);
        pos = nl == text.npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) {
            out.push_back(line);
            continue;
        }
        std::string_view rest = line;
        while (width_of(rest) > columns) {
            int64_t p = byte_at_column(rest, columns);
            while (p > 0 && display_width(rest, p) > columns) --p;
            while (p > 0 && buffer::utf8::is_continuation(uint8_t(rest[size_t(p)]))) --p;
            // Takes at least one character even when it is wider than the column limit; without
            // this the loop would never end.
            if (p <= 0) p = std::max<int64_t>(buffer::utf8::utf8_len_at(rest, 0), 1);
            size_t space = rest.substr(0, size_t(p)).find_last_of(' ');
            // The space stays with the piece and is trimmed off below. A space at byte 0 is no
            // break point, since it would give a piece with nothing in it.
            if (space != std::string_view::npos && space >= 1) p = int64_t(space) + 1;
            std::string_view piece = rest.substr(0, size_t(p));
            while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
            out.push_back(piece);
            rest = rest.substr(size_t(p));
        }
        // A line used up by its pieces leaves no empty remainder behind.
        if (!rest.empty() || rest.data() == line.data()) out.push_back(rest);
    }
}

// Draws the border alone, so callers fill the inside first. Below 2 by 2 the corners would fall on
// each other, and nothing is drawn.
void draw_box(int32_t x, int32_t y, int32_t w, int32_t h, Rgb c) {
    if (w < 2 || h < 2) return;
    Clip_Rect clip = current_clip();
    for (int32_t i = x + 1; i < x + w - 1; ++i) {
        screen_put_cell(clip, i, y, 0x2500, 1, c, 0);
        screen_put_cell(clip, i, y + h - 1, 0x2500, 1, c, 0);
    }
    for (int32_t j = y + 1; j < y + h - 1; ++j) {
        screen_put_cell(clip, x, j, 0x2502, 1, c, 0);
        screen_put_cell(clip, x + w - 1, j, 0x2502, 1, c, 0);
    }
    screen_put_cell(clip, x, y, 0x250C, 1, c, 0);
    screen_put_cell(clip, x + w - 1, y, 0x2510, 1, c, 0);
    screen_put_cell(clip, x, y + h - 1, 0x2514, 1, c, 0);
    screen_put_cell(clip, x + w - 1, y + h - 1, 0x2518, 1, c, 0);
}

void draw_tab_strip(int32_t x, int32_t y, int32_t width, int32_t count, int32_t active,
                    Label_Proc label, void* user, std::pmr::memory_resource* mem) {
    if (count <= 0) return;
    for (int32_t i = 0; i < count; ++i) {
        // Both edges come from the same formula, so neighbours meet without gaps and the remainder
        // is spread out. Width 10 with 3 tabs gives edges 0, 3, 6 and 10.
        int32_t a = x + i * width / count, b = x + (i + 1) * width / count;
        int32_t r = b - a;
        bool on = i == active;
        fill_opaque(a, y, r, 1, on ? Slot::Tab_Active_Bg : Slot::Tab_Inactive_Bg);
        if (r >= 2) {
            // The clip stops one column short, so a long label cannot run into the separator.
            push_clip(a, y, r - 1, 1);
            put(a + 1, y, label(i, user, mem),
                on ? slot(Slot::Tab_Active_Text) : slot(Slot::Tab_Inactive_Text));
            pop_clip();
        }
        if (r > 1) put(b - 1, y, "\xE2\x94\x82", slot(Slot::Sep));
    }
}

std::string_view _tab_label(int32_t index, void*, std::pmr::memory_resource*) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || index < 0 || index >= t->tab_count) return "[No Name]";
    const panetree::Tab& tab = t->tabs[size_t(index)];
    const panetree::Pane* leaf = tab.focus;
    // When the tab's focus is not a leaf, the label comes from the first leaf of its tree.
    if (!leaf || leaf->kind != panetree::Pane_Kind::Leaf) leaf = first_leaf(tab.root);
    return name_or_no_name(leaf_editor(leaf));
}

std::string_view _pane_title(int32_t index, void* user, std::pmr::memory_resource*) {
    auto* leaf = static_cast<const panetree::Pane*>(user);
    if (!leaf || index < 0 || index >= leaf->count) return "[No Name]";
    return name_or_no_name(leaf->editors[size_t(index)]);
}

// Draws the open list, palette or hover box for its owner pane: finds the anchor cell (c, r),
// chooses the rows, sizes the box, places it and fills it in. It returns early, leaving `overlay`
// cleared, when nothing is open or the owner is in no rectangle of this frame.
void draw_float_overlay(const Paint_Context& ctx, std::pmr::memory_resource* mem) {
    const float_::State& f = float_::state;
    if (!f.open || !f.owner) return;
    std::string_view filter(f.filter.data(), size_t(f.filter_len));
    bool palette = f.kind == float_::Kind::CommandPalette;
    // A palette stays visible with no matches, and so does a list with a filter, so the typed text
    // can still be seen and changed.
    if (f.visible.empty() && !palette && filter.empty()) return;
    const panetree::Pane_Rect* P = nullptr;
    for (int64_t i = 0; i < frame_rect_count; ++i)
        if (frame_rects[size_t(i)].editor == f.owner) {
            P = &frame_rects[size_t(i)];
            break;
        }
    if (!P) return;
    int32_t W = screen.width, H = screen.height;
    int32_t c, r;
    switch (f.anchor) {
    case float_::Anchor::Window: c = f.col, r = f.row; break;
    case float_::Anchor::CommandLine: c = P->x, r = P->y + P->h - 1; break;
    default: {
        // Turns a buffer position into a screen cell: the view row counts from the pane's top, and
        // the column moves right by the gutter and left by the horizontal scroll.
        buffer::View_Row v = editor::view_row_of_line(f.owner, f.row, f.col);
        r = P->y + int32_t(v.row);
        c = P->x + gutter_width(f.owner, ctx) + f.col - int32_t(f.owner->hscroll);
    }
    }
    int32_t s = std::max(f.scroll, 0);
    int32_t limit = f.max_rows > 0 ? f.max_rows : 10;
    // 10 rows unless the float sets max_rows, and never more than 32.
    int32_t n = std::clamp(std::min(int32_t(f.visible.size()) - s, limit), 0, 32);
    bool has_header = palette || !filter.empty();
    int32_t header_rows = has_header ? 2 : 0;
    // A picker never covers the line being typed under it while there is room for a row.
    int32_t room = H;
    // Three rows are the two borders and one item. With less space above the command line, the box
    // may use the whole screen height.
    if (f.anchor == float_::Anchor::CommandLine && r - P->y >= 3) room = r - P->y;
    if (f.kind != float_::Kind::Hover) {
        // A box cut by the screen lists only the rows it shows, so a click on its bottom border
        // picks nothing, and it keeps the selection among them.
        n = std::min(n, std::max(0, room - 2 - header_rows));
        // With 6 rows, scroll 0 and item 9 selected, s becomes 9 - 6 + 1 = 4, so items 4 to 9 are
        // listed. f.scroll itself is left alone.
        if (n > 0 && f.selected - s >= n) s = f.selected - n + 1;
    }
    auto item = [&](int32_t k) -> const float_::Item& {
        return f.items[size_t(f.visible[size_t(k)])];
    };
    int32_t Lw = 0;
    for (int32_t i = 0; i < n; ++i) {
        const float_::Item& it = item(s + i);
        int32_t lw = width_of(it.label);
        if (!it.detail.empty()) lw += width_of(it.detail) + 2;
        Lw = std::max(Lw, lw);
    }
    std::pmr::string header(mem);
    if (has_header) {
        header = "\xE2\x80\xBA ";
        header += filter;
        if (f.visible.empty()) header += "   (no matches)";
        Lw = std::max(Lw, width_of(header));
    }
    // The 4 extra columns are a border and a space on each side. A centred box takes up to 80
    // columns but leaves 4 of the screen free. Others follow their content, from 20 columns up to
    // the larger of 60 and three quarters of the screen: 90 of 120, but 60 of 70.
    int32_t t;
    if (f.anchor == float_::Anchor::Center)
        t = std::max(std::min(W, 20), std::min(W - 4, 80));
    else
        t = std::min(std::max(std::min(W, 20), Lw + 4),
                     std::max({4, std::min(W, 60), std::min(W, 3 * W / 4)}));
    std::pmr::vector<std::string_view> hover(mem);
    int32_t body = n;
    if (f.kind == float_::Kind::Hover) {
        // Hover items are wrapped to the box width, so its height depends on the wrapped lines and
        // not on n.
        for (int32_t i = 0; i < n; ++i) _wrap_lines(item(s + i).label, t - 4, hover);
        body = std::max(1, int32_t(hover.size()));
    }
    int32_t h = std::min({header_rows + body + 2, H, room});
    int32_t y;
    if (f.anchor == float_::Anchor::CommandLine) {
        y = std::max(P->y, r - h);
    } else if (f.anchor == float_::Anchor::Center) {
        c = (W - t) / 2;
        y = std::max(1, H / 7);
        if (y + h > H) y = std::max(0, H - h);
    } else if (r + h + 1 <= H) {
        y = r + 1;
    } else {
        y = r - h >= 0 ? r - h : std::max(0, H - h);
    }
    // A box past the right edge moves left. The lower bound comes last, so a box wider than the
    // screen keeps its left side visible.
    int32_t x = c + t > W ? W - t : c;
    x = std::max(x, 0);
    fill_opaque(x, y, t, h, Slot::Ac_Bg);
    draw_box(x, y, t, h, slot(Slot::Ac_Border));
    push_clip(x + 1, y + 1, t - 2, h - 2);
    if (header_rows) {
        put(x + 2, y + 1, header, slot(Slot::Ac_Header));
        if (palette) {
            // Measured from the prompt and the filter, not the header, so the "(no matches)" note
            // does not push the cursor away from the typed text.
            int32_t cx = x + 2 + width_of("\xE2\x80\xBA ") + width_of(filter);
            if (cx >= 0 && cx < W && y + 1 < H) {
                screen.cursor_x = cx;
                screen.cursor_y = y + 1;
                screen.cursor_visible = true;
                screen.cursor_shape = Cursor_Shape::Bar;
            }
        }
        // The rule's two ends lie on the border columns, outside the inner clip, so the clip is
        // lifted for them and then set again.
        pop_clip();
        Clip_Rect clip = current_clip();
        screen_put_cell(clip, x, y + 2, 0x251C, 1, slot(Slot::Ac_Border), 0);
        for (int32_t i = x + 1; i <= x + t - 2; ++i)
            screen_put_cell(clip, i, y + 2, 0x2500, 1, slot(Slot::Ac_Sep), 0);
        screen_put_cell(clip, x + t - 1, y + 2, 0x2524, 1, slot(Slot::Ac_Border), 0);
        push_clip(x + 1, y + 1, t - 2, h - 2);
    }
    int32_t first = y + 1 + header_rows;
    if (f.kind != float_::Kind::Hover && f.selected - s >= 0 && f.selected - s < n)
        fill_opaque(x + 1, first + f.selected - s, t - 2, 1, Slot::Ac_Selected);
    if (f.kind == float_::Kind::Hover) {
        for (size_t i = 0; i < hover.size(); ++i)
            put(x + 2, first + int32_t(i), hover[i], slot(Slot::Ac_Text));
    } else {
        for (int32_t i = 0; i < n; ++i) {
            const float_::Item& it = item(s + i);
            int32_t row = first + i;
            int32_t dw = 0;
            if (!it.detail.empty()) {
                // The detail gets at most half of the inner width and sits against the right side.
                // With t = 40 a detail 10 wide starts at x + 28, and the label may use 40 - 4 - 10
                // - 1 = 25 columns, which leaves one blank between them.
                std::string_view d = _fit(it.detail, std::max(1, (t - 4) / 2), mem);
                dw = width_of(d);
                put(x + t - 2 - dw, row, d, slot(Slot::Ac_Detail));
            }
            int32_t room = it.detail.empty() ? t - 4 : std::max(0, t - 4 - dw - 1);
            std::string_view label = _fit(it.label, room, mem);
            if (it.deprecated)
                put(x + 2, row, label, slot(Slot::Ac_Dim_Text), Attr_Strike);
            else
                put(x + 2, row, label, slot(Slot::Ac_Text));
        }
    }
    // Tells that a hover box does not show all its text, either because the box was shortened or
    // because items lie before or after the listed ones.
    bool cut = f.kind == float_::Kind::Hover &&
               (h < header_rows + body + 2 || s > 0 || s + n < int32_t(f.visible.size()));
    // Records the geometry as drawn, including the adjusted s and n, so a screen row can be mapped
    // back to the item shown there.
    overlay = {true, x, y, t, h, first, s, n, cut};
    // The panel lies beside the box, so it is drawn outside the box's clip.
    pop_clip();
    if (f.kind == float_::Kind::Autocomplete && f.selected >= 0 &&
        f.selected < int32_t(f.visible.size())) {
        std::string_view doc = item(f.selected).documentation;
        if (!doc.empty()) draw_doc_panel(x, y, t, h, r, doc, mem);
    }
}

std::string_view focused_title(std::pmr::memory_resource*) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t) return "editor";
    editor::Editor* e = focused_editor();
    if (!e) return "editor";
    return name_or_no_name(e);
}

// Sends the title as an OSC 2 sequence ended by BEL. Control characters are left out, since one
// inside the title could end the sequence early: "a", BEL, "b" goes out as "ab".
void set_title(std::string_view title) {
    std::string out = "\x1b]2;";
    int64_t n = int64_t(title.size());
    for (int64_t p = 0; p < n;) {
        buffer::utf8::Decoded d = buffer::utf8::decode(title, p);
        // Moves on by at least one byte, so undecodable input cannot stall the loop.
        p += d.len > 0 ? d.len : 1;
        if (d.cp < 0x20 || d.cp == 0x7F || (d.cp >= 0x80 && d.cp <= 0x9F)) continue;
        char b[4];
        int k = buffer::utf8::encode(char32_t(d.cp), b);
        out.append(b, size_t(k));
    }
    out += '\a';
    if (!screen.write) return;
    for (size_t done = 0; done < out.size();) {
        size_t k = std::min(out.size() - done, write_piece);
        // A short write goes on from where it stopped; zero or an error gives up on the rest of
        // the title.
        int64_t w = screen.write(out.data() + done, k);
        if (w <= 0) break;
        done += size_t(w);
    }
}

void refresh_title(std::pmr::memory_resource* mem) {
    std::string_view title = focused_title(mem);
    // Most frames keep the same title, and this spares the terminal the repeated sequence.
    if (title_sent && title == last_title) return;
    last_title = title;
    title_sent = true;
    set_title(title);
}

void reset_title() {
    last_title.clear();
    title_sent = false;
}

void draw_drop_target() {
    const panetree::Drag_State& d = panetree::drag;
    if (!d.active || !d.target || d.zone == panetree::Drop_Zone::None) return;
    if (d.highlight_w <= 0 || d.highlight_h <= 0) return;
    const editor::Color& c = editor::theme[Slot::Ac_Border];
    // Partly transparent, unlike the other fills here, so the pane under the drop zone stays
    // readable.
    screen_fill(d.highlight_x, d.highlight_y, d.highlight_w, d.highlight_h, c.r, c.g, c.b, 0.3f);
    draw_box(d.highlight_x, d.highlight_y, d.highlight_w, d.highlight_h, slot(Slot::Ac_Border));
}

void frame() {
    if (!tui::running || !tui::dirty) return;
    // Cleared before drawing, so a request made while drawing is kept for the next call.
    tui::dirty = false;
    // Serves the labels, wrapped lines and headers of this frame and releases them all on return.
    std::pmr::monotonic_buffer_resource mem(app_memory::pool_resource());
    const editor::Color& bgc = editor::theme[Slot::Bg];
    Rgb bg = rgb_of(bgc);
    screen_begin_frame(Cell{32, bg, bg, {}, 0});
    reset_clip();
    // Hidden until something drawn later places it, such as the palette's filter line.
    screen.cursor_visible = false;
    tui::redraw_deadline = 0;
    int32_t W = screen.width, H = screen.height;
    Paint_Context ctx{tui::has_focus, tui::styled_underline};

    panetree::Pane_Tree* tree = panetree::state;
    int32_t top = 0;
    // A single tab gets no strip. With two or more, the strip takes row 0 and the panes are laid
    // out from row 1.
    if (tree && tree->tab_count >= 2) {
        draw_tab_strip(0, 0, W, int32_t(tree->tab_count), int32_t(tree->active_tab), _tab_label,
                       nullptr, &mem);
        top = 1;
    }
    frame_rect_count = frame_divider_count = frame_first_float_rect = 0;
    int64_t rects = 0, first_float = 0;
    if (layout_override) {
        rects = layout_override(top, W, H - top, frame_rects, frame_dividers, frame_divider_count,
                                first_float);
    } else if (tree) {
        rects = panetree::layout(top, W, H - top, 1, 1, frame_rects, frame_dividers,
                                 frame_divider_count);
        first_float = tree->first_float_rect;
    }
    // The counts come from the layout procedure, so they are bounded here before they index the
    // fixed arrays. The first float must also lie within the rectangles, because the loops below
    // split them at that point.
    frame_rect_count = std::clamp<int64_t>(rects, 0, max_frame_rects);
    frame_divider_count = std::clamp<int64_t>(frame_divider_count, 0, max_frame_dividers);
    frame_first_float_rect = std::clamp<int64_t>(first_float, 0, frame_rect_count);
    for (int64_t i = 0; i < frame_rect_count; ++i) {
        const editor::Editor* e = frame_rects[size_t(i)].editor;
        frame_rect_ids[size_t(i)] = e ? e->id : 0;
    }
    for (int64_t i = frame_first_float_rect; i < frame_rect_count; ++i) {
        panetree::Pane_Rect& r = frame_rects[size_t(i)];
        float_outer[size_t(i)] = r;
        // One column goes on each side but only one row, at the top. An outer rectangle of 40 by
        // 10 at (5, 2) leaves 38 by 9 at (6, 3).
        if (r.w > 4 && r.h > 3) {
            r.x += 1;
            r.y += 1;
            r.w -= 2;
            r.h -= 1;
        }
    }
    Paint_Context tiled = ctx;
    tiled.reuse_rows = true;
    for (int64_t i = 0; i < frame_first_float_rect; ++i) {
        const panetree::Pane_Rect& r = frame_rects[size_t(i)];
        draw_pane(r.editor, r.focused != 0, r.x, r.y, r.w, r.h, tiled);
        // rect_leaves is filled in by panetree::layout, so its entries do not belong to the
        // rectangles of an override.
        const panetree::Pane* leaf = tree && i < panetree::max_rects && !layout_override
                                         ? tree->rect_leaves[size_t(i)]
                                         : nullptr;
        if (r.tab_strip_rows > 0 && leaf && leaf->count > 1 && r.w > 0)
            draw_tab_strip(r.x, r.y - r.tab_strip_rows, r.w, int32_t(leaf->count),
                           int32_t(leaf->active), _pane_title, const_cast<panetree::Pane*>(leaf),
                           &mem);
    }
    for (int64_t i = 0; i < frame_divider_count; ++i) {
        const panetree::Divider& d = frame_dividers[size_t(i)];
        screen_fill(d.x, d.y, d.w, d.h, bgc.r, bgc.g, bgc.b, 1);
        Clip_Rect clip = current_clip();
        for (int32_t yy = d.y; yy < d.y + d.h; ++yy)
            for (int32_t xx = d.x; xx < d.x + d.w; ++xx)
                screen_put_cell(clip, xx, yy, d.vertical ? 0x2502 : 0x2500, 1, slot(Slot::Sep), 0);
    }
    draw_floats(ctx);
    // Cleared before the overlay is drawn, so a closed box or panel leaves no rectangle from the
    // previous frame.
    overlay = {};
    doc_panel = {};
    draw_float_overlay(ctx, &mem);
    draw_popups();
    draw_drop_target();
    refresh_title(&mem);
    flush({tui::truecolor, tui::styled_underline});
}

} // namespace tui
