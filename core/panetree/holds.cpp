/*
 * Counts, for each editor shown by several leaves, how many leaves hold it beyond the first, and
 * finds or re-points those leaves in the tree. The counts live in one list apart from the tree, so
 * code that puts an editor into another leaf or takes it out must also hold or release it here. An
 * editor with no entry counts as having a single holder.
 */
#include "core/panetree/holds.h"

#include <algorithm>
#include <array>
#include <vector>

#include "core/editor/editor.h"
#include "core/panetree/panetree.h"

namespace panetree {

namespace {

struct Holding {
    const editor::Editor* editor = nullptr;
    // Stays at 1 or more, since an entry is erased once it reaches zero; a non-empty list
    // therefore means something is shared.
    int64_t further = 0;
};

std::vector<Holding>& holdings() {
    static std::vector<Holding> all;
    return all;
}

std::vector<Holding>::iterator find(const editor::Editor* e) {
    return std::find_if(holdings().begin(), holdings().end(),
                        [e](const Holding& h) { return h.editor == e; });
}

} // namespace

void hold_editor(const editor::Editor* e) {
    if (!e) return;
    auto at = find(e);
    if (at == holdings().end())
        holdings().push_back({e, 1});
    else
        ++at->further;
}

bool release_editor(const editor::Editor* e) {
    auto at = find(e);
    if (at == holdings().end()) return true;
    // With three leaves on one editor the count is 2: two releases return false, and the third
    // finds no entry and returns true.
    if (--at->further <= 0) holdings().erase(at);
    return false;
}

int64_t further_holdings(const editor::Editor* e) {
    auto at = find(e);
    return at == holdings().end() ? 0 : at->further;
}

bool any_editor_shared() {
    return !holdings().empty();
}

bool give_other_holdings(editor::Editor* e, const std::function<bool(editor::Editor*)>& fill) {
    if (!state || further_holdings(e) == 0) return false;
    editor::Editor* fresh = editor::editor_create();
    if (!fresh) return false;
    init_editor(fresh);
    // Filled before any leaf is touched, so a failure leaves the tree and the counts as they were.
    if (!fill(fresh)) {
        if (editor_closing_hook) editor_closing_hook(fresh);
        editor::editor_destroy(fresh);
        return false;
    }
    // Settled before the walk, which goes in tab order and could otherwise keep `e` in an earlier
    // leaf than the focused one.
    const Pane* focus = state->tabs[static_cast<size_t>(state->active_tab)].focus;
    bool focus_holds = false;
    if (focus && focus->kind == Pane_Kind::Leaf)
        for (int64_t s = 0; s < focus->count && s < max_group; ++s)
            focus_holds = focus_holds || focus->editors[static_cast<size_t>(s)] == e;
    bool kept = false;
    int64_t moved = 0;
    for (int64_t t = 0; t < state->tab_count && t < max_tabs; ++t) {
        std::array<Pane*, max_leaves> leaves{};
        int64_t count = collect_leaves(state->tabs[static_cast<size_t>(t)].root, leaves);
        for (int64_t l = 0; l < count; ++l) {
            Pane* leaf = leaves[static_cast<size_t>(l)];
            for (int64_t s = 0; s < leaf->count && s < max_group; ++s) {
                editor::Editor*& slot = leaf->editors[static_cast<size_t>(s)];
                if (slot != e) continue;
                if (!kept && (!focus_holds || leaf == focus)) {
                    kept = true;
                    continue;
                }
                slot = fresh;
                ++moved;
            }
        }
    }
    holdings().erase(find(e));
    // The first leaf of an editor is not counted: with three slots moved, `fresh` gets two
    // holdings.
    for (int64_t i = 1; i < moved; ++i) hold_editor(fresh);
    _drop_layout();
    return true;
}

bool focus_pane_at(const editor::Editor* e, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!state || !e) return false;
    Tab& tab = state->tabs[static_cast<size_t>(state->active_tab)];
    int64_t n = std::min<int64_t>(state->rect_count, max_rects);
    for (int64_t i = 0; i < n; ++i) {
        const Pane_Rect& r = state->rects[static_cast<size_t>(i)];
        Pane* leaf = state->rect_leaves[static_cast<size_t>(i)];
        if (!leaf || r.editor != e || r.x != x || r.y != y || r.w != w || r.h != h) continue;
        // The cached rectangle may predate a change of the leaf's visible editor.
        if (leaf_active_editor(leaf) != e) return false;
        if (tab.focus != leaf || state->focused_float >= 0) {
            tab.focus = leaf;
            state->focused_float = -1;
            _drop_layout();
        }
        return true;
    }
    return false;
}

void _forget_holdings() {
    holdings().clear();
}

} // namespace panetree
