// Least bodies of the services the action dispatcher calls that are not in the tree yet.
#include "windows/action_services.h"

#include "tui/screen.h"

namespace windows {

int32_t terminal_rows() {
    return tui::screen.height > 0 ? tui::screen.height : 24;
}
int64_t font_size() {
    return 0;
}
void dbg_auto_eval_at_cursor(App&) {}
void dbg_flush_outbound(App&) {}
void dbg_proc_start(App&, std::string_view) {}
void dbg_action_stop(App&) {}
void dbg_action_toggle_breakpoint(App&, editor::Editor*) {}
void dbg_action_continue(App&) {}
void dbg_action_step_over(App&) {}
void dbg_action_step_in(App&) {}
void dbg_action_step_out(App&) {}
void action_dbg_status() {}
void dbg_action_watch_add(App&, editor::Editor*) {}
void dbg_action_watch_remove(App&, editor::Editor*) {}
void dbg_action_eval(App&, editor::Editor*) {}
void dbg_action_select_frame(App&, editor::Editor*) {}
void dbg_action_expand_var(App&, editor::Editor*) {}
bool dbg_session_running(App&) {
    return false;
}
void dbg_action_break_if(App&, editor::Editor*) {}
void dbg_action_run_to_cursor(App&, editor::Editor*) {}
void dbg_action_restart(App&) {}
void dbg_action_activate_row(App&, editor::Editor*) {}
void dbg_action_watch_selected(App&, editor::Editor*) {}
void dbg_action_set_value(App&, editor::Editor*) {}
void dbg_action_toggle_breakpoint_enabled(App&, editor::Editor*) {}
void dbg_action_tip_expand(App&, editor::Editor*) {}
void dbg_action_mem_view(App&, editor::Editor*) {}
void dbg_action_mem_page(App&, editor::Editor*) {}
void dbg_action_mem_view_row(App&, editor::Editor*) {}
void flutter_action_enumerate(App&) {}
void flutter_action_launch(App&, std::string_view) {}
void flutter_action_hot_reload(App&) {}
void flutter_action_hot_restart(App&) {}
void flutter_action_stop(App&) {}
void flutter_action_launch_dart(App&, std::string_view) {}
void flutter_action_devtools(App&) {}
void fp_vm_set_exception_mode(App&, std::string_view) {}
void fp_end_session(App&, bool) {}
bool fp_is_dart_path(std::string_view) {
    return false;
}
bool flutter_run_live(App&) {
    return false;
}
void editor_chat_open(App&, editor::Editor*) {}
void chat_proc_send_for_pane(App&, editor::Editor*) {}
void chat_proc_stop_for_pane(editor::Editor*) {}
void chat_proc_verdict_for_pane(App&, editor::Editor*, bool) {}
void chat_proc_allow_session_for_pane(App&, editor::Editor*) {}
void chat_proc_allow_turn_for_pane(App&, editor::Editor*) {}
void chat_proc_revoke_for_pane(editor::Editor*) {}
void chat_proc_answer_for_pane(App&, editor::Editor*) {}
void chat_proc_command_for_pane(App&, editor::Editor*) {}
void chat_proc_reap_orphans() {}
void open_repo_diff_pane(editor::Editor*) {}
void diff_list_open(editor::Editor*, editor::Editor*) {}
void git_diff_refresh(editor::Editor*, std::string_view) {}
void git_status_refresh(App&, std::string_view) {}

} // namespace windows

namespace debug {

bool action_eval_hover_at(editor::Editor*) {
    return false;
}
void action_toggle_panes() {}
void action_show_output() {}
void action_set_value_prompt(editor::Editor*) {}
void action_mem_set_mode(editor::Editor*) {}

} // namespace debug

namespace filetree {

std::string root;
void toggle() {}
void _open_into_target() {}
void expand_at_cursor() {}
void collapse_or_parent() {}
void refresh() {}
void prompt_add() {}
void prompt_rename() {}
void prompt_delete() {}
void prompt_add_dir() {}
void do_add(editor::Editor*) {}
void do_rename(editor::Editor*) {}
void do_delete(editor::Editor*) {}
void do_mkdir(editor::Editor*) {}
void set_root_to_cursor() {}
void cd_up() {}
void collapse_all() {}
void yank_path() {}
void prompt_find() {}
void do_find(editor::Editor*) {}
void find_step(int) {}

} // namespace filetree
