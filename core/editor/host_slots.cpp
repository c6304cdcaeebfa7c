/*
 * Holds hooks that start out null, and answers questions about closing that depend on them:
 * without last_window_hook no window counts as the last, and without find_modified_hook only the
 * given editor is checked for changes.
 */
#include "core/editor/host_slots.h"

#include "core/editor/editor.h"
#include "core/panetree/panetree.h"

namespace editor {

bool (*last_window_hook)() = nullptr;
Editor* (*find_modified_hook)() = nullptr;
void (*debug_tip_close_hook)() = nullptr;
bool (*debug_row_spans_hook)(const Editor*, int64_t, std::string_view, syntax::Span*, int32_t,
                             int32_t*) = nullptr;

bool closing_last_window() {
    if (!last_window_hook) return false;
    const panetree::Pane_Tree* t = panetree::state;
    // A focused float or a second tab means that something else remains open.
    if (!t || t->focused_float >= 0 || t->tab_count != 1) return false;
    const panetree::Pane* root = t->tabs[0].root;
    return root && root->kind == panetree::Pane_Kind::Leaf && root->count <= 1;
}

// The given editor comes first; others are asked about only when `closing_last` is set.
Editor* find_unsaved_editor(Editor* e, bool closing_last) {
    if (e && e->modified) return e;
    if (closing_last && find_modified_hook) return find_modified_hook();
    return nullptr;
}

std::string _unsaved_changes_message(const Editor* unsaved, std::string_view hint) {
    std::string_view path = editor_path(unsaved);
    std::string out = "E: unsaved changes in ";
    out += path.empty() ? std::string_view("[No Name]") : path;
    out += " \xE2\x80\x94 use ";
    out += hint;
    return out;
}

} // namespace editor
