#include "core/editor/swap.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/backup/backup.h"
#include "core/buffer/cursor.h"
#include "core/buffer/journal.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/editor/undo.h"
#include "core/elog/elog.h"
#include "platform/clock.h"
#include "platform/fs.h"

namespace editor {

bool (*swap_post_hook)(void (*proc)(void*), void* arg) = nullptr;
void (*swap_before_script_hook)() = nullptr;
void (*swap_deferred_hook)(Editor* e, int64_t wait_ms) = nullptr;

namespace {

constexpr int64_t flush_interval_ns = 1000000000;
// How soon a write that found the last one still running asks again.
constexpr int64_t busy_retry_ms = 100;

void defer(Editor* e, int64_t wait_ms) {
    if (swap_deferred_hook) swap_deferred_hook(e, wait_ms);
}

// One swap write in flight. The worker reads only the nodes under `root`, which no edit changes
// while the reference is held; the reference itself is taken and dropped on the UI thread, since
// the rope's counts and pool are the UI thread's.
struct Flush_Job {
    Editor* e = nullptr;
    buffer::Rope_Node* root = nullptr;
    buffer::Allocator alloc{};
    std::string path;
    int64_t mtime = 0;
    std::thread worker;
    std::atomic<bool> done{false};
    bool ok = false; // written by the worker before `done`
};

// UI thread only. A write still running at exit (an editor never destroyed) is waited for, so
// that it ends whole and a running thread is never destroyed.
struct Job_List : std::vector<std::unique_ptr<Flush_Job>> {
    ~Job_List() {
        for (auto& job : *this)
            if (job->worker.joinable()) job->worker.join();
    }
};
Job_List jobs;
std::atomic<int> writes_running{0};

void write_job(Flush_Job* job) {
    // Straight from the leaves: a copy of a 100 MB text would cost the process its size again.
    job->ok = backup::write_pieces(job->path, job->mtime, [job](const backup::Piece_Sink& put) {
        bool ok = true;
        buffer::rope_for_each_chunk(job->root, [&](const char* bytes, int64_t n, int64_t) {
            if (ok) ok = put(std::string_view(bytes, static_cast<size_t>(n)));
        });
        return ok;
    });
    bool (*post)(void (*)(void*), void*) = swap_post_hook;
    job->done.store(true, std::memory_order_release);
    writes_running.fetch_sub(1, std::memory_order_release);
    if (post) (void)post([](void*) { _swap_collect(); }, nullptr);
}

void report_result(Editor* e, bool ok) {
    if (ok) {
        e->swap_failure_reported = false;
        return;
    }
    e->swap_dirty = true; // later batches retry once a second
    if (e->swap_failure_reported) return;
    e->swap_failure_reported = true;
    elog::write(elog::Level::Warn, "swap",
                "swap write failed \xE2\x80\x94 crash recovery disabled");
    editor_set_status(e, "W: swap write failed \xE2\x80\x94 crash recovery disabled (check "
                         "~/.editor.backups)");
}

// Joins the worker (at once when it is done), drops the root and reports.
void finish(std::vector<std::unique_ptr<Flush_Job>>::iterator it) {
    std::unique_ptr<Flush_Job> job = std::move(*it);
    jobs.erase(it);
    if (job->worker.joinable()) job->worker.join();
    buffer::rope_release(job->root, job->alloc);
    report_result(job->e, job->ok);
}

std::vector<std::unique_ptr<Flush_Job>>::iterator job_of(const Editor* e) {
    return std::find_if(jobs.begin(), jobs.end(), [e](const auto& j) { return j->e == e; });
}

Swap_Clock swap_clock = nullptr;

int64_t swap_now() {
    return swap_clock ? swap_clock() : platform::clock::monotonic_ns();
}

void end_prompt(Editor* e) {
    e->backup_pending = false;
    e->read_only = e->read_only_before_backup;
    e->read_only_before_backup = false;
}

} // namespace

void _set_swap_clock(Swap_Clock clock) {
    swap_clock = clock;
}

const char* _backup_message(const Editor* e) {
    if (e->modified)
        return "backup found \xE2\x80\x94 checked late, after edits: :swap-recover replaces them "
               "with "
               "it / :swap-discard keeps them / :swap-abort";
    if (e->backup_mtime != 0 && e->file_mtime != 0 && e->backup_mtime != e->file_mtime)
        return "backup found (file changed on disk since crash) \xE2\x80\x94 :swap-recover / "
               ":swap-discard / :swap-abort";
    return "backup found \xE2\x80\x94 :swap-recover / :swap-discard / :swap-abort";
}

bool _refuse_read_only(Editor* e) {
    if (!e || !e->read_only) return false;
    editor_set_status(e, e->backup_pending ? _backup_message(e) : "read-only buffer");
    return true;
}

bool _swap_path_is_real(std::string_view path) {
    return path_names_file(path) && !platform::fs::file_identity(path).empty();
}

void _swap_flush(Editor* e) {
    if (!e->rope || !path_names_file(editor_path(e))) return;
    int64_t now = swap_now();
    // Most edits come within the second after a write: they only wait for the timer, without
    // working out the file's identity (for a relative name, a look at the working folder).
    if (e->swap_written_at != 0 && now - e->swap_written_at < flush_interval_ns) {
        defer(e, (flush_interval_ns - (now - e->swap_written_at)) / 1'000'000 + 1);
        return;
    }
    std::string path = editor_identity(e);
    if (path.empty()) return;
    auto it = job_of(e);
    if (it != jobs.end()) {
        // A write that has not ended within the second: this state waits for it.
        if (!(*it)->done.load(std::memory_order_acquire)) {
            defer(e, busy_retry_ms);
            return;
        }
        finish(it);
    }
    e->swap_written_at = now != 0 ? now : 1; // 0 means never written
    auto job = std::make_unique<Flush_Job>();
    job->e = e;
    job->alloc = rope_alloc(e);
    job->root = buffer::rope_retain(e->rope);
    job->path = std::move(path);
    job->mtime = e->file_mtime;
    // Edits made while the write runs set it again; a failed write sets it back.
    e->swap_dirty = false;
    Flush_Job* raw = job.get();
    writes_running.fetch_add(1, std::memory_order_acq_rel);
    try {
        job->worker = std::thread(write_job, raw);
    } catch (const std::system_error&) {
        write_job(raw); // no thread to be had: the write happens here
    }
    jobs.push_back(std::move(job));
}

void _swap_flush_start(Editor* e) {
    // Also inside a batch (a command runs in one): the text is whole between two edits, and the
    // write takes a held root that the batch's later edits leave alone. The batch marks its edits
    // for the swap file only when it ends: one that has edited so far is written as it is.
    bool batch_edited =
        e->edit_depth > 0 && e->modified && buffer::edit_seq_now() != e->last_edit_seq;
    if (!e->swap_dirty && !batch_edited) return;
    // A write still in flight is waited for: a later turn to retry may never come.
    _swap_flush_wait(e);
    int64_t last = e->swap_written_at;
    e->swap_written_at = 0; // the throttle is for edits that follow, not for what may not come
    _swap_flush(e);
    if (!_swap_flush_pending(e)) e->swap_written_at = last;
}

void _swap_flush_now(Editor* e) {
    _swap_flush_wait(e);
    _swap_flush_start(e);
    _swap_flush_wait(e);
}

int _swap_writes_running() {
    return writes_running.load(std::memory_order_acquire);
}

void _swap_flush_wait(Editor* e) {
    auto it = job_of(e);
    if (it != jobs.end()) finish(it);
}

void _swap_collect() {
    for (size_t i = 0; i < jobs.size();) {
        if (jobs[i]->done.load(std::memory_order_acquire))
            finish(jobs.begin() + static_cast<std::ptrdiff_t>(i));
        else
            ++i;
    }
}

bool _swap_flush_pending(const Editor* e) {
    return job_of(e) != jobs.end();
}

namespace {

// Moves an unreadable swap file to the first free name beside it that no swap write uses; empty
// when it could not be moved.
std::string move_aside(const std::string& swap) {
    for (int n = 1; n <= 1000; ++n) {
        std::string aside = swap + ".unreadable";
        if (n > 1) {
            aside += '.';
            aside += std::to_string(n);
        }
        if (platform::fs::rename_no_replace(swap, aside)) return aside;
        if (!platform::fs::exists(aside)) return {}; // the move failed for another reason
    }
    return {};
}

} // namespace

void _swap_check_on_open(Editor* e) {
    _swap_flush_wait(e);
    std::string path = editor_identity(e);
    if (path.empty()) return;
    std::string swap = backup::swap_path_for(path);
    if (swap.empty() || !platform::fs::exists(swap)) return;
    backup::Read_Result r = backup::read(path, app_memory::pool_resource());
    if (!r.ok) {
        // It may be the only copy of lost work: the next write of this buffer would replace it,
        // so it goes where no write of a swap file ever goes.
        std::string aside = move_aside(swap);
        std::string line = aside.empty()
                               ? "swap file unreadable \xE2\x80\x94 could not move it: " + swap
                               : "swap file unreadable \xE2\x80\x94 moved to " + aside;
        elog::write(elog::Level::Warn, "swap", line);
        editor_set_status(e, line);
        return;
    }
    if (std::string_view(r.header_path) != path) {
        elog::write(elog::Level::Warn, "swap",
                    "swap header path mismatch \xE2\x80\x94 ignoring swap");
        return;
    }
    // This process wrote it, for a buffer that is open or was: no crash left it behind.
    if (r.owner == backup::this_process()) return;
    std::pmr::string text = editor_buffer_text(e, app_memory::pool_resource());
    if (r.body == text) {
        platform::fs::remove_file(swap);
        e->backup_pending = false;
        e->read_only_before_backup = false;
        return;
    }
    e->backup_pending = true;
    e->backup_mtime = r.mtime;
    e->read_only_before_backup = e->read_only;
    e->read_only = true;
    editor_set_status(e, _backup_message(e));
}

void _swap_recover(Editor* e, std::string_view body) {
    _swap_flush_wait(e); // its worker reads nodes of the pool reset below
    _undo_clear_stack(e->undo);
    _undo_clear_stack(e->redo);
    e->insert_undo_taken = false;

    int64_t line = e->cursor ? e->cursor->line : 0;
    int64_t col = e->cursor ? e->cursor->col : 0;
    int64_t top = e->cursor ? std::max<int64_t>(e->cursor->top, 0) : 0;
    int64_t height = e->cursor ? e->cursor->height : 0;

    buffer::rope_pool_free_all(&e->rope_pool);
    buffer::Allocator alloc = rope_alloc(e);
    e->rope = buffer::rope_create(alloc);
    e->cursor = buffer::cursor_create(alloc, &e->folds);
    if (e->cursor) e->cursor->height = height >= 1 ? height : 24;
    if (!e->folds.folds.empty()) buffer::folds_clear(&e->folds);
    e->rope = buffer::rope_insert(e->rope, 0, body, alloc);
    if (e->cursor) {
        buffer::cursor_set(e->cursor, e->rope, line, col, true);
        e->cursor->top = std::min(top, buffer::rope_newlines(e->rope));
        e->cursor->vrows = nullptr;
        e->cursor->top_vrows = 0;
    }

    e->hscroll = 0;
    e->hscroll_valid = false;
    e->edit_count += 1;
    e->last_edit_seq = buffer::edit_seq_now();
    e->diagnostics.clear();
    e->sem_tokens.clear();
    e->sem_tokens_version = 0;
    e->cursors.clear();
    e->diff_dirty = true;

    e->modified = true;
    end_prompt(e);
    e->swap_dirty = true;
    editor_set_status(
        e, "swap recovered \xE2\x80\x94 :w to save, :swap-discard to drop the swap file");
}

void _swap_discard(Editor* e) {
    _swap_remove(e);
    e->swap_dirty = e->modified;
    end_prompt(e);
    editor_set_status(e, "swap file discarded");
}

void _swap_keep(Editor* e) {
    end_prompt(e);
    editor_set_status(e, "swap file left in place");
}

void _swap_remove(Editor* e) {
    // A write in flight would bring the file back after the save that removes it.
    _swap_flush_wait(e);
    std::string path = editor_identity(e);
    if (!path.empty()) {
        std::string swap = backup::swap_path_for(path);
        if (!swap.empty()) platform::fs::remove_file(swap);
    }
    e->swap_dirty = false;
}

} // namespace editor
