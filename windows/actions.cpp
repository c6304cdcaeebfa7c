/*
 * Takes keys and pastes from the front end to the focused editor and carries out the actions that
 * come back. A key passes the command prompt, then the command line's completion and picker, and
 * then the editor core; the returned action goes through the pane actions first and the dispatcher
 * second. The dispatcher finds its row in a table indexed by action value. Edits are bracketed by
 * a begin and an end on the same editor, and a command may close that editor midway, so the key
 * paths check for this before touching it again.
 */
#include "windows/actions.h"

#include <array>

#include "core/completion/completion.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/float_keys.h"
#include "core/editor/handle_key.h"
#include "core/editor/undo.h"
#include "core/float/float.h"
#include "core/host/pane_actions.h"
#include "core/panetree/ops.h"
#include "tui/clipboard.h"
#include "tui/screen.h"
#include "tui/tui.h"
#include "windows/action_services.h"
#include "windows/base/files.h"

namespace windows {

int32_t terminal_rows() {
    // Until the screen has a size, 24 rows are assumed.
    return tui::screen.height > 0 ? tui::screen.height : 24;
}

void (*quit_hook)() = destroy_message_window;

namespace {

constexpr int32_t action_limit = 146;

// Every family's rows by action value, built once.
const std::array<const Action_Row*, action_limit>& row_index() {
    // The table keeps pointers into the families' spans, so their rows must live as long as the
    // program. Each action value must be below action_limit, as the index is not checked here; if
    // two rows share an action, the later family's wins.
    static const std::array<const Action_Row*, action_limit> index = [] {
        std::array<const Action_Row*, action_limit> out{};
        for (auto rows : {file_rows(), lsp_rows(), debug_rows(), flutter_rows(), tree_rows(),
                          chat_rows(), list_rows()})
            for (const Action_Row& r : rows) out[static_cast<size_t>(r.action)] = &r;
        return out;
    }();
    return index;
}

void repaint() {
    if (tui_mode)
        tui::dirty = true;
    else
        request_repaint();
}

// The rows of the view the editor may use for page motions: its pane in the last frame without
// the status row, else the screen without the tab bar and the status row.
void set_view_height(editor::Editor* e) {
    if (!e->cursor) return;
    // A pane 20 rows high gives 19. Without a pane, a 24-row terminal gives 22. The file tree
    // loses one more row for its header, and the result stays at least 1.
    int64_t h = -1;
    if (const panetree::Pane_Tree* t = panetree::state) {
        for (int64_t i = 0; i < t->rect_count && i < panetree::max_rects; ++i)
            if (t->rects[static_cast<size_t>(i)].editor == e) {
                h = t->rects[static_cast<size_t>(i)].h - 1;
                break;
            }
    }
    if (h < 0) h = terminal_rows() - 2;
    if (h < 1) h = 1;
    if (e->picker == editor::PickerKind::FileTree && h > 1) h -= 1;
    e->cursor->height = h;
}

// The Tab-completion candidates held between Tab presses, and the editor they were made for.
completion::State* completion_state = nullptr;
editor::Editor* completing = nullptr;

} // namespace

void forget_completion() {
    completion::destroy(completion_state);
    completing = nullptr;
}

editor::Editor* focused_editor() {
    return panetree::focused_editor();
}

editor::Action apply_pane_action(editor::Action action) {
    return host::apply_pane_action(action);
}

void save_project_if_loaded() {
    if (project::loaded && project::loading == 0) project::save();
}

void handle_key(App& app, editor::Key key, char32_t rune) {
    editor::Editor* e = focused_editor();
    if (!e) return;
    buffer::Rope_Tag before = editor::editor_begin_edit(e);
    // Watches from before the key runs, so that closed() can tell afterwards whether e still
    // exists.
    panetree::Open_Note ran_in(e);
    editor::Action a = editor::handle_key(e, key, rune);
    // A command that replaced every pane (a project switch) took this editor with it.
    const bool gone = ran_in.closed();
    if (!gone) {
        editor::editor_end_edit(e, before);
        e->arena.rewind(0);
    }
    // With the editor gone its action is dropped, since there is nothing left to run it on.
    a = apply_pane_action(gone ? editor::Action::None : a);
    tui::clipboard_set();
    // The editor that handled the key, not the one a pane action focused.
    if (!gone) handle_action(app, e, a);
    lsp_pump(app);
    dbg_auto_eval_at_cursor(app);
    repaint();
}

void handle_action(App& app, editor::Editor* e, editor::Action action) {
    if (!e) return;
    int32_t value = static_cast<int32_t>(action);
    // Zero and values outside the table do nothing, and neither does an action without a row.
    if (value <= 0 || value >= action_limit) return;
    const Action_Row* row = row_index()[static_cast<size_t>(value)];
    if (!row) return;
    // Refused before run is called, so a refused action has no effect and does not save the
    // project.
    if ((row->flags & Needs_User) && !editor::user_answers()) {
        editor::refuse_unattended(e, row->name);
        return;
    }
    row->run(app, e);
    if (row->flags & Then_Save) save_project_if_loaded();
}

void _tui_on_key(editor::Key key, char32_t rune, uint32_t) {
    // An open prompt gets the key first, even when no editor has the focus.
    if (answer_command_prompt(app, key, rune)) {
        lsp_pump(app);
        repaint();
        return;
    }
    editor::Editor* e = focused_editor();
    if (!e) return;
    // The candidates belong to the line they were computed from: only a Tab on that line keeps
    // them.
    if (key != editor::Key::Tab || e->mode != editor::Mode::Command || e != completing)
        forget_completion();
    if (e->mode == editor::Mode::Command) {
        const float_::State& f = float_::state;
        // A picker counts only with a row selected; otherwise Return goes on to handle_key like an
        // ordinary key.
        bool picker = f.open && f.kind == float_::Kind::CmdlinePicker && f.selected >= 0;
        if (key == editor::Key::Tab) {
            // Tab prefers the picker's selected entry. Accepting it changes the line, so the old
            // candidates go; otherwise the next completion is taken and its editor remembered,
            // which lets a following Tab continue with the same candidates.
            if (editor::accept_cmdline_picker(e)) {
                forget_completion();
            } else {
                completion::complete_in_cmdline(completion_state, e);
                completing = completion_state ? e : nullptr;
                editor::_update_cmdline_float(e);
            }
            repaint();
            return;
        }
        if (key == editor::Key::Return && picker) {
            buffer::Rope_Tag before = editor::editor_begin_edit(e);
            panetree::Open_Note ran_in(e);
            editor::Action a = editor::cmdline_submit(e, false);
            // Submitting may replace the panes, so e is used only if it is still open. The edit
            // ends and the arena is rewound before the action runs.
            if (!ran_in.closed()) {
                editor::editor_end_edit(e, before);
                e->arena.rewind(0);
                handle_action(app, e, apply_pane_action(a));
            }
            repaint();
            return;
        }
    }
    // Set before the key is handled, because page motions read the height from the cursor.
    set_view_height(e);
    handle_key(app, key, rune);
}

void _tui_paste(editor::Editor* e, std::string_view text) {
    if (e && !text.empty()) {
        buffer::Rope_Tag before = editor::editor_begin_edit(e);
        // The command and search lines take the text as typed input, while other modes paste it
        // into the buffer. Either way it lies inside one edit.
        if (e->mode == editor::Mode::Command || e->mode == editor::Mode::Search) {
            forget_completion();
            editor::cmdline_insert_text(e, text);
            editor::_update_cmdline_float(e);
        } else {
            editor::editor_paste_external(e, text, false);
        }
        editor::editor_end_edit(e, before);
        e->arena.rewind(0);
    }
    lsp_pump(app);
    repaint();
}

} // namespace windows
