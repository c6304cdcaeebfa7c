/*
 * Turns the active tab's split tree and the visible floats into rectangles, written both to the
 * caller's spans and to the tree's own cache. Tiled leaves come first, depth first, and floats
 * follow from the lowest raise sequence to the highest. Rectangle index ties the cached arrays
 * together, so the tiled pass has to finish before the floats are appended. A running drag is
 * updated last, from the finished cache.
 */
#include <algorithm>

#include "core/panetree/drag.h"
#include "core/panetree/panetree.h"

namespace panetree {

namespace {

// Carried through the recursion. The counts go on rising when an array is full and only the writes
// stop, so a total can exceed what was stored.
struct Layout_Out {
    Pane* focus = nullptr;
    int32_t tab_strip_rows = 0;
    std::span<Pane_Rect> rects;
    std::span<Divider> dividers;
    int64_t rect_count = 0;
    int64_t divider_count = 0;
    int64_t split_count = 0;
};

void layout_node(Pane* node, int32_t x, int32_t y, int32_t w, int32_t h, Layout_Out& out) {
    if (!node) return;
    if (node->kind == Pane_Kind::Leaf) {
        int32_t strip = node->count >= 2 ? out.tab_strip_rows : 0;
        // A pane shorter than its strip ends with a height of zero, not a negative one.
        if (strip > h) strip = h;
        Pane_Rect r;
        r.editor = leaf_active_editor(node);
        r.x = x;
        r.y = y + strip;
        r.w = w;
        r.h = h - strip;
        r.focused = node == out.focus ? 1 : 0;
        r.tab_strip_rows = strip;
        if (out.rect_count < static_cast<int64_t>(out.rects.size()))
            out.rects[static_cast<size_t>(out.rect_count)] = r;
        if (out.rect_count < max_rects)
            state->rect_leaves[static_cast<size_t>(out.rect_count)] = node;
        ++out.rect_count;
        return;
    }
    // Taken before the recursion, so a parent split is numbered ahead of its children and the
    // divider can name its node in `split_nodes`.
    int32_t index = static_cast<int32_t>(out.split_count);
    if (out.split_count < max_splits)
        state->split_nodes[static_cast<size_t>(out.split_count)] = node;
    ++out.split_count;
    Divider d;
    d.area_x = x;
    d.area_y = y;
    d.area_w = w;
    d.area_h = h;
    d.split_index = index;
    int32_t fx = x, fy = y, fw = w, fh = h, sx = x, sy = y, sw = w, sh = h;
    if (node->kind == Pane_Kind::VSplit) {
        // One column belongs to the divider, so the ratio shares out `w - 1`. At width 22 and
        // ratio 0.5, 10.5 is cut to 10: the first pane has 10 columns, the divider is at offset 10
        // and the second pane gets the remaining 11.
        int32_t cut = static_cast<int32_t>(node->ratio * static_cast<double>(w - 1));
        d.x = x + cut;
        d.y = y;
        d.w = 1;
        d.h = h;
        d.vertical = 1;
        fw = cut;
        sx = x + cut + 1;
        sw = w - cut - 1;
    } else {
        int32_t cut = static_cast<int32_t>(node->ratio * static_cast<double>(h - 1));
        d.x = x;
        d.y = y + cut;
        d.w = w;
        d.h = 1;
        d.vertical = 0;
        fh = cut;
        sy = y + cut + 1;
        sh = h - cut - 1;
    }
    if (out.divider_count < static_cast<int64_t>(out.dividers.size()))
        out.dividers[static_cast<size_t>(out.divider_count)] = d;
    ++out.divider_count;
    layout_node(node->first, fx, fy, fw, fh, out);
    layout_node(node->second, sx, sy, sw, sh, out);
}

// Rounds to the nearest cell for values of zero and up. A stored share is often a hair below its
// cell: 0.29 * 100 comes out just under 29, which a bare cast would make 28.
int32_t near_cell(double v) {
    return static_cast<int32_t>(v + 0.5);
}

} // namespace

Cell_Rect float_default_rect(int32_t kind, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    // Products are truncated: kind 7 in a 33 x 11 area is 19 x 6, centred at offset 7, 2.
    auto frac = [](double f, int32_t v) { return static_cast<int32_t>(f * v); };
    auto centred = [&](int32_t cw, int32_t ch) {
        return Cell_Rect{x0 + (w - cw) / 2, y0 + (h - ch) / 2, cw, ch};
    };
    switch (kind) {
    case 0: {
        int32_t ch = frac(0.4, h);
        return {x0, y0 + h - ch, w, ch};
    }
    case 1:
    case 5:
    case 8: return centred(frac(0.7, w), frac(0.6, h));
    case 2:
    case 6: {
        int32_t cw = frac(0.4, w);
        return {x0 + w - cw, y0, cw, h};
    }
    case 3:
    case 4: {
        int32_t ch = frac(0.35, h);
        return {x0, y0 + h - ch, w, ch};
    }
    case 7: return centred(frac(0.6, w), frac(0.6, h));
    default: return {x0, y0, w, h};
    }
}

Cell_Rect _float_cell_rect(const Float_Pane& f, Cell_Rect area) {
    if (!f.placed) return float_default_rect(f.kind, area.x, area.y, area.w, area.h);
    // Capped by the area, so the minimum can't push a float beyond a small terminal.
    int32_t min_w = std::min(cell_width_units ? 20 : 160, area.w);
    int32_t min_h = std::min(cell_height_units ? 4 : 64, area.h);
    Cell_Rect r;
    // Size comes before position, because the position limit depends on the final size. With
    // shares x 0.25 and width 0.6 in 15 columns, the width 9 is raised to 15 and x falls from 4 to
    // 0.
    r.w = std::min(std::max(near_cell(f.fw * area.w), min_w), area.w);
    r.h = std::min(std::max(near_cell(f.fh * area.h), min_h), area.h);
    r.x = std::min(std::max(area.x + near_cell(f.fx * area.w), area.x), area.x + area.w - r.w);
    r.y = std::min(std::max(area.y + near_cell(f.fy * area.h), area.y), area.y + area.h - r.h);
    return r;
}

int64_t layout(int32_t top, int32_t width, int32_t height, int32_t tab_strip_rows,
               int32_t status_rows, std::span<Pane_Rect> rects, std::span<Divider> dividers,
               int64_t& divider_count) {
    divider_count = 0;
    if (!state) return 0;
    Pane_Tree& t = *state;
    // Floats keep clear of the status rows, while the tiled tree below is given the full height.
    t.float_area = {0, top, width, std::max(0, height - std::max(0, status_rows))};
    const Tab& tab = t.tabs[static_cast<size_t>(t.active_tab)];

    Layout_Out out;
    // With a float focused, no tiled rectangle is marked as focused.
    out.focus = t.focused_float < 0 ? tab.focus : nullptr;
    out.tab_strip_rows = tab_strip_rows;
    out.rects = rects;
    out.dividers = dividers;
    layout_node(tab.root, 0, top, width, height, out);
    t.split_count = std::min<int64_t>(out.split_count, max_splits);
    divider_count = out.divider_count;
    t.first_float_rect = std::min<int64_t>(out.rect_count, max_rects);

    std::array<int64_t, max_floats> order{};
    int64_t shown = 0;
    for (int64_t i = 0; i < t.float_count && i < max_floats; ++i)
        if (!t.floats[static_cast<size_t>(i)].hidden) order[static_cast<size_t>(shown++)] = i;
    // Stable: floats raised at the same sequence keep their slot order.
    for (int64_t i = 1; i < shown; ++i) {
        // Insertion sort by raise sequence: slots with sequences 5, 2, 5 come out as 1, 0, 2.
        int64_t slot = order[static_cast<size_t>(i)];
        uint64_t seq = t.floats[static_cast<size_t>(slot)].raise_seq;
        int64_t j = i - 1;
        while (j >= 0 &&
               t.floats[static_cast<size_t>(order[static_cast<size_t>(j)])].raise_seq > seq) {
            order[static_cast<size_t>(j + 1)] = order[static_cast<size_t>(j)];
            --j;
        }
        order[static_cast<size_t>(j + 1)] = slot;
    }
    for (int64_t i = 0; i < shown; ++i) {
        int64_t slot = order[static_cast<size_t>(i)];
        const Float_Pane& f = t.floats[static_cast<size_t>(slot)];
        Cell_Rect c = _float_cell_rect(f, t.float_area);
        Pane_Rect r{f.editor, c.x, c.y, c.w, c.h, slot == t.focused_float ? 1 : 0, 0};
        if (out.rect_count < static_cast<int64_t>(rects.size()))
            rects[static_cast<size_t>(out.rect_count)] = r;
        // A null leaf marks the rectangle as a float's, which is how `focus_pane_at` skips it.
        if (out.rect_count < max_rects)
            t.rect_leaves[static_cast<size_t>(out.rect_count)] = nullptr;
        ++out.rect_count;
    }

    // The cache is copied from the caller's span, so it can hold no more than was written there.
    int64_t kept =
        std::min<int64_t>({out.rect_count, max_rects, static_cast<int64_t>(rects.size())});
    for (int64_t i = 0; i < kept; ++i)
        t.rects[static_cast<size_t>(i)] = rects[static_cast<size_t>(i)];
    t.rect_count = kept;
    t.status_rows = status_rows;
    // The rectangles may have moved under a pointer that did not.
    if (drag.active) drag_update(drag.pointer_x, drag.pointer_y);
    return out.rect_count;
}

} // namespace panetree
