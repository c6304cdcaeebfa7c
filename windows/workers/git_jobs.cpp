// The two background git jobs: the file tree's `git status` (one at a time, a request during a
// run remembered and run once after it) and the diff-base `git show` of an editor (one per
// editor, up to 32). Each reader thread only fills its own record and posts it; the UI thread
// applies the result and frees the record.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/elog/elog.h"
#include "core/filetree/git_status.h"
#include "core/gitdiff/gitdiff.h"
#include "core/panetree/panetree.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/threads.h"
#include "windows/base/app.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/git_glue.h"

namespace windows {

// Set when a refresh arrives while a run is under way. However many arrive, the result handler
// starts one more run, for the file tree's root at that time and not for the path that was asked
// for.
bool git_status_pending = false;
// Time allowed for the filter listing and the status that follows it, taken together.
int64_t git_status_wait_ms = 30000;

namespace {

constexpr uint32_t wm_git_diff = WM_APP + 17;
constexpr uint32_t wm_git_status = WM_APP + 19;
constexpr size_t status_chunk = 16384;
// The buffer starts at 16384 bytes and grows once fewer than 4096 are free: at a length of 12289
// it doubles to 32768, and so on up to `git_show_cap`.
constexpr int64_t show_first_capacity = 16384;
constexpr int64_t show_min_free = 4096;

bool wait_for(const std::atomic<bool>& flag, int64_t timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // The flag is tested before the clock, so a timeout of 0 still succeeds when the flag is
    // already set. `git_diff_shutdown` relies on this.
    while (!flag.load()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void kill_git(const platform::process::Child& child, const std::atomic<bool>& reaped) {
    // Once git has been reaped the system may give its number to another process, so no signal is
    // sent after that. The whole group is signalled, to reach processes that git started itself.
    if (child.pid > 0 && !reaped.load()) platform::process::kill_group(child, SIGKILL);
}

ssize_t read_some(int fd, char* into, size_t n) {
    for (;;) {
        ssize_t r = ::read(fd, into, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// After its reader is done: the pipe closed, git collected.
void collect(platform::process::Child& child, std::atomic<bool>& reaped, int& fd) {
    // The reader uses this descriptor by number, so it is closed only when no reader is running:
    // after `reader_done`, or when the thread never started. Closed earlier, the number could be
    // reused for another file while it is still being read.
    platform::process::close_fd(fd);
    // Still unreaped when the reader's own wait for the exit ran out; ending git here keeps it
    // from staying behind as a zombie.
    if (child.pid > 0 && !reaped.load()) platform::process::kill_and_reap(child);
}

// Only forgets the process and the descriptor, so `collect` has to come first for a job that was
// started.
void reset(Git_Status_Job& j) {
    j.in_use = false;
    j.child = {};
    j.reaped = false;
    j.stdout_fd = -1;
    j.reader_done = false;
    j.exit_code = -1;
    // The swap gives the memory back, where `clear()` would keep the capacity of a large status
    // for as long as the program runs.
    std::string().swap(j.output);
    j.too_large = false;
    j.timed_out = false;
    j.wait_ms = 0;
    j.deadline = {};
    j.repo.clear();
    j.listing = false;
}

void reset(Git_Diff_Job& j) {
    j.in_use = false;
    j.editor = nullptr;
    j.editor_id = 0;
    j.child = {};
    j.reaped = false;
    j.stdout_fd = -1;
    j.reader_done = false;
    j.cancelled = 0;
    j.out_of_memory = j.too_large = j.ok = false;
    // Freed by the same allocator that `diff_reader` grows it with.
    app_memory::c_free(j.output);
    j.output = nullptr;
    j.length = j.capacity = 0;
    j.path.clear();
}

// Runs on its own thread: gathers git's output until the pipe ends, the deadline passes or the
// output grows too big, then notes the exit code and posts the record to the UI thread.
void status_reader(void* arg) {
    auto* job = static_cast<Git_Status_Job*>(arg);
    platform::process::Child child = job->child;
    int fd = job->stdout_fd;
    char buf[status_chunk];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        job->deadline - std::chrono::steady_clock::now())
                        .count();
        // Checked before each wait, so a git that keeps trickling output is stopped at the
        // deadline just as a silent one is.
        if (left <= 0) {
            job->timed_out = true;
            kill_git(child, job->reaped);
            break;
        }
        pollfd ready{fd, POLLIN, 0};
        int polled = ::poll(&ready, 1, int(std::min<int64_t>(left, 1000)));
        // An interrupted or expired wait goes back to the top, where the time left is worked out
        // again; other errors end the reading.
        if (polled < 0 && errno != EINTR) break;
        if (polled <= 0) continue;
        ssize_t n = read_some(fd, buf, sizeof buf);
        if (n <= 0) break;
        // Tested before the append, so `output` never exceeds the cap. What was read is then
        // incomplete, and the flag keeps the result handler from using it.
        if (job->output.size() + size_t(n) > git_status_cap) {
            job->too_large = true;
            kill_git(child, job->reaped);
            break;
        }
        try {
            job->output.append(buf, size_t(n));
        } catch (const std::bad_alloc&) {
            // Handled like an output that is too large. An exception leaving the thread's function
            // would end the whole program.
            job->too_large = true;
            kill_git(child, job->reaped);
            break;
        }
    }
    // The code stays -1, which counts as a failure, when git does not exit within two seconds.
    // `reaped` is then still false and `collect` ends the process.
    int32_t code = -1;
    if (platform::process::wait_exit(child, 2000)) {
        job->reaped = true;
        code = platform::process::exit_code(child);
    }
    job->exit_code = code;
    // Posted before `reader_done` is set, so the handler can run first; that is why it waits for
    // the flag before it touches the record.
    platform::event_loop::post(wm_git_status, 0, reinterpret_cast<uintptr_t>(job));
    // The last touch of the record: the UI thread may empty it from here on.
    job->reader_done = true;
}

// Reads without a deadline. A cancelled job ends because its git is killed, which closes the
// writing end of the pipe and makes the blocked read return.
void diff_reader(void* arg) {
    auto* job = static_cast<Git_Diff_Job*>(arg);
    platform::process::Child child = job->child;
    int fd = job->stdout_fd;
    for (;;) {
        if (job->capacity - job->length < show_min_free) {
            // The length gets here only when the buffer is at its largest and full. The end of the
            // output has not been seen by then, so a result has to be shorter than `git_show_cap`.
            if (job->length >= git_show_cap) {
                job->too_large = true;
                kill_git(child, job->reaped);
                char sink[4096];
                while (read_some(fd, sink, sizeof sink) > 0) {
                }
                break;
            }
            if (job->capacity < git_show_cap) {
                int64_t want = job->capacity == 0 ? show_first_capacity
                                                  : std::min(job->capacity * 2, git_show_cap);
                void* grown = app_memory::c_realloc(job->output, size_t(want));
                // A failed grow leaves the old block in `job->output`, and `reset` frees it later.
                if (!grown) {
                    job->out_of_memory = true;
                    kill_git(child, job->reaped);
                    break;
                }
                job->output = static_cast<char*>(grown);
                job->capacity = want;
            }
        }
        // At least one byte is free here: the buffer has just grown, had room, or is at the cap
        // and not yet full. A read of zero bytes would return 0 and look like the end of the
        // output.
        ssize_t n = read_some(fd, job->output + job->length, size_t(job->capacity - job->length));
        if (n <= 0) break;
        job->length += n;
    }
    if (platform::process::wait_exit(child, 5000)) {
        job->reaped = true;
        // git also exits with an error when the revision or the path in it is unknown, so `ok`
        // stays false and the editor's base is cleared.
        job->ok = platform::process::exit_code(child) == 0;
    }
    platform::event_loop::post(wm_git_diff, 0, reinterpret_cast<uintptr_t>(job));
    job->reader_done = true;
}

bool spawn_git(const std::vector<std::string>& argv, const std::string& cwd,
               platform::process::Child& child, std::span<const std::string> extra_env = {}) {
    std::vector<std::string> env = git_environment(extra_env);
    platform::process::Spawn_Options options;
    options.argv = argv;
    options.env = env;
    options.cwd = cwd;
    // With no input git cannot sit waiting for an answer, and with its messages discarded it
    // cannot block on a pipe that nobody reads.
    options.stdin_mode = platform::process::Stream::Null;
    options.stdout_mode = platform::process::Stream::Pipe;
    options.stderr_mode = platform::process::Stream::Null;
    return platform::process::spawn(options, child).ok;
}

// The editor is open at that address with that id: a new editor in the old one's memory is not it.
bool still_open(const editor::Editor* e, int64_t id) {
    if (!e) return false;
    // The pointer may be stale, so it is first compared with the addresses of the open editors;
    // its id is read only after a match.
    std::array<editor::Editor*, 64> open{};
    int64_t n = panetree::collect_editors(open);
    for (int64_t i = 0; i < n && i < int64_t(open.size()); ++i)
        if (open[size_t(i)] == e) return e->id == id;
    return false;
}

void forget_repository(editor::Editor* e, bool keep_branch) {
    e->git_index_path.clear();
    e->git_index_stamp = 0;
    if (!keep_branch) e->git_branch.clear();
}

void* plain_alloc(size_t n) {
    // Failure comes back as null instead of an exception; `plain_release` is its counterpart.
    return ::operator new(n, std::nothrow);
}
void plain_release(void* p) {
    ::operator delete(p);
}

// A `:diff <file>` base: the file read whole when it is a regular file of at most 16 MiB (a FIFO
// or a device is refused without blocking).
void set_file_base(editor::Editor* e) {
    std::string name(e->diff_base_name.view());
    platform::fs::Regular_File f =
        platform::fs::read_regular_file(name, git_show_cap, plain_alloc, plain_release);
    if (f.error == platform::fs::Read_Error::None)
        gitdiff::set_head(e->gitdiff, std::string_view(f.data ? f.data : "", size_t(f.size)));
    else
        gitdiff::editor_clear(&e->gitdiff);
    plain_release(f.data);
}

// Hands the started git to its record and starts the record's reader. False when the thread
// cannot start: git is ended and the record emptied.
template <class Job>
bool start_reader(Job& job, platform::process::Child& child, void (*reader)(void*)) {
    // The descriptor moves to the record and the caller's copy is marked empty, so it has one
    // owner and is closed once. The record has to be complete before the thread starts, because
    // the reader takes child, descriptor and deadline from it without a lock.
    job.stdout_fd = child.stdout_fd;
    child.stdout_fd = -1;
    job.child = child;
    if (platform::threads::spawn_detached(reader, &job)) return true;
    // No reader exists in this case, so the record can be collected at once, without waiting for
    // `reader_done`.
    kill_git(job.child, job.reaped);
    collect(job.child, job.reaped, job.stdout_fd);
    reset(job);
    return false;
}

// The status itself, with every filter driver of the listing emptied. No optional locks: a status
// in the background never holds the index lock that the user's own git commands need. A dirty
// submodule is not looked into: git would run a status there under the submodule's own drivers.
bool start_status(Git_Status_Job& job, const std::string& root,
                  std::span<const std::string> overrides, int64_t wait_ms,
                  std::chrono::steady_clock::time_point deadline) {
    std::vector<std::string> argv =
        git_command_line({"--no-optional-locks", "-C", root, "status", "--porcelain", "-z",
                          "--untracked-files=normal", "--ignored", "--ignore-submodules=dirty"});
    platform::process::Child child;
    // The overrides travel in the environment because `-c` splits its text at the first '=', which
    // would break a driver name that contains one.
    if (!spawn_git(argv, {}, child, overrides)) return false;
    job.in_use = true;
    job.repo = root;
    job.wait_ms = wait_ms;
    job.deadline = deadline;
    return start_reader(job, child, status_reader);
}

// The first running job of the editor is cancelled: its git ends and its result will be dropped.
void cancel_job_of(const editor::Editor* e) {
    // An editor has at most one job that still points to it, so the first match is enough. The
    // slot stays in use until the reader's message arrives; with `editor` empty, the next refresh
    // starts in another slot and leaves this one alone.
    for (Git_Diff_Job& j : git_diff_jobs()) {
        if (!j.in_use || j.editor != e) continue;
        j.cancelled.exchange(1);
        j.editor = nullptr;
        kill_git(j.child, j.reaped);
        return;
    }
}

} // namespace

Git_Status_Job& git_status_job() {
    // Never destroyed: a reader that could not be stopped may still use it at exit.
    static auto* job = new Git_Status_Job();
    return *job;
}

std::array<Git_Diff_Job, git_diff_jobs_max>& git_diff_jobs() {
    // The table never moves or grows, so readers and posted messages can hold plain addresses of
    // its entries.
    static auto* table = new std::array<Git_Diff_Job, git_diff_jobs_max>();
    return *table;
}

// Starts the first of two runs on the one record: the listing of filter drivers.
// `on_git_status_result` starts the status itself when the listing is in.
void git_status_refresh(App& app, std::string_view path) {
    if (!app.hwnd || path.empty() || path.size() >= 260) return;
    Git_Status_Job& job = git_status_job();
    if (job.in_use) {
        git_status_pending = true;
        return;
    }
    std::string root = git_find_repo_root(path);
    if (root.empty()) {
        filetree::status_clear();
        request_repaint();
        return;
    }
    // The filter drivers first: the status runs with each emptied when the listing is in.
    platform::process::Child child;
    if (!spawn_git(git_filter_listing_args(root), {}, child)) return;
    reset(job);
    job.in_use = true;
    job.repo = root;
    job.listing = true;
    job.wait_ms = git_status_wait_ms;
    // Set once and handed on to the second run: with 30000 ms, a listing that takes 5000 leaves
    // 25000 for the status.
    job.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(job.wait_ms);
    start_reader(job, child, status_reader);
}

// Called once for the listing and once for the status; `listing` tells which. The status run
// reuses the record, so a refresh asked for in between still finds it in use and is only
// remembered.
void on_git_status_result(uintptr_t payload) {
    auto* job = reinterpret_cast<Git_Status_Job*>(payload);
    if (!job || job != &git_status_job() || !job->in_use) return;
    if (!wait_for(job->reader_done, 2000)) return;
    collect(job->child, job->reaped, job->stdout_fd);
    int32_t code = job->exit_code.load();
    if (job->timed_out) {
        char line[400];
        std::snprintf(line, sizeof line,
                      "git status of %s gave no answer within %lld ms and was stopped",
                      job->repo.c_str(), static_cast<long long>(job->wait_ms));
        elog::write(elog::Level::Warn, "win/git", line);
        filetree::status_clear();
        reset(*job);
    } else if (job->listing) {
        std::optional<std::vector<std::string>> overrides;
        // `git config` exits with 1 when no key matches its pattern, so that code is a valid
        // answer as well: no drivers, an empty list of overrides, and the status runs.
        if ((code == 0 || code == 1) && !job->too_large)
            overrides = git_filter_overrides(job->output);
        // Root, time limit and deadline are taken out first, because `reset` wipes them and
        // `start_status` fills the same record again.
        std::string root = std::move(job->repo);
        int64_t wait_ms = job->wait_ms;
        auto deadline = job->deadline;
        reset(*job);
        // The second run posts its own message, so the repaint and any remembered request wait for
        // that one.
        if (overrides && start_status(*job, root, *overrides, wait_ms, deadline)) return;
        if (!overrides && (code == 0 || code == 1) && !job->too_large)
            elog::write(elog::Level::Warn, "win/git",
                        "git status of " + root + " not run: its configuration names more than " +
                            std::to_string(git_filter_drivers_max) + " filters");
        filetree::status_clear();
    } else {
        if (code != 0 || job->too_large)
            filetree::status_clear();
        else
            filetree::status_install(filetree::parse_porcelain(job->output), job->repo);
        reset(*job);
    }
    request_repaint();
    // Comes after the record was emptied; with it still in use, the refresh would only set the
    // flag again.
    if (git_status_pending) {
        git_status_pending = false;
        if (!filetree::root.empty()) git_status_refresh(app, filetree::root);
    }
}

// Brings an editor's diff base up to date. A base from memory is left alone, a file is read on the
// spot, and a revision goes to a background `git show` whose result `on_git_diff_result` applies.
void git_diff_refresh(editor::Editor* e, std::string_view path) {
    if (!e || e->gitdiff.disabled) return;
    // Done before the kind of base is looked at, so that a late result of an earlier run cannot
    // overwrite a base that needs no git.
    cancel_job_of(e);
    editor::Diff_Base_Kind kind = e->diff_base_kind;
    if (kind == editor::Diff_Base_Kind::Memory) return;
    if (path.empty()) {
        forget_repository(e, false);
        gitdiff::editor_clear(&e->gitdiff);
        return;
    }
    if (kind == editor::Diff_Base_Kind::File) {
        forget_repository(e, true);
        if (e->diff_base_name.len > 0)
            set_file_base(e);
        else
            gitdiff::editor_clear(&e->gitdiff);
        return;
    }
    std::string absolute = platform::fs::file_identity(path);
    if (absolute.empty() || absolute.size() > 259) {
        forget_repository(e, false);
        gitdiff::editor_clear(&e->gitdiff);
        return;
    }
    size_t slash = absolute.rfind('/');
    // For a file directly below the root the slash itself is the directory: "/a.c" gives "/",
    // while "/src/a.c" gives "/src".
    std::string dir = absolute.substr(0, slash == 0 ? 1 : slash);
    std::string root = git_find_repo_root(dir);
    if (root.empty()) {
        forget_repository(e, false);
        gitdiff::editor_clear(&e->gitdiff);
        return;
    }
    if (std::string git_dir = git_dir_of(root); !git_dir.empty()) {
        git_index_stamp(e, git_dir);
        git_head_branch(e, git_dir);
    } else {
        forget_repository(e, false);
    }
    // With the root "/" the prefix is empty, so that "/a.c" still has its slash right after the
    // prefix and becomes "a.c". With "/r", the file "/r/src/a.c" becomes "src/a.c".
    std::string_view prefix = root == "/" ? std::string_view() : std::string_view(root);
    // The slash after the prefix has to be there: "/repo2/a.c" starts with "/repo" but is not
    // inside it. At least one character must follow.
    if (absolute.size() < prefix.size() + 2 || !absolute.starts_with(prefix) ||
        absolute[prefix.size()] != '/') {
        gitdiff::editor_clear(&e->gitdiff);
        return;
    }
    std::string rel = absolute.substr(prefix.size() + 1);
    std::string_view revision = "HEAD";
    if (kind == editor::Diff_Base_Kind::Revision && e->diff_base_name.len > 0)
        revision = e->diff_base_name.view();
    if (revision.size() + 1 + rel.size() > 531) {
        gitdiff::editor_clear(&e->gitdiff);
        return;
    }
    Git_Diff_Job* slot = nullptr;
    for (Git_Diff_Job& j : git_diff_jobs())
        if (!j.in_use) {
            slot = &j;
            break;
        }
    if (!slot || !app.hwnd) return;
    platform::process::Child child;
    if (!spawn_git(git_show_args(revision, rel), root, child)) {
        gitdiff::editor_clear(&e->gitdiff);
        return;
    }
    Git_Diff_Job& job = *slot;
    reset(job);
    job.in_use = true;
    // Address, id and path are all noted, since by the time the result arrives the editor may be
    // closed, its memory reused, or another file shown in it.
    job.editor = e;
    job.editor_id = e->id;
    job.path = absolute;
    if (!start_reader(job, child, diff_reader)) gitdiff::editor_clear(&e->gitdiff);
}

void on_git_diff_result(uintptr_t payload) {
    auto* job = reinterpret_cast<Git_Diff_Job*>(payload);
    auto& table = git_diff_jobs();
    // The payload is used as a pointer only after it proves to lie within the table. A slot
    // already emptied is ignored.
    if (!job || job < table.data() || job >= table.data() + table.size() || !job->in_use) return;
    if (!wait_for(job->reader_done, 2000)) return;
    editor::Editor* e = job->editor;
    // The order counts: `editor_path` reads the editor, so it may run only after `still_open` has
    // confirmed that it exists.
    if (job->cancelled.load() == 0 && still_open(e, job->editor_id) &&
        platform::fs::file_identity(editor::editor_path(e)) == job->path) {
        if (job->ok && !job->out_of_memory && !job->too_large)
            gitdiff::editor_set_head(&e->gitdiff, job->output, int32_t(job->length));
        else
            gitdiff::editor_clear(&e->gitdiff);
        request_repaint();
    }
    // Reached for dropped results as well, since this is what frees the slot of a cancelled job.
    collect(job->child, job->reaped, job->stdout_fd);
    reset(*job);
}

void git_status_shutdown() {
    Git_Status_Job& job = git_status_job();
    // Cleared first, so that no remembered request starts another run.
    git_status_pending = false;
    if (!job.in_use) return;
    kill_git(job.child, job.reaped);
    if (!wait_for(job.reader_done, 2000)) return; // the reader keeps the record
    collect(job.child, job.reaped, job.stdout_fd);
    reset(job);
}

void git_diff_shutdown() {
    for (Git_Diff_Job& j : git_diff_jobs())
        if (j.in_use) {
            j.cancelled.exchange(1);
            j.editor = nullptr;
            kill_git(j.child, j.reaped);
        }
    // Every git was ended above, so their readers end together: one wait bounds them all.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    for (Git_Diff_Job& j : git_diff_jobs()) {
        if (!j.in_use) continue;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // The waits share one deadline: if the first job took 1900 ms, the next has 100. Past it
        // the timeout is 0, which still collects a reader that has finished; an unfinished one
        // keeps its record.
        if (!wait_for(j.reader_done, std::max<int64_t>(left.count(), 0))) continue;
        collect(j.child, j.reaped, j.stdout_fd);
        reset(j);
    }
}

} // namespace windows
