#pragma once
// Reading git through the git program: the repository of a path, its git directory, index and
// branch, and the two background jobs (the file tree's status, an editor's diff base). Every
// child gets an argument list; a revision is never read as an option, and no git run starts a
// program that the repository's own configuration names: no file-system monitor, hook, pager,
// transport, external diff, text conversion or filter driver.
#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace editor {
struct Editor;
}

namespace windows {

struct App;

// "git", the options every run takes, then `args`.
std::vector<std::string> git_command_line(std::initializer_list<std::string_view> args);

// The environment every git run gets: the editor's own, with no transport allowed at all (the
// variable wins over any "protocol.<name>.allow" of the repository, so that an object missing
// from a partial clone is an error, never a fetch through a helper the repository names) and
// with nothing to ask for a password (no askpass program, no prompt). `extra` entries (from
// git_filter_overrides) come last.
std::vector<std::string> git_environment(std::span<const std::string> extra = {});

// Lists the keys of every configured filter driver with the scope each comes from. Reading the
// configuration runs nothing; a command that may read a file's content (status, diff) needs the
// listing first, since git names a driver only by the repository's attributes.
std::vector<std::string> git_filter_listing_args(std::string_view root);
// From the listing's output (its exit code 0 or 1): environment entries that empty each driver
// named by the repository's configuration, as configuration given to git itself (a driver of only
// the user's global or the system's configuration is the user's own and stays). Any name can be
// passed so, '=' and all; they follow the entries the editor's own environment already gives.
// None when there are more than `git_filter_drivers_max`: git is not to run then.
constexpr size_t git_filter_drivers_max = 1024;
std::optional<std::vector<std::string>> git_filter_overrides(std::string_view listing);

// Runs `args` in `root` with every filter driver emptied: the listing and then the command, both
// within `options.timeout_ms` together. The listing's failure gives a result that did not start,
// and `too_many_filters` (when given) says whether it was the count of filters that stopped it.
platform::process::Run_Result git_run_without_filters(std::string_view root,
                                                      std::initializer_list<std::string_view> args,
                                                      const platform::process::Run_Options& options,
                                                      bool* too_many_filters = nullptr);

// The nearest directory at or above `path` (the path itself first) that holds a ".git" entry;
// empty when there is none.
std::string git_find_repo_root(std::string_view path);
// The git directory of a repository root: its ".git" directory, or the directory a ".git" file
// names with its "gitdir: " line (a work tree or a submodule); empty when there is none.
std::string git_dir_of(std::string_view root);
// The editor's index path and the index file's last-write time (0 when missing).
void git_index_stamp(editor::Editor* e, std::string_view git_dir);
// The editor's branch from HEAD: the last part of the reference, or a detached commit's first 7
// characters.
void git_head_branch(editor::Editor* e, std::string_view git_dir);

// `git show <revision>:<path>` with "--end-of-options" before the object, so that a revision
// beginning with '-' names an object (and fails) instead of passing an option.
std::vector<std::string> git_show_args(std::string_view revision, std::string_view rel_path);

// The text of `rel_path` (relative to `root`, '/' separators) at `revision` ("HEAD" when empty):
// none when git fails, takes longer than `timeout_ms` or prints more than `cap` bytes.
std::optional<std::string> git_show_file(std::string_view root, std::string_view revision,
                                         std::string_view rel_path, size_t cap = 16u << 20,
                                         int64_t timeout_ms = 5000);

// The one status job of the file tree's repository. A job (the listing and the status together)
// that passes `git_status_wait_ms` is ended, its whole session, and its repository loses its
// marks: git can wait for ever on a file its configuration names (a FIFO as an include).
constexpr size_t git_status_cap = 4194304;
extern int64_t git_status_wait_ms;
struct Git_Status_Job {
    bool in_use = false;
    platform::process::Child child;
    std::atomic<bool> reaped{false};
    int stdout_fd = -1;
    std::atomic<bool> reader_done{false};
    std::atomic<int32_t> exit_code{-1}; // as the reader saw it; -1 when git was not collected
    std::string output;
    bool too_large = false;
    bool timed_out = false;
    int64_t wait_ms = 0; // the bound the job started with, and when it ends
    std::chrono::steady_clock::time_point deadline;
    std::string repo;     // the repository root the job runs for
    bool listing = false; // the run lists the filter drivers; the status runs after it
};
Git_Status_Job& git_status_job();
// A refresh was asked for while the job ran: it runs once more when the job is done.
extern bool git_status_pending;

// Up to 32 diff-base fetches, one per editor; a replaced one stays in use until its result was
// handled (and dropped).
constexpr size_t git_diff_jobs_max = 32;
constexpr int64_t git_show_cap = 16777216;
struct Git_Diff_Job {
    bool in_use = false;
    editor::Editor* editor = nullptr; // cleared when the job is replaced
    int64_t editor_id = 0;
    platform::process::Child child;
    std::atomic<bool> reaped{false};
    int stdout_fd = -1;
    std::atomic<bool> reader_done{false};
    std::atomic<int32_t> cancelled{0};
    bool out_of_memory = false;
    bool too_large = false;
    bool ok = false;
    char* output = nullptr; // app_memory
    int64_t length = 0;
    int64_t capacity = 0;
    std::string path; // the file's absolute path
};
std::array<Git_Diff_Job, git_diff_jobs_max>& git_diff_jobs();

// The UI thread's handling of the two readers' messages (the job record is the payload).
void on_git_status_result(uintptr_t payload);
void on_git_diff_result(uintptr_t payload);

// Stops a running git status job: its process ended, its reader waited for at most 2 s.
void git_status_shutdown();
// Stops every diff-base fetch the same way.
void git_diff_shutdown();

// `:diff all`: git is stopped after `repo_diff_wait_ms` and the status line says so.
void open_repo_diff_pane(editor::Editor* e);
extern int64_t repo_diff_wait_ms;
void diff_list_open(editor::Editor* from, editor::Editor* target);
void git_diff_refresh(editor::Editor* e, std::string_view path);
// Starts the background git status of the repository that holds `path`, for the file tree.
void git_status_refresh(App& app, std::string_view path);

} // namespace windows
