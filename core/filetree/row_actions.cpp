// Opening, expanding and collapsing rows, finding a row by name, and the clicks on zones.
#include <algorithm>
#include <array>
#include <string>

#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/filetree/rows.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"

namespace filetree {

std::string find_pattern;

namespace {

// Upper bound on the editors listed for a tab. candidates stops once the array is full, so
// destination chooses among the first 32 in tree order.
constexpr size_t max_candidates = 32;

int64_t row_count() {
    return static_cast<int64_t>(rows.size());
}

// Null gives false, so an unset target_editor can be passed without a check of its own. The tree's
// own editor is refused because opening a file there would replace the tree.
bool replaceable(const editor::Editor* e) {
    return e && e != tree_editor && e->mode != editor::Mode::Results && !e->modified;
}

// Every editor of the active tab, leaves in tree order and each tab group in its order.
size_t candidates(std::array<editor::Editor*, max_candidates>& out) {
    panetree::Pane_Tree* t = panetree::state;
    // With no pane tree or no valid active tab the list is empty, and destination falls through to
    // splitting off a new pane.
    if (!t || t->active_tab < 0 || t->active_tab >= t->tab_count) return 0;
    std::array<panetree::Pane*, panetree::max_leaves> leaves{};
    int64_t count =
        panetree::collect_leaves(t->tabs[static_cast<size_t>(t->active_tab)].root, leaves);
    size_t n = 0;
    for (int64_t l = 0; l < count; ++l) {
        const panetree::Pane* leaf = leaves[static_cast<size_t>(l)];
        for (int64_t s = 0; s < leaf->count && s < panetree::max_group; ++s) {
            if (n == out.size()) return n;
            out[n++] = leaf->editors[static_cast<size_t>(s)];
        }
    }
    return n;
}

// Where a file opens: the target editor, else the first pane that can take it, else a new pane
// split off the tree. A buffer with unsaved changes is never chosen.
editor::Editor* destination() {
    std::array<editor::Editor*, max_candidates> listed{};
    size_t n = candidates(listed);
    auto begin = listed.begin(), end = listed.begin() + static_cast<std::ptrdiff_t>(n);
    // The target counts only while it is listed, that is, while it sits in the active tab; a
    // target in another tab is passed over.
    if (replaceable(target_editor) && std::find(begin, end, target_editor) != end)
        return target_editor;
    for (auto it = begin; it != end; ++it)
        if (replaceable(*it)) return *it;
    // split is given no pane, so the tree takes the focus first to make the new pane come off the
    // tree's.
    panetree::focus_editor_any_tab(tree_editor);
    editor::Editor* made = panetree::split(panetree::Pane_Kind::VSplit, 0.22);
    if (!made) _popup("tree: cannot open pane (pane limit)");
    return made;
}

unsigned char fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Tries each start position in turn, folding ASCII letters only: "adm" matches "README" at
// position 2. An empty pattern matches any name.
bool contains_folded(std::string_view name, std::string_view pattern) {
    if (pattern.size() > name.size()) return false;
    for (size_t at = 0; at + pattern.size() <= name.size(); ++at) {
        size_t i = 0;
        while (i < pattern.size() && fold(name[at + i]) == fold(pattern[i])) ++i;
        if (i == pattern.size()) return true;
    }
    return false;
}

} // namespace

void _open_into_target() {
    // These checks come before _selected_index, whose result indexes rows without a further range
    // check.
    if (!_check_stale() || !_row_selected()) return;
    int64_t index = _selected_index();
    // A reference into rows, which expanding or collapsing changes, so the directory branch does
    // not use it after either call.
    Node& node = rows[static_cast<size_t>(index)];
    if (node.is_dir) {
        if (node.expanded)
            collapse_at(index);
        else
            expand_at(index);
        _refresh_content();
        return;
    }
    std::string full = _join(node.path);
    // A file already shown gets the focus where it is. This comes before destination, which may
    // split a new pane as a side effect.
    if (editor::Editor* shown = panetree::find_editor_by_path(full)) {
        panetree::focus_editor_any_tab(shown);
        return;
    }
    editor::Editor* dest = destination();
    if (!dest) return;
    // The hook is optional; without it the pane still gets the focus. The path pointer belongs to
    // the local string and is valid only until this function returns.
    if (open_file_hook) open_file_hook(dest, full.c_str());
    panetree::focus_editor(dest);
}

void expand_at_cursor() {
    if (!_check_stale() || !_row_selected()) return;
    if (expand_at(_selected_index())) _refresh_content();
}

void collapse_or_parent() {
    if (!_check_stale() || !_row_selected()) return;
    int64_t index = _selected_index();
    // A true result means the row itself was collapsed and the command is done; otherwise the
    // cursor moves to the parent.
    if (collapse_at(index)) {
        _refresh_content();
        return;
    }
    int64_t depth = rows[static_cast<size_t>(index)].depth;
    // A parent comes before its children, so the nearest earlier row of smaller depth is the
    // parent. With depths 0, 1, 2, 2 and the cursor on the last row, the scan skips the other 2
    // and stops at 1. At depth 0 nothing is found and the cursor stays.
    for (int64_t i = index - 1; i >= 0; --i) {
        if (rows[static_cast<size_t>(i)].depth < depth) {
            _move_cursor_to_row(i);
            return;
        }
    }
}

void collapse_all() {
    if (!_check_stale()) return;
    // Goes from the bottom up: collapsing a row removes only rows after it, so the indexes still
    // to visit stay valid, and nested directories close before their parents.
    for (int64_t i = row_count() - 1; i >= 0; --i) collapse_at(i);
    _refresh_content();
    _move_cursor_to_row(0);
}

void prompt_find() {
    if (!_check_stale()) return;
    _prompt("tree-find ");
}

void do_find(editor::Editor* e) {
    if (!e || e != tree_editor) return;
    // The text is copied before the length is cleared, since the view depends on that length.
    // Submitting an empty text leaves the earlier pattern in place.
    std::string text(e->action_text.view());
    e->action_text.len = 0;
    if (text.empty()) return;
    find_pattern = std::move(text);
    find_step(1);
}

void find_step(int direction) {
    _check_stale();
    if (find_pattern.empty()) {
        _report("tree: no search pattern");
        return;
    }
    int64_t n = row_count();
    if (!tree_editor || n == 0) return;
    int64_t d = direction < 0 ? -1 : 1;
    int64_t selected = _selected_index();
    // Without a valid selection the start lies just outside the list, so the first step lands on
    // row 0 going forward or on row n - 1 going back.
    int64_t start = selected >= 0 && selected < n ? selected : (d > 0 ? -1 : n);
    for (int64_t k = 1; k <= n; ++k) {
        // The second modulo wraps negative values: with 5 rows, start 0 and d -1, the first step
        // gives -1, then 4. Since k runs up to n, the starting row is tested last and a sole match
        // is found again.
        int64_t i = ((start + d * k) % n + n) % n;
        if (contains_folded(rows[static_cast<size_t>(i)].name, find_pattern)) {
            _move_cursor_to_row(i);
            return;
        }
    }
    _report("tree: no match for " + find_pattern);
}

void _select_path(std::string_view rel) {
    if (rows.empty() || !tree_editor || !tree_editor->cursor || !tree_editor->rope) return;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].path == rel) {
            _move_cursor_to_row(static_cast<int64_t>(i));
            return;
        }
    }
}

void activate_zone(int64_t line, Hit_Zone zone) {
    if (!_check_stale()) return;
    switch (zone) {
    case Hit_Zone::Expander:
    case Hit_Zone::Activate:
        // Display line n is row n - 1. The cursor has to move first because _open_into_target acts
        // on the selected row; it also toggles directories, so both zones can share this path.
        _move_cursor_to_row(line - 1);
        _open_into_target();
        return;
    case Hit_Zone::Btn_New_File: prompt_add(); return;
    case Hit_Zone::Btn_New_Dir: prompt_add_dir(); return;
    case Hit_Zone::Btn_Refresh: refresh(); return;
    case Hit_Zone::Btn_Collapse_All: collapse_all(); return;
    case Hit_Zone::Btn_Up: cd_up(); return;
    case Hit_Zone::None:
    case Hit_Zone::Select: return;
    }
}

} // namespace filetree
