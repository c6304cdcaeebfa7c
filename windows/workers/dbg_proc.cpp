/*
 * Runs a debug adapter as a child process and carries its session from spawn to reap.
 * dbg_proc_start spawns it, gives stdin to a writer thread and stdout to a reader thread, and puts
 * the record in app.dbg. Incoming bytes are decoded on the reader thread and posted to the UI
 * thread, where dbg_on_chunk feeds the client; outgoing bytes wait in the client until
 * dbg_flush_outbound moves them to the writer. Each record has its own generation, carried by its
 * messages and checked by the stop timer, so that late ones do not touch a newer session. A
 * registered session is taken down in dbg_end_session.
 */
#include "windows/workers/dbg_proc.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/cmdline/tokenize.h"
#include "core/debug/client.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/debug/value_view.h"
#include "core/editor/host_slots.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/panetree/panetree.h"
#include "platform/fs.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/lsp_proc.h"
#include "windows/workers/vm_connection.h"

namespace windows {

int64_t dbg_join_ms = 2000;
int64_t dbg_stop_grace_ms = 3000;

namespace {

constexpr size_t read_size = 65536;
uint64_t last_generation = 0;
// The session line last shown: after adapter output it is shown again only when it changed, so
// that an evaluation's result or an exit code on the status line is not written over at once.
std::string last_status;

void say(std::string_view text) {
    editor::status_focused(text);
}

// Set when a chunk's handling left the panes for later.
bool panes_stale = false;

void post_chunk(void* ctx, const char* bytes, size_t length) {
    dbg_post_chunk(static_cast<Dbg_Proc*>(ctx), {bytes, length});
}

// One handled chunk off the count (never below 0: a chunk handed over some other way was not
// counted); whether more are still queued.
bool more_chunks_queued(Dbg_Proc* rec) {
    // Takes one off while the reader thread may be adding: a failed exchange reloads n, and the
    // loop tries again. The answer comes from the count before the decrement: 3 becomes 2 and
    // gives true, 1 becomes 0 and gives false, 0 stays and gives false.
    int64_t n = rec->chunks_queued.load();
    while (n > 0 && !rec->chunks_queued.compare_exchange_weak(n, n - 1)) {
    }
    return n > 1;
}

void refresh_after_output() {
    panes_stale = false;
    debug::refresh_panes();
    dbg_status_if_changed();
}

void post_end(void* ctx) {
    auto* rec = static_cast<Dbg_Proc*>(ctx);
    // After an end we asked for, the end is ours: reported late it would end the next session.
    if (rec->reader.stop.load()) return;
    post_message(rec->window, wm_dbg_end, uintptr_t(rec->generation), 0);
}

void close_child_fds(platform::process::Child& c) {
    platform::process::close_fd(c.stdin_fd);
    platform::process::close_fd(c.stdout_fd);
    platform::process::close_fd(c.stderr_fd);
}

std::string current_dir() {
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return ".";
    return buf;
}

// `:dbg stop`'s bound: the session it was asked of, killed when it has not ended by then.
constexpr uint32_t timer_dbg_stop = 0x4453;
uint64_t stop_generation = 0;

void stop_bound_passed(uint32_t) {
    kill_timer(timer_dbg_stop);
    Dbg_Proc* rec = app.dbg;
    if (!rec || rec->generation != stop_generation) return;
    elog::write(elog::Level::Warn, "win/dbg",
                "the adapter did not end within " + std::to_string(dbg_stop_grace_ms) +
                    " ms of :dbg stop; killed");
    // Ends the session first, since dbg_end_session writes "dbg: terminated" to the status line,
    // and the reason below has to be the text that stays.
    dbg_end_session(app);
    say("dbg: the adapter did not end after :dbg stop \xE2\x80\x94 killed");
}

} // namespace

namespace {

struct Post_Context {
    Dbg_Proc* rec;
    bool all_posted = true;
};

// Owns the message from here on. Once the post succeeds, the chunk and its message belong to the
// UI thread and must not be touched; on failure both are freed here and the caller learns of it
// through all_posted.
void post_decoded(void* context, debug::Decoded* message) {
    auto* ctx = static_cast<Post_Context*>(context);
    Dbg_Proc* rec = ctx->rec;
    auto* chunk = static_cast<Dbg_Chunk*>(app_memory::c_malloc(sizeof(Dbg_Chunk)));
    if (chunk) {
        *chunk = Dbg_Chunk{message, rec->generation};
        // Counted before the post: the UI thread may handle the chunk at once, and counting
        // afterwards would leave a 1 behind that makes the last chunk of a later run look as if
        // more were to come.
        rec->chunks_queued.fetch_add(1);
        if (post_message(rec->window, wm_dbg_chunk, 0, reinterpret_cast<intptr_t>(chunk))) return;
        rec->chunks_queued.fetch_sub(1);
        app_memory::c_free(chunk);
    }
    debug::decoded_free(message);
    ctx->all_posted = false;
}

} // namespace

// One call may post several messages or none: a message cut off at the end of bytes waits in
// rec->inbound for the next call, so calls must come in stream order.
bool dbg_post_chunk(Dbg_Proc* rec, std::string_view bytes) {
    Post_Context ctx{rec};
    debug::inbound_feed(rec->inbound, bytes, post_decoded, &ctx);
    return ctx.all_posted;
}

void install_debugger_pane_hooks() {
    editor::debug_row_spans_hook = [](const editor::Editor* e, int64_t line, std::string_view text,
                                      syntax::Span* out, int32_t capacity, int32_t* count) {
        return debug::pane_row_spans(e, line, int64_t(text.size()), out, capacity, count);
    };
    editor::debug_tip_close_hook = debug::tip_close;
    debug::tip_refresh_hook = debug::tip_refresh_float;
}

void install_debugger_hooks() {
    install_debugger_pane_hooks();
    debug::open_file_hook = open_file_in_pane;
}

std::string dbg_find_adapter() {
    const char* env = std::getenv("LLDB_DAP");
    if (env && *env) return env;
    std::string found = platform::process::find_executable("lldb-dap");
    return found.empty() ? "lldb-dap-19" : found;
}

std::string abs_path_cstring(std::string_view path) {
    if (path.empty()) return {};
    std::string id = platform::fs::file_identity(path);
    return id.empty() ? std::string(path) : id;
}

bool dbg_session_running(App& app) {
    return (app.vm && app.vm->client) || (app.dbg && app.dbg->client) || debug::session;
}

void dbg_proc_start(App& app, std::string_view launch) {
    // One debug session at a time, whichever backend runs it.
    if (app.dbg || debug::session) {
        say("dbg: already running \xE2\x80\x94 :dbg stop first");
        return;
    }
    std::pmr::monotonic_buffer_resource temp(1024, app_memory::pool_resource());
    cmdline::Tokens tokens = cmdline::tokenize(launch, &temp);
    if (tokens.empty() || tokens[0].empty()) {
        say("dbg: no run command \xE2\x80\x94 :run set <cmd>, then :run debug");
        return;
    }
    std::string program = abs_path_cstring(tokens[0]);
    debug::Client* client = debug::create();
    if (!client) return;
    std::vector<std::string> argv{dbg_find_adapter()};
    platform::process::Spawn_Options so;
    so.argv = argv;
    so.stderr_mode = platform::process::Stream::Null;
    platform::process::Child child;
    platform::process::Spawn_Result r = platform::process::spawn(so, child);
    if (!r.ok) {
        say("dbg: " + platform::process::spawn_error_text(argv[0], r.error) +
            " \xE2\x80\x94 set $LLDB_DAP?");
        debug::destroy(client);
        return;
    }
    auto* rec = new (std::nothrow) Dbg_Proc;
    if (!rec) {
        platform::process::kill_and_reap(child);
        close_child_fds(child);
        say("dbg: out-of-memory");
        debug::destroy(client);
        return;
    }
    rec->process = child;
    rec->client = client;
    rec->window = event_loop_target();
    rec->generation = ++last_generation;
    // The writer and the reader get the descriptors from here on; the record's copies become -1 so
    // that nothing closes them a second time through it.
    int stdin_fd = child.stdin_fd, stdout_fd = child.stdout_fd;
    rec->process.stdin_fd = rec->process.stdout_fd = rec->process.stderr_fd = -1;
    if (!writer_start(rec->writer, stdin_fd, rec->window, Writer_Debug_Adapter)) {
        platform::process::kill_and_reap(rec->process);
        platform::process::close_fd(stdin_fd);
        platform::process::close_fd(stdout_fd);
        say("dbg: writer-thread spawn failed");
        debug::destroy(client);
        delete rec;
        return;
    }
    if (!platform::process::reader_start(rec->reader, stdout_fd, read_size, {post_chunk, post_end},
                                         rec)) {
        writer_stop(rec->writer);
        platform::process::kill_and_reap(rec->process);
        say("dbg: reader-thread spawn failed");
        // The writer thread uses the record, so it and the client are freed only once that thread
        // has ended; after a timeout both stay allocated.
        if (writer_join(rec->writer, dbg_join_ms)) {
            debug::destroy(client);
            delete rec;
        }
        return;
    }
    // Set before dbg_flush_outbound, which finds the writer through app.dbg; otherwise the
    // initialize request would stay queued.
    app.dbg = rec;
    debug::session_register(client);
    std::string cwd = current_dir();
    std::vector<std::string_view> args;
    for (size_t i = 1; i < tokens.size(); ++i) args.emplace_back(tokens[i]);
    debug::initialize(client, program, cwd, args);
    dbg_flush_outbound(app);
    std::string line(launch);
    debug::stash_launch_cmdline(line.c_str());
    action_dbg_status();
}

void dbg_flush_outbound(App& app) {
    if (Dbg_Proc* rec = app.dbg; rec && rec->client) {
        char piece[4096];
        // Bytes move in pieces of at most 4096 until pop_outbound returns 0, so 10000 queued bytes
        // take at least three rounds.
        for (size_t n; (n = debug::pop_outbound(rec->client, piece)) != 0;)
            writer_enqueue(rec->writer, piece, int32_t(n));
    }
    fp_vm_flush(app);
}

void dbg_on_chunk(App& app, Dbg_Chunk* chunk) {
    if (!chunk) return;
    Dbg_Proc* rec = app.dbg;
    // A chunk of an earlier session can still be queued after a restart. It is freed and the
    // handler returns before the count below, because it was counted in the record of its own
    // session.
    bool ours = rec && rec->client && chunk->generation == rec->generation;
    if (ours)
        debug::feed_decoded(rec->client, chunk->message);
    else
        debug::decoded_free(chunk->message);
    app_memory::c_free(chunk);
    if (!ours) return;
    // A Dart program's VM connection, when there is one, is the session the UI shows.
    debug::session_register(app.vm && app.vm->debug ? app.vm->debug : rec->client);
    bool terminated = debug::drain_events();
    dbg_flush_outbound(app);
    // more_chunks_queued stands first so that the count drops for a terminating chunk too. A
    // session about to end does not wait for later chunks to refresh the panes.
    if (more_chunks_queued(rec) && !terminated)
        panes_stale = true;
    else
        refresh_after_output();
    request_repaint();
    // Last, because it can delete rec.
    if (terminated) dbg_end_session(app);
}

void dbg_refresh_deferred() {
    if (panes_stale) refresh_after_output();
}

void dbg_on_output_end(App& app, uint64_t generation) {
    if (app.dbg && app.dbg->generation == generation) dbg_end_session(app);
}

void dbg_end_session(App& app) {
    Dbg_Proc* rec = app.dbg;
    if (!rec) return;
    dbg_refresh_deferred();
    app.dbg = nullptr;
    if (rec->generation == stop_generation) kill_timer(timer_dbg_stop);
    debug::session_unregister();
    debug::close_aux_panes();
    // The order matters: the reader is told to stop before the kill closes its pipe, so post_end
    // stays quiet; the kill then ends reads and writes that would block the threads, and only then
    // are they joined. With 2000 ms for each join, the UI thread waits about 4 seconds at most for
    // the two.
    platform::process::reader_request_stop(rec->reader);
    writer_stop(rec->writer);
    platform::process::kill_group(rec->process, SIGKILL);
    bool writer_ended = writer_join(rec->writer, dbg_join_ms);
    bool reader_ended = platform::process::reader_join(rec->reader, dbg_join_ms);
    platform::process::kill_and_reap(rec->process);
    if (writer_ended && reader_ended) {
        debug::destroy(rec->client);
        delete rec;
    } else {
        elog::write(
            elog::Level::Warn, "win/dbg",
            "dbg reader/writer thread did not exit after child kill; leaking session struct");
    }
    say("dbg: terminated");
    request_repaint();
}

void dbg_action_stop(App& app) {
    Dbg_Proc* rec = app.dbg;
    // Without an adapter, a Dart VM session is ended through its own procs, and its state is set
    // here at once.
    if (debug::Client* vm = debug::session;
        !rec && vm && vm->backend == debug::Backend_Kind::Dart_Vm && vm->procs.disconnect) {
        vm->procs.disconnect(vm->backend_data);
        vm->state = debug::State::Stopped;
        dbg_flush_outbound(app);
        action_dbg_status();
        return;
    }
    if (!rec) {
        say("dbg: not running");
        return;
    }
    debug::Client* c = rec->client;
    // A repeated stop sends no second disconnect request.
    if (c && c->state != debug::State::Stopped && c->state != debug::State::Stopping) {
        c->disconnect_seq = debug::_request(c, "disconnect", "{\"terminateDebuggee\":true}",
                                            debug::Request_Kind::Disconnect);
        debug::_clear_stop_location(c);
        c->state = debug::State::Stopping;
    }
    // An adapter that hangs, or is stopped, would keep the session (and :run debug) for good.
    if (stop_generation != rec->generation) {
        stop_generation = rec->generation;
        set_timer(timer_dbg_stop, dbg_stop_grace_ms, stop_bound_passed);
    }
    dbg_flush_outbound(app);
    debug::refresh_panes();
    action_dbg_status();
    request_repaint();
}

void dbg_action_restart(App& app) {
    // A copy, because dbg_proc_start stashes the command line anew while it is still using this
    // one.
    std::string line(debug::launch_cmdline());
    if (line.empty()) {
        say("dbg: no previous :dbg to restart");
        return;
    }
    if (app.dbg) dbg_end_session(app);
    dbg_proc_start(app, line);
}

void dbg_status_if_changed() {
    if (debug::session && debug::session->output_serial != debug::output_shown_serial)
        debug::_refresh_pane();
    // Shown again only when it changed, so an evaluation's answer stays on the status line.
    if (debug::status_string(debug::session) != last_status) action_dbg_status();
}

void action_dbg_status() {
    // What is shown is remembered here, which lets dbg_status_if_changed tell a new status from
    // one already shown.
    last_status = debug::status_string(debug::session);
    say(last_status);
}

} // namespace windows
