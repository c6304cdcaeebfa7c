/*
 * Carries out the user's changes to the panes held in the global state: splitting, opening and
 * closing tabs, moving focus, rearranging and resizing. Tiled panes form a binary tree per tab,
 * linked both ways, while floats sit in a flat array of slots; a focused_float of 0 or more takes
 * precedence over the tab's own focus. Operations that need new nodes get them before touching the
 * links, so a failure leaves the tree as it was. _drop_layout is called when the stored rectangles
 * no longer fit the panes. Directional focus and float placement work from what the last layout
 * stored, so they do nothing without it.
 */
#include "core/panetree/ops.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "core/editor/editor.h"
#include "core/panetree/drag.h"
#include "core/panetree/holds.h"

namespace panetree {

namespace {

// The pointer leads into the state's tab array, so after tab_new or _close_active_tab shifts the
// array it may name a different tab. A non-null result also proves that the state exists.
Tab* active_tab() {
    if (!state || state->active_tab < 0 || state->active_tab >= state->tab_count) return nullptr;
    return &state->tabs[static_cast<size_t>(state->active_tab)];
}

// Looks only at the tiled tree and answers even while a float has the focus, so callers that treat
// floats differently must test focused_float first. Null also covers a tab that opened empty.
Pane* focused_leaf() {
    Tab* tab = active_tab();
    if (!tab || !tab->focus || tab->focus->kind != Pane_Kind::Leaf) return nullptr;
    return tab->focus;
}

// Follows first children only, so it ends at the leftmost or topmost leaf; a null node gives null.
Pane* first_leaf_below(Pane* node) {
    while (node && node->kind != Pane_Kind::Leaf) node = node->first;
    return node;
}

// The editor is destroyed only when release_editor returns true; otherwise it lives on. The hook
// runs before the destruction, while the editor can still be read.
void close_editor(editor::Editor* e) {
    if (!e || !release_editor(e)) return;
    if (editor_closing_hook) editor_closing_hook(e);
    editor::editor_destroy(e);
}

// Hidden floats are found too. The slot holds only until a float is destroyed, since destroy_float
// moves the later ones down.
int64_t float_slot_of(const editor::Editor* e) {
    if (!state || !e) return -1;
    for (int64_t i = 0; i < state->float_count && i < max_floats; ++i)
        if (state->floats[static_cast<size_t>(i)].editor == e) return i;
    return -1;
}

// A new leaf holding a fresh editor whose ~/.editor lines ran; nullptr when either cannot be made.
Pane* new_leaf_with_editor() {
    editor::Editor* e = editor::editor_create();
    if (!e) return nullptr;
    Pane* leaf = _pane_new_leaf_holding(e);
    if (!leaf) {
        editor::editor_destroy(e);
        return nullptr;
    }
    // Runs last, so the start-up lines are not spent on an editor that is thrown away for want of
    // a leaf.
    init_editor(e);
    return leaf;
}

// Takes 5% of the extent, rounded to the nearest whole: 80 gives 4 and 23 gives 1. An extent of 9
// or less gives 0, so a nudge or resize there changes nothing.
int32_t step_cells(int32_t extent) {
    return static_cast<int32_t>(std::trunc(resize_step * extent + 0.5));
}

// Keeps the rectangle as fractions of the area, so it scales when the area changes. It is first
// pushed back inside: in an area 80 wide, x 44 with width 40 becomes x 40, stored as 0.5. The area
// must not be empty, because its sides are divisors, and the rectangle must not be larger than the
// area, or the upper limit would put it left of or above the edge.
void store_float_rect(Float_Pane& f, Cell_Rect r, Cell_Rect area) {
    f.placed = true;
    int32_t x = std::min(std::max(r.x, area.x), area.x + area.w - r.w);
    int32_t y = std::min(std::max(r.y, area.y), area.y + area.h - r.h);
    f.fx = static_cast<double>(x - area.x) / area.w;
    f.fy = static_cast<double>(y - area.y) / area.h;
    f.fw = static_cast<double>(r.w) / area.w;
    f.fh = static_cast<double>(r.h) / area.h;
}

} // namespace

// A focused_float outside the used slots counts as no float, and the tiled focus answers instead.
editor::Editor* focused_editor() {
    if (!state) return nullptr;
    if (state->focused_float >= 0 && state->focused_float < state->float_count)
        return state->floats[static_cast<size_t>(state->focused_float)].editor;
    Tab* tab = active_tab();
    return tab ? leaf_active_editor(tab->focus) : nullptr;
}

// Puts a new split node where the focused leaf was, with the old leaf first and the new one
// second, so the new pane opens to the right or below.
editor::Editor* split(Pane_Kind kind, double ratio) {
    if (!state || state->closing || state->focused_float >= 0) return nullptr;
    Tab* tab = active_tab();
    Pane* focus = focused_leaf();
    if (!focus) return nullptr;
    std::array<Pane*, max_leaves> leaves{};
    // Checked before anything is created, so a full tab costs no editor.
    if (collect_leaves(tab->root, leaves) >= max_leaves) return nullptr;
    Pane* leaf = new_leaf_with_editor();
    if (!leaf) return nullptr;
    Pane* node = _pane_new_split(kind, ratio);
    if (!node) {
        _destroy_leaf(leaf);
        return nullptr;
    }
    // Read before focus->parent is overwritten, since the old parent, or the tab's root, must be
    // relinked to the new node.
    Pane* parent = focus->parent;
    node->first = focus;
    node->second = leaf;
    node->parent = parent;
    focus->parent = node;
    leaf->parent = node;
    if (!parent)
        tab->root = node;
    else if (parent->first == focus)
        parent->first = node;
    else
        parent->second = node;
    tab->focus = leaf;
    _drop_layout();
    return leaf_active_editor(leaf);
}

editor::Editor* tab_new() {
    if (!state || state->closing || state->tab_count >= max_tabs) return nullptr;
    int64_t at = state->active_tab + 1;
    // Copies from the end downwards so that no tab is overwritten before it has moved. With three
    // tabs and the first active, tab 2 goes to 3, then 1 to 2, and slot 1 is free.
    for (int64_t i = state->tab_count; i > at; --i)
        state->tabs[static_cast<size_t>(i)] = state->tabs[static_cast<size_t>(i - 1)];
    Tab& tab = state->tabs[static_cast<size_t>(at)];
    // The slot still holds a copy of the tab that moved up. Without the reset, a failed editor
    // creation would leave two tabs sharing one tree.
    tab = Tab{};
    editor::Editor* e = editor::editor_create();
    if (e) {
        Pane* leaf = _pane_new_leaf_holding(e);
        if (leaf) {
            tab.root = leaf;
            tab.focus = leaf;
        } else {
            editor::editor_destroy(e);
            e = nullptr;
        }
    }
    init_editor(e);
    state->tab_count += 1;
    state->active_tab = at;
    state->focused_float = -1;
    _drop_layout();
    return e;
}

// Tries the narrowest target first: the focused float, then the visible editor of a group, then
// the whole pane, then the tab. The address put in closed may belong to an editor already
// destroyed, so callers may compare it but must not read through it.
bool close_focused(editor::Editor** closed) {
    if (closed) *closed = nullptr;
    if (!state) return false;
    if (state->focused_float >= 0 && state->focused_float < state->float_count) {
        // Read before destroy_float, which moves other floats into this slot.
        editor::Editor* e = state->floats[static_cast<size_t>(state->focused_float)].editor;
        if (closed) *closed = e;
        destroy_float(e);
        return false;
    }
    Tab* tab = active_tab();
    Pane* leaf = focused_leaf();
    if (!leaf) return false;
    if (leaf->count >= 2) {
        _drop_layout();
        editor::Editor* e = _leaf_remove_at(leaf, leaf->active);
        if (closed) *closed = e;
        close_editor(e);
        return false;
    }
    if (leaf->parent) {
        _drop_layout();
        if (closed) *closed = leaf_active_editor(leaf);
        // The leaf leaves the tree before it is destroyed, so no link to it remains. Focus then
        // goes to the first leaf of the sibling it shared a split with.
        Detached d = _detach_leaf(*tab, leaf);
        _destroy_leaf(leaf);
        tab->focus = first_leaf_below(d.sibling);
        return false;
    }
    if (state->tab_count <= 1) return true;
    _close_active_tab();
    return false;
}

void _close_active_tab() {
    if (!state || state->tab_count < 2) return;
    // Dropped before the panes are destroyed, because the stored layout holds pointers to leaves.
    _drop_layout();
    int64_t at = state->active_tab;
    _pane_destroy(state->tabs[static_cast<size_t>(at)].root);
    for (int64_t i = at; i + 1 < state->tab_count; ++i)
        state->tabs[static_cast<size_t>(i)] = state->tabs[static_cast<size_t>(i + 1)];
    // After the shift the last slot repeats the tab before it, or still names the destroyed tree,
    // so it is cleared.
    state->tabs[static_cast<size_t>(state->tab_count - 1)] = Tab{};
    state->tab_count -= 1;
    // The index normally stays put and now names the tab that followed. Only closing the last one
    // moves it: with three tabs and index 2 closed, tab 1 becomes active.
    if (state->active_tab >= state->tab_count) state->active_tab = state->tab_count - 1;
}

void _raise_float(int64_t slot) {
    if (!state || slot < 0 || slot >= state->float_count) return;
    Float_Pane& f = state->floats[static_cast<size_t>(slot)];
    f.hidden = false;
    // The counter only grows here, so the raised float gets a value above those handed out before
    // it, and layout places it after the others.
    f.raise_seq = ++state->raise_counter;
    state->focused_float = slot;
    _drop_layout();
}

namespace {

// The focus moves to a leaf of the tab: a pane drag in progress ends without a drop.
void focus_leaf(Tab& tab, Pane* leaf) {
    // Compared before the focus is overwritten. Choosing the leaf that already has the focus
    // leaves a drag running.
    if (tab.focus != leaf || state->focused_float >= 0) drag_cancel();
    tab.focus = leaf;
    state->focused_float = -1;
}

} // namespace

// Steps through one ring made of the tab's leaves in tree order followed by the floats that are
// not hidden. With two leaves and one shown float, the second leaf leads to the float and the
// float back to the first leaf.
void focus_next() {
    Tab* tab = active_tab();
    if (!tab) return;
    std::array<Pane*, max_leaves> leaves{};
    int64_t leaf_n = collect_leaves(tab->root, leaves);
    std::array<int64_t, max_floats> floats{};
    int64_t float_n = 0;
    // Slot order is used because _raise_float changes the raise order at each step, which would
    // disturb the ring. Hidden floats are left out, since raising one would show it.
    for (int64_t i = 0; i < state->float_count && i < max_floats; ++i)
        if (!state->floats[static_cast<size_t>(i)].hidden)
            floats[static_cast<size_t>(float_n++)] = i;
    int64_t total = leaf_n + float_n;
    if (total == 0) return;
    int64_t current = 0;
    if (state->focused_float >= 0) {
        current = leaf_n;
        for (int64_t i = 0; i < float_n; ++i)
            if (floats[static_cast<size_t>(i)] == state->focused_float) current = leaf_n + i;
    } else {
        for (int64_t i = 0; i < leaf_n; ++i)
            if (leaves[static_cast<size_t>(i)] == tab->focus) current = i;
    }
    int64_t next = (current + 1) % total;
    if (next < leaf_n) {
        focus_leaf(*tab, leaves[static_cast<size_t>(next)]);
    } else {
        _raise_float(floats[static_cast<size_t>(next - leaf_n)]);
    }
}

// Among the panes whose centre lies beyond the edge of the current one on the asked side, picks
// the one with the nearest centre. From "0,0 40x24", a pane at "41,0 40x24" has its centre at
// column 61, which is past 40, so 'l' accepts it at a squared distance of 41 * 41 = 1681.
void focus_direction(char direction) {
    Tab* tab = active_tab();
    if (!tab || !tab->focus || state->rect_count <= 0) return;
    editor::Editor* current = nullptr;
    if (state->focused_float >= 0 && state->focused_float < state->float_count)
        current = state->floats[static_cast<size_t>(state->focused_float)].editor;
    else
        current = leaf_active_editor(tab->focus);
    int64_t n = std::min<int64_t>(state->rect_count, max_rects);
    // A tiled pane is its leaf: an editor may be shown by more than one.
    const Pane* here = state->focused_float >= 0 ? nullptr : tab->focus;
    auto is_current = [&](int64_t i) {
        return here ? state->rect_leaves[static_cast<size_t>(i)] == here
                    : state->rects[static_cast<size_t>(i)].editor == current;
    };
    const Pane_Rect* from = nullptr;
    for (int64_t i = 0; i < n && !from; ++i)
        if (is_current(i)) from = &state->rects[static_cast<size_t>(i)];
    // The focused pane may have no stored rectangle, for example a hidden float or one beyond the
    // stored limit; there is then no starting point.
    if (!from) return;
    int64_t cx = from->x + from->w / 2, cy = from->y + from->h / 2;
    int64_t best = -1, best_d = 0;
    for (int64_t i = 0; i < n; ++i) {
        const Pane_Rect& r = state->rects[static_cast<size_t>(i)];
        if (is_current(i) || (!here && r.editor == current)) continue;
        int64_t x = r.x + r.w / 2, y = r.y + r.h / 2;
        bool candidate = false;
        switch (direction) {
        case 'h': candidate = x < from->x; break;
        case 'l': candidate = x >= from->x + from->w; break;
        case 'k': candidate = y < from->y; break;
        case 'j': candidate = y >= from->y + from->h; break;
        default: break;
        }
        if (!candidate) continue;
        int64_t d = (x - cx) * (x - cx) + (y - cy) * (y - cy);
        // A strict comparison, so of two equally near panes the one laid out first wins.
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    if (best < 0) return;
    // Tiled rectangles carry their leaf, which picks the right pane even when several show the
    // same editor. Floats have null here and are found by editor.
    if (Pane* leaf = state->rect_leaves[static_cast<size_t>(best)]) {
        focus_leaf(*tab, leaf);
        return;
    }
    editor::Editor* target = state->rects[static_cast<size_t>(best)].editor;
    if (!target) return;
    int64_t slot = float_slot_of(target);
    if (slot >= 0) {
        _raise_float(slot);
        return;
    }
    if (Pane* leaf = _find_leaf_of(tab->root, target)) focus_leaf(*tab, leaf);
}

// Goes to the other side of the parent split. If that side is itself split, the first leaf in it
// is taken, so repeating the command need not lead back to the start.
void focus_sibling() {
    if (!state || state->focused_float >= 0) return;
    Tab* tab = active_tab();
    Pane* leaf = focused_leaf();
    if (!leaf || !leaf->parent) return;
    Pane* parent = leaf->parent;
    Pane* other = parent->first == leaf ? parent->second : parent->first;
    if (Pane* target = first_leaf_below(other)) focus_leaf(*tab, target);
}

namespace {

// The first slot of the tree holding the editor: its leaf becomes the focus and the slot visible.
bool focus_in_tab(Tab& tab, editor::Editor* e, bool always_drop) {
    std::array<Pane*, max_leaves> leaves{};
    int64_t n = collect_leaves(tab.root, leaves);
    for (int64_t l = 0; l < n; ++l) {
        Pane* leaf = leaves[static_cast<size_t>(l)];
        for (int64_t s = 0; s < leaf->count && s < max_group; ++s) {
            if (leaf->editors[static_cast<size_t>(s)] != e) continue;
            tab.focus = leaf;
            state->focused_float = -1;
            bool changed = leaf->active != s;
            leaf->active = s;
            // A change of visible editor makes the stored layout stale. A caller that may switch
            // tabs passes always_drop, since the whole screen can change even when the slot does
            // not.
            if (changed || always_drop) _drop_layout();
            return true;
        }
    }
    return false;
}

} // namespace

void focus_editor(editor::Editor* e) {
    if (!state || !e) return;
    int64_t slot = float_slot_of(e);
    if (slot >= 0) {
        _raise_float(slot);
        return;
    }
    if (Tab* tab = active_tab()) focus_in_tab(*tab, e, false);
}

bool focus_editor_any_tab(editor::Editor* e) {
    if (!state || !e) return false;
    int64_t slot = float_slot_of(e);
    if (slot >= 0) {
        _raise_float(slot);
        return true;
    }
    for (int64_t t = 0; t < state->tab_count && t < max_tabs; ++t) {
        // Tabs are searched from the first, so an editor held in several tabs is focused in the
        // lowest one, not necessarily the active one.
        if (focus_in_tab(state->tabs[static_cast<size_t>(t)], e, true)) {
            state->active_tab = t;
            return true;
        }
    }
    return false;
}

// Takes the leaf out of the tree and wraps what remains in a new root split at half and half, with
// the leaf on the asked side.
void move_focused(char direction) {
    if (direction != 'h' && direction != 'j' && direction != 'k' && direction != 'l') return;
    if (!state) return;
    if (state->focused_float >= 0) {
        _float_nudge(direction);
        return;
    }
    Tab* tab = active_tab();
    Pane* leaf = focused_leaf();
    if (!leaf || !leaf->parent) return;
    bool vertical = direction == 'h' || direction == 'l';
    // Created before the leaf is detached, so a failure here leaves the tree whole.
    Pane* node = _pane_new_split(vertical ? Pane_Kind::VSplit : Pane_Kind::HSplit, 0.5);
    if (!node) return;
    _drop_layout();
    _detach_leaf(*tab, leaf);
    // Read only after the detach, which can change the root. With a root split of a and b, moving
    // b with 'h' leaves a as root, and the new root holds b then a.
    Pane* old_root = tab->root;
    bool leaf_first = direction == 'h' || direction == 'k';
    node->first = leaf_first ? leaf : old_root;
    node->second = leaf_first ? old_root : leaf;
    leaf->parent = node;
    old_root->parent = node;
    tab->root = node;
    tab->focus = leaf;
}

void resize_focused(char axis, int step) {
    if (!state) return;
    if (state->focused_float >= 0) {
        _float_resize(axis, step);
        return;
    }
    Pane* child = focused_leaf();
    Pane_Kind want = axis == 'h' ? Pane_Kind::VSplit : Pane_Kind::HSplit;
    // Climbs to the nearest ancestor split in the wanted direction. child trails one step behind,
    // so it tells which side of that split holds the focused pane.
    for (Pane* node = child ? child->parent : nullptr; node; child = node, node = node->parent) {
        if (node->kind != want) continue;
        // The ratio is the first child's share, so a pane on the second side grows when it falls:
        // from 0.5, step +1 gives 0.45.
        double s = node->second == child ? -step : step;
        node->ratio = std::clamp(node->ratio + s * resize_step, ratio_min, ratio_max);
        return;
    }
}

// Kinds outside 0 to 8 fall into family 0, so they are shown and hidden together with kinds 0 and
// 1.
int32_t float_family(int32_t kind) {
    switch (kind) {
    case 0:
    case 1: return 0;
    case 2: return 1;
    case 3:
    case 4:
    case 5: return 2;
    case 6:
    case 7:
    case 8: return 3;
    default: return 0;
    }
}

editor::Editor* open_float_pane(int32_t kind, bool focus) {
    if (!state || state->closing) return nullptr;
    // Chat and shell output always get a pane of their own.
    if (kind != 2 && kind != 3) {
        for (int64_t i = 0; i < state->float_count && i < max_floats; ++i) {
            Float_Pane& f = state->floats[static_cast<size_t>(i)];
            if (f.kind != kind) continue;
            // Does the work of _raise_float by hand, because that call would take the focus even
            // when the caller did not ask for it.
            f.hidden = false;
            f.raise_seq = ++state->raise_counter;
            if (focus) state->focused_float = i;
            _drop_layout();
            return f.editor;
        }
    }
    if (state->float_count >= max_floats) return nullptr;
    editor::Editor* e = editor::editor_create();
    if (!e) return nullptr;
    // The stored value is one above the family number, so floats use 1 to 4.
    e->pane_family = static_cast<editor::Pane_Family>(float_family(kind) + 1);
    init_editor(e);
    int64_t slot = state->float_count;
    Float_Pane& f = state->floats[static_cast<size_t>(slot)];
    f = Float_Pane{};
    f.editor = e;
    f.kind = kind;
    f.raise_seq = ++state->raise_counter;
    state->float_count += 1;
    if (focus) state->focused_float = slot;
    _drop_layout();
    return e;
}

// The first pass learns whether any float of the family is shown, the second applies one answer to
// them all. With one shown and one hidden, both end up hidden.
bool toggle_float_family(int32_t family) {
    if (!state) return false;
    bool any = false, shown = false;
    for (int64_t i = 0; i < state->float_count && i < max_floats; ++i) {
        const Float_Pane& f = state->floats[static_cast<size_t>(i)];
        if (float_family(f.kind) != family) continue;
        any = true;
        shown = shown || !f.hidden;
    }
    if (!any) return false;
    int64_t top = -1;
    for (int64_t i = 0; i < state->float_count && i < max_floats; ++i) {
        Float_Pane& f = state->floats[static_cast<size_t>(i)];
        if (float_family(f.kind) != family) continue;
        if (shown) {
            f.hidden = true;
            if (state->focused_float == i) state->focused_float = -1;
        } else {
            f.hidden = false;
            // Remembers the slot raised most recently, which is brought to the front and focused
            // once all are shown.
            if (top < 0 || f.raise_seq > state->floats[static_cast<size_t>(top)].raise_seq) top = i;
        }
    }
    if (top >= 0) _raise_float(top);
    _drop_layout();
    return true;
}

void destroy_float(editor::Editor* e) {
    int64_t slot = float_slot_of(e);
    if (slot < 0) return;
    _drop_layout();
    // A drag of this float ends here, or it would go on naming an editor that may be destroyed
    // just below.
    if (float_drag.editor == e) float_drag = Float_Drag{};
    close_editor(e);
    for (int64_t i = slot; i + 1 < state->float_count; ++i)
        state->floats[static_cast<size_t>(i)] = state->floats[static_cast<size_t>(i + 1)];
    state->floats[static_cast<size_t>(state->float_count - 1)] = Float_Pane{};
    state->float_count -= 1;
    // Later floats moved down one slot, so the focus index follows its float: destroying slot 1
    // while 3 has the focus makes it 2. If the focused float itself went, focus returns to the
    // tiled panes.
    if (state->focused_float == slot)
        state->focused_float = -1;
    else if (state->focused_float > slot)
        state->focused_float -= 1;
}

// Also changes the float: one never placed gets its default rectangle written down as fractions,
// so that a nudge or resize has a position to start from. ok stays false without a focused float
// or with an empty area, which keeps the divisions away from zero.
Float_Rect focused_float_rect() {
    Float_Rect out;
    if (!state || state->focused_float < 0 || state->focused_float >= state->float_count)
        return out;
    Cell_Rect area = state->float_area;
    if (area.w <= 0 || area.h <= 0) return out;
    Float_Pane& f = state->floats[static_cast<size_t>(state->focused_float)];
    if (!f.placed) {
        Cell_Rect d = float_default_rect(f.kind, area.x, area.y, area.w, area.h);
        f.fx = static_cast<double>(d.x - area.x) / area.w;
        f.fy = static_cast<double>(d.y - area.y) / area.h;
        f.fw = static_cast<double>(d.w) / area.w;
        f.fh = static_cast<double>(d.h) / area.h;
        f.placed = true;
    }
    out.slot = state->focused_float;
    out.rect = _float_cell_rect(f, area);
    out.ok = true;
    return out;
}

// Moves by 5% of the area, so 4 columns and 1 row in an area of 80 x 23; store_float_rect stops it
// at the edges.
void _float_nudge(char direction) {
    Float_Rect fr = focused_float_rect();
    if (!fr.ok) return;
    Cell_Rect area = state->float_area;
    Cell_Rect r = fr.rect;
    switch (direction) {
    case 'h': r.x -= step_cells(area.w); break;
    case 'l': r.x += step_cells(area.w); break;
    case 'k': r.y -= step_cells(area.h); break;
    case 'j': r.y += step_cells(area.h); break;
    default: return;
    }
    store_float_rect(state->floats[static_cast<size_t>(fr.slot)], r, area);
}

void _float_resize(char axis, int step) {
    Float_Rect fr = focused_float_rect();
    if (!fr.ok) return;
    Cell_Rect area = state->float_area;
    // The minimum gives way to a smaller area: at 15 columns it is 15, not 20, so the float still
    // fits.
    int32_t min_w = std::min(cell_width_units ? 20 : 160, area.w);
    int32_t min_h = std::min(cell_height_units ? 4 : 64, area.h);
    Cell_Rect r = fr.rect;
    if (axis == 'h')
        r.w = std::min(std::max(r.w + step * step_cells(area.w), min_w), area.w);
    else
        r.h = std::min(std::max(r.h + step * step_cells(area.h), min_h), area.h);
    // Growing keeps the top left corner until the far edge is reached, then the float shifts back.
    // In 80 columns, x 40 with width 40 grows to 44 and moves to x 36.
    store_float_rect(state->floats[static_cast<size_t>(fr.slot)], r, area);
}

} // namespace panetree
