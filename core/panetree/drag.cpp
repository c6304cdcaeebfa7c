/*
 * Lets the pointer drag a pane, or one editor out of a group, to another place in the active tab's
 * split tree. drag_begin picks the pane, drag_update works out target, zone and highlight again
 * for each pointer position, and move_pane ends the drag and carries out the last result. Hit
 * testing reads the cached rectangles in state, while a drop edits the tree itself, so the drop
 * functions call _drop_layout before they relink panes.
 */
#include "core/panetree/drag.h"

#include <array>

namespace panetree {

// Holds plain pointers to panes between calls, which is why move_pane looks them up in the tree
// before using them.
Drag_State drag;
Float_Drag float_drag;

namespace {

// The right and bottom edges are outside: x = 10 with w = 5 holds columns 10 to 14, and an empty
// rectangle holds nothing.
struct Full_Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
    bool contains(int32_t cx, int32_t cy) const {
        return cx >= x && cy >= y && cx < x + w && cy < y + h;
    }
};

// A leaf's rect with its tab strip above it.
Full_Rect full_rect(const Pane_Rect& r) {
    // The bottom edge stays put: y = 5, h = 10 with a one-row strip becomes y = 4, h = 11, still
    // ending at 15.
    return {r.x, r.y - r.tab_strip_rows, r.w, r.h + r.tab_strip_rows};
}

bool over_float(int32_t x, int32_t y) {
    // Float rectangles sit at the end of the array, from first_float_rect on. The second bound
    // keeps a negative start from becoming an index.
    for (int64_t i = state->rect_count - 1; i >= state->first_float_rect && i >= 0; --i) {
        const Pane_Rect& r = state->rects[static_cast<size_t>(i)];
        if (Full_Rect{r.x, r.y, r.w, r.h}.contains(x, y)) return true;
    }
    return false;
}

// The first cached rect whose full rectangle holds the cell; -1 for none.
int64_t rect_index_at(int32_t x, int32_t y) {
    // Does not tell floats from tiled panes, so callers rule out over_float first. The index also
    // selects the matching entry in rect_leaves.
    for (int64_t i = 0; i < state->rect_count && i < max_rects; ++i)
        if (full_rect(state->rects[static_cast<size_t>(i)]).contains(x, y)) return i;
    return -1;
}

Tab* active_tab() {
    if (!state || state->active_tab < 0 || state->active_tab >= state->tab_count) return nullptr;
    return &state->tabs[static_cast<size_t>(state->active_tab)];
}

bool in_active_tab(const Pane* leaf) {
    Tab* tab = active_tab();
    if (!tab || !leaf) return false;
    std::array<Pane*, max_leaves> leaves{};
    int64_t n = collect_leaves(tab->root, leaves);
    // Compares addresses only and never reads through leaf, so a pointer kept since the drag began
    // can be tested here.
    for (int64_t i = 0; i < n; ++i)
        if (leaves[static_cast<size_t>(i)] == leaf) return true;
    return false;
}

bool is_leaf(const Pane* p) {
    return p && p->kind == Pane_Kind::Leaf;
}

// Puts `node` where `old` was: in old's parent, or as the tab's root.
void replace_child(Tab& tab, Pane* old, Pane* node) {
    Pane* parent = old->parent;
    node->parent = parent;
    if (!parent)
        tab.root = node;
    else if (parent->first == old)
        parent->first = node;
    else
        parent->second = node;
}

// The split takes the target's place, with the moved pane on the side it was dropped on; the
// moved pane gets the focus.
void put_beside(Tab& tab, Pane* target, Pane* split, Pane* moved, bool moved_first) {
    // Must run first: it finds the place through target->parent, which is overwritten below.
    replace_child(tab, target, split);
    split->first = moved_first ? moved : target;
    split->second = moved_first ? target : moved;
    moved->parent = split;
    target->parent = split;
    tab.focus = moved;
}

void drop_on_edge(Tab& tab, Pane* dragged, Pane* target, Drop_Zone zone) {
    Pane_Kind kind =
        zone == Drop_Zone::Left || zone == Drop_Zone::Right ? Pane_Kind::VSplit : Pane_Kind::HSplit;
    bool moved_first = zone == Drop_Zone::Left || zone == Drop_Zone::Top;
    // A pane with a single editor moves whole, so the number of leaves stays the same and
    // max_leaves needs no check.
    if (dragged->count <= 1) {
        if (dragged == target || !dragged->parent) return;
        Pane* parent = dragged->parent;
        // Already in the asked place, such as the first child of a VSplit dropped on the left edge
        // of its sibling.
        if (parent == target->parent && parent->kind == kind &&
            (parent->first == dragged) == moved_first)
            return;
        // Allocated before anything changes, so a failure leaves the tree as it was.
        Pane* split = _pane_new_split(kind, 0.5);
        if (!split) return;
        _drop_layout();
        // The old place is given up before put_beside overwrites dragged->parent.
        _detach_leaf(tab, dragged);
        put_beside(tab, target, split, dragged, moved_first);
        return;
    }
    std::array<Pane*, max_leaves> leaves{};
    // Tearing out an editor adds a leaf, so a full tree refuses it.
    if (collect_leaves(tab.root, leaves) >= max_leaves) return;
    Pane* split = _pane_new_split(kind, 0.5);
    if (!split) return;
    // The group has at least two editors here, so the pane keeps one and stays in the tree, even
    // when it is also the target.
    editor::Editor* e = _leaf_remove_at(dragged, dragged->active);
    Pane* moved = _pane_new_leaf_holding(e);
    if (!moved) {
        // Without a new pane the editor returns to its group, in the last slot and active,
        // whatever slot it came from.
        if (e && dragged->count < max_group) {
            dragged->editors[static_cast<size_t>(dragged->count)] = e;
            dragged->active = dragged->count;
            dragged->count += 1;
        }
        _pane_free(split);
        return;
    }
    _drop_layout();
    put_beside(tab, target, split, moved, moved_first);
}

void drop_on_centre(Tab& tab, Pane* dragged, Pane* target) {
    if (dragged == target || !dragged->parent) return;
    // Every refusal comes before the first change, as nothing below can be undone.
    if (target->count >= max_group || dragged->count <= 0) return;
    if (!leaf_active_editor(dragged)) return;
    _drop_layout();
    editor::Editor* e = _leaf_remove_at(dragged, dragged->active);
    target->editors[static_cast<size_t>(target->count)] = e;
    target->active = target->count;
    target->count += 1;
    if (dragged->count == 0) {
        // An emptied pane is unlinked before it is destroyed, so the tree never points to a
        // destroyed pane.
        _detach_leaf(tab, dragged);
        _destroy_leaf(dragged);
    }
    tab.focus = target;
}

} // namespace

void drag_cancel() {
    drag = Drag_State{};
}

bool drag_begin(int32_t x, int32_t y) {
    if (!state || state->rect_count <= 0 || float_drag.active) return false;
    if (over_float(x, y)) return false;
    int64_t i = rect_index_at(x, y);
    if (i < 0 || state->status_rows <= 0) return false;
    const Pane_Rect& r = state->rects[static_cast<size_t>(i)];
    // Only the status rows at the bottom start a drag: with r.y = 0, r.h = 20 and one status row,
    // that is y = 19.
    if (y < r.y + r.h - state->status_rows || y >= r.y + r.h) return false;
    Pane* leaf = state->rect_leaves[static_cast<size_t>(i)];
    if (!leaf) return false;
    // A lone pane of one editor has nowhere to go.
    if (state->rect_count == 1 && leaf->count < 2) return false;
    drag_cancel();
    // Both fields are set before drag_update, which returns at once when inactive and compares the
    // target with the dragged pane.
    drag.active = true;
    drag.dragged = leaf;
    drag_update(x, y);
    return true;
}

void drag_update(int32_t x, int32_t y) {
    if (!drag.active || !state) return;
    drag.pointer_x = x;
    drag.pointer_y = y;
    // Cleared first, so each early return below leaves zone None, which move_pane takes as no
    // drop.
    drag.target = nullptr;
    drag.zone = Drop_Zone::None;
    drag.highlight_x = drag.highlight_y = drag.highlight_w = drag.highlight_h = 0;
    if (over_float(x, y)) return;
    int64_t i = rect_index_at(x, y);
    if (i < 0) return;
    Pane* leaf = state->rect_leaves[static_cast<size_t>(i)];
    Full_Rect f = full_rect(state->rects[static_cast<size_t>(i)]);
    if (!leaf || f.w <= 0 || f.h <= 0) return;
    // Rounds down, and the right or bottom half takes the rest: a width of 81 splits into 40 and
    // 41.
    auto half = [](int32_t v) { return static_cast<int32_t>(static_cast<uint32_t>(v) / 2u); };
    // A width of 81 gives m = 24: columns 0 to 23 are Left and 57 to 80 are Right. Below four
    // columns m is 0 and neither side can be hit.
    int32_t m = static_cast<int32_t>(0.3 * f.w);
    int32_t n = static_cast<int32_t>(0.3 * f.h);
    Drop_Zone zone;
    Full_Rect hl;
    // The sides are tested before top and bottom, so a corner counts as Left or Right.
    if (x - f.x < m) {
        zone = Drop_Zone::Left;
        hl = {f.x, f.y, half(f.w), f.h};
    } else if (x >= f.x + f.w - m) {
        zone = Drop_Zone::Right;
        hl = {f.x + half(f.w), f.y, f.w - half(f.w), f.h};
    } else if (y - f.y < n) {
        zone = Drop_Zone::Top;
        hl = {f.x, f.y, f.w, half(f.h)};
    } else if (y >= f.y + f.h - n) {
        zone = Drop_Zone::Bottom;
        hl = {f.x, f.y + half(f.h), f.w, f.h - half(f.h)};
    } else {
        zone = Drop_Zone::Centre;
        hl = f;
    }
    if (leaf == drag.dragged) {
        // Only an editor torn out of its own group can go beside it.
        if (zone == Drop_Zone::Centre || leaf->count < 2) return;
    }
    drag.target = leaf;
    drag.zone = zone;
    drag.highlight_x = hl.x;
    drag.highlight_y = hl.y;
    drag.highlight_w = hl.w;
    drag.highlight_h = hl.h;
}

void move_pane() {
    Pane* dragged = drag.dragged;
    Pane* target = drag.target;
    Drop_Zone zone = drag.zone;
    // The fields are copied out first, so the drag ends even when the drop is refused below.
    drag_cancel();
    if (zone == Drop_Zone::None || !state) return;
    // Found among the tab's leaves before either is read.
    if (!in_active_tab(dragged) || !in_active_tab(target)) return;
    if (!is_leaf(dragged) || !is_leaf(target)) return;
    // Not null here, since in_active_tab has just found both panes in this tab.
    Tab& tab = *active_tab();
    if (zone == Drop_Zone::Centre)
        drop_on_centre(tab, dragged, target);
    else
        drop_on_edge(tab, dragged, target, zone);
}

} // namespace panetree
