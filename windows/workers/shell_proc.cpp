/*
 * Runs shell commands in a fixed table of slots and shows their output live in a float pane.
 * shell_start spawns /bin/sh, fills a slot and starts a detached reader thread, which copies pipe
 * data into heap messages and posts them to the UI thread. There on_shell_output appends the bytes
 * to the slot's capped buffer and refreshes the pane, and on_shell_exit draws the final state, may
 * start the debugger and frees the slot. The two threads share the slot through stop, in_flight,
 * reaped and reader_done; a slot must not be cleared before its reader has set reader_done.
 */
#include "windows/workers/shell_proc.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/journal.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/editor/stream_append.h"
#include "core/elog/elog.h"
#include "core/panetree/ops.h"
#include "core/term/sanitize.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/threads.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/dbg_proc.h"

namespace windows {

namespace {

// The offsets 15 and 16 must agree with the cases of free_app_payload, which picks the way to
// release a payload by number: 15 frees the bytes and then the record, 16 just the record.
constexpr uint32_t wm_shell_output = WM_APP + 15;
constexpr uint32_t wm_shell_exit = WM_APP + 16;
constexpr size_t reader_chunk = 4096;
constexpr int64_t first_capacity = 8192;
// Bounds the output waiting for the UI thread: 64 messages of at most 4096 bytes are 262144 bytes
// for one session.
constexpr int32_t max_in_flight = 64;

// File time counts units of 100 ns, so dividing by 10000 gives milliseconds. This is wall time,
// which can be set back, so callers clamp negative differences to 0.
int64_t now_ms() {
    return platform::clock::to_filetime(platform::clock::wall_now_injected()) / 10000;
}

// The first `cap` bytes, not cutting a UTF-8 character in two.
std::string_view utf8_prefix(std::string_view s, size_t cap) {
    if (s.size() <= cap) return s;
    // s[n] is the first byte left out; while it is a continuation byte the cut would fall inside a
    // character, so it moves back. For the bytes 61 C3 A9 with cap 2, s[2] is A9, n becomes 1,
    // s[1] is C3, and just "a" is returned.
    size_t n = cap;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

// The session's pane is still open: an open editor at that address with the pane's id.
bool pane_open(const Shell_Session& s) {
    const editor::Editor* pane = s.pane;
    if (!pane) return false;
    // The stored pointer may dangle once the user closes the pane, so it is compared with the open
    // editors and dereferenced after a match. The id then rules out a new editor allocated at the
    // same address.
    std::array<editor::Editor*, 64> open{};
    int64_t n = panetree::collect_editors(open);
    for (int64_t i = 0; i < n && i < static_cast<int64_t>(open.size()); ++i)
        if (open[static_cast<size_t>(i)] == pane) return pane->id == s.pane_id;
    return false;
}

// Everything but the id, which outlives the occupant.
void clear_slot(Shell_Session& s) {
    // The id must survive: shell_start adds 1 to it, so messages still queued from the former
    // occupant no longer match. The descriptor is merely forgotten here, so the caller closes it
    // first.
    uint64_t id = s.id;
    s.in_use = false;
    s.app = nullptr;
    s.pane = nullptr;
    s.pane_id = 0;
    s.child = {};
    s.reaped = false;
    s.stdout_fd = -1;
    s.has_reader = false;
    s.reader_done = false;
    s.stop = 0;
    s.in_flight = 0;
    app_memory::c_free(s.output);
    s.output = nullptr;
    s.length = s.capacity = 0;
    s.front_drops = 0;
    s.command.clear();
    s.exit_code = -1;
    s.finished = false;
    s.start_ms = 0;
    s.launch.clear();
    // This makes the next refresh a full rebuild, which sets shown_raw, shown_tail and the cleaner
    // anew; that is why they are not reset here.
    s.mirror_valid = false;
    s.id = id;
}

// The exit code of the reaped command: a command stopped with q ends as if it had exited with 1;
// one killed by another signal reports 128 plus the signal, as shells do.
int32_t exit_code_of(const platform::process::Child& c, bool stopped) {
    if (!c.reaped) return -1;
    if (WIFEXITED(c.wait_status)) return WEXITSTATUS(c.wait_status);
    // A command killed by signal 11 gives 139, or 1 when a stop was requested. A command that
    // exits by itself after a stop request keeps its own code.
    if (WIFSIGNALED(c.wait_status)) return stopped ? 1 : 128 + WTERMSIG(c.wait_status);
    return -1;
}

// Runs on the reader thread until a stop request, the end of the output or a failure. The slot's
// id, descriptor and child must be set before this thread starts, as they are copied at once.
void reader_main(void* arg) {
    auto* s = static_cast<Shell_Session*>(arg);
    uint64_t id = s->id;
    int fd = s->stdout_fd;
    platform::process::Child child = s->child;
    char buf[reader_chunk];
    while (s->stop.load() == 0) {
        // With too many messages unhandled, the thread stops reading until on_shell_output lowers
        // the count. The pipe then fills and the command blocks in its own writes, so a flood of
        // output cannot grow the queue without limit.
        if (s->in_flight.load() >= max_in_flight) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        // A short wait, so that a stop request ends a read that nothing would wake.
        int r = ::poll(&p, 1, 50);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        if (r == 0) continue;
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // Zero is the end of the output: no process holds the write end of the pipe any more.
        if (n <= 0) break;
        auto* m =
            static_cast<Shell_Output_Message*>(app_memory::c_malloc(sizeof(Shell_Output_Message)));
        char* copy = static_cast<char*>(app_memory::c_malloc(static_cast<size_t>(n)));
        if (!m || !copy) {
            app_memory::c_free(m);
            app_memory::c_free(copy);
            break;
        }
        std::memcpy(copy, buf, static_cast<size_t>(n));
        *m = Shell_Output_Message{s, id, copy, static_cast<int32_t>(n)};
        // Counted before posting, because the UI thread may handle the message and lower the count
        // before post returns. Once posted, the record and its bytes belong to the UI thread; if
        // posting fails, both are freed here.
        s->in_flight.fetch_add(1);
        if (!platform::event_loop::post(wm_shell_output, 0, reinterpret_cast<uintptr_t>(m))) {
            s->in_flight.fetch_sub(1);
            app_memory::c_free(copy);
            app_memory::c_free(m);
            break;
        }
    }
    int32_t code = -1;
    // The wait is bounded, since a command can close its output and run on; the code then stays
    // -1. The wait works on this thread's copy of the child, so s->reaped is what tells the UI
    // thread that the pid must not be signalled any more.
    if (platform::process::wait_exit(child, 5000)) {
        s->reaped = true;
        code = exit_code_of(child, s->stop.load() != 0);
    }
    auto* m = static_cast<Shell_Exit_Message*>(app_memory::c_malloc(sizeof(Shell_Exit_Message)));
    if (m) {
        *m = Shell_Exit_Message{s, id, code};
        if (!platform::event_loop::post(wm_shell_exit, 0, reinterpret_cast<uintptr_t>(m)))
            app_memory::c_free(m);
    }
    // The last touch of the session: its owner may free the slot from here on.
    s->reader_done = true;
}

// Kills the command and every process it started.
void kill_command(Shell_Session& s) {
    // A negative pid addresses the whole process group. The checks matter: a pid of 0 would hit
    // the editor's own group, and a reaped pid may already belong to another process.
    if (s.child.pid > 0 && !s.reaped.load()) ::kill(-s.child.pid, SIGKILL);
}

// Removes the last `count` bytes of the pane outside any edit batch, as streamed text is added.
void stream_delete_tail(editor::Editor* e, int64_t count) {
    int64_t len = buffer::rope_len(e->rope);
    if (count <= 0 || count > len) return;
    buffer::Rope_Tag old_tag = buffer::rope_tag(e->rope);
    // The line states can be kept in part only if they matched the rope before the deletion, so
    // this is checked before the rope and edit_count change.
    bool states_in_step = e->line_states_version == e->edit_count && e->line_states_root == old_tag;
    int64_t first_line = buffer::rope_line_of_offset(e->rope, len - count);
    e->rope = buffer::rope_delete(e->rope, len - count, count, editor::rope_alloc(e));
    e->edit_count += 1;
    e->last_edit_seq = buffer::edit_seq_now();
    if (states_in_step) {
        size_t keep = static_cast<size_t>(first_line) + 1;
        if (e->line_states.size() > keep) e->line_states.resize(keep);
        e->line_states_root = buffer::rope_tag(e->rope);
        e->line_states_seq = e->last_edit_seq;
    } else {
        e->line_states.clear();
    }
    e->line_states_version = e->edit_count;
}

// The view follows the output: the cursor at the start of the last line.
void follow_end(editor::Editor* e) {
    buffer::cursor_set(e->cursor, e->rope, buffer::rope_newlines(e->rope), 0, true);
    if (e->cursor->height > 0) buffer::cursor_keep_visible(e->cursor, e->rope);
}

// Records the pane's state right after a refresh. If the rope or edit count differs at the next
// refresh, something else changed the pane and its tail can no longer be trusted to match
// shown_tail.
void remember_mirror(Shell_Session& s, editor::Editor* e) {
    s.mirror_valid = true;
    s.mirror_drops = s.front_drops;
    s.mirror_rope_tag = buffer::rope_tag(e->rope);
    s.mirror_edit_count = e->edit_count;
}

// Decides whether new output can be added at the end instead of rebuilding the pane. A front drop
// shifts the offsets in the raw buffer, so shown_raw would point at the wrong byte; the last test
// keeps the substr in refresh_shell_pane within range.
bool mirror_holds(const Shell_Session& s, const editor::Editor* e, const std::string& title) {
    return s.mirror_valid && s.mirror_drops == s.front_drops && e->rope &&
           s.mirror_rope_tag == buffer::rope_tag(e->rope) && s.mirror_edit_count == e->edit_count &&
           e->folds.folds.empty() && editor::editor_path(e) == title && s.shown_raw <= s.length;
}

} // namespace

// The slots never move, so the reader threads and queued messages can hold plain pointers to them;
// the session id tells whether a message still concerns the current occupant.
std::array<Shell_Session, max_shell_sessions>& shell_sessions() {
    // Never destroyed: a reader that could not be stopped may still use its slot at exit.
    static auto* table = new std::array<Shell_Session, max_shell_sessions>();
    return *table;
}

// The running title leaves out the elapsed time, so it stays equal between refreshes and
// mirror_holds can compare it. The command is at most 255 bytes, so the text fits the buffer.
std::string shell_title(const Shell_Session& s, bool running) {
    char buf[320];
    long long secs = (now_ms() - s.start_ms) / 1000;
    if (secs < 0) secs = 0;
    if (running)
        std::snprintf(buf, sizeof buf, "[! %s] (running)", s.command.c_str());
    else if (s.exit_code == 0)
        std::snprintf(buf, sizeof buf, "[! %s] (exit 0, %llds)", s.command.c_str(), secs);
    else
        std::snprintf(buf, sizeof buf, "[! %s] (exit %d, %llds)", s.command.c_str(), s.exit_code,
                      secs);
    return buf;
}

// Keeps the newest output within shell_output_cap by discarding from the front, and counts each
// such drop in front_drops so that the pane is rebuilt.
void append_capped(Shell_Session& s, const char* bytes, int64_t count) {
    if (count <= 0 || !bytes) return;
    const int64_t limit = shell_output_cap;
    if (count >= limit) {
        bytes += count - limit;
        count = limit;
        if (s.length > 0) ++s.front_drops;
        s.length = 0;
    } else if (s.length + count > limit) {
        int64_t total = s.length + count;
        // Dropping a large block at once spares a memmove on each later append. A total of 6291456
        // less 2097152 leaves 4194304 bytes; above that total just the excess goes.
        int64_t drop = total <= 6291456 ? 2097152 : total - limit;
        drop = std::min(drop, s.length);
        std::memmove(s.output, s.output + drop, static_cast<size_t>(s.length - drop));
        s.length -= drop;
        ++s.front_drops;
    }
    if (s.length + count > s.capacity) {
        // Capacity doubles until the data fits: 20000 bytes in an empty slot go from 8192 through
        // 16384 to 32768, unless the limit is lower.
        int64_t cap = s.capacity > 0 ? s.capacity : first_capacity;
        while (cap < s.length + count) cap *= 2;
        cap = std::min(cap, limit);
        void* grown = app_memory::c_realloc(s.output, static_cast<size_t>(cap));
        // A failed realloc leaves the old block valid, so the earlier output stays and the new
        // bytes are lost.
        if (!grown) return;
        s.output = static_cast<char*>(grown);
        s.capacity = cap;
    }
    std::memcpy(s.output + s.length, bytes, static_cast<size_t>(count));
    s.length += count;
}

// Either adds the new bytes to the end of the pane or rebuilds it from the raw buffer. The end of
// the command takes the second way, as the title changes and the cleaner has to be closed.
void refresh_shell_pane(Shell_Session& s, bool running) {
    editor::Editor* e = s.pane;
    if (!e) return;
    std::string title = shell_title(s, running);
    std::string_view raw(s.output ? s.output : "", static_cast<size_t>(s.length));
    if (running && mirror_holds(s, e, title)) {
        // Only the new bytes are cleaned; a carriage return among them rewrites the line still
        // being written, keeping what did not change at its start.
        std::pmr::string piece(app_memory::pool_resource());
        // The cleaner keeps its state between calls, so a sequence split over two reads can
        // continue in the next piece. Each raw byte must therefore pass through it once and in
        // order.
        term::Cleaned_Piece cleaned =
            term::sanitize_stream(s.cleaner, raw.substr(static_cast<size_t>(s.shown_raw)), piece);
        size_t first_end = piece.find('\n');
        size_t last_end = piece.rfind('\n');
        size_t same = 0;
        // After a rewind the piece starts with the whole new text of the unfinished line. With
        // "10%" shown and "12%" arriving, same is 1, two bytes are deleted and "2%" is inserted.
        if (cleaned.line_rewound) {
            std::string_view head = std::string_view(piece).substr(0, first_end);
            int64_t len = buffer::rope_len(e->rope);
            int64_t compared = std::min<int64_t>(s.shown_tail, static_cast<int64_t>(head.size()));
            std::pmr::string old = buffer::rope_substring(e->rope, len - s.shown_tail, compared,
                                                          app_memory::pool_resource());
            while (same < old.size() && old[same] == head[same]) ++same;
            stream_delete_tail(e, s.shown_tail - static_cast<int64_t>(same));
        }
        if (piece.size() > same)
            editor::_stream_insert(e, buffer::rope_len(e->rope),
                                   std::string_view(piece).substr(same));
        // Output is not an edit of the user's: the pane has nothing to save.
        e->modified = false;
        s.shown_raw = s.length;
        // shown_tail is the length of the pane's unfinished last line. With 4 bytes there, a piece
        // "ef" makes it 6, while "ef\ngh" makes it 2.
        if (last_end != std::pmr::string::npos)
            s.shown_tail = static_cast<int64_t>(piece.size() - last_end - 1);
        else
            s.shown_tail =
                (cleaned.line_rewound ? 0 : s.shown_tail) + static_cast<int64_t>(piece.size());
    } else {
        std::pmr::string clean(app_memory::pool_resource());
        clean.reserve(raw.size());
        // The whole raw buffer is cleaned again from its first byte, so state left from earlier
        // pieces must go.
        s.cleaner = {};
        term::sanitize_stream(s.cleaner, raw, clean);
        if (!running) term::sanitize_stream_end(s.cleaner, clean);
        editor::editor_set_content(e, clean, title);
        e->arena.rewind(0);
        e->mode = editor::Mode::Results;
        e->search_from_results = false;
        e->picker = running ? editor::PickerKind::ShellOutput : editor::PickerKind::None;
        size_t last_end = clean.rfind('\n');
        s.shown_raw = s.length;
        s.shown_tail = static_cast<int64_t>(
            last_end == std::pmr::string::npos ? clean.size() : clean.size() - last_end - 1);
    }
    follow_end(e);
    remember_mirror(s, e);
    request_repaint();
}

// A non-empty launch marks the command as a build: on_shell_exit hands that string to
// dbg_proc_start if the exit code is 0.
void shell_start(App& app, editor::Editor* e, std::string_view command, std::string_view launch) {
    if (command.empty()) return;
    // The command goes to the shell whole; one with a NUL byte in it could only go cut.
    if (command.find('\0') != std::string_view::npos) {
        set_status_message(e, "E: shell command holds a NUL byte");
        return;
    }
    auto& table = shell_sessions();
    Shell_Session* slot = nullptr;
    for (Shell_Session& s : table)
        if (!s.in_use) {
            slot = &s;
            break;
        }
    if (!slot) {
        set_status_message(e, "E: too many shell sessions (kill one with q)");
        return;
    }
    const std::string argv[] = {"/bin/sh", "-c", std::string(command)};
    platform::process::Spawn_Options options;
    options.argv = argv;
    options.stdin_mode = platform::process::Stream::Null;
    options.stdout_mode = platform::process::Stream::Pipe;
    options.stderr_mode = platform::process::Stream::Stdout;
    platform::process::Child child;
    platform::process::Spawn_Result spawned = platform::process::spawn(options, child);
    if (!spawned.ok) {
        set_status_message(e, "E: " + platform::process::spawn_error_text(argv[0], spawned.error));
        return;
    }
    editor::Editor* pane = panetree::open_float_pane(3, true);
    // The command is already running here but has no slot yet, so it must be killed, reaped and
    // its pipe closed on the spot.
    if (!pane) {
        platform::process::kill_and_reap(child);
        platform::process::close_fd(child.stdout_fd);
        set_status_message(e, "E: shell pane failed");
        return;
    }
    Shell_Session& s = *slot;
    clear_slot(s);
    s.in_use = true;
    s.id += 1;
    s.app = &app;
    s.pane = pane;
    s.pane_id = pane->id;
    s.stdout_fd = child.stdout_fd;
    // The slot now owns the descriptor; clearing it before the copy keeps s.child from naming it a
    // second time.
    child.stdout_fd = -1;
    s.child = child;
    s.exit_code = -1;
    s.start_ms = now_ms();
    s.command = std::string(utf8_prefix(command, 255));
    s.launch = std::string(utf8_prefix(launch, 1023));
    refresh_shell_pane(s, true);
    s.has_reader = true;
    if (!platform::threads::spawn_detached(reader_main, &s)) {
        // Without a reader nobody would set reader_done, and shell_session_close would wait out
        // its full deadline and abandon the slot.
        s.has_reader = false;
        set_status_message(e, "E: reader thread create failed");
        s.stop = 1;
        kill_command(s);
        shell_session_close(s);
    }
}

// For a running command this ends the command and leaves the pane open to show the result; the
// slot is freed later by on_shell_exit. Called again after that, it finds no session and closes
// the pane if it has the focus.
void shell_close(editor::Editor* e) {
    if (!e) return;
    for (Shell_Session& s : shell_sessions()) {
        if (!s.in_use || s.pane != e || s.pane_id != e->id) continue;
        if (s.child.pid > 0 && !s.finished) {
            // Set before the kill, so that the reader sees the stop when it works out the exit
            // code and reports 1, not 137.
            s.stop.exchange(1);
            kill_command(s);
        }
        return;
    }
    if (e == panetree::focused_editor()) panetree::close_focused();
}

// Frees the slot once its reader is done. When called from on_shell_exit the reader may still be
// between posting its exit message and setting reader_done, and the wait covers that gap.
void shell_session_close(Shell_Session& s) {
    if (s.has_reader) {
        s.stop.exchange(1);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
        while (!s.reader_done.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (!s.reader_done.load()) {
            elog::write(elog::Level::Warn, "win/shell",
                        "reader thread still blocked in ReadFile; abandoning session slot");
            // The slot stays in use with its descriptor open, because the reader may still touch
            // both; closing the descriptor could let its number pass to another file under the
            // reader.
            return;
        }
    }
    platform::process::close_fd(s.stdout_fd);
    // A command that outlived its output is left running; it is collected if it has ended.
    if (s.child.pid > 0 && !s.reaped.load()) platform::process::wait_exit(s.child, 0);
    clear_slot(s);
}

// Killing first lets the reader's wait for the child end soon; exit messages posted meanwhile find
// the slot unused and are just freed.
void shell_stop_all() {
    for (Shell_Session& s : shell_sessions()) {
        if (!s.in_use) continue;
        s.stop.exchange(1);
        kill_command(s);
        shell_session_close(s);
    }
}

void on_shell_output(uintptr_t payload) {
    auto* m = reinterpret_cast<Shell_Output_Message*>(payload);
    if (!m) return;
    Shell_Session* s = m->session;
    // A late message from an earlier occupant must neither add its bytes nor lower the new
    // session's in_flight; its memory is freed below in either case.
    if (s && s->in_use && s->id == m->id) {
        s->in_flight.fetch_sub(1);
        s->app = &app;
        append_capped(*s, m->bytes, m->length);
        if (!s->finished && pane_open(*s)) refresh_shell_pane(*s, true);
    }
    app_memory::c_free(m->bytes);
    app_memory::c_free(m);
}

void on_shell_exit(uintptr_t payload) {
    auto* m = reinterpret_cast<Shell_Exit_Message*>(payload);
    if (!m) return;
    Shell_Session* s = m->session;
    if (s && s->in_use && s->id == m->id) {
        s->app = &app;
        // Set before the refresh, which puts the code into the title.
        s->exit_code = m->exit_code;
        s->finished = true;
        if (pane_open(*s)) {
            if (s->length == 0) append_capped(*s, "(no output)\n", 12);
            refresh_shell_pane(*s, false);
            char msg[320];
            if (!s->launch.empty() && s->exit_code != 0) {
                std::snprintf(msg, sizeof msg,
                              "build failed (exit %d) \xE2\x80\x94 debugger not started",
                              s->exit_code);
            } else {
                long long ms = now_ms() - s->start_ms;
                if (ms < 0) ms = 0;
                std::snprintf(msg, sizeof msg, "$ %s -> exit %d (%lldms)", s->command.c_str(),
                              s->exit_code, ms);
            }
            set_status_message(panetree::focused_editor(), msg);
        }
        // Must come before shell_session_close, which clears launch. The debugger starts even if
        // the user has closed the pane meanwhile.
        if (!s->launch.empty() && s->exit_code == 0) dbg_proc_start(app, s->launch);
        shell_session_close(*s);
    }
    app_memory::c_free(m);
    request_repaint();
}

} // namespace windows
