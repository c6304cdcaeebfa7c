/*
 * Carries out one editor command, from the read-only check to the work that follows an edit.
 * _execute_command lets the ghost text see the command first, notes the place in the rope's
 * journal and calls run, which stores a pending command, looks up a ready-made host action or goes
 * through its switch. The Outcome that comes back decides whether the action is returned at once
 * or the text-changed hooks and the ghost text get their turn. Either way the secondary cursors
 * are settled first. Details an action needs travel to the host in the editor's action_ and
 * completion_ fields.
 */
#include "core/editor/execute.h"

#include <algorithm>
#include <array>
#include <optional>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rows.h"
#include "core/editor/align.h"
#include "core/editor/brackets.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/cmdline_pickers.h"
#include "core/editor/comments.h"
#include "core/editor/cursors.h"
#include "core/editor/diff_view.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/editor/folds.h"
#include "core/editor/ghost.h"
#include "core/editor/host_slots.h"
#include "core/editor/indent.h"
#include "core/editor/line_states.h"
#include "core/editor/motions.h"
#include "core/editor/operators.h"
#include "core/editor/palettes.h"
#include "core/editor/pickers.h"
#include "core/editor/process_settings.h"
#include "core/editor/register.h"
#include "core/editor/search.h"
#include "core/editor/status.h"
#include "core/editor/swap.h"
#include "core/editor/trim.h"
#include "core/editor/undo.h"
#include "core/float/float.h"
#include "core/marks/marks.h"
#include "platform/fs.h"

namespace editor {

namespace {

// The commands that act at every cursor and move the secondary cursors themselves; every other
// command's edits are followed by the secondary cursors afterwards.
constexpr Command every_cursor[] = {
    Command::DeleteCharForward,
    Command::ReplaceChar,
    Command::SubstituteChar,
    Command::ToggleCase,
    Command::DeleteToLineEnd,
    Command::DeleteLine,
    Command::JoinLines,
    Command::PasteAfter,
    Command::PasteBefore,
    Command::InsertChar,
    Command::InsertNewline,
    Command::InsertBackspace,
    Command::InsertDelete,
    Command::InsertTab,
    Command::Indent,
    Command::Dedent,
    Command::MoveSelLeft,
    Command::MoveSelRight,
    Command::ChangeLine,
    Command::SubstituteLine,
    Command::ChangeToLineEnd,
    Command::ChangeWordForward,
    Command::ChangeWordBackward,
    Command::ChangeWordEnd,
    Command::ChangeWordBigForward,
    Command::ChangeWordBigBackward,
    Command::ChangeWordBigEnd,
};

// A list of commands as a table indexed by the command, so that asking about a key's command
// reads one entry rather than the whole list.
template <size_t N>
constexpr std::array<bool, command_count> command_table(const Command (&list)[N]) {
    // The braces start every entry at false, so a command that is not listed reads as not in the
    // table. Listing one twice does no harm here, unlike in direct_actions.
    std::array<bool, command_count> in{};
    for (Command c : list) in[size_t(c)] = true;
    return in;
}

// A command value past the end of the table counts as not listed, rather than reading beyond the
// array.
bool in_table(const std::array<bool, command_count>& table, Command c) {
    size_t i = size_t(c);
    return i < table.size() && table[i];
}

constexpr auto every_cursor_table = command_table(every_cursor);

bool runs_at_every_cursor(Command c) {
    return in_table(every_cursor_table, c);
}

// Being listed has two effects: the command is refused in a read-only editor, and the text-changed
// hooks run after it unless it returns directly. The commands that enter Insert mode are here for
// the first reason too, though some of them change no text themselves. PasteClipboard gets only
// the refusal, because its action goes straight to the host.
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

// One row of the table that run consults before its switch. A command with a row here never
// reaches the switch, so a case added there for it would have no effect.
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

// Each command's entry in direct_actions, -1 for none.
constexpr auto direct_index = [] {
    std::array<int16_t, command_count> at{};
    // Zero is a valid position in direct_actions, so the empty entries need a value of their own.
    for (int16_t& a : at) a = -1;
    for (size_t k = 0; k < std::size(direct_actions); ++k) {
        size_t c = size_t(direct_actions[k].command);
        // The table is computed at compile time, where reaching a throw is an error, so a command
        // listed twice stops the build instead of silently taking the later row.
        if (at[c] >= 0) throw "a command is listed twice among the direct actions";
        at[c] = int16_t(k);
    }
    return at;
}();

// These commands do no work of their own: run stores them in e->pending and returns. EnterNormal
// sets that field back to Command::None.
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

// The default value stands for ordinary work: the common end runs and the caller gets
// Action::None. An action set without direct would be lost, because the common end returns
// Action::None whatever the outcome holds.
struct Outcome {
    Action action = Action::None;
    bool direct = false;       // returns from the command's own work, skipping the common end
    bool text_changed = false; // a command outside the edit set that changed the text
};

Outcome direct(Action a) {
    return {a, true, false};
}

// The primary cursor sits behind a pointer and the secondary ones are held by value in e->cursors,
// hence the separate first call.
void on_every_cursor(Editor* e, void (*step)(buffer::Cursor*, const buffer::Rope_Node*)) {
    step(e->cursor, e->rope);
    for (buffer::Cursor& c : e->cursors) step(&c, e->rope);
}

// Page motions: by wrapped rows with soft wrap on, else by lines with closed folds counted once.
void move_rows(Editor* e, int64_t rows) {
    // Wrapping is asked of each cursor by its own wrap_width; a width of 0 selects the path by
    // lines and folds.
    auto one = [&](buffer::Cursor* c) {
        if (c->wrap_width > 0) {
            buffer::cursor_move_rows(c, e->rope, rows);
            return;
        }
        // A text has one line more than it has newlines: "a\nb" has one newline and two lines, and
        // an empty text still has one line.
        int64_t lines = buffer::rope_newlines(e->rope) + 1;
        int64_t line = buffer::folds_step_line(&e->folds, c->line, rows, lines);
        // The flag is false in Insert mode alone, where a cursor may stand after the line's last
        // character.
        buffer::cursor_set(c, e->rope, line, c->col, e->mode != Mode::Insert);
    };
    one(e->cursor);
    for (buffer::Cursor& c : e->cursors) one(&c);
}

// A height below 1 counts as 1, so that a page motion still moves by a row.
int64_t view_height(const Editor* e) {
    return e->cursor->height < 1 ? 1 : e->cursor->height;
}

// Visual modes: the anchor at the cursor (column 0 for lines), or back out when already there.
void enter_visual(Editor* e, Mode mode) {
    // A selection has one anchor, so the secondary cursors go, even when the key merely leaves the
    // mode again.
    e->cursors.clear();
    if (e->mode == mode) {
        _leave_visual(e);
        return;
    }
    bool keep_anchor =
        mode == Mode::Visual_Block && (e->mode == Mode::Visual || e->mode == Mode::Visual_Line);
    // EnterNormal reads this flag to go back to the results list instead of to Normal mode. It has
    // to be noted before the mode is overwritten below.
    if (e->mode == Mode::Results) e->visual_from_results = true;
    if (!keep_anchor) {
        e->visual_anchor_line = e->cursor->line;
        e->visual_anchor_col = mode == Mode::Visual_Line ? 0 : e->cursor->col;
    }
    e->mode = mode;
}

// Insert mode is entered before the cursors move, since the step past a line's last character is
// allowed there. A cursor on a newline or at the end of the text stays where it is; moving right
// from an empty line would otherwise put the typing on the next one.
void enter_insert_after(Editor* e) {
    _enter_insert(e);
    auto step = [&](buffer::Cursor* c) {
        int64_t at = buffer::cursor_offset(c, e->rope);
        // In Insert mode the cursor may stand after a line's last character.
        if (at < buffer::rope_len(e->rope) && _byte_at(e->rope, at) != '\n') _move_right(e, c);
    };
    step(e->cursor);
    for (buffer::Cursor& c : e->cursors) step(&c);
}

void enter_insert_line_end(Editor* e) {
    _enter_insert(e);
    // The column is written straight into the cursor, without a check: for "abc" it becomes 3, one
    // past the last character, a place that Insert mode permits.
    auto step = [&](buffer::Cursor* c) { c->col = buffer::rope_line_len(e->rope, c->line); };
    step(e->cursor);
    for (buffer::Cursor& c : e->cursors) step(&c);
}

void enter_insert_first_nonblank(Editor* e) {
    _enter_insert(e);
    _apply_motion(e, _first_nonblank);
}

bool is_trigger_char(char32_t rune) {
    const Trigger_Chars& t = completion_trigger_chars;
    // The count is held to 64 whatever the field says. The cast to unsigned char matters for bytes
    // from 0x80 up, which a signed char would widen to a huge value that equals no rune.
    for (int64_t i = 0; i < t.count && i < 64; ++i)
        if (static_cast<unsigned char>(t.bytes[i]) == rune) return true;
    return false;
}

// A typed character at every cursor, and what it asks of the language server.
// A stay in Insert mode whose snapshot is gone (the content was replaced under it) takes a new one
// with its first edit, so that what is typed afterwards is still one undo step.
void insert_snapshot(Editor* e) {
    // The Insert commands call this before they touch the text, as a snapshot taken afterwards
    // would already contain the edit that undo has to remove.
    if (e->mode == Mode::Insert) _enter_insert_undo(e);
}

// The character goes in first, and the tests after it decide who hears about it, in a fixed order:
// the chat picker, the signature help, then completion. The first one that applies returns
// directly, so one keystroke makes at most one request.
Outcome insert_char(Editor* e, char32_t rune, int64_t consumed) {
    // Control characters and DEL insert nothing here. Newline, tab, backspace and delete have
    // commands of their own.
    if (rune < 32 || rune == 127) return {};
    // The line is dedented while the brace is still missing from it. With brace indent on, this
    // step is left out.
    if (rune == U'}' && !uses_brace_indent(e)) _dedent_before_closer(e);
    _insert_at_cursors(e, _encode_rune(rune));
    e->modified = true;
    // Lexing the line to the cursor is asked only by the characters that may call the server,
    // and at most once.
    std::optional<bool> in_text;
    // The answer is kept in in_text after the first call, so the two tests below can both ask
    // without lexing the line twice. It is worked out after the insertion, so the cursor already
    // stands behind the typed character.
    auto inside = [e, &in_text] {
        if (!in_text) {
            int64_t at = buffer::cursor_offset(e->cursor, e->rope);
            int context = _painted_comment_to(e, at, app_memory::pool_resource());
            in_text = _in_comment_or_string(e, at, context);
        }
        return *in_text;
    };
    if (rune == U'/' && open_chat_slash_picker(e)) return direct(Action::None);
    // The closing parenthesis ends the call that the help was showing. There is no return here,
    // because the character may still be a completion trigger.
    if (rune == U')' && float_::state.open && float_::state.kind == float_::Kind::SignatureHelp)
        float_::close();
    if ((rune == U',' || rune == U'(') && !inside()) {
        // A direct outcome skips ghost_after_command, so the consumed part of the ghost text has
        // to be settled here.
        ghost_consume(e, consumed);
        return direct(Action::SignatureHelpAt);
    }
    // A character that was typed along the ghost text asks for no completion. Runes from 0x80 up
    // stop here as well, because the tests below work on single bytes.
    if (consumed != 0 || rune >= 0x80) return {};
    bool word_char = is_word_byte(static_cast<int>(rune));
    bool lsp_inline = inline_suggestions == Inline_Suggestions::Lsp;
    // Trigger characters ask for completion in any setting, and word characters join them when the
    // inline suggestions come from the language server. The cheap tests stand first, so the line
    // is lexed only when one of them holds.
    if ((is_trigger_char(rune) || (lsp_inline && word_char)) && !inside()) {
        Word_Start start = completion_word_start(e);
        if (start.ok) {
            // The anchor is the start of the word being completed, not the cursor, so the host
            // knows where that word begins.
            e->completion_anchor = start.start;
            e->completion_inline = lsp_inline;
            return direct(Action::CompletionAt);
        }
    }
    return {};
}

// Both ends belong to the span, so a single line has first equal to last.
struct Line_Span {
    int64_t first;
    int64_t last;
};

// The cursor line, or the lines between the anchor and the cursor in the Visual modes.
Line_Span selected_lines(const Editor* e) {
    if (!is_visual(e->mode)) return {e->cursor->line, e->cursor->line};
    // The anchor may lie below the cursor: anchor 7 and cursor 3 give the span 3 to 7.
    return {std::min(e->visual_anchor_line, e->cursor->line),
            std::max(e->visual_anchor_line, e->cursor->line)};
}

// On true the status already gives the reason and the caller must stop without changing the text.
bool refuse_engine_indent(Editor* e) {
    if (!uses_brace_indent(e)) return false;
    editor_set_status(e, "indent is engine-managed (:set novindent to disable)");
    return true;
}

// Serves four commands: Indent and Dedent also work on the cursor line alone, while MoveSelLeft
// and MoveSelRight set only_visual and do nothing without a selection. Both checks come before the
// undo step is pushed, so a refused command leaves no empty step behind. The whole span is shifted
// under one step.
void shift_lines(Editor* e, bool indent, bool only_visual) {
    if (refuse_engine_indent(e)) return;
    if (only_visual && !is_visual(e->mode)) return;
    Line_Span s = selected_lines(e);
    _push_undo(e);
    if (indent)
        _indent_lines(e, s.first, s.last);
    else
        _dedent_lines(e, s.first, s.last);
}

// The unsaved editor that find_unsaved_editor returns need not be this one. The message is about
// that editor but appears in e, where the key was pressed.
Action win_close(Editor* e) {
    Editor* unsaved = find_unsaved_editor(e, closing_last_window());
    if (unsaved) {
        editor_set_status(e, _unsaved_changes_message(unsaved, ":bd! to force"));
        return Action::None;
    }
    return Action::CloseBuffer;
}

Outcome eval_selection(Editor* e) {
    if (e->mode == Mode::Visual_Block) {
        editor_set_status(e, "E: :eval doesn't support visual-block");
        e->mode = Mode::Normal;
        return {};
    }
    int64_t from = 0, to = 0;
    if (e->mode == Mode::Visual_Line) {
        Line_Span s = selected_lines(e);
        from = buffer::rope_line_start(e->rope, s.first);
        // The end of the last line's range is used, so the selection takes in whole lines whatever
        // the columns of the anchor and cursor are.
        to = buffer::rope_line_range(e->rope, s.last).second;
    } else {
        int64_t a = buffer::rope_line_start(e->rope, e->visual_anchor_line) + e->visual_anchor_col;
        int64_t b = buffer::cursor_offset(e->cursor, e->rope);
        from = std::min(a, b);
        int64_t end = std::max(a, b);
        // The character at the far end belongs to the selection, so the end moves past all its
        // bytes. With offsets 4 and 1, from is 1 and end is 4; a one-byte character there gives to
        // = 5, a two-byte one 6. The minimum keeps the range inside the text when the selection
        // reaches its end.
        to = std::min(end + _utf8_len_at(e->rope, end), buffer::rope_len(e->rope));
    }
    std::pmr::string text =
        buffer::rope_substring(e->rope, from, to - from, app_memory::pool_resource());
    std::string_view expr = _trim(text);
    // The mode changes after the selection has been read: selected_lines gives just the cursor
    // line once the mode is no longer a visual one. A blank selection ends here, back in Normal
    // mode with nothing evaluated.
    e->mode = Mode::Normal;
    if (expr.empty()) return {};
    e->action_text.set(expr, 4095);
    return direct(Action::DbgEval);
}

// Completion asked for by key skips the tests that insert_char makes, so it also works inside
// comments and strings. It needs no more than a word start.
Action completion_at(Editor* e) {
    Word_Start start = completion_word_start(e);
    if (!start.ok) return Action::None;
    e->completion_anchor = start.start;
    return Action::CompletionAt;
}

// The host is told of a breakpoint by path and line, so a buffer without a path cannot have one.
// The line is the cursor's own, counted from 0.
Action toggle_breakpoint(Editor* e) {
    std::string_view path = editor_path(e);
    if (path.empty()) {
        editor_set_status(e, "E: no filename \xE2\x80\x94 save the buffer first");
        return Action::None;
    }
    e->action_text.set(path, 4095);
    e->action_line = e->cursor->line;
    return Action::DbgToggleBreakpoint;
}

// Guards keys that make sense in one kind of list only; in any other picker they do nothing. The
// line argument is a plain number for the host and not always a row: the memory view passes 1 or
// -1 to page.
Action for_picker(Editor* e, PickerKind kind, Action action, int64_t line) {
    if (e->picker != kind) return Action::None;
    e->action_line = line;
    return action;
}

Action set_mark(Editor* e, char32_t rune) {
    std::string_view path = editor_path(e);
    if (path.empty()) {
        editor_set_status(e, "E: no filename \xE2\x80\x94 cannot set mark");
        return Action::None;
    }
    e->action_text.set(path, 4095);
    e->action_rune = rune;
    e->action_line = e->cursor->line;
    return Action::SetMarkAction;
}

// A mark in this editor's own file is reached by moving the cursor; any other goes to the host as
// GotoFile. An unset mark and a rune outside a to z give the same message.
Action jump_mark(Editor* e, char32_t rune, bool exact) {
    // The table has one slot per letter, so 'c' reads slot 2. The range is tested before the
    // subtraction, so a rune outside it never becomes an index.
    const marks::Mark* m = rune >= U'a' && rune <= U'z' ? &marks::table()[rune - U'a'] : nullptr;
    if (!m || !m->is_set) {
        char msg[64];
        // The encoded rune needs a name of its own, because snprintf reads its bytes through a
        // pointer.
        std::string r = _encode_rune(rune);
        std::snprintf(msg, sizeof msg, "E: mark %s not set", r.c_str());
        editor_set_status(e, msg);
        return Action::None;
    }
    int64_t col = exact ? m->col : 0;
    // The mark's file under any of its names is this editor's file.
    if (platform::fs::same_file(m->path, editor_path(e))) {
        buffer::cursor_set(e->cursor, e->rope, m->line, col, true);
        // Centering uses the cursor's line, so it comes after the move.
        buffer::cursor_center_view(e->cursor);
        return Action::None;
    }
    // The other file is loaded into this editor: never over its unsaved changes.
    if (e->modified) {
        editor_set_status(e, _unsaved_changes_message(e, ":w first"));
        return Action::None;
    }
    // The cursor is left alone here: line and column refer to a text that isn't loaded yet, so
    // they go along with the path.
    e->action_text.set(m->path, 4095);
    e->action_line = m->line;
    e->action_col = col;
    return Action::GotoFile;
}

// The command's own work, for the commands built so far. The others do nothing yet.
Outcome run(Editor* e, Command c, char32_t rune, int64_t consumed) {
    if (is_pending(c)) {
        e->pending = c;
        return {};
    }
    // The size is tested first, so a command value beyond the table falls through to the switch.
    // These actions return directly, without the text-changed hooks or ghost_after_command.
    if (size_t(c) < direct_index.size() && direct_index[size_t(c)] >= 0)
        return direct(direct_actions[size_t(direct_index[size_t(c)])].action);
    switch (c) {
    case Command::Undo: _undo(e); return {};
    case Command::Redo: _redo(e); return {};
    case Command::EnterCommand: _cmd_enter_command(e); return {};
    case Command::CommandChar:
    case Command::SearchChar: cmdline_insert_rune(e, rune); return {};
    // The line is put in the history and Command mode is left before the line runs, so a mode that
    // the executed command sets is not undone by leaving afterwards. The input text must survive
    // both steps, since _exec_command reads it from e->cmdline.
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
        // An index of -1 means that no history entry is being shown, so there is nothing newer to
        // go down to.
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
        // OpenSearch is the one answer that needs the host. Any other is dropped, and the command
        // finishes through the common end.
        if (a == Action::OpenSearch) return direct(a);
        return {};
    }
    case Command::GotoDefinition: return direct(goto_definition_request(e));
    case Command::GhostAcceptWord: ghost_accept_word(e); return {};
    case Command::GhostAcceptLine: ghost_accept_line(e); return {};
    case Command::CenterLine: buffer::cursor_center_view(e->cursor); return {};
    case Command::AlignCancel: e->mode = Mode::Normal; return {};
    case Command::FoldToggle: _cmd_fold_toggle(e); return {};
    case Command::FoldOpen: _cmd_fold_open(e); return {};
    case Command::FoldClose: _cmd_fold_close(e); return {};
    case Command::FoldOpenAll: _cmd_fold_open_all(e); return {};
    case Command::FoldCloseAll: _zig_fold_all_close(e); return {};
    case Command::FoldCreate: _cmd_fold_create(e); return {};
    case Command::AlignChar: _cmd_align_char(e, rune); return {};
    case Command::ToggleComment: _cmd_toggle_comment(e); return {};

    case Command::MoveLeft: _apply_motion(e, _move_left); return {};
    case Command::MoveRight: _apply_motion(e, _move_right); return {};
    case Command::MoveUp: on_every_cursor(e, buffer::cursor_row_up); return {};
    case Command::MoveDown: on_every_cursor(e, buffer::cursor_row_down); return {};
    case Command::MoveLineStart: _apply_motion(e, _move_line_start); return {};
    case Command::MoveLineEnd: _apply_motion(e, _move_line_end); return {};
    case Command::MoveWordForward: _apply_motion(e, _word_forward); return {};
    case Command::MoveWordBackward: _apply_motion(e, _word_backward); return {};
    case Command::MoveWordEnd: _apply_motion(e, _word_end); return {};
    case Command::MoveWordBigForward: _apply_motion(e, _bigword_forward); return {};
    case Command::MoveWordBigBackward: _apply_motion(e, _bigword_backward); return {};
    case Command::MoveWordBigEnd: _apply_motion(e, _bigword_end); return {};
    case Command::MoveFileStart: _apply_motion(e, _move_file_start); return {};
    case Command::MoveFileEnd: _apply_motion(e, _move_file_end); return {};
    case Command::MoveLineFirstNonBlank: _apply_motion(e, _first_nonblank); return {};
    case Command::MoveParagraphForward: _apply_motion(e, _paragraph_forward); return {};
    case Command::MoveParagraphBackward: _apply_motion(e, _paragraph_backward); return {};
    case Command::MoveMatchingBracket: _apply_motion(e, _move_matching_bracket); return {};
    // Half of a height of 1 is 0 in whole numbers, so the maximum keeps the key moving by one row.
    // A height of 25 gives 12.
    case Command::HalfPageUp: move_rows(e, -std::max<int64_t>(1, view_height(e) / 2)); return {};
    case Command::HalfPageDown: move_rows(e, std::max<int64_t>(1, view_height(e) / 2)); return {};
    case Command::PageUp: move_rows(e, -view_height(e)); return {};
    case Command::PageDown: move_rows(e, view_height(e)); return {};
    case Command::MoveScreenHigh: buffer::cursor_to_view_row(e->cursor, e->rope, 0); return {};
    case Command::MoveScreenMid:
        buffer::cursor_to_view_row(e->cursor, e->rope, view_height(e) / 2);
        return {};
    // View rows count from 0, so a view of 24 rows ends at row 23, and a height of 0 or 1 gives
    // row 0.
    case Command::MoveScreenLow:
        buffer::cursor_to_view_row(e->cursor, e->rope,
                                   e->cursor->height < 2 ? 0 : e->cursor->height - 1);
        return {};
    case Command::FindCharForward:
    case Command::FindCharBackward:
    case Command::TillCharForward:
    case Command::TillCharBackward: _find_char(e, c, rune); return {};
    case Command::RepeatFind: _repeat_find(e, false); return {};
    case Command::RepeatFindReverse: _repeat_find(e, true); return {};

    case Command::DeleteLine: _cmd_delete_line(e); return {};
    case Command::YankLine: _cmd_yank_line(e); return {};
    case Command::DeleteCharForward: _cmd_delete_char_forward(e); return {};
    case Command::DeleteToLineEnd: _cmd_delete_to_line_end(e); return {};
    case Command::PasteAfter: _cmd_paste(e, true); return {};
    case Command::PasteBefore: _cmd_paste(e, false); return {};
    case Command::JoinLines: _cmd_join_lines(e); return {};
    case Command::ToggleCase: _cmd_toggle_case(e); return {};
    case Command::ReplaceChar:
        // Control characters such as Enter or Tab do not replace anything.
        if (rune >= 32) _cmd_replace_char(e, rune);
        return {};
    case Command::SubstituteChar: _cmd_substitute_char(e); return {};
    case Command::ChangeLine:
    case Command::SubstituteLine: _cmd_change_line(e); return {};
    case Command::ChangeToLineEnd: _cmd_change_to_line_end(e); return {};
    case Command::ChangeWordForward:
    case Command::ChangeWordBackward:
    case Command::ChangeWordEnd:
    case Command::ChangeWordBigForward:
    case Command::ChangeWordBigBackward:
    case Command::ChangeWordBigEnd: _cmd_change_word(e, c); return {};
    case Command::YankVisual: _cmd_yank_visual(e); return {};
    case Command::DeleteVisual: _cmd_delete_visual(e); return {};
    case Command::ChangeVisual: _cmd_change_visual(e); return {};
    case Command::MoveSelUp: _cmd_move_sel(e, -1); return {};
    case Command::MoveSelDown: _cmd_move_sel(e, 1); return {};
    case Command::SelectAll:
        // While a ':' or search line is being typed the key is ignored, so the text behind it
        // isn't selected.
        if (e->mode != Mode::Command && e->mode != Mode::Search) _select_all(e);
        return {};

    case Command::EnterInsert: _enter_insert(e); return {};
    case Command::EnterInsertAfter: {
        // Asked before the call, because enter_insert_after may itself move the cursor to the end.
        // A start at the very end returns directly and so skips the hooks and ghost_after_command.
        bool at_end = buffer::cursor_offset(e->cursor, e->rope) >= buffer::rope_len(e->rope);
        enter_insert_after(e);
        return at_end ? direct(Action::None) : Outcome{};
    }
    case Command::EnterInsertLineEnd: enter_insert_line_end(e); return {};
    case Command::EnterInsertNewBelow: _cmd_open_line(e, true); return {};
    case Command::EnterInsertNewAbove: _cmd_open_line(e, false); return {};
    case Command::EnterInsertFirstNonBlank: enter_insert_first_nonblank(e); return {};
    // Shared by the modes that end in Normal, so the Insert cleanup depends on the mode, which
    // must still be the old one at that point. Leaving Insert can change the text although this
    // command is outside edit_set; the changed flag is what makes the hooks run then. A selection
    // begun in the results list returns there, and the flag for it is cleared so that it counts
    // once.
    case Command::EnterNormal: {
        bool changed = _cmd_leave_insert(e);
        if (e->mode == Mode::Insert) _leave_insert_undo(e);
        e->mode = e->visual_from_results ? Mode::Results : Mode::Normal;
        e->visual_from_results = false;
        e->pending = Command::None;
        return {Action::None, false, changed};
    }
    case Command::InsertChar: insert_snapshot(e); return insert_char(e, rune, consumed);
    case Command::InsertNewline:
        insert_snapshot(e);
        _cmd_insert_newline(e);
        return {};
    case Command::InsertBackspace:
        insert_snapshot(e);
        _cmd_insert_backspace(e);
        return {};
    case Command::InsertDelete:
        insert_snapshot(e);
        _cmd_insert_delete(e);
        return {};
    case Command::InsertTab:
        insert_snapshot(e);
        // Tab takes the ghost text when there is some to accept and inserts an indent unit
        // otherwise.
        if (!ghost_accept(e)) _insert_indent_unit(e);
        return {};
    case Command::EnterVisualChar: enter_visual(e, Mode::Visual); return {};
    case Command::EnterVisualLine: enter_visual(e, Mode::Visual_Line); return {};
    case Command::EnterVisualBlock: enter_visual(e, Mode::Visual_Block); return {};

    case Command::AddCursorAbove: _add_cursor_above(e); return {};
    case Command::AddCursorBelow: _add_cursor_below(e); return {};
    case Command::AddCursorWordNext: _add_cursor_word_next(e); return {};

    case Command::WinClose: return direct(win_close(e));
    case Command::Indent: shift_lines(e, true, false); return {};
    case Command::Dedent: shift_lines(e, false, false); return {};
    case Command::MoveSelLeft: shift_lines(e, false, true); return {};
    case Command::MoveSelRight: shift_lines(e, true, true); return {};
    case Command::EvalSelection: return eval_selection(e);
    case Command::CompletionAt: return direct(completion_at(e));
    case Command::ToggleBreakpoint: return direct(toggle_breakpoint(e));
    case Command::NavigateResult:
        // These two lists have no row that leads anywhere, so the key stops here rather than
        // having its line parsed as a search result.
        if (e->picker == PickerKind::DbgValue || e->picker == PickerKind::DbgMemory)
            return direct(Action::None);
        if (e->picker == PickerKind::Debug) {
            e->action_line = e->cursor->line;
            return direct(Action::DbgActivateRow);
        }
        return direct(_parse_result_line(e));
    case Command::NavigateFlutterDevice: return direct(_parse_flutter_device_line(e));
    case Command::NavigateSpaceMenu: return direct(_parse_space_menu_line(e));
    case Command::FollowLink: _follow_link(e); return {};
    case Command::OpenFilePalette: _open_file_palette(e); return direct(Action::None);
    case Command::OpenCommandPalette: _open_command_palette(e); return direct(Action::None);
    case Command::DbgExpandVar:
        e->action_line = e->cursor->line;
        return direct(Action::DbgExpandVar);
    case Command::DbgSetValuePrompt:
        return direct(for_picker(e, PickerKind::Debug, Action::DbgSetValuePrompt, e->cursor->line));
    case Command::DbgAddWatchRow:
        return direct(for_picker(e, PickerKind::Debug, Action::DbgAddWatch, e->cursor->line));
    case Command::DbgMemViewRow:
        return direct(for_picker(e, PickerKind::Debug, Action::DbgMemViewRow, e->cursor->line));
    case Command::DbgMemToggleMode:
        return direct(for_picker(e, PickerKind::DbgMemory, Action::DbgMemSetMode, -1));
    // For paging, the number handed over is a direction: 1 for the next page, -1 for the previous
    // one.
    case Command::DbgMemPageNext:
        return direct(for_picker(e, PickerKind::DbgMemory, Action::DbgMemPage, 1));
    case Command::DbgMemPagePrev:
        return direct(for_picker(e, PickerKind::DbgMemory, Action::DbgMemPage, -1));
    case Command::ChatSendKey: return direct(is_chat_buffer(e) ? Action::ChatSend : Action::None);
    case Command::ChatPlanToggle:
        if (!is_chat_buffer(e)) return direct(Action::None);
        editor_set_chat_command(e, "plan");
        return direct(Action::ChatCommand);
    case Command::ChatScrollToggle:
        // The new state is worked out from chat_autoscroll before the call, and the message reads
        // the variable again afterwards, so it reports the state that took effect.
        chat_scroll_toggle(e, !chat_autoscroll, true, false);
        editor_set_status(e, chat_autoscroll ? "chat autoscroll on" : "chat autoscroll off");
        return direct(Action::None);
    case Command::EnterAlign:
        if (is_visual(e->mode)) {
            // The span is saved before the mode changes, because in Align mode selected_lines
            // would return the cursor line alone. The command does nothing without a selection.
            Line_Span s = selected_lines(e);
            e->align_first = s.first;
            e->align_last = s.last;
            e->mode = Mode::Align;
        }
        return {};

    case Command::SetMark: return direct(set_mark(e, rune));
    case Command::JumpMarkExact: return direct(jump_mark(e, rune, true));
    case Command::JumpMarkLine: return direct(jump_mark(e, rune, false));
    case Command::HunkNext: hunk_jump(e, 1); return {};
    case Command::HunkPrev: hunk_jump(e, -1); return {};
    case Command::HunkToggle: hunk_toggle(e); return {};
    // Commands without a case change nothing but still pass through the common end.
    default: return {};
    }
}

// A hook may edit the text by running commands, which would come back here. The flag makes such
// inner calls return at once, so a hook isn't started again by its own edits.
void run_text_changed_hooks(Editor* e) {
    if (e->in_text_changed) return;
    e->in_text_changed = true;
    if (e->script_text_changed_hook) e->script_text_changed_hook(e);
    if (e->plugin_text_changed_hook) e->plugin_text_changed_hook(e);
    e->in_text_changed = false;
}

} // namespace

bool _is_edit_command(Command command) {
    static constexpr auto edit_table = command_table(edit_set);
    return in_table(edit_table, command);
}

Action _execute_command(Editor* e, Command command, char32_t rune) {
    bool edit = _is_edit_command(command);
    // Refusal comes before anything else, so neither the ghost text nor the journal position is
    // touched for a command that won't run.
    if (edit && _refuse_read_only(e)) return Action::None;
    int64_t consumed = ghost_before_command(e, command, rune);
    // Taken before run, so that reading on from this place afterwards yields the edits this
    // command made.
    buffer::Journal_Reader before = buffer::journal_reader_at(e->rope);
    Outcome o = run(e, command, rune, consumed);
    // Commands that act at every cursor have already moved the secondary ones, so following the
    // journal too would shift them twice: after typing one character at two cursors, the second
    // would stand too far right. They are clamped instead. After other commands they follow the
    // journal's edits.
    if (runs_at_every_cursor(command))
        _secondaries_clamp(e);
    else
        _secondaries_follow_edits(e, before);
    // Even a direct outcome gets here after the secondary cursors are settled, since a command may
    // change the text and still hand over an action, as insert_char does for an opening
    // parenthesis.
    if (o.direct) return o.action;
    // The hooks run before the ghost text is brought up to date, so ghost_after_command sees the
    // text as the hooks leave it.
    if (edit || o.text_changed) run_text_changed_hooks(e);
    ghost_after_command(e, command, edit, consumed);
    return Action::None;
}

} // namespace editor
