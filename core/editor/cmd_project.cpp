// Project, swap-file, release, MCP, plugin, Lua and working-directory commands: their rows of the
// ':' chain.
#include "core/editor/cmd_project.h"

#include <cctype>
#include <cstdlib>

#include "core/app_memory/app_memory.h"
#include "core/backup/backup.h"
#include "core/editor/cmd_rows.h"
#include "core/editor/editor.h"
#include "core/editor/exec_chain.h"
#include "core/editor/host_slots.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/editor/trim.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/update/update.h"

namespace editor {

// The project, directory, MCP and plugin services are reached through these pointers, which start
// out null. A null pointer means the service is absent, so a command tests its pointer before the
// call and reports the absence in the status line. They are plain function pointers, so a lambda
// can be installed only if it captures nothing.
Cd_Result (*cd_hook)(std::string_view dir, std::pmr::memory_resource* allocator) = nullptr;
std::pmr::string (*cwd_hook)(std::pmr::memory_resource* allocator) = nullptr;
Project_Result (*project_new_hook)() = nullptr;
bool (*project_loaded_hook)() = nullptr;
Project_Result (*project_load_hook)() = nullptr;
Project_Result (*project_close_hook)() = nullptr;
Project_Result (*project_delete_hook)() = nullptr;
bool (*project_save_hook)() = nullptr;
std::string (*project_root_hook)() = nullptr;
std::string (*mcp_status_hook)() = nullptr;
Plugin_Load_Result (*plugin_load_hook)(std::string_view path) = nullptr;
std::string (*plugin_status_hook)() = nullptr;

} // namespace editor

namespace editor::chain {

namespace {

// ---- project

bool project_loaded() {
    // A missing hook counts as no project, so cd can ask this without checking first that the
    // project service is there.
    return project_loaded_hook && project_loaded_hook();
}

std::string project_root() {
    return project_root_hook ? project_root_hook() : std::string();
}

std::string project_file() {
    // Built anew from the root on each call, so it is right only while the project is loaded. A
    // root of "/tmp/p" gives "/tmp/p/.editor.prj".
    return project_root() + "/.editor.prj";
}

bool project_service_complete() {
    // project_sub tests all seven hooks once at its start, so its branches can call them without
    // further checks. A new project hook has to be added here too.
    return project_new_hook && project_loaded_hook && project_load_hook && project_close_hook &&
           project_delete_hook && project_save_hook && project_root_hook;
}

// An editor with unsaved changes in any tab holds the load or close back unless forced.
bool refuse_unsaved(Editor* e, std::string_view sub) {
    // The true searches every open editor, as loading or closing can replace any pane.
    Editor* unsaved = find_unsaved_editor(e, true);
    if (!unsaved) return false;
    // The subcommand arrives without its "!", so "load" gives the hint ":project load! to
    // discard".
    std::string hint = ":project ";
    hint.append(sub).append("! to discard");
    editor_set_status(e, _unsaved_changes_message(unsaved, hint));
    return true;
}

// Loading or closing a project replaces the panes: when the one the command ran in went with them,
// the message goes to the pane left focused.
void report(const panetree::Open_Note& ran_in, const Project_Result& r, const char* done,
            std::string_view what) {
    // The note has to be made before the hook runs, because it is what tells afterwards whether
    // the original editor was closed. Using the old pointer without asking could touch a destroyed
    // editor.
    Editor* e = ran_in.closed() ? panetree::focused_editor() : ran_in.editor;
    // With the original pane gone and none focused, there is no status line to write to and the
    // message is dropped.
    if (!e) return;
    // done is a format with one %.*s, filled by what. On failure both are ignored and the hook's
    // own error text is shown.
    if (r.ok)
        status_with(e, done, what);
    else
        status_with(e, "project: %.*s", r.error);
}

// Handles every ":project" form. The result always goes to a status line and the action is always
// None, since the hooks do the work themselves.
Action project_sub(Editor* e, std::string_view argument) {
    std::string_view sub = _trim(argument);
    if (sub.empty()) sub = "info";
    if (!project_service_complete()) {
        editor_set_status(e, "project: subsystem unavailable");
        return Action::None;
    }
    bool force = false;
    // Only these two subcommands have a forced form. "load!" becomes "load" with force set, while
    // "new!" keeps its mark and ends up as an unknown subcommand.
    if (sub == "load!" || sub == "close!") {
        force = true;
        sub.remove_suffix(1);
    }
    if (sub == "new") {
        if (project_loaded())
            editor_set_status(e, "project: already loaded \xE2\x80\x94 use :project save");
        else {
            // The file's path is known only once the project exists.
            panetree::Open_Note ran_in(e);
            Project_Result r = project_new_hook();
            report(ran_in, r, "project: created %.*s", project_file());
        }
    } else if (sub == "close") {
        if (!project_loaded()) {
            editor_set_status(e, "project: no project loaded");
        } else if (force || !refuse_unsaved(e, sub)) {
            // The path is taken while the project is still loaded, since it is derived from the
            // project's root and that may be gone after the hook returns.
            std::string file = project_file();
            panetree::Open_Note ran_in(e);
            Project_Result r = project_close_hook();
            report(ran_in, r, "project: closed %.*s", file);
        }
    } else if (sub == "save") {
        if (!project_loaded())
            editor_set_status(e, "project: no project loaded \xE2\x80\x94 use :project new");
        else if (project_save_hook())
            status_with(e, "project: saved %.*s", project_file());
        else
            editor_set_status(e, "project: save failed");
    } else if (sub == "load") {
        // Unlike close, this does not ask whether a project is loaded. The root for the message is
        // read after the hook, so it names the project just loaded.
        if (force || !refuse_unsaved(e, sub)) {
            panetree::Open_Note ran_in(e);
            Project_Result r = project_load_hook();
            report(ran_in, r, "project: loaded %.*s", project_root());
        }
    } else if (sub == "delete") {
        if (!project_loaded()) {
            editor_set_status(e, "project: no project loaded");
        } else {
            // Saved beforehand for the same reason as in close: the message needs a path that the
            // hook may take away.
            std::string file = project_file();
            panetree::Open_Note ran_in(e);
            Project_Result r = project_delete_hook();
            report(ran_in, r, "project: deleted %.*s", file);
        }
    } else if (sub == "info") {
        if (project_loaded())
            status_with(e, "project: %.*s", project_file());
        else
            editor_set_status(e, "project: none loaded (use :project new to create one)");
    } else {
        status_with(e, "project: unknown subcommand: %.*s", sub);
    }
    return Action::None;
}

// Ignores its argument and asks for "info" by name, which is also what project_sub falls back to
// for a blank argument.
Action project_info(Editor* e, std::string_view) {
    return project_sub(e, "info");
}

// ---- release check

Action version(Editor* e, std::string_view) {
    std::string text = "editor " + update::running_version;
    // An empty available_version means no newer release is known, and only the running version is
    // shown. Otherwise the line reads like "editor 1.2 — 1.3 is available (:download)".
    if (!update::available_version.empty())
        text += " \xE2\x80\x94 " + update::available_version + " is available (:download)";
    editor_set_status(e, text);
    return Action::None;
}

// Contacts no server itself: it only raises check_forced for the update code to act on. Builds
// without checks are turned away first, then those whose version does not parse as a release
// number, because there would be nothing to compare a release with.
Action checkupdate(Editor* e, std::string_view) {
    if (!update::_checks_enabled()) {
        editor_set_status(e, "E: this build does not check for updates");
    } else if (!update::parse_version(update::running_version).ok) {
        status_with(e, "E: local builds (%.*s) do not check for updates", update::running_version);
    } else {
        update::check_forced = true;
        status_with(e, "Checking %.*s for a newer release", update::_site_host());
    }
    return Action::None;
}

Action download(Editor* e, std::string_view) {
    // The address of a known newer release wins over the general download page. Only when both are
    // empty is there nothing to open.
    std::string url =
        !update::available_url.empty() ? update::available_url : update::_download_page();
    // The order keeps the address in view: when no browser can be started, or starting it fails,
    // the message still shows the address so that the user can open it by hand.
    if (url.empty())
        editor_set_status(e, "E: this build has no release site");
    else if (!update::open_url_hook)
        status_with(e, "E: cannot open a browser in this build; downloads are at %.*s", url);
    else if (update::open_url_hook(url))
        status_with(e, "Opened %.*s", url);
    else
        status_with(e, "E: could not open %.*s", url);
    return Action::None;
}

// ---- MCP, plugins, Lua

Action mcp_status(Editor* e, std::string_view) {
    editor_set_status(e, mcp_status_hook ? mcp_status_hook()
                                         : std::string("MCP server: not available in this build"));
    return Action::None;
}

Action plugin_list(Editor* e, std::string_view) {
    editor_set_status(e, plugin_status_hook ? plugin_status_hook()
                                            : std::string("E: plugins not available"));
    return Action::None;
}

Action plugin_load(Editor* e, std::string_view argument) {
    if (!plugin_load_hook) {
        editor_set_status(e, "E: plugins not available");
        return Action::None;
    }
    std::string_view path = _trim(argument);
    Plugin_Load_Result r = plugin_load_hook(path);
    // Code 0 is success, and any code other than 0 or 1 shows the hook's message. For code 1 this
    // command writes nothing, so the status line stays as the hook left it.
    if (r.code == 0)
        status_with(e, "plugin: loaded %.*s", path);
    else if (r.code != 1)
        status_with(e, "plugin: %.*s", r.message);
    return Action::None;
}

// Catches ":lua" with no expression, which would otherwise match no row.
Action lua_usage(Editor* e, std::string_view) {
    editor_set_status(e, "E: usage: :lua <expression>");
    return Action::None;
}

Action lua_eval(Editor* e, std::string_view argument) {
    if (!e->script_eval_hook) {
        editor_set_status(e, "E: scripting not initialized");
        return Action::None;
    }
    // The hook hands over a buffer that this function must release with free, so it has to come
    // from the matching C allocator. Null means there is nothing to show, and the status line is
    // left alone.
    char* text = e->script_eval_hook(e->script, _trim(argument));
    if (text) {
        // The text has to reach the status line before it is freed on the next line.
        editor_set_status(e, text);
        std::free(text);
    }
    return Action::None;
}

// ---- working directory

std::string folded(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '\\') c = '/';
        // The cast matters for bytes above 127: where char is signed they would be negative, and
        // tolower is undefined for such values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

Action pwd(Editor* e, std::string_view) {
    if (!cwd_hook) {
        editor_set_status(e, "E: pwd: unavailable");
        return Action::None;
    }
    std::pmr::string dir = cwd_hook(app_memory::pool_resource());
    // An empty string is how the hook reports failure.
    if (dir.empty())
        editor_set_status(e, "E: pwd: cannot read working directory");
    else
        status_with(e, "cwd: %.*s", dir);
    return Action::None;
}

// Changes the directory first and only then compares it with the loaded project. The message about
// the project is a notice, and the change stays in force.
Action cd(Editor* e, std::string_view argument) {
    if (!cd_hook) {
        editor_set_status(e, "E: cd: unavailable");
        return Action::None;
    }
    std::string_view target = _trim(argument);
    // A blank argument means the home directory, and the hook receives it as "~".
    if (target.empty()) target = "~";
    Cd_Result r = cd_hook(target, app_memory::pool_resource());
    if (!r.ok) {
        status_with(e, "E: %.*s", r.message);
        return Action::None;
    }
    // The typed target is only a fallback. With cwd_hook present, the directory actually reached
    // replaces it, so a relative target or "~" is shown and compared in its resolved form.
    std::pmr::string dir(target, app_memory::pool_resource());
    if (cwd_hook) dir = cwd_hook(app_memory::pool_resource());
    if (project_loaded()) {
        std::string root = project_root();
        std::string d = folded(dir), fr = folded(root);
        // True when the directory lies outside the project. The added slash keeps siblings apart:
        // for root "/tmp/proj", "/tmp/proj/src" is inside but "/tmp/proj2" is not. A root of "/"
        // holds everything and is excluded by itself, since adding a slash would give "//", which
        // matches no ordinary path.
        if (d != fr && fr != "/" && !d.starts_with(fr + "/")) {
            status_with2(e,
                         "cwd: %.*s \xE2\x80\x94 project %.*s still loaded (:project close / "
                         ":project load)",
                         dir, root);
            return Action::None;
        }
    }
    status_with(e, "cwd: %.*s", dir);
    return Action::None;
}

constexpr std::string_view no_prompt = "no swap prompt active";

// Goes through its checks before touching the buffer: a prompt must be pending, the editor must
// have an identity, the swap file must be readable and its header must name the same path. Any
// failure leaves the text and the prompt as they were, so the user can still choose another
// answer.
Action swap_recover(Editor* e, std::string_view) {
    if (!e->backup_pending) {
        editor_set_status(e, no_prompt);
        return Action::None;
    }
    std::string path = editor_identity(e);
    if (path.empty()) return Action::None;
    backup::Read_Result r = backup::read(path, app_memory::pool_resource());
    if (!r.ok) {
        editor_set_status(e, "E: swap file unreadable");
        return Action::None;
    }
    // Guards against putting another file's text into this buffer when the swap file found under
    // this path was written for a different one.
    if (std::string_view(r.header_path) != path) {
        editor_set_status(e, "E: swap header is for a different path \xE2\x80\x94 not recovering");
        return Action::None;
    }
    _swap_recover(e, r.body);
    return Action::None;
}

// Acts only while a prompt is pending, so a stray ":swap-discard" in an ordinary buffer changes
// nothing.
Action swap_discard(Editor* e, std::string_view) {
    if (!e->backup_pending)
        editor_set_status(e, no_prompt);
    else
        _swap_discard(e);
    return Action::None;
}

Action swap_keep(Editor* e, std::string_view) {
    if (!e->backup_pending)
        editor_set_status(e, no_prompt);
    else
        _swap_keep(e);
    return Action::None;
}

// The word the user types is "swap-abort", while the handler behind it is swap_keep.
const Exec_Entry swap_abort_rows[] = {
    {Exec_Entry::Kind::Exact, "swap-abort", false, swap_keep},
};

constexpr Exec_Entry release_rows[] = {
    exact("checkupdate", checkupdate),
    exact("version", version),
    exact("download", download),
};

constexpr Exec_Entry mcp_rows[] = {
    exact("mcp", mcp_status),
};

// The blank in "plugin " decides between two commands: without it the plugins are listed, with it
// the rest is taken as a path to load. "lua" and "lua " are split the same way into usage and
// evaluation.
constexpr Exec_Entry plugins_lua_rows[] = {
    exact("plugins", plugin_list), exact("plugin", plugin_list),   prefix("plugin ", plugin_load),
    exact("lua", lua_usage),       prefix("lua ", lua_eval, true),
};

// Both cd rows share one handler, because cd itself turns a blank argument into "~".
constexpr Exec_Entry cwd_rows[] = {
    exact("pwd", pwd),
    exact("cd", cd),
    prefix("cd ", cd, true),
};

} // namespace

// As in the other command files, the handlers are local to this one, and these constants are how
// the chain reaches those that have no row in a table above.
const Run run_project = project_info;
const Run run_project_sub = project_sub;
const Run run_swap_recover = swap_recover;
const Run run_swap_discard = swap_discard;

const Group swap_abort{swap_abort_rows};
const Group mcp_command{mcp_rows};
const Group release{release_rows};
const Group plugins_lua{plugins_lua_rows};
const Group cwd{cwd_rows};

} // namespace editor::chain
