#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

#include "core/run_cfg/run_cfg.h"

namespace editor {
struct Editor;
}

// The one loaded project: a directory holding the session file ".editor.prj", which records the
// tiled layout of every tab, breakpoints, watches, file marks, closed folds and run settings.
// UI thread only.
namespace project {

constexpr std::string_view file_name = ".editor.prj";
// A session file above this size is not read: no layout of 16 tabs comes near it.
constexpr int64_t max_project_file_bytes = int64_t{4} << 20;

extern bool loaded;
extern std::pmr::string root;      // "/" separators, no trailing "/"
extern std::pmr::string file_path; // root + "/.editor.prj"
// Above 0 while a load or close rebuilds the workspace: no automatic save may run then.
extern int64_t loading;

struct Result {
    std::string error; // empty on success
    bool ok = false;
};

// ---- lifecycle

void set_loaded(std::string_view directory);
void _free_state();
// The nearest directory at or above the working directory holding a session file this user may
// trust; empty when none.
std::pmr::string _walk_up(std::pmr::memory_resource* allocator);
void _reset_workspace();
// Closes an editor a pane held: only the last pane's holding destroys it (see panetree/holds.h).
void _close_editor(editor::Editor* e);
Result new_at();
Result load_from_cwd();
Result close();
Result delete_();
bool is_loaded();
const std::pmr::string& root_if_loaded();
struct Run_Type_Answer {
    run_cfg::Run_Type type = run_cfg::Run_Type::Native;
    bool ok = false;
};
Run_Type_Answer _pubspec_run_type();
void _apply_alire_defaults();
std::string_view _alire_executable(std::string_view toml);
// A program name a manifest gives that may go into a command line as it is: letters, digits, "_",
// "-" and "." only, not starting with "-" or ".", so no shell or argument syntax comes with it.
bool _plain_program_name(std::string_view name);
std::string_view _toml_string(std::string_view value);

// Whether a session file may be read: a regular file owned by this user and writable by nobody
// else. Another user's file could otherwise set the commands that ":run" executes. The entry
// itself is judged: a symbolic link (Link) is neither read nor written through, whatever it names.
enum class Trust { Ok, Missing, Untrusted, Link };
Trust _session_trust(const std::string& path);

// ---- the session file

// Writes the session file of the loaded project; false when none is loaded, there is no pane tree
// or tab, or the write failed (the old file then stays as it was).
bool save();
// Reads the directory's session file and rebuilds the workspace from it.
Result load(std::string_view directory);

std::pmr::string _norm(std::string_view path, std::pmr::memory_resource* allocator);
std::pmr::string _make_relative(std::string_view path, std::pmr::memory_resource* allocator);
std::pmr::string _resolve(std::string_view path, std::pmr::memory_resource* allocator);
struct Path_Numbers {
    std::string_view path;
    int64_t line = 0;
    int64_t column = 0;
};
Path_Numbers _split_path_numbers(std::string_view text);
// A path of a utility buffer: "[" ... "]" followed by the end or a blank.
bool _is_bracketed(std::string_view path);
// The split ratio as written: three decimals, rounded half up, clamped to 0..1.
std::string _format_ratio(double ratio);
void _replay_buffer(editor::Editor* e, std::string_view path);

struct Buffer_Record {
    std::string path;
    int64_t line = 0;
    int64_t column = 0;
};
struct Node_Record {
    bool is_split = false;
    bool vertical = false;
    double ratio = 0.5;
    std::string path;
    int64_t line = 0;
    int64_t column = 0;
    bool focused = false;
    std::vector<Buffer_Record> buffers;
    int64_t active = 0; // 0: the leaf's own file, k: the k-th further buffer
};
struct Tab_Record {
    std::vector<Node_Record> nodes; // pre-order
};
struct Fold_Record {
    std::string path;
    int64_t start = 0;
    int64_t end = 0;
    uint8_t kind = 0; // 0 bracket, 1 comment, 2 manual
};

struct Bp_Line {
    std::string_view path;
    int64_t line = 0;
    std::string_view condition;
    bool ok = false; // false: no path, the record is dropped
};
Bp_Line _parse_bp(std::string_view text);
struct Fold_Line {
    std::string_view path;
    int64_t start = 0;
    int64_t end = 0;
    uint8_t kind = 0;
    bool ok = false;
};
Fold_Line _parse_fold(std::string_view text);

// Drops the utility buffers from every tab; tabs left empty disappear and the active index follows.
void _prune_virtual_leaves(std::vector<Tab_Record>& tabs, int64_t& active_tab);

} // namespace project
