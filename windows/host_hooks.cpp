#include "windows/host_hooks.h"

#include <array>
#include <vector>

#include "core/api/load_file.h"
#include "core/api/queue.h"
#include "core/chat/agents.h"
#include "core/chat/commands.h"
#include "core/chat/session.h"
#include "core/debug/breakpoints.h"
#include "core/debug/session.h"
#include "core/editor/cmd_project.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/context_menu.h"
#include "core/editor/editor.h"
#include "core/editor/host_slots.h"
#include "core/editor/palette_rows.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/files/files.h"
#include "core/filetree/filetree.h"
#include "core/host/cd.h"
#include "core/host/pane_actions.h"
#include "core/interrupt/interrupt.h"
#include "core/lsp/drain.h"
#include "core/lsp/requests.h"
#include "core/lsp/sync.h"
#include "core/marks/marks.h"
#include "core/mcp/protocol.h"
#include "core/mcp/tools.h"
#include "core/mcpserver/server.h"
#include "core/panetree/panetree.h"
#include "core/plugin/plugin.h"
#include "core/project/project.h"
#include "core/script/script.h"
#include "core/tags/tags.h"
#include "core/update/update.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/process.h"
#include "platform/timers.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/default_app.h"
#include "windows/loop_services.h"
#include "windows/message_window.h"
#include "windows/tui_main.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/lsp_proc.h"
#include "windows/workers/script_shell.h"

namespace windows {

editor::Editor* first_modified_editor() {
    const panetree::Pane_Tree* t = panetree::state;
    if (!t) return nullptr;
    for (int64_t i = 0; i < t->tab_count && i < panetree::max_tabs; ++i)
        if (editor::Editor* e = host::first_modified_below(t->tabs[static_cast<size_t>(i)].root))
            return e;
    return nullptr;
}

bool is_last_window() {
    const panetree::Pane_Tree* t = panetree::state;
    if (!t) return false;
    if (t->focused_float >= 0 && t->focused_float < t->float_count) return false;
    const panetree::Pane* focus = t->tabs[static_cast<size_t>(t->active_tab)].focus;
    if (!focus || focus->kind != panetree::Pane_Kind::Leaf) return false;
    return focus->count <= 1 && !focus->parent && t->tab_count == 1;
}

namespace {

// The host's part of destroying a pane: the language servers and the chat forget it.
void editor_closing(editor::Editor* e) {
    debug::editor_closing(e);
    lsp::close_editor(e);
    // A later pane at the same address must not inherit this one's conversation.
    chat::pane_prefs_release(e);
    filetree::forget_editor(e);
}

void tree_git_status(std::string_view root) {
    git_status_refresh(app, root);
}

editor::Cd_Result change_dir(std::string_view dir, std::pmr::memory_resource* allocator) {
    return host::cd(dir, allocator);
}

std::pmr::string current_dir(std::pmr::memory_resource* allocator) {
    return host::cwd(allocator);
}

editor::Project_Result answer(project::Result r) {
    return {std::move(r.error), r.ok};
}

} // namespace

void load_file_c(editor::Editor* e, const char* path) {
    if (!app_memory::initialize(1024) || !path) return;
    load_file_into_editor(e, path);
}

void hook_handle_action(editor::Editor* e, editor::Action action) {
    handle_action(app, e, action);
}

void post_api_drain(void (*procedure)(void* param)) {
    if (!app.hwnd) return;
    platform::event_loop::post(WM_APP_RUN_PROC, reinterpret_cast<uintptr_t>(procedure), 0);
}

void forget_editor(editor::Editor* e) {
    if (!e) return;
    if (app.remembered_editor == e) app.remembered_editor = nullptr;
    if (app.busy_target == e) app.busy_target = nullptr;
}

namespace {

// A project list walked in the background: its walker goes on to build the file palette's rows,
// and the UI thread takes them.
void file_list_walked(std::string_view root, uint64_t serial,
                      std::shared_ptr<const files::File_List> list) {
    bool handed = editor::_build_file_rows_ahead(root, serial, *list);
    list.reset();
    if (handed) post_to_ui([](void*) { editor::_adopt_file_rows(false); }, nullptr);
}

} // namespace

void install_closed_editor_slot() {
    script::editor_closed_hook = forget_editor;
}

void install_hook_group_a() {
    script::interruptible_hook = ui_interruptible;
    interrupt::hook = ui_interruptible;
    // Before the first editor: a ~/.editor line may change directory into a project.
    files::list_walked_hook = file_list_walked;
    editor::cd_hook = change_dir;
    editor::cwd_hook = current_dir;
    editor::project_loaded_hook = project::is_loaded;
    editor::project_new_hook = [] { return answer(project::new_at()); };
    editor::project_load_hook = [] { return answer(project::load_from_cwd()); };
    editor::project_close_hook = [] { return answer(project::close()); };
    editor::project_delete_hook = [] { return answer(project::delete_()); };
    editor::project_save_hook = project::save;
    editor::project_root_hook = [] { return std::string(project::root_if_loaded()); };
    filetree::open_file_hook = open_file_in_pane;
    filetree::project_root_hook = [] { return std::string(project::root_if_loaded()); };
    editor::find_modified_hook = first_modified_editor;
    lsp::open_path_hook = open_path;
    lsp::unsent_bytes_hook = lsp_unsent_bytes;
    editor::lsp_attached_hook = editor_has_lsp;
    // A pane is attached to the plugins once its ~/.editor lines ran, and detached before it is
    // destroyed; the host's own part of the detach comes first.
    panetree::editor_created_hook = plugin::attach_editor;
    panetree::editor_closing_hook = plugin::detach_editor;
    plugin::editor_closed_hook = editor_closing;
    editor::plugin_load_hook = plugin::load_from_command;
    editor::plugin_status_hook = plugin::status_line;
    editor::last_window_hook = is_last_window;
    editor::tags_available_hook = tags::has_tags_file;
    editor::breakpoints_shift_hook = debug::shift_breakpoints;
    editor::breakpoints_flush_hook = debug::flush_shifted_breakpoints;
    editor::breakpoints_any_hook = [] { return !debug::breakpoints().empty(); };
    editor::default_app_launch_hook = launch_default_app;
    editor::chat_picker_items_hook = chat::picker_items;
    editor::ghost_model_hook = chat::agent_ghost_model;
    editor::set_ghost_model_hook = chat::set_ghost_model_override;
    install_debugger_pane_hooks();
    script::shell_start_hook = start_script_shell;
    script::shell_wait_hook = wait_script_shell;
    script::shell_release_hook = release_script_shell;
}

namespace {

update::Run_Output run_release_fetch(std::span<const std::string> argv) {
    platform::process::Run_Options options;
    options.output_cap = 4096;
    platform::process::Run_Result r = platform::process::run(argv, options);
    return {std::move(r.output), r.ok};
}

std::string mcp_status() {
    return mcpserver::status_text(editor::mcp_enabled);
}

// A loaded file: the project's file list and the diff gutter's base follow it.
void file_loaded(editor::Editor* e, std::string_view path) {
    files::prefetch_for_path(path);
    git_diff_refresh(e, path);
}

// A saved file: the file tree's git status follows it.
void file_saved(editor::Editor*, std::string_view) {
    if (!filetree::root.empty()) git_status_refresh(app, filetree::root);
}

// When the swap timer fires, on the monotonic clock; 0 while it is not armed.
int64_t swap_timer_due = 0;

void for_each_open_editor(void (*each)(editor::Editor* e)) {
    // Room for every pane the tree can hold, made once: the swap timer lists the editors about
    // once a second, and zeroing 32 KiB each time fell on the key being answered.
    thread_local std::vector<editor::Editor*> all(size_t(
        panetree::max_floats + panetree::max_tabs * panetree::max_leaves * panetree::max_group));
    int64_t n = panetree::collect_editors(all);
    // The few found are copied out: `each` may list the editors again.
    std::vector<editor::Editor*> open(all.begin(), all.begin() + n);
    for (editor::Editor* e : open)
        if (e) each(e);
}

void flush_deferred_swaps(uint32_t id) {
    kill_timer(id);
    swap_timer_due = 0;
    for_each_open_editor([](editor::Editor* e) {
        // One not yet due asks for the timer again.
        if (e->swap_dirty && e->edit_depth == 0) editor::_swap_flush(e);
    });
}

// A swap write that had to wait is made once it may be, even when no key follows: the last
// edits before a pause survive a crash in the pause.
void flush_swap_later(editor::Editor*, int64_t wait_ms) {
    int64_t due = platform::clock::monotonic_ns() + wait_ms * 1'000'000;
    if (swap_timer_due != 0 && swap_timer_due <= due && platform::timers::armed(TIMER_SWAP_FLUSH))
        return;
    swap_timer_due = due;
    set_timer(TIMER_SWAP_FLUSH, wait_ms, flush_deferred_swaps);
}

} // namespace

void flush_all_swaps_now() {
    for_each_open_editor(editor::_swap_flush_now);
}

void install_hook_group_b() {
    update::post_to_ui_hook = post_to_ui;
    update::repaint_hook = request_repaint;
    update::popup_hook = editor::status_popup_push;
    update::updatecheck_hook = [] { return editor::updatecheck_enabled; };
    update::run_hook = run_release_fetch;
    editor::swap_post_hook = post_to_ui;
    editor::swap_deferred_hook = flush_swap_later;
    editor::swap_before_script_hook = [] { for_each_open_editor(editor::_swap_flush_start); };
    update::open_url_hook = editor::open_with_default_app;
    lsp::push_tag_hook = tags::push_hook;
    api::load_file_hook = load_file_c;
    mcp::repaint_hook = request_repaint;
    mcp::handle_action_hook = hook_handle_action;
    api::handle_action_hook = hook_handle_action;
    api::repaint_hook = request_repaint;
    api::wake_hook = post_api_drain;
    editor::mcp_status_hook = mcp_status;
    mcpserver::set_post_procedure(post_to_ui);
    file_loaded_hook = file_loaded;
    file_saved_hook = file_saved;
    debug::open_file_hook = open_file_in_pane;
    filetree::git_status_refresh_hook = tree_git_status;
}

} // namespace windows
