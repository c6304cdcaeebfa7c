/*
 * Composes one whole frame, back to front: tab bar, dividers, tiled panes, floating panes, then
 * the float list, toasts and drag highlight on top. compose_window_frame runs the layout first and
 * stores the pane slots in `window`; the float list later searches those slots for the pane it
 * belongs to, so the order matters for more than overlap. The rectangles of the float list and its
 * documentation panel are left in `window` as they were drawn. Drawing also moves state: toasts
 * expire here and set the timer for the next frame, and the documentation scroll is updated
 * against the measured text.
 */
#include "windows/paint/frame_compose.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <span>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/view.h"
#include "core/float/float.h"
#include "core/panetree/drag.h"
#include "core/panetree/panetree.h"
#include "platform/clock.h"
#include "tui/paint.h"
#include "windows/base/app.h"
#include "windows/base/ui_queue.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/text_measure.h"

namespace windows {

namespace {

using editor::Slot;

// Three bytes long but drawn as one character, so the column counts below add 1 for it and not its
// size.
constexpr std::string_view ellipsis = "\xE2\x80\xA6";

float width_of(const App& window, std::string_view s) {
    return text_width(window, s.data(), int64_t(s.size()));
}

void fill(Slot slot, float x, float y, float w, float h) {
    paint_fill_rect(paint_theme_color(slot), x, y, w, h);
}

// A one-pixel frame on the pixel centres just inside the rectangle.
void stroke_inside(Slot slot, float x, float y, float w, float h) {
    // With x = 10 and w = 5 the line runs from 10.5 to 14.5 and so covers pixels 10 to 14, without
    // spilling over the edge.
    paint_stroke_rect(paint_theme_color(slot), {x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f}, 1);
}

// Follows the first child down to a leaf; a null tree gives null.
const panetree::Pane* first_leaf(const panetree::Pane* p) {
    while (p && p->kind != panetree::Pane_Kind::Leaf) p = p->first;
    return p;
}

// At most `bytes` bytes of the text, cut back to the start of a character so that what is drawn
// stays UTF-8.
std::string_view head_bytes(std::string_view s, int64_t bytes) {
    size_t n = size_t(std::clamp<int64_t>(bytes, 0, int64_t(s.size())));
    // Steps back while the first byte left out is a continuation byte. Cutting the three bytes of
    // "aé" at 2 would split the é, so n drops to 1 and "a" is returned.
    if (n < s.size())
        while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
    return s.substr(0, n);
}

void tab_bar(const App& window, const panetree::Pane_Tree& tree, float bar_height) {
    int32_t count = int32_t(tree.tab_count);
    // The caller draws the bar only for two or more tabs, so `count` is not zero. Whole-pixel
    // cells leave the remainder at the right end: 1000 pixels for 3 tabs give cells of 333 and 1
    // pixel over.
    int32_t cell = window.client_width / count;
    float lh = window.line_height;
    for (int32_t i = 0; i < count; i++) {
        float x = float(i * cell);
        bool active = i == tree.active_tab;
        fill(active ? Slot::Tab_Active_Bg : Slot::Tab_Inactive_Bg, x, 0, float(cell), bar_height);
        // A tab is named after the first leaf of its tree, whichever pane has the focus.
        editor::Editor* e = panetree::leaf_active_editor(first_leaf(tree.tabs[size_t(i)].root));
        paint_text_utf8(
            editor_display_name(e), x + 6, std::max(2.0f, (bar_height - lh) / 2),
            paint_theme_color(active ? Slot::Tab_Active_Text : Slot::Tab_Inactive_Text));
        fill(Slot::Sep, x + float(cell) - 1, 0, 1, bar_height);
    }
}

// The tab strip above a leaf that holds more than one editor: one cell per editor.
void leaf_tab_strip(const App& window, const Pane_Slot& slot, const panetree::Pane& leaf) {
    int32_t strip = slot.tab_strip_rows;
    int32_t count = int32_t(leaf.count);
    int32_t cell = slot.w / count;
    float lh = window.line_height;
    // The slot's y is the top of the editor area, below the strip, so the strip is drawn upward
    // from there.
    float y = float(slot.y - strip);
    for (int32_t j = 0; j < count; j++) {
        float x = float(slot.x + j * cell);
        bool active = j == leaf.active;
        fill(active ? Slot::Tab_Active_Bg : Slot::Tab_Inactive_Bg, x, y, float(cell), float(strip));
        // The clip ends one pixel short of the cell, which keeps a long name off the separator and
        // the next tab.
        paint_push_clip_rect({x, y, x + float(cell) - 1, float(slot.y)});
        paint_text_utf8(
            editor_display_name(leaf.editors[size_t(j)]), x + 6,
            std::max(y + 2, y + (float(strip) - lh) / 2),
            paint_theme_color(active ? Slot::Tab_Active_Text : Slot::Tab_Inactive_Text));
        paint_pop_clip();
        fill(Slot::Sep, x + float(cell) - 1, y, 1, float(strip));
    }
}

// The text as far as it certainly takes more than `rows` rows when word-wrapped within `width`,
// so that recording only that much draws the first `rows` rows as the whole text does. An ASCII
// character other than a blank has its own advance and every other one at least none; no row
// holds more than `width` of those advances, so a byte that this much of them precede on its line
// lies further down.
std::string_view wrapped_rows_prefix(const App& window, std::string_view text, float width,
                                     int64_t rows) {
    // Without a positive width no row can be counted, so the text is left whole.
    if (!(width > 0) || rows < 0) return text;
    int64_t before = 0; // rows the lines before this one take at least
    double px = 0;
    for (size_t i = 0; i < text.size(); i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            // An empty line still takes a row, and a line with 2.5 widths of advances takes at
            // least 3.
            before += std::max<int64_t>(1, int64_t(std::ceil(px / width)));
            px = 0;
        } else if (c < 0x80 && c != ' ' && c != '\t') {
            px += window.ascii_advance[c];
        }
        // With width 100, advances of 10 and `rows` = 2, an unbroken line is cut when the 40th
        // character brings px to 400, since 4 > 3. The 39 characters kept fill four rows, more
        // than were asked for.
        if (before + int64_t(px / width) > rows + 1) return text.substr(0, i);
    }
    return text;
}

// The selected item's documentation beside the float list at (x, y, w, h); `anchor_y` tells
// whether the list opened upward.
void doc_panel(App& window, float x, float y, float w, float h, float anchor_y) {
    // The string is released here: each way out after the null check calls c_free, and `text` only
    // points into it, so nothing may use `text` after that.
    char* doc = float_::selected_doc_cstring();
    if (!doc) return;
    std::string_view text(doc);
    float W = float(window.client_width), CH = float(window.client_height);
    float lh = window.line_height;
    // Two fifths of the window, at least 240 pixels, but the limit of 60 cells is applied last and
    // wins over that minimum.
    float P = std::min(std::max(240.0f, 0.4f * W), 60 * window.cell_width);
    float px = x + w + 4;
    bool shown = true;
    // Tries the right side, then the left, then a narrower panel on the right if 200 pixels remain
    // there. With W = 1000, P = 400 and a list at x = 300 of width 300, px is 604: the right side
    // is too small, the left would start at -104, so P shrinks to 392.
    if (px + P > W - 4) {
        if (x - 4 - P >= 4) {
            px = x - 4 - P;
        } else if (W - 4 - px >= 200) {
            P = W - 4 - px;
        } else {
            shown = false;
        }
    }
    if (!shown) {
        app_memory::c_free(doc);
        return;
    }
    float t = text_wrap_height(window, text, P - 12);
    // A list that ends at or above the anchor row opened upward. The panel then shares the list's
    // bottom edge and grows up; otherwise it shares the top edge and grows down.
    bool upward = y + h <= anchor_y;
    float room = upward ? y + h - 4 : CH - 4 - y;
    // As high as the text needs, up to 24 rows and the room there is, but never lower than the
    // list beside it.
    float ph = std::max(h, std::min({t + 12, 24 * lh + 12, room}));
    float top = upward ? y + h - ph : y;
    float c = ph - 12;
    // Rows that do not fit, rounded up: t = 500, c = 380 and lh = 20 give 6. The cap comes before
    // the conversion because a float beyond the int32_t range has no defined result.
    int32_t overflow = t > c ? int32_t(std::min(std::ceil((t - c) / lh), float(INT32_MAX / 2))) : 0;
    // The limits are known only after measuring, so the scroll is settled here, and the value
    // returned is the one drawn.
    int32_t scroll = float_::set_doc_scroll(overflow, int32_t(std::trunc(c / lh)) - 1);
    fill(Slot::Ac_Bg, px, top, P, ph);
    stroke_inside(Slot::Ac_Border, px, top, P, ph);
    if (overflow > 0) {
        // The thumb takes the visible share of the track, at least 12 pixels. With ph = 392, c =
        // 380 and t = 500 it is 294.88 high; at the last scroll position it is moved by the
        // remaining 93.12 and ends exactly at the track's bottom.
        float g = std::max(12.0f, (ph - 4) * c / t);
        fill(Slot::Ac_Border, px + P - 5, top + 2 + (ph - 4 - g) * float(scroll) / float(overflow),
             3, g);
    }
    paint_push_clip_rect({px + 1, top + 1, px + P - 1, top + ph - 1});
    float ty = top + 6 - float(scroll) * lh;
    // Of a long text only the rows down to the panel's bottom are drawn.
    std::string_view rows_shown = wrapped_rows_prefix(
        window, text, P - 12, int64_t(scroll) + int64_t(std::ceil(c / std::max(lh, 1.0f))) + 1);
    paint_text_in_rect_utf8(rows_shown, {px + 6, ty, px + 6 + (P - 12), ty + std::max(t, c)},
                            paint_theme_color(Slot::Ac_Text));
    paint_pop_clip();
    window.doc_panel = {px, top, P, ph};
    app_memory::c_free(doc);
}

void float_list(App& window) {
    // Cleared before any early return, so that a list or panel that is no longer drawn leaves no
    // old rectangle behind.
    window.float_panel = {};
    window.doc_panel = {};
    const float_::State& f = float_::state;
    float lh = window.line_height, cw = window.cell_width;
    // Rows and columns are counted in these: without them nothing can be placed.
    if (!f.open || !f.owner || lh <= 0 || cw <= 0) return;
    bool palette = f.kind == float_::Kind::CommandPalette;
    std::string_view filter(f.filter.data(),
                            size_t(std::clamp<int64_t>(f.filter_len, 0, float_::filter_capacity)));
    // An empty list still opens for the palette or with a filter, where the header can say that
    // nothing matches.
    if (f.items.empty() && filter.empty() && !palette) return;
    const Pane_Slot* owner = nullptr;
    for (int32_t i = 0; i < window.pane_slot_count; i++)
        if (window.pane_slots[i].editor == f.owner) {
            owner = &window.pane_slots[i];
            break;
        }
    // The owner has no slot in this frame's layout, so there is no pane to place the list against.
    if (!owner) return;

    float W = float(window.client_width), CH = float(window.client_height);
    float H = std::ceil(lh);

    bool has_header = !filter.empty() || palette;
    std::string header;
    if (has_header) {
        header = "> ";
        header += filter;
        if (f.visible.empty()) header += "   (no matches)";
    }
    float header_h = has_header ? lh + 4 : 0;

    // Shows what is left below the scroll position, up to max_rows or 10 if that is not set, and
    // never more than 32. With 50 visible items, a scroll of 45 and no max_rows, 5 rows are drawn.
    int32_t first = std::max(f.scroll, 0);
    int64_t left = std::max<int64_t>(int64_t(f.visible.size()) - first, 0);
    int32_t limit = f.max_rows > 0 ? f.max_rows : 10;
    int32_t rows = int32_t(std::min<int64_t>({left, limit, 32}));
    auto item = [&](int32_t k) -> const float_::Item& {
        return f.items[size_t(f.visible[size_t(first + k)])];
    };
    // Width is estimated in bytes, one cell each, so text beyond ASCII makes the box wider than it
    // needs. The 2 added for a detail keeps it apart from the label.
    int64_t columns = int64_t(header.size());
    for (int32_t k = 0; k < rows; k++) {
        const float_::Item& it = item(k);
        int64_t n = int64_t(it.label.size());
        if (!it.detail.empty()) n += int64_t(it.detail.size()) + 2;
        columns = std::max(columns, n);
    }

    float ax, ay;
    // Window anchors give pixels directly, and the command line anchor is the bottom row of the
    // owner's pane. The default converts a text position, adding the gutter that lies left of
    // column 0.
    switch (f.anchor) {
    case float_::Anchor::Window:
        ax = float(f.col);
        ay = float(f.row);
        break;
    case float_::Anchor::CommandLine:
        ax = float(owner->x);
        ay = float(owner->y + owner->h) - H - 4;
        break;
    default: {
        buffer::View_Row v = editor::view_row_of_line(f.owner, f.row, f.col);
        ay = float(owner->y) + lh * float(v.row);
        float gutter = float(tui::gutter_width(f.owner, {})) * cw;
        ax = float(owner->x) + float(f.col) * cw + gutter;
    }
    }

    float h = float(rows) * lh + header_h + 12;
    float x, y, w;
    if (palette) {
        // The palette ignores the anchor: centred, and 15% down the window unless it would pass
        // the bottom, in which case it moves up as far as 8 pixels from the top.
        w = std::clamp(W - 40, 120.0f, 600.0f);
        x = (W - w) / 2;
        y = 0.15f * CH;
        if (y + h > CH - 8) y = std::max(8.0f, CH - 8 - h);
    } else {
        // Fits the longest row, from 120 pixels up to three quarters of the window; in a small
        // window the cap is 520 or W - 8, whichever is less. W = 600 gives a cap of 520.
        w = std::min(std::max(120.0f, float(columns) * cw + 12),
                     std::max(120.0f, std::min(W - 8, std::max(520.0f, 0.75f * W))));
        if (f.anchor == float_::Anchor::CommandLine) {
            // Prefers to open below the anchor row, then above it, then pinned to the window's
            // bottom edge. With CH = 600, lh = 20 and h = 200, an anchor at 500 would end at 720,
            // so the list goes to 300. With h = 460 and an anchor at 150 neither side fits, and y
            // becomes 140.
            y = std::max(float(owner->y), ay - h);
        } else if (ay + lh + h <= CH) {
            y = ay + lh;
        } else {
            y = ay - h;
            if (y < 0) y = CH - h;
        }
        y = std::max(y, 0.0f);
        x = ax;
        if (x + w > W) x = W - w;
        x = std::max(x, 0.0f);
    }

    fill(Slot::Ac_Bg, x, y, w, h);
    stroke_inside(Slot::Ac_Border, x, y, w, h);
    if (has_header) {
        paint_text_utf8(header, x + 6, y + 6, paint_theme_color(Slot::Ac_Header));
        // The caret stands after the two characters of the prompt and the filter.
        if (palette)
            fill(Slot::Ac_Text, x + 6 + float(filter.size() + 2) * cw + 1, y + 7, 2, lh - 2);
        float sep_y = y + 6 + lh + 1.5f;
        paint_line(paint_theme_color(Slot::Ac_Sep), {x + 6, sep_y}, {x + w - 6, sep_y}, 1);
    }
    float rows_top = y + 6 + header_h;
    // Relative to the first row drawn; a selection scrolled out of view falls outside 0..rows and
    // gets no highlight.
    int32_t selected = f.selected - first;
    if (selected >= 0 && selected < rows)
        fill(Slot::Ac_Selected, x + 1, rows_top + float(selected) * lh, w - 2, lh);
    bool hover = f.kind == float_::Kind::Hover;
    if (hover) paint_push_clip_rect({x + 1, rows_top, x + w - 1, y + h - 6});

    float C = (w - 12) / cw;
    int64_t whole = int64_t(std::trunc(C));
    // A detail may take half the columns. With 50 columns D is 25, so a detail of 40 bytes keeps
    // at most 24 and an ellipsis. One column separates it from the label, which leaves 24: a label
    // of 30 bytes keeps at most 23 and its own ellipsis.
    int64_t D = std::clamp<int64_t>(whole / 2, 1, 1021);
    for (int32_t k = 0; k < rows; k++) {
        const float_::Item& it = item(k);
        float row_y = rows_top + float(k) * lh;
        Slot label_color = it.deprecated ? Slot::Ac_Dim_Text : Slot::Ac_Text;
        std::string_view label = it.label;
        int64_t label_cols = int64_t(label.size());
        std::string cut_label;
        std::string_view detail = it.detail;
        std::string cut_detail;
        if (!hover) {
            int64_t detail_cols = 0;
            if (!detail.empty()) {
                if (int64_t(detail.size()) > D) {
                    cut_detail = head_bytes(detail, D - 1);
                    cut_detail += ellipsis;
                    detail = cut_detail;
                    detail_cols = D;
                } else {
                    detail_cols = int64_t(detail.size());
                }
            }
            int64_t room = whole - (detail.empty() ? 0 : detail_cols + 1);
            if (label_cols > room) {
                cut_label =
                    head_bytes(label, std::min<int64_t>(std::max<int64_t>(0, room - 1), 1020));
                // Counts the cut label with its ellipsis as one column, so that the strike line
                // below ends with the text.
                label_cols = int64_t(cut_label.size()) + 1;
                cut_label += ellipsis;
                label = cut_label;
            }
        } else {
            // A hover row is clipped to the box: only as much as reaches its right edge is drawn.
            Line_Layout shown;
            shown.app = &window;
            shown.text = label.data();
            shown.len = int64_t(label.size());
            line_layout_reach(&shown, w - 6 + 1, paint_edge_slack);
            // line_layout_reach works on `shown`, and its length afterwards tells how much of the
            // label to draw.
            label = label.substr(0, size_t(shown.len));
        }
        paint_text_utf8(label, x + 6, row_y, paint_theme_color(label_color));
        if (it.deprecated) {
            float strike_y = row_y + 0.55f * lh;
            paint_line(paint_theme_color(Slot::Ac_Dim_Text), {x + 6, strike_y},
                       {x + 6 + float(label_cols) * cw, strike_y}, 1);
        }
        // Placed by its measured width and not by its byte count, so that the right edges line up.
        if (!hover && !detail.empty())
            paint_text_utf8(detail, x + w - 6 - width_of(window, detail), row_y,
                            paint_theme_color(Slot::Ac_Detail));
    }
    if (hover) paint_pop_clip();

    // Follows the list because it is placed beside the final box, and `ay` lets it work out which
    // way the list opened.
    if (f.kind == float_::Kind::Autocomplete) doc_panel(window, x, y, w, h, ay);
    window.float_panel = {true, x, y, w, h, rows_top, first, rows};
}

// Wall time in nanoseconds, compared below with the expiry times of the toasts.
int64_t now_ns() {
    platform::clock::Wall_Time t = platform::clock::wall_now_injected();
    return t.unix_seconds * 1000000000LL + t.nanoseconds;
}

void toasts(App& window) {
    int64_t now = now_ns();
    // Expired entries go first, so the loop and the timer below deal only with those still
    // showing.
    editor::status_popups_expire(now);
    const editor::Status_Popups& table = editor::status_popups;
    float W = float(window.client_width), lh = window.line_height;
    float y = 8;
    for (int64_t i = 0; i < table.count; i++) {
        const editor::Status_Popup& p = table.entries[size_t(i)];
        // The length is held within the entry's buffer before a view is made of it.
        std::string_view text(p.text,
                              size_t(std::clamp<int64_t>(p.len, 0, int64_t(sizeof p.text))));
        float w = std::min(std::max(200.0f, W - 16), width_of(window, text) + 16);
        float x = W - w - 8, h = lh + 8;
        fill(Slot::Statusbar_Bg, x, y, w, h);
        stroke_inside(Slot::Ac_Border, x, y, w, h);
        paint_push_clip_rect({x, y, x + w, y + h});
        paint_text_utf8(text, x + 8, y + 4, paint_theme_color(Slot::Statusbar_Text));
        paint_pop_clip();
        // Toasts stack down from the top right corner: with lh = 20 each is 28 high, so they start
        // at y = 8, 40, 72.
        y += h + 4;
    }
    if (table.count == 0) {
        // With nothing left to expire the frame timer has no purpose and would only cause another
        // repaint.
        kill_timer(TIMER_NEXT_FRAME);
        return;
    }
    // Rounded up, so that the frame it asks for no longer shows the toast that ran out.
    int64_t wait_ns = editor::status_popups_next_expiry() - now;
    // A wait of 1,500,001 ns becomes 2 ms. The clamp keeps at least 1 ms, so an expiry that is
    // already due still gets its frame.
    int64_t ms = wait_ns / 1000000 + (wait_ns % 1000000 > 0 ? 1 : 0);
    ms = std::clamp<int64_t>(ms, 1, INT32_MAX);
    if (window.hwnd) set_timer(TIMER_NEXT_FRAME, ms);
}

void drop_target() {
    const panetree::Drag_State& d = panetree::drag;
    if (!d.active || !d.target || d.highlight_w <= 0 || d.highlight_h <= 0) return;
    const editor::Color& c = editor::theme[Slot::Ac_Border];
    float x = float(d.highlight_x), y = float(d.highlight_y);
    float w = float(d.highlight_w), h = float(d.highlight_h);
    paint_fill_rect(paint_color(c.r, c.g, c.b, 0.22f), x, y, w, h);
    // A line of width 2 centred one pixel inside the edge covers the outer two pixels of the
    // rectangle and nothing beyond it.
    paint_stroke_rect(paint_theme_color(Slot::Ac_Border), {x + 1, y + 1, x + w - 1, y + h - 1}, 2);
}

} // namespace

const editor::Theme& current_paint_theme() {
    // A theme set for painting takes precedence over the editor's own; without one the editor's is
    // used.
    return paint_theme ? *paint_theme : editor::theme;
}

const Paint_Color* paint_theme_color(editor::Slot slot) {
    const editor::Color& c = current_paint_theme()[slot];
    return paint_color(c.r, c.g, c.b, c.a);
}

std::string_view editor_display_name(const editor::Editor* e) {
    std::string_view path = editor::editor_path(e);
    if (path.empty()) return "[No Name]";
    size_t slash = path.find_last_of("/\\");
    // Both kinds of slash end a directory, so "src/a.cpp" gives "a.cpp". The view points into the
    // path, so it must not outlive it.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

float breakpoint_gutter_width(const App& window, const editor::Editor* e) {
    return float(tui::gutter_sign_width(e, {})) * window.cell_width;
}

void compose_window_frame(App& window) {
    panetree::Pane_Tree* tree = panetree::state;
    float lh = window.line_height;
    int32_t H = int32_t(std::ceil(std::max(lh, 0.0f)));

    // Stays 0 with fewer than two tabs or no line height; the layout below then starts at the top
    // of the window.
    int32_t bar = 0;
    if (tree && tree->tab_count >= 2 && lh > 0) {
        bar = H + 6;
        tab_bar(window, *tree, float(bar));
    }

    // Reset first, so that without a tree no slots of an earlier frame are painted or searched.
    window.pane_slot_count = 0;
    window.divider_count = 0;
    int32_t tiled = 0;
    if (tree) {
        int64_t dividers = 0;
        int64_t slots =
            panetree::layout(bar, window.client_width, window.client_height - bar, H + 6, H + 4,
                             std::span(window.pane_slots), std::span(window.dividers), dividers);
        // The counts are held to the sizes of the arrays, because the loops below and float_list
        // index by them.
        window.pane_slot_count = int32_t(std::clamp<int64_t>(slots, 0, max_pane_slots));
        window.divider_count = int32_t(std::clamp<int64_t>(dividers, 0, max_pane_dividers));
        // Slots before first_float_rect are tiled and the rest float: with 5 slots and a value of
        // 3, slots 0 to 2 are tiled and 3 and 4 float.
        tiled = int32_t(std::clamp<int64_t>(tree->first_float_rect, 0, window.pane_slot_count));
    }
    for (int32_t i = 0; i < window.divider_count; i++) {
        const panetree::Divider& d = window.dividers[i];
        fill(Slot::Sep, float(d.x), float(d.y), float(d.w), float(d.h));
    }

    for (int32_t i = 0; i < tiled; i++) {
        const Pane_Slot& s = window.pane_slots[i];
        paint_pane(window, s.editor, s.focused, s.x, s.y, s.w, s.h);
        // rect_leaves runs parallel to the slots, so the same index gives the leaf whose editors
        // the strip lists.
        const panetree::Pane* leaf = tree->rect_leaves[size_t(i)];
        if (s.tab_strip_rows > 0 && leaf && leaf->count > 1) leaf_tab_strip(window, s, *leaf);
    }

    for (int32_t i = tiled; i < window.pane_slot_count; i++) {
        const Pane_Slot& s = window.pane_slots[i];
        if (!s.editor) continue;
        float x = float(s.x), y = float(s.y), w = float(s.w), h = float(s.h);
        // The shadow is painted before its pane, which covers all but the 3 pixels at the right
        // and bottom.
        paint_fill_rect(paint_color(0, 0, 0, 0.35f), x + 3, y + 3, w, h);
        paint_pane(window, s.editor, s.focused, s.x, s.y, s.w, s.h);
        stroke_inside(s.focused ? Slot::Ac_Border : Slot::Sep, x, y, w, h);
    }

    float_list(window);
    toasts(window);
    drop_target();
}

} // namespace windows
