/*
 * Creates and destroys the global pane tree and supplies the primitives with which its nodes are
 * built, unlinked, searched and freed. Nodes come from a pool and must go back to it. Editors end
 * through one helper that asks whether they are still held, tells the closing hook and then
 * destroys them. Walks go depth first, first child before second, which fixes the order of leaves
 * for the functions that list or search them. Code that removes nodes must also drop the cached
 * layout, since it keeps raw node pointers.
 */
#include "core/panetree/panetree.h"

#include <unordered_set>
#include <vector>

#include <new>
#include <unistd.h>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/config/config.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/run_command.h"
#include "core/panetree/drag.h"
#include "core/panetree/holds.h"
#include "platform/fs.h"

namespace panetree {

Pane_Tree* state = nullptr;

bool cell_width_units = false;
bool cell_height_units = false;
bool cell_grab_units = false;
bool cell_drag_units = false;

void (*editor_created_hook)(editor::Editor* e) = nullptr;
void (*editor_closing_hook)(editor::Editor* e) = nullptr;

namespace {

// Turns a refused allocation into nullptr, so callers test the result instead of catching. The
// memory must go back through pool_delete with the same type, because the pool is given the size
// and alignment again.
template <class T> T* pool_new() {
    void* mem = nullptr;
    try {
        mem = app_memory::pool_resource()->allocate(sizeof(T), alignof(T));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return new (mem) T();
}

template <class T> void pool_delete(T* p) {
    if (!p) return;
    p->~T();
    app_memory::pool_resource()->deallocate(p, sizeof(T), alignof(T));
}

void close_editor(editor::Editor* e) {
    // When release_editor answers false the editor is neither announced nor destroyed, so a pane
    // can give up an editor that is still held elsewhere.
    if (!e || !release_editor(e)) return;
    // The hook comes before the destruction so that it receives a record it can still read.
    if (editor_closing_hook) editor_closing_hook(e);
    editor::editor_destroy(e);
}

} // namespace

void _drop_layout() {
    if (state) {
        // Only the counts are reset. The arrays keep their old node pointers, which may dangle
        // after a structure change, so readers must stay below the counts.
        state->split_count = 0;
        state->rect_count = 0;
        state->first_float_rect = 0;
    }
    drag_cancel();
}

void create() {
    if (state) return;
    state = pool_new<Pane_Tree>();
    // If the tree itself cannot be allocated, state stays nullptr. If only the editor or its leaf
    // fails, the tree exists with an empty first tab, and init_editor ignores the null editor.
    if (!state) return;
    state->tab_count = 1;
    state->active_tab = 0;
    state->focused_float = -1;
    editor::Editor* e = editor::editor_create();
    if (e) {
        Pane* leaf = _pane_new_leaf_holding(e);
        if (leaf) {
            state->tabs[0].root = leaf;
            state->tabs[0].focus = leaf;
        } else {
            editor::editor_destroy(e);
            e = nullptr;
        }
    }
    // Runs last, so the configuration lines and the created hook find the editor already open in
    // the tree.
    init_editor(e);
}

void destroy() {
    if (!state) return;
    // Whoever is told of a closing editor (a plugin's destroy callback) may open or close panes:
    // every pane leaves the tree before the first of them is told, so that no walk meets a tree
    // changed under it. Panes opened meanwhile are closed, and told, in a next round, in which
    // no pane opens any more.
    for (int round = 0;; ++round) {
        _drop_layout();
        float_drag = Float_Drag{};
        // The pointers are copied out before the slots are cleared, so closing works from local
        // lists that callbacks cannot change.
        std::vector<editor::Editor*> floats;
        for (int64_t i = 0; i < max_floats; ++i) {
            Float_Pane& f = state->floats[static_cast<size_t>(i)];
            if (f.editor) floats.push_back(f.editor);
            f = Float_Pane{};
        }
        state->float_count = 0;
        state->focused_float = -1;
        std::vector<Pane*> roots;
        for (Tab& tab : state->tabs) {
            if (tab.root) roots.push_back(tab.root);
            tab = Tab{};
        }
        // One empty tab, so that a pane opened meanwhile has a place.
        state->tab_count = 1;
        state->active_tab = 0;
        if (floats.empty() && roots.empty()) break;
        // Panes may still open during round 0. If a callback opens one then, round 1 collects it,
        // sets the flag and closes it, and round 2 finds nothing and leaves the loop.
        if (round > 0) state->closing = true;
        for (editor::Editor* e : floats) close_editor(e);
        for (Pane* root : roots) _pane_destroy(root);
    }
    _forget_holdings();
    // The tree is freed only after the last callback has run, since state must stay usable while
    // closing editors are announced.
    pool_delete(state);
    state = nullptr;
}

void init_editor(editor::Editor* e) {
    if (!e) return;
    {
        // The lines live in the editor's own arena, so the rewind at the end must stay after their
        // last use.
        auto lines = config::read_apply_lines(&e->arena);
        // The user's own lines bind and set for the user, even in a pane a peer's call opened.
        editor::Startup_Scope startup(config::file_path(), config::joined_lines(lines));
        for (const auto& line : lines) {
            // Raised around each command alone, so the flag is down again before the created hook
            // runs.
            editor::applying_config = true;
            editor::_run_command_no_action(e, line);
            editor::applying_config = false;
        }
    }
    if (editor_created_hook) editor_created_hook(e);
    e->arena.rewind(0);
}

// On failure the caller still owns the editor; create() destroys it in that case. The new leaf has
// no parent and belongs to no tab until the caller links it.
Pane* _pane_new_leaf_holding(editor::Editor* e) {
    if (!e) return nullptr;
    Pane* leaf = pool_new<Pane>();
    if (!leaf) return nullptr;
    leaf->kind = Pane_Kind::Leaf;
    leaf->editors[0] = e;
    leaf->count = 1;
    leaf->active = 0;
    return leaf;
}

// Both children and the parent start as nullptr, and the caller must set the links in both
// directions. The ratio is stored without clamping.
Pane* _pane_new_split(Pane_Kind kind, double ratio) {
    Pane* node = pool_new<Pane>();
    if (!node) return nullptr;
    node->kind = kind;
    node->ratio = ratio;
    return node;
}

void _pane_free(Pane* node) {
    pool_delete(node);
}

// Does not unlink the leaf: the parent, the tab's root and the tab's focus must no longer name it
// when this is called, or they are left dangling.
void _destroy_leaf(Pane* leaf) {
    if (!leaf) return;
    for (int64_t i = 0; i < leaf->count && i < max_group; ++i) {
        editor::Editor*& slot = leaf->editors[static_cast<size_t>(i)];
        close_editor(slot);
        slot = nullptr;
    }
    leaf->count = 0;
    leaf->active = 0;
    pool_delete(leaf);
}

void _pane_destroy(Pane* node) {
    _pane_destroy_except(node, nullptr);
}

// Frees a subtree but spares the part rooted at keep. With a split of a and keep, a and the split
// are freed while keep's parent link still names the freed split, so the caller must relink it.
void _pane_destroy_except(Pane* node, Pane* keep) {
    if (!node || node == keep) return;
    if (node->kind == Pane_Kind::Leaf) {
        _destroy_leaf(node);
        return;
    }
    _pane_destroy_except(node->first, keep);
    _pane_destroy_except(node->second, keep);
    pool_delete(node);
}

// Takes a leaf out and replaces its split by the sibling: a | (b / c) without b becomes a | c. The
// leaf and its editors stay alive and pass to the caller. The tab's focus is not touched, so the
// returned sibling serves to choose a new one. A root leaf has no split to collapse and gives ok =
// false.
Detached _detach_leaf(Tab& tab, Pane* leaf) {
    if (!leaf || !leaf->parent) return {};
    Pane* split = leaf->parent;
    Pane* sibling = split->first == leaf ? split->second : split->first;
    Pane* grand = split->parent;
    if (grand) {
        if (grand->first == split)
            grand->first = sibling;
        else
            grand->second = sibling;
    } else {
        tab.root = sibling;
    }
    if (sibling) sibling->parent = grand;
    leaf->parent = nullptr;
    pool_delete(split);
    return {sibling, true};
}

// Closes nothing: the removed editor is handed back, and the caller decides whether it moves to
// another pane or is destroyed.
editor::Editor* _leaf_remove_at(Pane* leaf, int64_t index) {
    if (!leaf || leaf->kind != Pane_Kind::Leaf || index < 0 || index >= leaf->count) return nullptr;
    editor::Editor* removed = leaf->editors[static_cast<size_t>(index)];
    for (int64_t i = index; i + 1 < leaf->count; ++i)
        leaf->editors[static_cast<size_t>(i)] = leaf->editors[static_cast<size_t>(i + 1)];
    leaf->editors[static_cast<size_t>(leaf->count - 1)] = nullptr;
    --leaf->count;
    // Keeps the same editor visible when an earlier slot goes: with active 2, removing slot 0
    // gives active 1.
    if (index < leaf->active) --leaf->active;
    if (leaf->active >= leaf->count || leaf->active < 0) {
        // Removing the visible last slot of two leaves active 1 with count 1, which becomes 0. An
        // emptied leaf gives min(0, -1) = -1, raised to 0, so the index is never negative.
        int64_t a = leaf->active < leaf->count - 1 ? leaf->active : leaf->count - 1;
        leaf->active = a > 0 ? a : 0;
    }
    return removed;
}

// If several leaves show the editor, the first in walk order is returned.
Pane* _find_leaf_of(Pane* node, editor::Editor* e) {
    if (!node) return nullptr;
    if (node->kind == Pane_Kind::Leaf) {
        for (int64_t i = 0; i < node->count && i < max_group; ++i)
            if (node->editors[static_cast<size_t>(i)] == e) return node;
        return nullptr;
    }
    if (Pane* found = _find_leaf_of(node->first, e)) return found;
    return _find_leaf_of(node->second, e);
}

namespace {

void collect_into(Pane* node, std::span<Pane*> out, int64_t& n) {
    if (!node) return;
    if (node->kind == Pane_Kind::Leaf) {
        // Leaves beyond the span's size are skipped silently, so the result is the number written
        // and not the number present.
        if (n < static_cast<int64_t>(out.size())) out[static_cast<size_t>(n++)] = node;
        return;
    }
    collect_into(node->first, out, n);
    collect_into(node->second, out, n);
}

} // namespace

int64_t collect_leaves(Pane* node, std::span<Pane*> out) {
    int64_t n = 0;
    collect_into(node, out, n);
    return n;
}

// Counts the active tab only; leaves of other tabs and floats are not included.
int64_t leaf_count() {
    if (!state) return 0;
    std::array<Pane*, max_leaves> leaves{};
    return collect_leaves(state->tabs[static_cast<size_t>(state->active_tab)].root, leaves);
}

// Lists floats first, hidden ones included, then the groups of each tab. It stops when the span is
// full, so a result equal to its size can mean that editors were left out.
int64_t collect_editors(std::span<editor::Editor*> out) {
    if (!state) return 0;
    // Asked once up front, so that without shared editors the set is never consulted.
    const bool shared = any_editor_shared();
    std::unordered_set<const editor::Editor*> listed;
    size_t n = 0;
    for (int64_t i = 0; i < state->float_count && i < max_floats; ++i) {
        if (n == out.size()) return static_cast<int64_t>(n);
        out[n++] = state->floats[static_cast<size_t>(i)].editor;
    }
    for (int64_t t = 0; t < state->tab_count && t < max_tabs; ++t) {
        std::array<Pane*, max_leaves> leaves{};
        int64_t count = collect_leaves(state->tabs[static_cast<size_t>(t)].root, leaves);
        for (int64_t l = 0; l < count; ++l) {
            Pane* leaf = leaves[static_cast<size_t>(l)];
            for (int64_t s = 0; s < leaf->count && s < max_group; ++s) {
                if (n == out.size()) return static_cast<int64_t>(n);
                editor::Editor* e = leaf->editors[static_cast<size_t>(s)];
                // An editor that several leaves show is listed once.
                if (shared && further_holdings(e) > 0 && !listed.insert(e).second) continue;
                out[n++] = e;
            }
        }
    }
    return static_cast<int64_t>(n);
}

// Compares addresses without reading the editor, so a pointer to a destroyed one may be passed. A
// new editor at the same address also counts as open, which is why Open_Note compares ids too.
bool editor_is_open(const editor::Editor* e) {
    if (!e || !state) return false;
    for (int64_t i = 0; i < state->float_count && i < max_floats; ++i)
        if (state->floats[static_cast<size_t>(i)].editor == e) return true;
    for (int64_t t = 0; t < state->tab_count && t < max_tabs; ++t) {
        // Asked twice for every key: only the entries collect_leaves fills are read.
        std::array<Pane*, max_leaves> leaves;
        int64_t count = collect_leaves(state->tabs[static_cast<size_t>(t)].root, leaves);
        for (int64_t l = 0; l < count; ++l) {
            Pane* leaf = leaves[static_cast<size_t>(l)];
            for (int64_t s = 0; s < leaf->count && s < max_group; ++s)
                if (leaf->editors[static_cast<size_t>(s)] == e) return true;
        }
    }
    return false;
}

Open_Note::Open_Note(editor::Editor* e)
    : editor(e), id(e ? e->id : 0), was_open(editor_is_open(e)) {}

bool Open_Note::closed() const {
    // The order matters: the id is read only once the address is known to belong to an open
    // editor. A reused address with a different id counts as closed.
    return was_open && !(editor_is_open(editor) && editor->id == id);
}

editor::Editor* leaf_active_editor(const Pane* leaf) {
    if (!leaf || leaf->kind != Pane_Kind::Leaf || leaf->count <= 0 || leaf->active < 0 ||
        leaf->active >= leaf->count || leaf->active >= max_group)
        return nullptr;
    return leaf->editors[static_cast<size_t>(leaf->active)];
}

std::pmr::string _cmp_path(std::string_view path, std::pmr::memory_resource* allocator) {
    // File names on this system are case-sensitive and "\" is an ordinary byte, so the
    // comparison form is the file's identity.
    return std::pmr::string(platform::fs::file_identity(path), allocator);
}

editor::Editor* _find_in_tab_by_path(Pane* root, const platform::fs::File_Key& want) {
    std::array<Pane*, max_leaves> leaves{};
    int64_t count = collect_leaves(root, leaves);
    for (int64_t l = 0; l < count; ++l) {
        Pane* leaf = leaves[static_cast<size_t>(l)];
        // Looks at the whole group, so a file in a slot that is not visible is found too.
        for (int64_t s = 0; s < leaf->count && s < max_group; ++s) {
            editor::Editor* e = leaf->editors[static_cast<size_t>(s)];
            if (!e || e->mode == editor::Mode::Results) continue;
            std::string id = editor::editor_identity(e);
            // An editor without an identity can match no file and is passed over.
            if (!id.empty() && platform::fs::same_file(want, id)) return e;
        }
    }
    return nullptr;
}

editor::Editor* find_editor_by_path(std::string_view path) {
    if (!state) return nullptr;
    // The key is computed once and reused for every editor compared.
    platform::fs::File_Key want = platform::fs::file_key(path);
    if (want.identity.empty()) return nullptr;
    int64_t active = state->active_tab;
    if (editor::Editor* e =
            _find_in_tab_by_path(state->tabs[static_cast<size_t>(active)].root, want))
        return e;
    for (int64_t t = 0; t < state->tab_count && t < max_tabs; ++t) {
        // The active tab was searched already. With tab 2 of four active, the order is 2, 0, 1, 3;
        // floats are not searched.
        if (t == active) continue;
        if (editor::Editor* e =
                _find_in_tab_by_path(state->tabs[static_cast<size_t>(t)].root, want))
            return e;
    }
    return nullptr;
}

} // namespace panetree
