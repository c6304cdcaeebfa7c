#include "core/editor/execute.h"

#include "core/editor/cmdline_input.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/ghost.h"
#include "core/editor/search.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/editor/undo.h"

namespace editor {

namespace {

constexpr Command edit_set[] = {
    Command::DeleteLine,
    Command::EnterInsert,
    Command::EnterInsertAfter,
    Command::EnterInsertLineEnd,
    Command::EnterInsertNewBelow,
    Command::EnterInsertNewAbove,
    Command::DeleteCharForward,
    Command::DeleteToLineEnd,
    Command::Indent,
    Command::Dedent,
    Command::ToggleComment,
    Command::PasteAfter,
    Command::PasteBefore,
    Command::PasteClipboard,
    Command::DeleteVisual,
    Command::MoveSelLeft,
    Command::MoveSelRight,
    Command::MoveSelUp,
    Command::MoveSelDown,
    Command::Undo,
    Command::Redo,
    Command::InsertChar,
    Command::InsertNewline,
    Command::InsertBackspace,
    Command::InsertDelete,
    Command::InsertTab,
    Command::GhostAcceptWord,
    Command::GhostAcceptLine,
    Command::AlignChar,
    Command::ChangeLine,
    Command::ChangeWordForward,
    Command::ChangeWordBackward,
    Command::ChangeWordEnd,
    Command::ChangeWordBigForward,
    Command::ChangeWordBigBackward,
    Command::ChangeWordBigEnd,
    Command::ChangeToLineEnd,
    Command::ChangeVisual,
    Command::ReplaceChar,
    Command::SubstituteChar,
    Command::SubstituteLine,
    Command::ToggleCase,
    Command::JoinLines,
    Command::EnterInsertFirstNonBlank,
};

struct Direct_Action {
    Command command;
    Action action;
};

// Commands that only hand an action to the host.
constexpr Direct_Action direct_actions[] = {
    {Command::WinSplitV, Action::SplitV},
    {Command::WinSplitH, Action::SplitH},
    {Command::WinFocusNext, Action::WinFocusNext},
    {Command::WinFocusH, Action::WinFocusH},
    {Command::WinFocusL, Action::WinFocusL},
    {Command::WinFocusK, Action::WinFocusK},
    {Command::WinFocusJ, Action::WinFocusJ},
    {Command::WinResizeWGrow, Action::WinResizeWGrow},
    {Command::WinResizeWShrink, Action::WinResizeWShrink},
    {Command::WinResizeHGrow, Action::WinResizeHGrow},
    {Command::WinResizeHShrink, Action::WinResizeHShrink},
    {Command::WinMoveH, Action::WinMoveH},
    {Command::WinMoveL, Action::WinMoveL},
    {Command::WinMoveK, Action::WinMoveK},
    {Command::WinMoveJ, Action::WinMoveJ},
    {Command::WinSwap, Action::WinSwap},
    {Command::PaneBufNext, Action::PaneBufNext},
    {Command::PaneBufPrev, Action::PaneBufPrev},
    {Command::TabNext, Action::TabNext},
    {Command::TabPrev, Action::TabPrev},
    {Command::TabNew, Action::TabNew},
    {Command::TabClose, Action::TabClose},
    {Command::TagJumpBack, Action::TagJumpBack},
    {Command::LspFindReferences, Action::LspReferences},
    {Command::Hover, Action::HoverAt},
    {Command::SignatureHelpAt, Action::SignatureHelpAt},
    {Command::CloseResults, Action::CloseBuffer},
    {Command::PasteClipboard, Action::ClipboardPaste},
    {Command::DbgContinue, Action::DbgContinue},
    {Command::DbgStepOver, Action::DbgStepOver},
    {Command::DbgStepIn, Action::DbgStepIn},
    {Command::DbgStepOut, Action::DbgStepOut},
    {Command::DbgRestart, Action::DbgRestart},
    {Command::DbgTogglePanes, Action::DbgTogglePanes},
    {Command::FloatToggleMru, Action::FloatToggleMru},
    {Command::FloatToggleResults, Action::FloatToggleResults},
    {Command::FloatToggleChat, Action::FloatToggleChat},
    {Command::FloatToggleProc, Action::FloatToggleProc},
    {Command::FloatReset, Action::FloatReset},
    {Command::DbgToggleInlineValues, Action::DbgToggleInlineValues},
    {Command::FlutterReloadKey, Action::FlutterHotReload},
    {Command::FlutterRestartKey, Action::FlutterHotRestart},
    {Command::FlutterStopKey, Action::FlutterStop},
    {Command::FlutterDevToolsKey, Action::FlutterDevTools},
    {Command::ShellStopKey, Action::ShellStop},
    {Command::OpenSpaceMenu, Action::OpenSpaceMenu},
    {Command::CloseSpaceMenu, Action::CloseBuffer},
    {Command::TreeToggle, Action::TreeToggle},
    {Command::TreeActivateRow, Action::TreeActivate},
    {Command::TreeExpandDir, Action::TreeExpand},
    {Command::TreeCollapseDir, Action::TreeCollapse},
    {Command::TreeAddPrompt, Action::TreeAddPrompt},
    {Command::TreeRenamePrompt, Action::TreeRenamePrompt},
    {Command::TreeDeletePrompt, Action::TreeDeletePrompt},
    {Command::TreeRefresh, Action::TreeRefresh},
    {Command::TreeSetRoot, Action::TreeSetRoot},
    {Command::TreeYankPath, Action::TreeYankPath},
    {Command::TreeCollapseAll, Action::TreeCollapseAll},
    {Command::TreeUpDir, Action::TreeUpDir},
    {Command::TreeAddDirPrompt, Action::TreeAddDirPrompt},
    {Command::TreeFindPrompt, Action::TreeFindPrompt},
    {Command::TreeFindNext, Action::TreeFindNext},
    {Command::TreeFindPrev, Action::TreeFindPrev},
};

bool is_pending(Command c) {
    switch (c) {
    case Command::PendingDelete:
    case Command::PendingG:
    case Command::PendingYank:
    case Command::PendingZ:
    case Command::PendingCtrlW:
    case Command::PendingSetMark:
    case Command::PendingJumpMarkExact:
    case Command::PendingJumpMarkLine:
    case Command::PendingRBracket:
    case Command::PendingLBracket:
    case Command::PendingFindForward:
    case Command::PendingFindBackward:
    case Command::PendingTillForward:
    case Command::PendingTillBackward:
    case Command::PendingChange:
    case Command::PendingReplace: return true;
    default: return false;
    }
}

struct Outcome {
    Action action = Action::None;
    bool direct = false;       // returns from the command's own work, skipping the common end
    bool text_changed = false; // a command outside the edit set that changed the text
};

Outcome direct(Action a) {
    return {a, true, false};
}

// The command's own work, for the commands built so far. The others do nothing yet.
Outcome run(Editor* e, Command c, char32_t rune) {
    if (is_pending(c)) {
        e->pending = c;
        return {};
    }
    for (const Direct_Action& d : direct_actions)
        if (d.command == c) return direct(d.action);
    switch (c) {
    case Command::Undo: _undo(e); return {};
    case Command::Redo: _redo(e); return {};
    case Command::EnterCommand: _cmd_enter_command(e); return {};
    case Command::CommandChar:
    case Command::SearchChar: cmdline_insert_rune(e, rune); return {};
    case Command::CommandExecute:
        cmdline_history_push(e);
        _cmd_leave_command(e);
        return direct(_exec_command(e));
    case Command::CommandBackspace:
    case Command::SearchBackspace: _cmd_input_backspace(e); return {};
    case Command::CommandCancel: _cmd_command_cancel(e); return {};
    case Command::CommandHistoryUp:
        if (e->history_count == 0) return direct(Action::None);
        _cmd_history_up(e);
        return {};
    case Command::CommandHistoryDown:
        if (e->history_index == -1) return direct(Action::None);
        _cmd_history_down(e);
        return {};
    case Command::CmdlineCursorLeft: _cmd_cursor_left(e); return {};
    case Command::CmdlineCursorRight: _cmd_cursor_right(e); return {};
    case Command::CmdlineDelete: _cmd_delete(e); return {};
    case Command::EnterSearch: _cmd_enter_search(e); return {};
    case Command::SearchExecute: _search_execute(e); return {};
    case Command::SearchCancel: _cmd_search_cancel(e); return {};
    case Command::SearchNext: _search_repeat(e, true); return {};
    case Command::SearchPrev: _search_repeat(e, false); return {};
    case Command::FindUnderCursor: {
        Action a = _find_under_cursor(e);
        if (a == Action::OpenSearch) return direct(a);
        return {};
    }
    case Command::GotoDefinition: return direct(goto_definition_request(e));
    case Command::GhostAcceptWord: ghost_accept_word(e); return {};
    case Command::GhostAcceptLine: ghost_accept_line(e); return {};
    case Command::CenterLine: buffer::cursor_center_view(e->cursor); return {};
    case Command::AlignCancel: e->mode = Mode::Normal; return {};
    default: return {};
    }
}

void run_text_changed_hooks(Editor* e) {
    if (e->in_text_changed) return;
    e->in_text_changed = true;
    if (e->script_text_changed_hook) e->script_text_changed_hook(e);
    if (e->plugin_text_changed_hook) e->plugin_text_changed_hook(e);
    e->in_text_changed = false;
}

} // namespace

bool _is_edit_command(Command command) {
    for (Command c : edit_set)
        if (c == command) return true;
    return false;
}

Action _execute_command(Editor* e, Command command, char32_t rune) {
    bool edit = _is_edit_command(command);
    if (e->read_only && edit) {
        editor_set_status(e, e->backup_pending ? _backup_message(e) : "read-only buffer");
        return Action::None;
    }
    int64_t consumed = ghost_before_command(e, command, rune);
    Outcome o = run(e, command, rune);
    if (o.direct) return o.action;
    if (edit || o.text_changed) run_text_changed_hooks(e);
    ghost_after_command(e, command, edit, consumed);
    return Action::None;
}

} // namespace editor
