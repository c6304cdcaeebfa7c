/*
 * Reads directories one level at a time into a flat list of rows and splices entries in and out of
 * it. scan_dir lists and sorts one directory, expand_at inserts such a listing behind its row, and
 * rebuild repeats that to reopen a whole tree. refresh and reroot drive these for the open pane in
 * a set order: the rows, then the pane's content, and only then the cursor, with git status
 * requested once the content is renewed. They share root and rows, so a row's index holds only
 * until the next splice.
 */
#include "core/filetree/model.h"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/filetree/filetree.h"
#include "core/grep/grep.h"
#include "platform/fs.h"

namespace filetree {

std::string root;
std::vector<Node> rows;

void (*open_file_hook)(editor::Editor* e, const char* path) = nullptr;
std::string (*project_root_hook)() = nullptr;
void (*git_status_refresh_hook)(std::string_view root) = nullptr;

namespace {

// Works on unsigned bytes so that those from 0x80 up sort after ASCII whether or not char is
// signed.
unsigned char fold(char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u - 'A' + 'a') : u;
}

// Carried through the listing callback's untyped pointer. rel is only a view, so its string must
// outlive the scan.
struct Scan {
    std::vector<Node>* out;
    std::string_view rel;
    int64_t depth;
};

void add_entry(void* data, const platform::fs::Dir_Entry_View& entry) {
    Scan& s = *static_cast<Scan*>(data);
    Node n;
    n.name.assign(entry.name);
    if (s.rel.empty()) {
        n.path = n.name;
    } else {
        n.path.reserve(s.rel.size() + 1 + n.name.size());
        n.path.append(s.rel).append("/").append(n.name);
    }
    n.depth = s.depth;
    n.is_dir = entry.is_dir;
    s.out->push_back(std::move(n));
}

void request_git_status() {
    if (git_status_refresh_hook && !root.empty()) git_status_refresh_hook(root);
}

void read_first_level() {
    rows = scan_dir(root, {}, 0);
}

} // namespace

std::vector<Node> scan_dir(std::string_view root_dir, std::string_view rel, int64_t depth) {
    std::string dir(root_dir);
    if (!rel.empty()) dir.append("/").append(rel);
    std::vector<Node> out;
    Scan scan{&out, rel, depth};
    // Entries collected before a failure are dropped with it, and the caller cannot tell that from
    // an empty directory.
    if (!platform::fs::read_dir_kinds(dir, add_entry, &scan)) return {};
    if (out.size() >= 2) std::sort(out.begin(), out.end(), _node_less);
    return out;
}

bool _node_less(const Node& a, const Node& b) {
    if (a.is_dir != b.is_dir) return a.is_dir;
    size_t n = std::min(a.name.size(), b.name.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = fold(a.name[i]), y = fold(b.name[i]);
        if (x != y) return x < y;
    }
    return a.name.size() < b.name.size();
}

bool expand_at(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(rows.size())) return false;
    Node& node = rows[static_cast<size_t>(index)];
    if (!node.is_dir || node.expanded) return false;
    // The path passed here views a string inside rows, so rows must stay untouched until the scan
    // returns.
    std::vector<Node> children = scan_dir(root, node.path, node.depth + 1);
    // Set before the insert, which may reallocate rows and leave node dangling. An empty or
    // unreadable directory is marked expanded too.
    node.expanded = true;
    rows.insert(rows.begin() + index + 1, std::make_move_iterator(children.begin()),
                std::make_move_iterator(children.end()));
    return true;
}

bool collapse_at(int64_t index) {
    if (index < 0 || index >= static_cast<int64_t>(rows.size())) return false;
    Node& node = rows[static_cast<size_t>(index)];
    if (!node.is_dir || !node.expanded) return false;
    // The subtree is the run of deeper rows: with depths 0,1,2,1,0 and index 0, first is 1 and end
    // stops at 4, so three rows go. Nested expansion state goes with them.
    size_t first = static_cast<size_t>(index) + 1, end = first;
    while (end < rows.size() && rows[end].depth > node.depth) ++end;
    node.expanded = false;
    rows.erase(rows.begin() + static_cast<std::ptrdiff_t>(first),
               rows.begin() + static_cast<std::ptrdiff_t>(end));
    return true;
}

void clear_rows() {
    rows.clear();
    deco.clear();
    visible_rows = 0;
}

void rebuild(const std::vector<std::string>& expanded) {
    // These views need `expanded` to own its strings apart from rows, which the next line
    // replaces.
    std::unordered_set<std::string_view> wanted(expanded.begin(), expanded.end());
    read_first_level();
    if (wanted.empty()) return;
    // The walk goes on over the rows each expansion inserts, so nested directories open again.
    for (size_t i = 0; i < rows.size(); ++i) {
        const Node& n = rows[i];
        // A wanted path that no longer exists matches no row and is skipped. n may dangle after
        // the call, so nothing reads it afterwards.
        if (n.is_dir && !n.expanded && wanted.contains(n.path)) expand_at(static_cast<int64_t>(i));
    }
}

void refresh() {
    if (!_check_stale()) return;
    int64_t selected = _selected_index();
    std::string keep;
    bool remembered = selected >= 0 && selected < static_cast<int64_t>(rows.size());
    // Remembered by path because indexes shift when entries appear or vanish. If the path is gone,
    // the cursor is not moved.
    if (remembered) keep = rows[static_cast<size_t>(selected)].path;
    std::vector<std::string> expanded;
    for (const Node& n : rows)
        if (n.is_dir && n.expanded) expanded.push_back(n.path);
    rebuild(expanded);
    _refresh_content();
    request_git_status();
    if (!remembered) return;
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].path == keep) {
            _move_cursor_to_row(static_cast<int64_t>(i));
            return;
        }
    }
}

void reroot() {
    if (!_check_stale()) return;
    _resolve_root(target_editor);
    if (root.empty()) return;
    clear_rows();
    read_first_level();
    _refresh_content();
    _move_cursor_to_row(0);
    request_git_status();
}

int64_t _resolve_root(editor::Editor* e) {
    std::string candidate(grep::root_override());
    if (candidate.empty() && project_root_hook) candidate = project_root_hook();
    if (candidate.empty()) {
        std::string path = e ? std::string(editor::editor_path(e)) : std::string();
        candidate = std::string(grep::find_project_root(path, app_memory::pool_resource()));
    }
    size_t end = candidate.size();
    while (end > 0 && candidate[end - 1] == '/') --end;
    // A candidate of slashes only leaves end at 0 and is kept whole, so "/" does not become the
    // empty root that means none.
    if (end > 0) candidate.resize(end);
    root = std::move(candidate);
    return static_cast<int64_t>(root.size());
}

std::string _join(std::string_view rel) {
    std::string out = root;
    if (!rel.empty()) out.append("/").append(rel);
    return out;
}

std::string_view _parent_dir(std::string_view path) {
    // Only "/" separates: a backslash is an ordinary character of a name here.
    size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return {};
    return path.substr(0, slash);
}

Mkdir_Result _mkdir_all(std::string_view path) {
    if (platform::fs::make_dirs(std::string(path))) return {{}, true};
    std::string message = "mkdir ";
    message.append(path).append(" failed");
    return {std::move(message), false};
}

} // namespace filetree
