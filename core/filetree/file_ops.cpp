// Creating, renaming and deleting entries from the tree's command line, copying a path and
// changing the working directory.
#include <optional>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_project.h"
#include "core/editor/editor.h"
#include "core/editor/register.h"
#include "core/filetree/filetree.h"
#include "platform/fs.h"

namespace filetree {

namespace {

struct Argument {
    // Keeps the trailing "/", by which do_add tells a directory from a file.
    std::string raw;
    std::string rel; // without trailing "/"
    // Set when the command came with a nonzero action_line; do_delete then removes a directory
    // with its contents.
    bool force = false;
};

// The command's text, taken from the tree editor (a second run finds nothing).
std::optional<Argument> take_argument(editor::Editor* e) {
    if (!e || e != tree_editor) return std::nullopt;
    Argument a;
    a.raw.assign(e->action_text.view());
    // Emptied only after the text has been copied out; clearing both fields keeps a second run
    // from repeating the command.
    e->action_text.len = 0;
    a.force = e->action_line != 0;
    e->action_line = 0;
    a.rel = a.raw;
    while (!a.rel.empty() && a.rel.back() == '/') a.rel.pop_back();
    return a;
}

std::string with_path(std::string_view before, std::string_view path, std::string_view after) {
    std::string out(before);
    out.append(path).append(after);
    return out;
}

// Makes the missing parent of a new entry; false (reported) when it is still not a directory.
bool ensure_parent(std::string_view full) {
    std::string parent(_parent_dir(full));
    if (parent.empty() || platform::fs::exists(parent)) return true;
    // The second test accepts a directory that exists by now although creating it here failed, for
    // example because another process made it first.
    if (platform::fs::make_dirs(parent) || platform::fs::is_directory(parent)) return true;
    _report(with_path("mkdir ", parent, " failed"));
    return false;
}

// The selected row for rename and delete; reported when there is none.
const Node* selected_row() {
    if (!_check_stale()) {
        _popup("tree: no row selected");
        return nullptr;
    }
    if (!_row_selected()) {
        _report("tree: no row selected");
        return nullptr;
    }
    // Points into rows, so callers finish with it, or copy the path, before they call refresh().
    return &rows[static_cast<size_t>(_selected_index())];
}

// Prefills the command with the directory a new entry would go into: a selected directory "src"
// gives "tree-add src/", a selected file gives its parent. With no row selected, or no parent, the
// command stands alone and the entry goes under the root.
void prompt_with_directory(std::string_view command) {
    if (!tree_editor || !_check_stale()) return;
    std::string_view dir;
    if (_row_selected()) {
        const Node& n = rows[static_cast<size_t>(_selected_index())];
        dir = n.is_dir ? std::string_view(n.path) : _parent_dir(n.path);
    }
    std::string text(command);
    if (!dir.empty()) text.append(dir).append("/");
    _prompt(text);
}

// Opens the prompt for the selected row; its path, or empty when there is none.
std::string prompt_with_row(std::string_view command) {
    if (!tree_editor) return {};
    const Node* n = selected_row();
    if (!n) return {};
    _prompt(std::string(command) + n->path);
    return n->path;
}

// Calls cd_hook unchecked, so callers must first make sure that it is set.
void change_dir(const std::string& dir) {
    editor::Cd_Result r = editor::cd_hook(dir, app_memory::pool_resource());
    if (r.ok)
        _popup(with_path("cwd: ", dir, ""));
    else
        _popup(r.message);
}

} // namespace

void prompt_add() {
    prompt_with_directory("tree-add ");
}

void prompt_add_dir() {
    prompt_with_directory("tree-mkdir ");
}

void prompt_rename() {
    // Remembers which row the prompt was opened for, so that moving the selection before the
    // command runs doesn't change what is renamed. Without a row this becomes empty, which also
    // drops the source of an earlier prompt.
    _rename_source() = prompt_with_row("tree-rename ");
}

void prompt_delete() {
    prompt_with_row("tree-delete ");
}

void do_add(editor::Editor* e) {
    std::optional<Argument> a = take_argument(e);
    if (!a || a->raw.empty()) return;
    // "src/new/" asks for a directory and "src/new" for an empty file; rel is "src/new" for both.
    bool want_dir = a->raw.back() == '/';
    std::string full = _join(a->rel);
    if (want_dir) {
        Mkdir_Result made = _mkdir_all(full);
        if (!made.ok) {
            _report(made.message);
            return;
        }
    } else {
        if (!ensure_parent(full)) return;
        switch (platform::fs::create_new_file(full)) {
        case platform::fs::Create_Result::Created: break;
        case platform::fs::Create_Result::Exists:
            _report(with_path("create ", full, ": already exists"));
            return;
        case platform::fs::Create_Result::Failed:
            _report(with_path("create ", full, " failed"));
            return;
        }
    }
    // The tree has to take in the new entry before its row can be selected.
    refresh();
    _select_path(a->rel);
    _report("tree: created " + a->rel);
}

void do_mkdir(editor::Editor* e) {
    std::optional<Argument> a = take_argument(e);
    // Tests rel and not raw, so an argument of nothing but slashes is ignored too. A trailing "/"
    // makes no difference here.
    if (!a || a->rel.empty()) return;
    Mkdir_Result made = _mkdir_all(root + "/" + a->rel);
    if (!made.ok) {
        _report(made.message);
        return;
    }
    refresh();
    _select_path(a->rel);
    _report("tree: created " + a->rel + "/");
}

void do_rename(editor::Editor* e) {
    std::optional<Argument> a = take_argument(e);
    if (!a || a->rel.empty()) return;
    // The prompt's row when it was opened for this rename, else the selected one.
    std::string old = std::move(_rename_source());
    // A moved-from string has no specified content; clearing it makes sure that the remembered row
    // serves one rename only.
    _rename_source().clear();
    if (old.empty()) {
        const Node* n = selected_row();
        if (!n) return;
        old = n->path;
    }
    // An unchanged name ends quietly; the check below would otherwise report the entry itself as
    // already existing.
    if (a->rel == old) return;
    std::string from = _join(old);
    std::string to = root + "/" + a->rel;
    // Comes before ensure_parent, so that a rename refused here leaves no new directories behind.
    if (platform::fs::exists(to)) {
        _report(with_path("rename: ", to, " already exists"));
        return;
    }
    if (!ensure_parent(to)) return;
    // Refuses rather than replaces whatever appeared at the destination since the check.
    if (!platform::fs::rename_no_replace(from, to)) {
        _report(with_path("rename ", from, " failed"));
        return;
    }
    refresh();
    _select_path(a->rel);
    _report("tree: renamed to " + a->rel);
}

void do_delete(editor::Editor* e) {
    std::optional<Argument> a = take_argument(e);
    if (!a || a->rel.empty()) return;
    const Node* n = selected_row();
    if (!n) return;
    // The typed path only confirms the selection: if the text was edited or another row is
    // selected by now, nothing is deleted. Trailing slashes are already gone, so "src/" matches
    // the row "src".
    if (a->rel != n->path) {
        _report("tree: path doesn't match selected row");
        return;
    }
    std::string full = root + "/" + a->rel;
    if (!n->is_dir) {
        // A link is removed itself; what it points to stays.
        if (!platform::fs::remove_file(full)) {
            _report(with_path("rm ", full, " failed"));
            return;
        }
    } else if (!a->force) {
        // Asked first so that the message can point to the forcing command, where a failed rmdir
        // would give no reason.
        if (platform::fs::dir_has_entries(full)) {
            _report("directory not empty — use :tree-delete!");
            return;
        }
        if (!platform::fs::remove_dir(full)) {
            _report(with_path("rmdir ", full, " failed"));
            return;
        }
    } else if (!platform::fs::remove_tree(full)) {
        _report(with_path("rm -r ", full, " failed"));
        return;
    }
    // The row n points to is not used from here on; the message takes the path from the argument.
    refresh();
    _report("tree: deleted " + a->rel);
}

void yank_path() {
    bool open = _check_stale();
    // Without an open tree or a selected row, the root's own path is yanked.
    std::string path =
        open && _row_selected() ? _join(rows[static_cast<size_t>(_selected_index())].path) : root;
    if (path.empty()) return;
    editor::_reg_set(path, false);
    _report("tree: yanked " + path);
}

void cd_up() {
    if (!_check_stale()) return;
    if (!editor::cd_hook) {
        _popup("tree: cd unavailable");
        return;
    }
    if (root.empty()) return;
    std::string_view parent = _parent_dir(root);
    // An empty parent means there is no named directory above, so "/" is used. The copy matters
    // because parent is a view into root, which must not be relied on while the directory changes.
    change_dir(std::string(parent.empty() ? std::string_view("/") : parent));
}

void set_root_to_cursor() {
    if (!_check_stale() || !_row_selected()) return;
    if (!editor::cd_hook) {
        _popup("tree: cd unavailable");
        return;
    }
    const Node& n = rows[static_cast<size_t>(_selected_index())];
    std::string dir;
    if (n.is_dir) {
        dir = _join(n.path);
    } else {
        std::string_view parent = _parent_dir(n.path);
        // A file stands for the directory that holds it; for one at the top of the tree that is
        // the root itself.
        dir = parent.empty() ? root : _join(parent);
    }
    change_dir(dir);
}

} // namespace filetree
