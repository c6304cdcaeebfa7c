#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace editor {
struct Editor;
}

// The file tree's model: the root it shows and the flat list of visible entries in display
// order, every expanded directory directly followed by its subtree. Only what is shown is ever
// read from disk. UI thread only.
namespace filetree {

struct Node {
    std::string name; // as the listing gives it
    std::string path; // relative to the root, "/"-joined
    int64_t depth = 0;
    bool is_dir = false; // a link, even to a directory, is a file row
    bool expanded = false;
};

// Absolute, never ending in "/" unless made of slashes only; empty while none was chosen.
extern std::string root;
extern std::vector<Node> rows;

// Slots the host fills at start. Empty: no open file follows, no project root is asked, no git
// status is started.
extern void (*open_file_hook)(editor::Editor* e, const char* path);
extern std::string (*project_root_hook)();
extern void (*git_status_refresh_hook)(std::string_view root);

// One directory (the root itself for an empty `rel`), sorted; empty when it cannot be read.
std::vector<Node> scan_dir(std::string_view root, std::string_view rel, int64_t depth);
// Directories first, then names compared byte by byte with A-Z folded to a-z.
bool _node_less(const Node& a, const Node& b);

bool expand_at(int64_t index);
bool collapse_at(int64_t index);
// Drops every row and decoration.
void clear_rows();
// Reads the first level again and expands every directory whose path is in `expanded`.
void rebuild(const std::vector<std::string>& expanded);
// Re-reads the open tree keeping what was expanded and the selected row.
void refresh();
// After a change of working directory: the open tree at its new root, nothing expanded.
void reroot();

// Chooses the root for the editor (may be nil), stores it and returns its length.
int64_t _resolve_root(editor::Editor* e);
// root + "/" + rel, or the root alone for an empty rel.
std::string _join(std::string_view rel);
// The part before the last "/"; empty without one or when it is the first byte.
std::string_view _parent_dir(std::string_view path);
struct Mkdir_Result {
    std::string message; // "mkdir <path> failed"; empty on success
    bool ok = false;
};
Mkdir_Result _mkdir_all(std::string_view path);

} // namespace filetree
