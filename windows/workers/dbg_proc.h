#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/debug/inbound.h"
#include "platform/process.h"
#include "windows/base/post.h"
#include "windows/workers/stdin_writer.h"

namespace editor {
struct Editor;
}
namespace debug {
struct Client;
}

// The debug adapter as a child process: its stdin writer, a stdout reader that posts chunks to
// the UI thread, and the session's start, end, stop, restart and status line. Everything but
// the two threads runs on the UI thread.
namespace windows {

struct App;

struct Dbg_Proc {
    platform::process::Child process;
    Stdin_Writer writer;              // owns the adapter's stdin after its start
    platform::process::Reader reader; // stdout, posts wm_dbg_chunk and wm_dbg_end
    debug::Inbound inbound;           // the reader thread's framing and parsing of stdout
    Post_Target window;
    debug::Client* client = nullptr; // owned by the record
    // Tells this session's messages from those of an earlier one still queued.
    uint64_t generation = 0;
    // Messages the reader posted that the UI thread has not handled yet: the panes are rebuilt
    // after the last of a run of them, not after each.
    std::atomic<int64_t> chunks_queued{0};
};

// The wm_dbg_chunk payload, from the pool: one message of the adapter's, framed and parsed on
// the reader thread. The UI thread frees it.
struct Dbg_Chunk {
    debug::Decoded* message = nullptr;
    uint64_t generation = 0;
};

// How long the session's end waits for each thread. Tests shorten it.
extern int64_t dbg_join_ms;
// How long `:dbg stop` lets the adapter take to end before it is killed. Tests shorten it.
extern int64_t dbg_stop_grace_ms;

// The adapter's argv[0]: $LLDB_DAP when set and not empty, else lldb-dap found on PATH, else
// lldb-dap-19.
std::string dbg_find_adapter();
// The file's identity (platform::fs::file_identity): breakpoints are kept under it, so that the
// gutter of the editor finds them whatever name was typed; empty stays empty.
std::string abs_path_cstring(std::string_view path);
// After a message of either backend: rebuilds the [debug] pane when the session's output grew and
// shows the session's status when it changed.
void dbg_status_if_changed();
// Moves the adapter client's queued bytes to its stdin writer, then the VM client's requests.
void dbg_flush_outbound(App& app);
// The adapter's reader thread: its bytes framed and parsed, each message they complete posted as
// a wm_dbg_chunk of the session, and counted; false when one could not be posted (it is dropped).
bool dbg_post_chunk(Dbg_Proc* rec, std::string_view bytes);
// The wm_dbg_chunk handler; owns and frees the payload. While more of the session's messages are
// queued it leaves the panes and the status line to the last one or to dbg_refresh_deferred.
void dbg_on_chunk(App& app, Dbg_Chunk* chunk);
// Before a frame and before the session ends: the panes and the status line a chunk left for
// later, once.
void dbg_refresh_deferred();
// The wm_dbg_end handler (when the generation is the live session's), restart and shutdown.
void dbg_end_session(App& app);
void dbg_on_output_end(App& app, uint64_t generation);
// Fills the debugger's pane slots: the pane's colours, the tip's close and refresh.
void install_debugger_pane_hooks();
// Those and the source loader. The debugger's part of closing an editor runs in the host's
// editor-closed procedure.
void install_debugger_hooks();

// The debugger.
void dbg_auto_eval_at_cursor(App& app);
void dbg_flush_outbound(App& app);
void dbg_proc_start(App& app, std::string_view launch);
void dbg_action_stop(App& app);
void dbg_action_toggle_breakpoint(App& app, editor::Editor* e);
void dbg_action_continue(App& app);
void dbg_action_step_over(App& app);
void dbg_action_step_in(App& app);
void dbg_action_step_out(App& app);
void action_dbg_status();
void dbg_action_watch_add(App& app, editor::Editor* e);
void dbg_action_watch_remove(App& app, editor::Editor* e);
void dbg_action_eval(App& app, editor::Editor* e);
void dbg_action_select_frame(App& app, editor::Editor* e);
void dbg_action_expand_var(App& app, editor::Editor* e);
// True while a debug adapter session runs.
bool dbg_session_running(App& app);
void dbg_action_break_if(App& app, editor::Editor* e);
void dbg_action_run_to_cursor(App& app, editor::Editor* e);
void dbg_action_restart(App& app);
void dbg_action_activate_row(App& app, editor::Editor* e);
void dbg_action_watch_selected(App& app, editor::Editor* e);
void dbg_action_set_value(App& app, editor::Editor* e);
void dbg_action_toggle_breakpoint_enabled(App& app, editor::Editor* e);
void dbg_action_tip_expand(App& app, editor::Editor* e);
void dbg_action_mem_view(App& app, editor::Editor* e);
void dbg_action_mem_page(App& app, editor::Editor* e);
void dbg_action_mem_view_row(App& app, editor::Editor* e);

} // namespace windows
