#pragma once
// A pane tree for tests and the headless server: one tab whose single leaf holds the given
// editors (the first visible and focused), and optional floating panes.
#include <string_view>
#include <vector>

#include "core/editor/editor.h"
#include "core/panetree/panetree.h"

namespace mcp_fixture {

struct Panes {
    panetree::Pane_Tree tree;
    std::vector<panetree::Pane*> leaves;
    std::vector<editor::Editor*> editors;

    Panes() { panetree::state = &tree; }
    ~Panes() {
        panetree::state = nullptr;
        for (editor::Editor* e : editors) editor::editor_destroy(e);
        for (panetree::Pane* p : leaves) delete p;
    }
    Panes(const Panes&) = delete;
    Panes& operator=(const Panes&) = delete;

    editor::Editor* make(std::string_view text, std::string_view path) {
        editor::Editor* e = editor::editor_create();
        editor::editor_set_content(e, text, path);
        editors.push_back(e);
        return e;
    }
    // A new tab (the first call fills tab 0) with a leaf holding `e`; the tab becomes active.
    panetree::Pane* tab(editor::Editor* e) {
        auto* leaf = new panetree::Pane();
        leaves.push_back(leaf);
        leaf->editors[0] = e;
        leaf->count = 1;
        int64_t index = leaves.size() == 1 ? 0 : tree.tab_count++;
        tree.tabs[static_cast<size_t>(index)] = {leaf, leaf};
        tree.active_tab = index;
        return leaf;
    }
    // Adds `e` to a leaf's editors (not visible).
    void add(panetree::Pane* leaf, editor::Editor* e) {
        leaf->editors[static_cast<size_t>(leaf->count++)] = e;
    }
    void add_float(editor::Editor* e, bool focus) {
        tree.floats[static_cast<size_t>(tree.float_count)].editor = e;
        if (focus) tree.focused_float = tree.float_count;
        tree.float_count += 1;
    }
    // Closes an editor: it leaves the tree and is destroyed.
    void close(editor::Editor* e) {
        for (panetree::Pane* p : leaves)
            for (int64_t k = 0; k < p->count; ++k)
                if (p->editors[static_cast<size_t>(k)] == e) {
                    for (int64_t j = k; j + 1 < p->count; ++j)
                        p->editors[static_cast<size_t>(j)] = p->editors[static_cast<size_t>(j + 1)];
                    p->count -= 1;
                }
        std::erase(editors, e);
        editor::editor_destroy(e);
    }
};

} // namespace mcp_fixture
