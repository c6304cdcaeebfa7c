// `:diff all`: the files of the repository that differ from a base, listed in the results float;
// a row opened from it turns the opened file's inline diff on against the same base. Git runs
// while the UI thread waits, within a bound: the user asked for the list and reads it next.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/host/cd.h"
#include "core/interrupt/interrupt.h"
#include "core/results/results.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "windows/base/files.h"
#include "windows/workers/git_glue.h"

namespace windows {

int64_t repo_diff_wait_ms = 5000;

namespace {

constexpr std::string_view not_in_repo = "diff all: not inside a git repository";

// The file's directory, or the working directory for an editor without a path.
std::string start_dir(const editor::Editor* e) {
    std::string_view path = editor::editor_path(e);
    if (!path.empty() && path.size() <= 258) {
        std::string absolute = editor::editor_identity(e);
        size_t slash = absolute.rfind('/');
        if (!absolute.empty() && absolute.size() <= 259 && slash != std::string::npos)
            return absolute.substr(0, slash == 0 ? 1 : slash);
    }
    return std::string(host::cwd(app_memory::pool_resource()));
}

// The top of the work tree the repository at `root` names (its core.worktree may put it
// elsewhere): git gives the changed files' names relative to it. `root` when git cannot say.
// Within what is left of the `:diff all` bound that began at `start`.
std::string work_tree_of(const std::string& root, std::chrono::steady_clock::time_point start) {
    const std::vector<std::string> env = git_environment();
    platform::process::Run_Options options;
    options.output_cap = 8192;
    const int64_t spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
    options.timeout_ms = std::max<int64_t>(repo_diff_wait_ms - spent, 1);
    options.env = env;
    options.stop = &interrupt::requested;
    platform::process::Run_Result r = platform::process::run(
        git_command_line({"-C", root, "rev-parse", "--show-toplevel"}), options);
    std::string_view top = r.output;
    if (!r.started || r.timed_out || r.cut || r.exit_code != 0 || !top.ends_with('\n')) return root;
    top.remove_suffix(1);
    if (top.empty() || top.front() != '/' || top.find_first_of("\n\r") != std::string_view::npos)
        return root;
    return std::string(top);
}

} // namespace

void open_repo_diff_pane(editor::Editor* e) {
    if (!e) return;
    std::string base = e->action_text.len > 0 ? std::string(e->action_text.view()) : "HEAD";
    e->action_text.len = 0;
    std::string root = git_find_repo_root(start_dir(e));
    if (root.empty()) {
        set_status_message(e, not_in_repo);
        return;
    }
    // Git runs while the UI thread waits, within the bound; Ctrl+C stops it.
    interrupt::Scope scope;
    const auto start = std::chrono::steady_clock::now();
    // The base is a revision even when it begins with '-'. Names come NUL-separated, as they are.
    platform::process::Run_Options options;
    options.output_cap = git_status_cap;
    options.timeout_ms = repo_diff_wait_ms;
    options.stop = &interrupt::requested;
    bool too_many_filters = false;
    platform::process::Run_Result r = git_run_without_filters(
        root,
        {"-C", root, "diff", "--name-status", "-z", "--no-ext-diff", "--no-textconv",
         "--ignore-submodules=dirty", "--end-of-options", base, "--"},
        options, &too_many_filters);
    if (r.interrupted) {
        set_status_message(e, "diff all: interrupted");
        return;
    }
    if (too_many_filters) {
        set_status_message(e, "diff all: the repository names more than " +
                                  std::to_string(git_filter_drivers_max) +
                                  " filters \xE2\x80\x94 git not run");
        return;
    }
    if (r.timed_out) {
        char message[96];
        std::snprintf(message, sizeof message,
                      "diff all: git gave no answer within %lld ms and was stopped",
                      static_cast<long long>(repo_diff_wait_ms));
        set_status_message(e, message);
        return;
    }
    if (!r.started || r.exit_code != 0) {
        set_status_message(e, not_in_repo);
        return;
    }
    const std::string work_tree = work_tree_of(root, start);
    if (scope.interrupted()) {
        set_status_message(e, "diff all: interrupted");
        return;
    }
    std::pmr::string text =
        results::build_diff_files(r.output, work_tree, base, app_memory::pool_resource());
    if (text.empty()) {
        set_status_message(e, "diff all: no changes");
        return;
    }
    editor::Editor* pane =
        results::open_results_pane(0, "[diff]", text, {}, editor::PickerKind::None);
    if (!pane || pane == e) return;
    pane->picker = editor::PickerKind::DiffList;
    pane->diff_base_kind =
        base == "HEAD" ? editor::Diff_Base_Kind::Head : editor::Diff_Base_Kind::Revision;
    pane->diff_base_name.set(base, 1023);
    pane->diff_collapsed.clear();
    pane->diff_dirty = true;
}

void diff_list_open(editor::Editor* list, editor::Editor* target) {
    if (!list || !target || list->picker != editor::PickerKind::DiffList) return;
    target->diff_base_kind = list->diff_base_kind;
    target->diff_base_name.set(list->diff_base_name.view(), 1023);
    target->diff_collapsed.clear();
    target->diff_on = true;
    target->diff_dirty = true;
    std::string path(editor::editor_path(target));
    if (!path.empty()) git_diff_refresh(target, path);
}

} // namespace windows
