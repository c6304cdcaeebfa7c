// Starting and ending the one loaded project, and the run settings a new project takes from its
// pubspec.yaml or alire.toml.
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/app_memory/app_memory.h"
#include "core/debug/breakpoints.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor.h"
#include "core/elog/elog.h"
#include "core/flutter_cfg/flutter_cfg.h"
#include "core/marks/marks.h"
#include "core/panetree/holds.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/project/project.h"
#include "platform/fs.h"

namespace project {

// set_loaded fills root and file_path and raises this flag together, and _free_state undoes all
// three, so code that needs a project tests the flag first.
bool loaded = false;
std::pmr::string root{app_memory::pool_resource()};
std::pmr::string file_path{app_memory::pool_resource()};
// A counter and not a flag: close() raises it before it resets the workspace and lowers it once
// the state is freed, so a raise inside another one would still balance.
int64_t loading = 0;

namespace {

// The walk in _walk_up tests at most this many folders, the starting one included, and then gives
// up even when the path is deeper.
constexpr int max_walk_dirs = 256;

std::pmr::memory_resource* pool() {
    return app_memory::pool_resource();
}

// Empty when getcwd fails, which includes a path that does not fit the buffer with its terminator.
// Callers take empty as failure.
std::pmr::string current_dir() {
    std::array<char, 4096> buf{};
    if (!::getcwd(buf.data(), buf.size())) return std::pmr::string(pool());
    return _norm(buf.data(), pool());
}

std::string_view trim(std::string_view s) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    size_t a = s.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    // The last non-space character exists because the first was found above. For " a b " the first
    // is at 1 and the last at 3, so 3 - 1 + 1 = 3 characters remain.
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

// Hands each line to the callback until it returns false. "a\n\nb\n" gives "a", "" and "b": empty
// lines are passed on, but the final newline starts no further line.
template <class F> void for_trimmed_lines(std::string_view text, F each) {
    while (!text.empty()) {
        size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
        if (!each(trim(line))) return;
    }
}

std::string session_path_in(std::string_view dir) {
    std::string out(dir);
    // The root folder already ends in a slash, so adding another would give a doubled one.
    if (out != "/") out += '/';
    out += file_name;
    return out;
}

} // namespace

void _close_editor(editor::Editor* e) {
    // When release_editor returns false the editor is left alone: the hook hears nothing and
    // nothing is destroyed. The hook runs before the destroy because it is handed the editor
    // itself.
    if (!e || !panetree::release_editor(e)) return;
    if (panetree::editor_closing_hook) panetree::editor_closing_hook(e);
    editor::editor_destroy(e);
}

// Forgets the project but leaves panes, watches and breakpoints as they are; close() runs
// _reset_workspace for those. Marks go only when a project was loaded, so calling this with none
// loaded keeps them.
void _free_state() {
    if (loaded) marks::clear_all();
    root.clear();
    file_path.clear();
    flutter_cfg::run_cfg_clear();
    run_cfg::run_cfg_clear();
    loaded = false;
}

void set_loaded(std::string_view directory) {
    // The path is copied before _free_state clears root, so a caller may pass a view of root
    // itself.
    std::pmr::string dir = _norm(directory, pool());
    _free_state();
    root = dir;
    file_path = root;
    file_path += '/';
    file_path += file_name;
    loaded = true;
}

bool is_loaded() {
    return loaded;
}

const std::pmr::string& root_if_loaded() {
    // Static, so that the returned reference outlives the call. With a project loaded the caller
    // gets root itself, whose text changes at the next set_loaded or _free_state.
    static const std::pmr::string none;
    return loaded ? root : none;
}

Trust _session_trust(const std::string& path) {
    switch (platform::fs::own_entry_state(path)) {
    case platform::fs::Own_Read::Ok: return Trust::Ok;
    case platform::fs::Own_Read::Missing: return Trust::Missing;
    case platform::fs::Own_Read::Link: return Trust::Link;
    // The remaining states do not tell a refused entry from an absent one, so existence is asked
    // separately: present means Untrusted, absent means Missing.
    default: return platform::fs::exists(path) ? Trust::Untrusted : Trust::Missing;
    }
}

std::pmr::string _walk_up(std::pmr::memory_resource* allocator) {
    std::pmr::string d = current_dir();
    if (d.empty()) return std::pmr::string(allocator);
    // Only this view is shortened on the way up. It points into d, which must stay unchanged until
    // the result has been copied out.
    std::string_view dir = d;
    for (int tested = 0; tested < max_walk_dirs; ++tested) {
        std::string candidate = session_path_in(dir);
        if (platform::fs::exists(candidate)) {
            Trust trust = _session_trust(candidate);
            // A folder of that name is found, and refused when read.
            if (trust == Trust::Untrusted && platform::fs::is_directory(candidate))
                trust = Trust::Ok;
            // This user's own link is found too, so that the load says why it refuses it;
            // another user's is passed over like any file of theirs.
            if (trust == Trust::Ok || trust == Trust::Link) return std::pmr::string(dir, allocator);
            elog::write(elog::Level::Warn, "core/project",
                        "skipping " + candidate +
                            ": not owned by this user, or writable by group or others");
        }
        if (dir == "/") break;
        size_t slash = dir.rfind('/');
        if (slash == std::string_view::npos) break;
        // "/a/b" becomes "/a". For "/a" the slash is at 0 and cutting there would leave an empty
        // path, so "/" is named outright and is tested before the loop ends.
        dir = slash == 0 ? std::string_view("/") : dir.substr(0, slash);
    }
    return std::pmr::string(allocator);
}

// Shrinks the panes to one tab holding one leaf with at most one editor, plus the focused float if
// there is one, then clears watches, breakpoints and marks. With no pane tree only those lists are
// cleared.
void _reset_workspace() {
    if (panetree::Pane_Tree* t = panetree::state) {
        panetree::_drop_layout();
        panetree::Float_Pane kept{};
        bool keep_float = t->focused_float >= 0 && t->focused_float < t->float_count;
        // Each slot is emptied after its editor is closed or its float is copied to kept. With two
        // floats and focus on 1, float 0 is closed, float 1 is copied, and it returns below as
        // float 0.
        for (int64_t i = 0; i < t->float_count && i < panetree::max_floats; ++i) {
            panetree::Float_Pane& f = t->floats[static_cast<size_t>(i)];
            if (keep_float && i == t->focused_float)
                kept = f;
            else
                _close_editor(f.editor);
            f = panetree::Float_Pane{};
        }
        t->float_count = keep_float ? 1 : 0;
        t->focused_float = keep_float ? 0 : -1;
        if (keep_float) t->floats[0] = kept;

        panetree::Tab& active = t->tabs[static_cast<size_t>(t->active_tab)];
        // The focus may be missing or a split; then the leaf reached through first children stands
        // in for it. It stays null when the tab has no tree.
        panetree::Pane* leaf = active.focus;
        if (!leaf || leaf->kind != panetree::Pane_Kind::Leaf) {
            leaf = active.root;
            while (leaf && leaf->kind != panetree::Pane_Kind::Leaf) leaf = leaf->first;
        }
        editor::Editor* survivor = nullptr;
        if (leaf) {
            survivor = panetree::leaf_active_editor(leaf);
            bool kept = false;
            for (int64_t i = 0; i < leaf->count && i < panetree::max_group; ++i) {
                // Every slot counts as a holding of its own. With slots A, B, A and survivor A,
                // the first A is kept while B and the second A are released.
                editor::Editor*& slot = leaf->editors[static_cast<size_t>(i)];
                // The survivor stays in one slot; any other slot of it drops that holding.
                if (slot != survivor || kept)
                    _close_editor(slot);
                else
                    kept = true;
                slot = nullptr;
            }
            leaf->editors[0] = survivor;
            leaf->count = survivor ? 1 : 0;
            leaf->active = 0;
        }
        panetree::Pane* old_root = active.root;
        if (leaf && leaf != old_root) {
            // The kept leaf leaves its split first, so that destroying the rest cannot reach it.
            leaf->parent = nullptr;
            panetree::_pane_destroy_except(old_root, leaf);
        } else if (!leaf) {
            panetree::_pane_destroy(old_root);
        }
        // The other tabs' trees are destroyed before the tab records are overwritten below, since
        // the roots are read from those records.
        for (int64_t i = 0; i < t->tab_count && i < panetree::max_tabs; ++i)
            if (i != t->active_tab) panetree::_pane_destroy(t->tabs[static_cast<size_t>(i)].root);
        for (panetree::Tab& tab : t->tabs) tab = panetree::Tab{};
        t->tabs[0].root = leaf;
        t->tabs[0].focus = leaf;
        t->tab_count = 1;
        t->active_tab = 0;
        // The survivor loses its text and path but not its pane. A kept float keeps the focus, so
        // the survivor takes it only when there is none.
        if (survivor) {
            editor::editor_set_content(survivor, "", "");
            if (!keep_float) panetree::focus_editor(survivor);
        }
    }
    debug::watches_clear_all();
    debug::breakpoints_clear_all();
    marks::clear_all();
}

namespace {

// A manifest the repository holds; a large one is no manifest.
bool read_manifest(const std::string& path, std::pmr::string& text) {
    return platform::fs::read_named_file(path, int64_t{1} << 20, text) ==
           platform::fs::Read_Error::None;
}

} // namespace

// Not ok without a root or a readable pubspec.yaml. A readable one means Dart unless some line,
// trimmed of its indent, is "sdk:" followed by exactly "flutter"; a version range after "sdk:"
// does not count.
Run_Type_Answer _pubspec_run_type() {
    if (root.empty()) return {};
    std::pmr::string text(pool());
    if (!read_manifest(std::string(root) + "/pubspec.yaml", text)) return {};
    bool flutter = false;
    for_trimmed_lines(text, [&](std::string_view line) {
        if (line.size() >= 4 && line.substr(0, 4) == "sdk:" && trim(line.substr(4)) == "flutter") {
            flutter = true;
            return false;
        }
        return true;
    });
    return {flutter ? run_cfg::Run_Type::Flutter : run_cfg::Run_Type::Dart, true};
}

// Takes what stands between the first two double quotes, so ["hello_main", "other"] gives
// hello_main. Empty when either quote is missing.
std::string_view _toml_string(std::string_view value) {
    size_t open = value.find('"');
    if (open == std::string_view::npos) return {};
    size_t close = value.find('"', open + 1);
    if (close == std::string_view::npos) return {};
    return value.substr(open + 1, close - open - 1);
}

// The first string of executables wins over name, whichever comes first in the text. The result is
// a view into toml, so the caller must keep that text alive while using it.
std::string_view _alire_executable(std::string_view toml) {
    std::string_view name, found;
    bool done = false;
    for_trimmed_lines(toml, [&](std::string_view line) {
        // The first table header ends the search: a name below [[depends-on]] belongs to a
        // dependency and not to this program.
        if (!line.empty() && line[0] == '[') return false;
        size_t eq = line.find('=');
        if (eq == std::string_view::npos) return true;
        std::string_view key = trim(line.substr(0, eq));
        std::string_view value = line.substr(eq + 1);
        if (key == "executables") {
            std::string_view s = _toml_string(value);
            if (!s.empty()) {
                found = s;
                done = true;
                return false;
            }
        } else if (key == "name") {
            name = _toml_string(value);
        }
        return true;
    });
    return done ? found : name;
}

// Lists what is allowed, not what is forbidden, so spaces, quotes, slashes, semicolons and
// non-ASCII bytes all fail. Refusing a leading dot also rules out "..".
bool _plain_program_name(std::string_view name) {
    if (name.empty() || name.size() > 255 || name[0] == '-' || name[0] == '.') return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.';
    });
}

void _apply_alire_defaults() {
    if (root.empty() || run_cfg::run_type() != run_cfg::Run_Type::Native) return;
    // All or nothing: one command already set keeps the manifest from filling the other two.
    if (!run_cfg::run_cmd().empty() || !run_cfg::build_cmd().empty() || !run_cfg::dbg_cmd().empty())
        return;
    std::pmr::string text(pool());
    if (!read_manifest(std::string(root) + "/alire.toml", text)) return;
    // These two need no program name, so they stay set when the name below is missing or refused;
    // only the debug command is then left empty.
    run_cfg::build_cmd_set("alr build");
    run_cfg::run_cmd_set("alr run");
    std::string_view exe = _alire_executable(text);
    if (exe.empty()) return;
    if (!_plain_program_name(exe)) {
        // The name goes into a command line: one that could say more than a name is not taken.
        elog::write(elog::Level::Warn, "core/project",
                    "alire.toml: executable name refused, it is no plain file name");
        return;
    }
    run_cfg::dbg_cmd_set("bin/" + std::string(exe));
    // The program's name is the repository's: the user sees it before it runs.
    run_cfg::set_seen(run_cfg::Command::Dbg, run_cfg::Seen::Ask);
}

Result new_at() {
    std::pmr::string dir = current_dir();
    if (dir.empty()) return {"cannot read cwd", false};
    if (platform::fs::exists(session_path_in(dir))) return {"project already exists", false};
    // This must precede the steps below: both manifest readers take their folder from root, and
    // save() needs a loaded project.
    set_loaded(dir);
    // The run type is settled first because _apply_alire_defaults does nothing unless it is
    // Native, so a pubspec.yaml beside an alire.toml wins.
    if (Run_Type_Answer a = _pubspec_run_type(); a.ok) run_cfg::set_run_type(a.type);
    _apply_alire_defaults();
    if (save()) return {"", true};
    _free_state();
    return {"failed to write project file", false};
}

Result load_from_cwd() {
    std::pmr::string dir = _walk_up(pool());
    if (dir.empty()) return {"no .editor.prj in cwd or any ancestor", false};
    return load(dir);
}

Result close() {
    if (!loaded) return {"no project loaded", false};
    if (debug::session) return {"end the debug session first", false};
    // Saving comes before the reset, while the panes, watches and marks to be stored still exist.
    save();
    ++loading;
    _reset_workspace();
    _free_state();
    --loading;
    return {"", true};
}

Result delete_() {
    if (!loaded) return {"no project loaded", false};
    // The file goes first, as _free_state clears file_path. The project is unloaded even when the
    // removal fails, and the panes stay as they were.
    bool removed = platform::fs::remove_file(std::string(file_path));
    _free_state();
    if (!removed) return {"failed to delete project file", false};
    return {"", true};
}

} // namespace project
