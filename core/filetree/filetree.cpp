/*
 * Opens and closes the sidebar pane and keeps its editor, rows and decorations in step. toggle()
 * opens by scanning the root into rows, after which _refresh_content writes one blank line for the
 * header and one per row, so row i is on line i + 1 and the cursor line is the selection. deco
 * runs parallel to rows and must be rebuilt by sync_deco when they change. sync_view runs before
 * drawing, fits cursor and scroll to the pane and re-marks open files if the focus or the number
 * of editors has changed.
 */
#include "core/filetree/filetree.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <string>

#include "core/buffer/cursor.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/filetree/git_status.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "platform/fs.h"

namespace filetree {

editor::Editor* tree_editor = nullptr;
editor::Editor* target_editor = nullptr;
int64_t hover_row = -1;
int64_t visible_rows = 0;
std::vector<Deco> deco;

namespace {

constexpr int64_t popup_ms = 3000;
constexpr double sidebar_ratio = 0.22;
constexpr std::string_view tree_name = "[tree]";

// What sync_view saw last; a change re-marks the open files.
editor::Editor* seen_focused = nullptr;
int64_t seen_count = 0;

bool has_view(const editor::Editor* e) {
    return e && e->cursor && e->rope;
}

int64_t row_count() {
    return static_cast<int64_t>(rows.size());
}

void refuse_pane() {
    _popup("tree: cannot open pane (pane limit)");
}

// Makes its checks and allocations before touching the tab, so a refusal leaves the layout as it
// was. A focused editor in Results mode does not become the target; the earlier target stays.
void open_sidebar() {
    editor::Editor* q = _focused_editor();
    if (q && q->mode != editor::Mode::Results) target_editor = q;
    _resolve_root(q);
    if (root.empty()) {
        _popup("tree: no project root");
        return;
    }
    panetree::Pane_Tree* t = panetree::state;
    panetree::Tab* tab = t && t->active_tab >= 0 && t->active_tab < t->tab_count
                             ? &t->tabs[static_cast<size_t>(t->active_tab)]
                             : nullptr;
    // The sidebar adds one leaf, so a tab already holding max_leaves is refused. A missing pane
    // tree leaves tab null, and testing that first keeps t->focused_float from being read through
    // null.
    std::array<panetree::Pane*, panetree::max_leaves> leaves{};
    if (!tab || t->focused_float >= 0 || !tab->root ||
        panetree::collect_leaves(tab->root, leaves) >= panetree::max_leaves) {
        refuse_pane();
        return;
    }
    editor::Editor* e = editor::editor_create();
    panetree::Pane* leaf = e ? panetree::_pane_new_leaf_holding(e) : nullptr;
    panetree::Pane* node =
        leaf ? panetree::_pane_new_split(panetree::Pane_Kind::VSplit, sidebar_ratio) : nullptr;
    // A failure at any of the three steps leaves node null. What was made is undone in reverse,
    // the leaf before the editor it holds.
    if (!node) {
        if (leaf) panetree::_pane_free(leaf);
        if (e) editor::editor_destroy(e);
        refuse_pane();
        return;
    }
    panetree::init_editor(e);
    panetree::Pane* old_root = tab->root;
    node->first = leaf;
    node->second = old_root;
    node->parent = nullptr;
    leaf->parent = node;
    old_root->parent = node;
    tab->root = node;
    tab->focus = leaf;
    panetree::_drop_layout();

    // tree_editor must be set before the two calls below, which return at once without it, and the
    // rows must be scanned before the text is sized from their number.
    tree_editor = e;
    e->line_numbers = 0;
    clear_rows();
    rows = scan_dir(root, {}, 0);
    _refresh_content();
    _move_cursor_to_row(0);
    if (git_status_refresh_hook && !root.empty()) git_status_refresh_hook(root);
}

void close_sidebar() {
    editor::Editor* q = _focused_editor();
    editor::Editor* tree = tree_editor;
    // close_focused acts on the focused pane, so the tree is focused first, in whichever tab it
    // is. If the close is refused, the tree stays open and focused.
    panetree::focus_editor_any_tab(tree);
    editor::Editor* closed = nullptr;
    if (panetree::close_focused(&closed)) {
        _popup("tree: cannot close last pane");
        return;
    }
    tree_editor = nullptr;
    status_clear();
    clear_rows();
    // Focus goes back only to a pane that still exists. When the tree itself was focused, the
    // choice made by close_focused stands.
    if (q && q != closed && q != tree && panetree::editor_is_open(q))
        panetree::focus_editor_any_tab(q);
}

int64_t open_editors(std::span<editor::Editor*> out) {
    return panetree::collect_editors(out);
}

} // namespace

bool _check_stale() {
    if (tree_editor && !panetree::editor_is_open(tree_editor)) tree_editor = nullptr;
    if (target_editor && !panetree::editor_is_open(target_editor)) target_editor = nullptr;
    return tree_editor != nullptr;
}

int64_t _selected_index() {
    if (!has_view(tree_editor)) return 0;
    return tree_editor->cursor->line - 1;
}

bool _row_selected() {
    int64_t i = _selected_index();
    return i >= 0 && i < row_count();
}

void _move_cursor_to_row(int64_t index) {
    if (!has_view(tree_editor)) return;
    int64_t line = std::clamp<int64_t>(index + 1, 1, std::max<int64_t>(row_count(), 1));
    buffer::cursor_set(tree_editor->cursor, tree_editor->rope, line, 0, true);
}

std::string& _rename_source() {
    static std::string source;
    return source;
}

void _prompt(std::string_view text) {
    // Whatever prompt opens now replaces one left open or closed unanswered: a rename typed on it
    // is of the row selected then.
    _rename_source().clear();
    if (tree_editor) editor::enter_cmdline_with(tree_editor, text);
}

void _report(std::string_view message) {
    if (tree_editor)
        editor::editor_set_status(tree_editor, message);
    else
        editor::status_popup_push(message, popup_ms);
}

void _popup(std::string_view message) {
    editor::status_popup_push(message, popup_ms);
}

editor::Editor* _focused_editor() {
    return panetree::focused_editor();
}

void toggle() {
    // A tree pane closed by other means leaves tree_editor set; the check clears it, so the toggle
    // opens a new sidebar.
    if (!_check_stale())
        open_sidebar();
    else
        close_sidebar();
}

void _refresh_content() {
    if (!tree_editor) return;
    sync_deco();
    std::string text(static_cast<size_t>(std::max<int64_t>(row_count(), 1)), '\n');
    editor::editor_set_content(tree_editor, text, tree_name);
    tree_editor->mode = editor::Mode::Results;
    tree_editor->cmdline_from_results = false;
    tree_editor->picker = editor::PickerKind::FileTree;
}

void sync_view(float pane_height, float row_height) {
    editor::Editor* e = tree_editor;
    if (!has_view(e) || row_height <= 0) return;
    std::array<editor::Editor*, 32> listed{};
    editor::Editor* focused = _focused_editor();
    int64_t count = open_editors(listed);
    if (focused != seen_focused || count != seen_count) {
        seen_focused = focused;
        seen_count = count;
        mark_open_rows();
    }
    // One line goes to the header: a pane 200 high with rows of 20 shows 9 rows. At least 1 is
    // kept however small the pane.
    int64_t visible =
        std::max<int64_t>(static_cast<int64_t>(std::trunc(pane_height / row_height)) - 1, 1);
    int64_t previous = visible_rows;
    visible_rows = visible;
    buffer::Cursor* c = e->cursor;
    c->height = visible;
    int64_t n = row_count();
    int64_t last = std::max<int64_t>(n, 1);
    if (c->line < 1 || c->line > last)
        buffer::cursor_set(c, e->rope, std::clamp<int64_t>(c->line, 1, last), 0, true);
    int64_t max_top = std::max<int64_t>((n > 0 ? n + 1 : 2) - visible, 1);
    int64_t top = std::clamp<int64_t>(c->top, 1, max_top);
    if (visible != previous) {
        top = std::min(top, c->line);
        if (c->line >= top + visible) top = c->line - visible + 1;
    }
    c->top = std::clamp<int64_t>(top, 1, max_top);
    c->top_sub = 0;
}

void sync_deco() {
    deco.clear();
    deco.reserve(rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const Node& n = rows[i];
        Deco d = 0;
        if (!n.name.empty() && n.name[0] == '.') d |= deco_dotfile;
        // Children follow their directory, so a shallower next row ends the group: of depths 1, 1,
        // 0 the second is marked.
        if (i + 1 == rows.size() || rows[i + 1].depth < n.depth) d |= deco_last_child;
        d |= static_cast<Deco>(row_git_kind(n));
        deco.push_back(d);
    }
    seen_focused = nullptr;
    seen_count = 0;
    mark_open_rows();
}

void mark_open_rows() {
    for (Deco& d : deco) d &= static_cast<Deco>(~(deco_open | deco_focused_open));
    if (root.empty()) return;
    editor::Editor* focused = _focused_editor();
    std::array<editor::Editor*, 32> listed{};
    int64_t count = open_editors(listed);
    std::string_view r = root;
    while (!r.empty() && r.back() == '/') r.remove_suffix(1);
    // Returns the part of p below folder, as a view into p that must not outlive it. The slash
    // test keeps /work/a from counting as under /w. A root of / has been stripped to empty by now,
    // and /a then gives a.
    auto under = [](std::string_view p, std::string_view folder) {
        return p.size() > folder.size() + 1 && p.starts_with(folder) && p[folder.size()] == '/'
                   ? p.substr(folder.size() + 1)
                   : std::string_view();
    };
    auto mark = [&](std::string_view rel, bool is_focused) {
        if (rel.empty()) return false;
        for (size_t i = 0; i < rows.size() && i < deco.size(); ++i) {
            if (rows[i].path != rel) continue;
            deco[i] |= deco_open;
            if (is_focused) deco[i] |= deco_focused_open;
            return true;
        }
        return false;
    };
    // A file named through a link (into the tree or from outside it) is the row of the file the
    // link leads to.
    std::string real_root;
    for (int64_t k = 0; k < count; ++k) {
        editor::Editor* e = listed[static_cast<size_t>(k)];
        if (!e || e == tree_editor) continue;
        std::string id = editor::editor_identity(e);
        if (id.empty() || mark(under(id, r), e == focused)) continue;
        // Resolved at most once per call if the result is not empty, and only when an editor's own
        // path matched no row, as for a file in a collapsed directory.
        if (real_root.empty()) real_root = platform::fs::resolved_identity(r);
        mark(under(platform::fs::resolved_identity(id), real_root), e == focused);
    }
}

void forget_editor(editor::Editor* e) {
    if (!e) return;
    // The pointer is cleared before status_clear, which goes through the open editors again to
    // rebuild the decorations. The rows stay until the next opening clears them.
    if (e == tree_editor) {
        tree_editor = nullptr;
        if (hover_row >= 0) hover_row = -1;
        status_clear();
    }
    if (e == target_editor) target_editor = nullptr;
}

} // namespace filetree
