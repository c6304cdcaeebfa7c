#pragma once
// The services the action dispatcher hands work to that live in other parts of the host: the
// language servers, the debugger, flutter, chat, results panes, shells, git and the
// program's own loop. Each is declared with its own name; action_services_stubs.cpp holds the
// least body ("feature off") of those not in the tree yet, which their own code replaces.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/debug/actions.h"
#include "core/debug/inline_values.h"
#include "core/debug/pane_rows.h"
#include "core/filetree/filetree.h"
#include "core/project/project.h"
#include "windows/app.h"
#include "windows/loop_services.h"

namespace editor {
struct Editor;
}

namespace windows {

struct App;

// The program's loop and its one App record.
extern App app;
extern bool tui_mode;
// The terminal's height in rows.
int32_t terminal_rows();
// The font size setting in points (0: the default size).
int64_t font_size();
void destroy_message_window();
void request_repaint();

// Language servers.
void lsp_pump(App& app);
void lsp_stop_all();
void action_lsp_status(editor::Editor* e);
bool action_lsp_definition(App& app, editor::Editor* e);
void action_lsp_hover(App& app, editor::Editor* e);
void action_lsp_completion(App& app, editor::Editor* e);
void action_lsp_signature_help(App& app, editor::Editor* e);
void action_lsp_references(App& app, editor::Editor* e);
void action_lsp_document_symbols(App& app, editor::Editor* e);
void action_lsp_workspace_symbols(App& app, editor::Editor* e, std::string_view query);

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
void dbg_test_build(App& app, std::string_view text, std::string_view word);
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

// Flutter and Dart.
void flutter_action_enumerate(App& app);
void flutter_action_launch(App& app, std::string_view device);
void flutter_action_hot_reload(App& app);
void flutter_action_hot_restart(App& app);
void flutter_action_stop(App& app);
void flutter_action_launch_dart(App& app, std::string_view text);
void flutter_action_devtools(App& app);
bool fp_is_dart_path(std::string_view path);
// Ends a flutter or dart run; `stopped_by_user` when the editor ends it, not the process itself.
void fp_end_session(App& app, bool stopped_by_user);
// The App's flutter or dart session is running (state 2).
bool flutter_run_live(App& app);

// Chat panes.
void editor_chat_open(App& app, editor::Editor* e);
void chat_proc_send_for_pane(App& app, editor::Editor* e);
void chat_proc_stop_for_pane(editor::Editor* e);
void chat_proc_verdict_for_pane(App& app, editor::Editor* e, bool allow);
void chat_proc_allow_session_for_pane(App& app, editor::Editor* e);
void chat_proc_allow_turn_for_pane(App& app, editor::Editor* e);
void chat_proc_revoke_for_pane(editor::Editor* e);
void chat_proc_answer_for_pane(App& app, editor::Editor* e);
void chat_proc_command_for_pane(App& app, editor::Editor* e);
// Stops the agent of every chat pane that closed or has loaded another buffer since its start;
// their output reaches no pane.
void chat_proc_reap_orphans();
// The same for the open panes only: those that loaded another buffer.
void chat_proc_drop_replaced();
// The pane's buffer was saved under another name: it is still its agent's.
void chat_proc_buffer_renamed(const editor::Editor* pane);

// Results panes, shells and git.
void search_build_search(editor::Editor* e, std::string_view word, bool all_buffers);
void search_build_grep(editor::Editor* e, std::string_view pattern);
void search_build_diagnostics(editor::Editor* e);
void search_build_breakpoints(editor::Editor* e);
void search_build_marks(editor::Editor* e);
void show_quickref(App& app, editor::Editor* e);
// `:diff all`: git is stopped after `repo_diff_wait_ms` and the status line says so.
void open_repo_diff_pane(editor::Editor* e);
extern int64_t repo_diff_wait_ms;
void diff_list_open(editor::Editor* from, editor::Editor* target);
void git_diff_refresh(editor::Editor* e, std::string_view path);
// Starts the background git status of the repository that holds `path`, for the file tree.
void git_status_refresh(App& app, std::string_view path);
void shell_start(App& app, editor::Editor* e, std::string_view command, std::string_view launch);
void shell_close(editor::Editor* e);

} // namespace windows

namespace editor {
// Deletes the editor's swap file (after a successful save).
void _swap_remove(Editor* e);
} // namespace editor
