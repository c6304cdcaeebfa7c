/*
 * Turns pane, tab and float actions into changes of the global pane tree. An action is looked up
 * in the direction and resize tables first and then in a switch, and the answer tells the caller
 * whether anything is left to do. The helpers return quietly when there is no tree or nothing to
 * act on. Those that change which editors are visible or where they stand drop the cached layout,
 * except the sibling swap, which keeps it.
 */
#include "core/host/pane_actions.h"

#include <array>

#include "core/editor/editor.h"
#include "core/editor/host_slots.h"
#include "core/editor/status.h"
#include "core/panetree/drag.h"
#include "core/panetree/ops.h"

namespace host {

using editor::Action;

namespace {

// Answers null without a tree, while a float has the focus, or when the focus is not a leaf, so
// callers never change a pane behind a focused float.
panetree::Pane* focused_leaf_without_float() {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || t->focused_float >= 0) return nullptr;
    panetree::Pane* focus = t->tabs[static_cast<size_t>(t->active_tab)].focus;
    return focus && focus->kind == panetree::Pane_Kind::Leaf ? focus : nullptr;
}

void step_tab(int64_t by) {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || t->tab_count < 1) return;
    // Adding tab_count before the remainder keeps the index from going negative: with three tabs,
    // stepping -1 from 0 gives (0 - 1 + 3) % 3 = 2. This is enough for steps of one.
    t->active_tab = (t->active_tab + by + t->tab_count) % t->tab_count;
    panetree::_drop_layout();
}

// The two children of the focused leaf's parent change places; the ratio and the layout stay.
void swap_with_sibling() {
    panetree::Pane* leaf = focused_leaf_without_float();
    // A leaf without a parent is the root and has no sibling.
    if (!leaf || !leaf->parent) return;
    panetree::Pane* parent = leaf->parent;
    // The tab's focus pointer is untouched, so the same leaf keeps the focus on its new side.
    std::swap(parent->first, parent->second);
}

void step_group(int64_t by) {
    panetree::Pane* leaf = focused_leaf_without_float();
    if (!leaf || leaf->count < 2) return;
    // The remainder of a negative number is negative in C++, hence the second round: with three
    // editors, -1 from 0 gives -1, then 2.
    int64_t next = ((leaf->active + by) % leaf->count + leaf->count) % leaf->count;
    if (next == leaf->active) return;
    leaf->active = next;
    panetree::_drop_layout();
}

// Closing a tab destroys its editors: never one with unsaved changes.
void close_tab() {
    panetree::Pane_Tree* t = panetree::state;
    // The last remaining tab is never closed.
    if (!t || t->tab_count < 2) return;
    if (editor::Editor* unsaved =
            first_modified_below(t->tabs[static_cast<size_t>(t->active_tab)].root)) {
        // The modified editor may sit in another leaf or a covered group slot, so the message goes
        // to the focused editor and falls back to the modified one only when none is focused.
        editor::Editor* shown = panetree::focused_editor();
        editor::editor_set_status(shown ? shown : unsaved,
                                  editor::_unsaved_changes_message(unsaved, ":w, then :tabclose"));
        return;
    }
    panetree::_close_active_tab();
}

// Picks the float with the highest raise_seq, hidden or not. Hiding leaves that number alone, so
// the next toggle finds the same float and brings it back.
void toggle_most_recent_float() {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || t->float_count <= 0) return;
    int64_t top = 0;
    for (int64_t i = 1; i < t->float_count && i < panetree::max_floats; ++i)
        if (t->floats[static_cast<size_t>(i)].raise_seq >
            t->floats[static_cast<size_t>(top)].raise_seq)
            top = i;
    panetree::Float_Pane& f = t->floats[static_cast<size_t>(top)];
    if (f.hidden) {
        panetree::_raise_float(top);
        return;
    }
    f.hidden = true;
    // -1 means no float has the focus, which hands it back to the tree; a hidden float must not
    // keep it.
    if (t->focused_float == top) t->focused_float = -1;
    panetree::_drop_layout();
}

void reset_focused_float() {
    panetree::Pane_Tree* t = panetree::state;
    if (!t || t->focused_float < 0 || t->focused_float >= t->float_count) return;
    panetree::Float_Pane& f = t->floats[static_cast<size_t>(t->focused_float)];
    // A drag of this float ends with its placement; a drag of another float goes on.
    if (panetree::float_drag.editor == f.editor) panetree::float_drag = {};
    f.placed = false;
    f.fx = f.fy = f.fw = f.fh = 0;
    panetree::_drop_layout();
}

struct Focus_Row {
    Action action;
    char direction;
};
constexpr Focus_Row focus_rows[] = {{Action::WinFocusH, 'h'},
                                    {Action::WinFocusL, 'l'},
                                    {Action::WinFocusK, 'k'},
                                    {Action::WinFocusJ, 'j'}};
constexpr Focus_Row move_rows[] = {{Action::WinMoveH, 'h'},
                                   {Action::WinMoveL, 'l'},
                                   {Action::WinMoveK, 'k'},
                                   {Action::WinMoveJ, 'j'}};
// The axis names the size that changes, 'h' for width and 'v' for height, so 'h' goes with the
// divider of a VSplit.
struct Resize_Row {
    Action action;
    char axis;
    int step;
};
constexpr Resize_Row resize_rows[] = {{Action::WinResizeWGrow, 'h', 1},
                                      {Action::WinResizeWShrink, 'h', -1},
                                      {Action::WinResizeHGrow, 'v', 1},
                                      {Action::WinResizeHShrink, 'v', -1}};

} // namespace

// Looks at every slot of a leaf's group, not just the active one, because covered editors can hold
// unsaved changes too. Answers null when none is modified.
editor::Editor* first_modified_below(panetree::Pane* node) {
    std::array<panetree::Pane*, panetree::max_leaves> leaves{};
    int64_t n = panetree::collect_leaves(node, leaves);
    for (int64_t l = 0; l < n; ++l) {
        const panetree::Pane* leaf = leaves[static_cast<size_t>(l)];
        for (int64_t s = 0; s < leaf->count && s < panetree::max_group; ++s) {
            editor::Editor* e = leaf->editors[static_cast<size_t>(s)];
            if (e && e->modified) return e;
        }
    }
    return nullptr;
}

Action apply_pane_action(Action action) {
    for (const Focus_Row& r : focus_rows)
        if (r.action == action) {
            panetree::focus_direction(r.direction);
            return Action::None;
        }
    for (const Focus_Row& r : move_rows)
        if (r.action == action) {
            panetree::move_focused(r.direction);
            return Action::None;
        }
    for (const Resize_Row& r : resize_rows)
        if (r.action == action) {
            panetree::resize_focused(r.axis, r.step);
            return Action::None;
        }
    switch (action) {
    case Action::SplitH:
    // Both forms change the tree in the same way; returning the action itself lets the caller tell
    // them apart.
    case Action::SplitHNew: panetree::split(panetree::Pane_Kind::HSplit, 0.5); return action;
    case Action::SplitV:
    case Action::SplitVNew: panetree::split(panetree::Pane_Kind::VSplit, 0.5); return action;
    case Action::TabNew: panetree::tab_new(); return action;
    case Action::TabNext: step_tab(1); return Action::None;
    case Action::TabPrev: step_tab(-1); return Action::None;
    case Action::TabClose: close_tab(); return Action::None;
    case Action::WinFocusNext: panetree::focus_next(); return Action::None;
    case Action::WinSwap: swap_with_sibling(); return Action::None;
    case Action::PaneBufNext: step_group(1); return Action::None;
    case Action::PaneBufPrev: step_group(-1); return Action::None;
    case Action::FloatToggleMru: toggle_most_recent_float(); return Action::None;
    case Action::FloatToggleResults: panetree::toggle_float_family(0); return Action::None;
    case Action::FloatToggleProc: panetree::toggle_float_family(2); return Action::None;
    case Action::FloatReset: reset_focused_float(); return Action::None;
    // Values without a row or a case pass through, including numbers outside the enumeration.
    default: return action;
    }
}

} // namespace host
