// The results lists: searches of the open buffers, the project grep, diagnostics, breakpoints,
// marks and the space menu's command card, each put into the shared results float.
#include <array>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/grep/grep.h"
#include "core/interrupt/interrupt.h"
#include "core/panetree/panetree.h"
#include "core/results/grep_build.h"
#include "core/results/results.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/files.h"
#include "windows/search.h"

namespace windows {

namespace {

// The lists below share slot 0, so a new one takes the float of the last; the command card has its
// own slot and leaves that list alone.
constexpr int32_t results_float = 0;
constexpr int32_t space_menu_float = 1;
constexpr size_t max_open_editors = 32;

// Only the first `count` entries are set. The pointers are borrowed, and span() points into this
// object, so it must not outlive it.
struct Open_Editors {
    std::array<editor::Editor*, max_open_editors> list{};
    size_t count = 0;
    std::span<editor::Editor* const> span() const { return {list.data(), count}; }
};

// The editors of the active tab's panes, in leaf order and group order; floats and other tabs
// are left out.
Open_Editors active_tab_editors() {
    Open_Editors out;
    const panetree::Pane_Tree* t = panetree::state;
    // Without a tree or a valid active tab the result is empty, which callers must allow for.
    if (!t || t->active_tab < 0 || t->active_tab >= t->tab_count) return out;
    std::array<panetree::Pane*, panetree::max_leaves> leaves{};
    int64_t n = panetree::collect_leaves(t->tabs[static_cast<size_t>(t->active_tab)].root, leaves);
    for (int64_t i = 0; i < n && i < panetree::max_leaves; ++i) {
        const panetree::Pane* leaf = leaves[static_cast<size_t>(i)];
        for (int64_t k = 0; k < leaf->count && k < panetree::max_group; ++k) {
            // Editors past the limit are dropped without a message: with 31 gathered, a pane
            // holding two adds just its first.
            if (out.count >= max_open_editors) return out;
            out.list[out.count++] = leaf->editors[static_cast<size_t>(k)];
        }
    }
    return out;
}

// The results float while it shows a grep list, and the root that list's paths are relative to.
const editor::Editor* grep_list = nullptr;
// Has a meaning only while grep_list is set; an owned copy, since the root found by the search is
// a local there.
std::string grep_list_root;

// The float's editor can be reused, so after a grep the marks list may arrive at the same address.
// Forgetting grep_list here keeps the old root from being put before the new list's paths.
editor::Editor* open_list(std::string_view name, std::string_view text, std::string_view pattern) {
    editor::Editor* pane =
        results::open_results_pane(results_float, name, text, pattern, editor::PickerKind::None);
    if (pane && pane == grep_list) grep_list = nullptr;
    return pane;
}

} // namespace

// Works on the focused editor or the active tab, not on the editor passed in. A search without a
// match ends silently and leaves the float as it was.
void search_build_search(editor::Editor*, std::string_view pattern, bool all_buffers) {
    if (pattern.empty()) return;
    Open_Editors editors;
    if (all_buffers) {
        editors = active_tab_editors();
    } else if (editor::Editor* f = focused_editor()) {
        editors.list[0] = f;
        editors.count = 1;
    }
    if (editors.count == 0) return;
    std::pmr::string text =
        results::build_search(editors.span(), pattern, app_memory::pool_resource());
    if (!text.empty()) open_list("[search results]", text, pattern);
}

// The root is found from the path of `e`, so the working directory plays no part in which project
// is searched.
void search_build_grep(editor::Editor* e, std::string_view pattern) {
    if (!e || pattern.empty()) return;
    std::pmr::string root =
        grep::find_project_root(editor::editor_path(e), app_memory::pool_resource());
    if (root.empty()) return;
    grep::Grep_Result r;
    {
        // Ctrl+C ends the walk: the list then holds what the files searched so far gave.
        interrupt::Scope scope;
        r = grep::build_grep(root, pattern, app_memory::pool_resource(), &interrupt::requested);
    }
    // With no rows to show, the message goes to the editor the command came from and no float
    // opens, even after an interrupt.
    if (r.matches == 0) {
        set_status_message(e, r.interrupted ? "grep: interrupted" : "no matches");
        return;
    }
    std::pmr::string text =
        results::match_header("Grep", pattern, r.matches, app_memory::pool_resource());
    // Steps back over the closing ")\n": "(3 matches)" becomes "(3 matches, interrupted)".
    if (r.interrupted && text.ends_with(")\n")) text.insert(text.size() - 2, ", interrupted");
    text.append(results::rule_line());
    text.append(r.rows);
    if (editor::Editor* pane = open_list("[grep]", text, pattern)) {
        // Must follow open_list, which clears grep_list when the same pane is reused.
        grep_list = pane;
        grep_list_root = std::string(root);
        if (r.interrupted) set_status_message(pane, "grep: interrupted");
    }
}

std::string results_jump_path(const editor::Editor* list, std::string_view path) {
    // An absolute path, or one from a list other than the latest grep, comes back unchanged.
    if (!list || list != grep_list || path.empty() || path.front() == '/' ||
        editor::editor_path(list) != "[grep]" || !panetree::editor_is_open(list))
        return std::string(path);
    std::string full = grep_list_root;
    // Root "/work/app" and "src/lib.c" give "/work/app/src/lib.c"; a root of "/" gets no second
    // slash.
    if (full.empty() || full.back() != '/') full += '/';
    full += path;
    return full;
}

void search_build_diagnostics(editor::Editor*) {
    Open_Editors editors = active_tab_editors();
    if (editors.count == 0) return;
    std::pmr::string text = results::build_diagnostics(editors.span(), app_memory::pool_resource());
    if (text.empty()) {
        set_status_message(focused_editor(), "no diagnostics");
        return;
    }
    open_list("[diagnostics]", text, {});
}

void search_build_breakpoints(editor::Editor*) {
    Open_Editors editors = active_tab_editors();
    // An empty set of editors is passed on too, so the builder's text alone decides whether there
    // is a list.
    std::pmr::string text = results::build_breakpoints(editors.span(), app_memory::pool_resource());
    if (text.empty()) {
        set_status_message(focused_editor(), "no breakpoints");
        return;
    }
    open_list("[breakpoints]", text, {});
}

void search_build_marks(editor::Editor*) {
    // The builder takes no editors, so the active tab does not limit this list.
    std::pmr::string text = results::build_marks(app_memory::pool_resource());
    if (text.empty()) {
        set_status_message(focused_editor(), "no marks set");
        return;
    }
    open_list("[marks]", text, {});
}

void show_quickref(App&, editor::Editor*) {
    // Bypasses open_list, as the card is no grep list; the SpaceMenu kind makes Return run or
    // prefill the row's command.
    results::open_results_pane(space_menu_float, "[space menu]", results::quickref_card(), {},
                               editor::PickerKind::SpaceMenu);
}

} // namespace windows
