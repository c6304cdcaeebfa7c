// Quitting, files, buffers and the small actions of the host itself.
#include <string>

#include <array>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/buffer/utf8.h"
#include "core/completion/completion.h"
#include "core/config/config.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/process_settings.h"
#include "core/editor/search.h"
#include "core/editor/status.h"
#include "core/editor/undo.h"
#include "core/elog/elog.h"
#include "core/marks/marks.h"
#include "core/panetree/ops.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/files.h"
#include "windows/search.h"

namespace windows {

namespace {

// The ClipboardPaste action: the clipboard's text into the command line or the buffer.
void paste_clipboard(App* app, editor::Editor* e) {
    if (!app || !e) return;
    tui::Clipboard_Text clip = read_clipboard_text(app_memory::pool_resource());
    if (!clip.ok) return;
    forget_completion();
    if (!clip.text.empty()) {
        if (e->mode == editor::Mode::Command || e->mode == editor::Mode::Search) {
            editor::cmdline_insert_text(e, clip.text);
            editor::_update_cmdline_float(e);
        } else {
            buffer::Rope_Tag before = editor::editor_begin_edit(e);
            editor::editor_paste_external(e, clip.text, false);
            editor::editor_end_edit(e, before);
        }
    }
    e->arena.rewind(0);
}

} // namespace

int64_t font_size() {
    return editor::font_size;
}

using editor::Action;
using editor::Editor;

namespace {

void quit(const char* line) {
    elog::write(elog::Level::Info, "win/main", line);
    if (quit_hook) quit_hook();
}

// A typed path that begins with "~" alone or "~/" names the home folder, as the command line's
// file picker lists it, so a file picked there opens.
std::string take_typed_path(Editor* e) {
    return completion::_expand_tilde(take_text(e));
}

// After a split or a new tab: the file the command named goes into the new pane. When no pane
// could be opened (32 panes, 16 tabs) the focus stayed: its unsaved changes are kept.
void open_named_file(App&, Editor* e) {
    std::string path = take_typed_path(e);
    if (path.empty()) return;
    Editor* target = focused_editor();
    if (!target || (target == e && refuse_replacing_unsaved(target, path))) return;
    edit_named_file(target, path);
}

void empty_focused(App&, Editor*) {
    if (Editor* target = focused_editor()) load_bytes_into_editor(target, {}, nullptr);
}

// A new pane with an empty buffer; a split that could not be made empties nothing.
void empty_new_pane(App&, Editor* e) {
    Editor* target = focused_editor();
    if (target && target != e) load_bytes_into_editor(target, {}, nullptr);
}

bool save_to(App& app, Editor* e, const std::string& path, bool reload_dart) {
    if (path.empty() || !save_editor_to(e, path.c_str())) return false;
    e->modified = false;
    editor::_swap_remove(e);
    if (reload_dart && fp_is_dart_path(path) && flutter_run_live(app))
        flutter_action_hot_reload(app);
    return true;
}

void save_file(App& app, Editor* e) {
    save_to(app, e, std::string(editor::editor_path(e)), true);
}

void save_file_as(App& app, Editor* e) {
    std::string path = take_typed_path(e);
    if (path.empty()) return;
    if (!save_to(app, e, path, true)) return;
    set_path_field(e, path);
    // The same buffer under another name: a chat saved as a file goes on.
    chat_proc_buffer_renamed(e);
}

// A save that failed keeps the program open with its message: quitting would lose the text.
void save_and_quit(App& app, Editor* e) {
    std::string path(editor::editor_path(e));
    if (path.empty() ? e->modified : !save_to(app, e, path, false)) {
        if (path.empty()) set_status_message(e, "E: no filename");
        return;
    }
    quit("save-and-quit (:wq) \xE2\x80\x94 terminating");
}

void close_buffer(App&, Editor*) {
    if (panetree::close_focused()) {
        quit("close-buffer closed last pane \xE2\x80\x94 terminating");
        return;
    }
    chat_proc_reap_orphans();
}

// The target pane of a jump from a results list: the pane already showing the file, else a new
// tab, else the pane beside the list; nullptr when that one holds unsaved changes.
Editor* jump_target_from_results(const std::string& path) {
    if (Editor* shown = panetree::find_editor_by_path(path)) {
        panetree::focus_editor_any_tab(shown);
        return shown;
    }
    if (Editor* fresh = panetree::tab_new()) {
        load_file_into_editor(fresh, path);
        return fresh;
    }
    panetree::focus_sibling();
    Editor* beside = focused_editor();
    if (!beside) return nullptr;
    if (refuse_replacing_unsaved(beside, path)) return nullptr;
    load_file_into_editor(beside, path);
    return beside;
}

void goto_file(App&, Editor* e) {
    std::string path = take_typed_path(e);
    std::string pattern(take(e->action_pattern.bytes.data(), e->action_pattern.len));
    int64_t line = e->action_line, col = e->action_col;
    e->action_line = 0;
    e->action_col = 0;
    Editor* from = focused_editor();
    if (!from || path.empty()) return;
    Editor* target = nullptr;
    if (from->mode == editor::Mode::Results) {
        path = results_jump_path(from, path);
        target = jump_target_from_results(path);
        if (!target) return;
        buffer::cursor_set(target->cursor, target->rope, line, col, true);
        buffer::cursor_center_on_line(target->cursor, target->rope, target->cursor->line);
    } else {
        target = from;
        edit_named_file(target, path);
        buffer::cursor_set(target->cursor, target->rope, line, col, true);
    }
    if (!pattern.empty()) editor::editor_set_search_pattern(target, pattern);
    diff_list_open(from, target);
    // A chat pane that now shows a file is no longer its agent's.
    chat_proc_drop_replaced();
}

void persist_font_family(App&, Editor*) {
    config::persist_line("font", editor::font_family());
}

void persist_font_size(App&, Editor* e) {
    (void)e;
    int64_t size = font_size();
    config::persist_line("fontsize", size > 0 ? std::to_string(size) : std::string());
}

void clipboard_paste(App& app, Editor* e) {
    paste_clipboard(&app, e);
}

void set_mark(App&, Editor* e) {
    action_set_mark(e);
}

void toggle_inline_values(App&, Editor*) {
    action_toggle_inline_values();
}

void space_menu_select(App& app, Editor* e) {
    run_prompt_command(app, e);
}

void quit_now(App&, Editor*) {
    quit("quit (:q) \xE2\x80\x94 terminating");
}

constexpr Action_Row rows[] = {
    {Action::Quit, quit_now},
    {Action::SplitH, open_named_file},
    {Action::SplitV, open_named_file},
    {Action::TabNew, open_named_file},
    {Action::Enew, empty_focused},
    {Action::SplitHNew, empty_new_pane},
    {Action::SplitVNew, empty_new_pane},
    {Action::GotoFile, goto_file},
    {Action::SaveFile, save_file},
    {Action::SaveFileAs, save_file_as},
    {Action::SaveAndQuit, save_and_quit},
    {Action::CloseBuffer, close_buffer},
    {Action::ClipboardPaste, clipboard_paste},
    {Action::SetMarkAction, set_mark},
    {Action::SpaceMenuSelect, space_menu_select},
    {Action::DbgToggleInlineValues, toggle_inline_values},
    {Action::PersistFontFamily, persist_font_family},
    {Action::PersistFontSize, persist_font_size},
};

} // namespace

std::span<const Action_Row> file_rows() {
    return rows;
}

void action_set_mark(Editor* e) {
    char32_t letter = e->action_rune;
    e->action_rune = 0;
    if (e->action_text.len <= 0) return;
    std::string path = take_text(e);
    marks::set_mark(letter, path, e->action_line, e->cursor ? e->cursor->col : 0);
    save_project_if_loaded();
    char utf8[4];
    int n = buffer::utf8::encode(letter, utf8);
    std::string msg = "mark " + std::string(utf8, static_cast<size_t>(n)) + " set";
    set_status_message(e, msg);
}

void action_toggle_inline_values() {
    debug::inline_values_enabled = !debug::inline_values_enabled;
    if (Editor* f = focused_editor())
        set_status_message(f, debug::inline_values_enabled ? "dbg: inline values on"
                                                           : "dbg: inline values off");
}

void run_prompt_command(App& app, Editor* menu) {
    // The menu, wherever a command left the focus (a project switch moves it).
    auto close_menu = [menu] {
        if (panetree::focus_editor_any_tab(menu)) panetree::close_focused();
    };
    Editor* target = nullptr;
    if (panetree::Pane_Tree* t = panetree::state) {
        panetree::Tab& tab = t->tabs[static_cast<size_t>(t->active_tab)];
        if (tab.focus && tab.focus->kind == panetree::Pane_Kind::Leaf) {
            target = panetree::leaf_active_editor(tab.focus);
        } else {
            std::array<panetree::Pane*, panetree::max_leaves> leaves{};
            if (panetree::collect_leaves(tab.root, leaves) > 0)
                target = panetree::leaf_active_editor(leaves[0]);
        }
    }
    if (target && target != menu && menu->action_text.len > 0) {
        std::string command = take_text(menu);
        if (menu->action_line != 0) {
            menu->action_line = 0;
            editor::enter_cmdline_with(target, command);
            editor::_update_cmdline_float(target);
        } else {
            editor::Mode mode = target->mode;
            int64_t len = target->cmdline.len;
            editor::Origin origin = target->cmdline_origin;
            size_t n = command.size() < 255 ? command.size() : 255;
            while (n > 0 && n < command.size() &&
                   (static_cast<unsigned char>(command[n]) & 0xC0) == 0x80)
                --n;
            target->cmdline.set(std::string_view(command).substr(0, n), 255);
            target->cmdline_cursor = target->cmdline.len;
            target->cmdline_origin = editor::running_origin();
            target->mode =
                target->cmdline_from_results ? editor::Mode::Results : editor::Mode::Normal;
            target->cmdline_from_results = false;
            panetree::Open_Note ran_in(target);
            Action a = editor::_exec_command(target);
            if (ran_in.closed()) {
                // The command replaced every pane, its target's too.
                close_menu();
                return;
            }
            if (a != Action::None) {
                target->arena.rewind(0);
                close_menu();
                handle_action(app, target, a);
                return;
            }
            target->mode = mode;
            target->cmdline.len = len;
            target->cmdline_origin = origin;
        }
    }
    if (target) target->arena.rewind(0);
    close_menu();
}

} // namespace windows
