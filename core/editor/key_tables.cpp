/*
 * Keeps the editor's built-in key bindings as compile-time arrays and answers which command a key
 * press means. The path runs from mode and picker kind to table names in select_tables, from a
 * name to its entries in builtin_table, and from a key to a command in _lookup_binding. When that
 * command is a Pending prefix, the next key belongs in complete_pending, which searches the short
 * table of that prefix. No state is kept between the two keys, so the caller has to remember the
 * prefix.
 */
#include "core/editor/key_tables.h"

#include <array>

namespace editor {

namespace {

using C = Command;
using K = Key;

// Binds one exact character. A rune of 0 would turn the entry into the any-character form, because
// matches reads 0 as a wildcard.
constexpr Binding ch(char32_t rune, Command command) {
    return {K::Char, rune, command};
}
// Binds a key other than Char. The rune stays 0, and matches ignores it for such keys.
constexpr Binding key(Key k, Command command) {
    return {k, 0, command};
}
// Takes any Char press, since rune 0 is the wildcard. Esc, Return and other named keys are not
// Char and don't match it.
constexpr Binding any_char(Command command) {
    return {K::Char, 0, command};
}

// Without an any-character entry, an unlisted press such as 'q' or a digit from 1 to 9 gives
// Command::None. Runes are compared exactly, so 'u' is Undo and 'U' is Redo. Each Pending command
// bound here needs a case in pending_completions, or no second key can complete it.
constexpr Binding normal_table[] = {
    key(K::Left, C::MoveLeft),
    ch('h', C::MoveLeft),
    key(K::Right, C::MoveRight),
    ch('l', C::MoveRight),
    key(K::Up, C::MoveUp),
    ch('k', C::MoveUp),
    key(K::Down, C::MoveDown),
    ch('j', C::MoveDown),
    ch('0', C::MoveLineStart),
    ch('$', C::MoveLineEnd),
    ch('w', C::MoveWordForward),
    ch('b', C::MoveWordBackward),
    ch('e', C::MoveWordEnd),
    ch('G', C::MoveFileEnd),
    ch('g', C::PendingG),
    ch('i', C::EnterInsert),
    ch('a', C::EnterInsertAfter),
    ch('A', C::EnterInsertLineEnd),
    ch('o', C::EnterInsertNewBelow),
    ch('O', C::EnterInsertNewAbove),
    ch(':', C::EnterCommand),
    ch('v', C::EnterVisualChar),
    ch('V', C::EnterVisualLine),
    key(K::CtrlQ, C::EnterVisualBlock),
    ch('x', C::DeleteCharForward),
    key(K::Delete, C::DeleteCharForward),
    ch('D', C::DeleteToLineEnd),
    ch('d', C::PendingDelete),
    ch('y', C::PendingYank),
    ch('z', C::PendingZ),
    ch('Y', C::YankLine),
    ch('p', C::PasteAfter),
    ch('P', C::PasteBefore),
    ch('>', C::Indent),
    ch('<', C::Dedent),
    key(K::CtrlU, C::HalfPageUp),
    key(K::PageUp, C::PageUp),
    key(K::CtrlD, C::HalfPageDown),
    key(K::PageDown, C::PageDown),
    ch('u', C::Undo),
    ch('U', C::Redo),
    key(K::CtrlRBracket, C::GotoDefinition),
    key(K::CtrlT, C::TagJumpBack),
    ch('K', C::Hover),
    ch('#', C::FindUnderCursor),
    ch('*', C::FindUnderCursor),
    ch('/', C::EnterSearch),
    ch('n', C::SearchNext),
    ch('N', C::SearchPrev),
    key(K::CtrlSpace, C::OpenSpaceMenu),
    key(K::CtrlP, C::OpenFilePalette),
    key(K::CtrlShiftP, C::OpenCommandPalette),
    ch('\\', C::TreeToggle),
    key(K::Return, C::FollowLink),
    key(K::F5, C::DbgContinue),
    key(K::F9, C::ToggleBreakpoint),
    key(K::F10, C::DbgStepOver),
    key(K::F11, C::DbgStepIn),
    key(K::ShiftF5, C::DbgRestart),
    key(K::ShiftF11, C::DbgStepOut),
    key(K::CtrlShiftDown, C::AddCursorBelow),
    key(K::CtrlShiftUp, C::AddCursorAbove),
    key(K::CtrlN, C::AddCursorWordNext),
    key(K::CtrlW, C::PendingCtrlW),
    key(K::Esc, C::EnterNormal),
    ch('^', C::MoveLineFirstNonBlank),
    ch('}', C::MoveParagraphForward),
    ch('{', C::MoveParagraphBackward),
    ch('%', C::MoveMatchingBracket),
    ch('H', C::MoveScreenHigh),
    ch('M', C::MoveScreenMid),
    ch('L', C::MoveScreenLow),
    ch('W', C::MoveWordBigForward),
    ch('B', C::MoveWordBigBackward),
    ch('E', C::MoveWordBigEnd),
    ch('f', C::PendingFindForward),
    ch('F', C::PendingFindBackward),
    ch('t', C::PendingTillForward),
    ch('T', C::PendingTillBackward),
    ch(';', C::RepeatFind),
    ch(',', C::RepeatFindReverse),
    ch('c', C::PendingChange),
    ch('C', C::ChangeToLineEnd),
    ch('r', C::PendingReplace),
    ch('s', C::SubstituteChar),
    ch('S', C::SubstituteLine),
    ch('~', C::ToggleCase),
    ch('J', C::JoinLines),
    ch('I', C::EnterInsertFirstNonBlank),
    ch('m', C::PendingSetMark),
    ch('`', C::PendingJumpMarkExact),
    ch('\'', C::PendingJumpMarkLine),
    ch(']', C::PendingRBracket),
    ch('[', C::PendingLBracket),
    key(K::CtrlEnter, C::ChatSendKey),
    key(K::ShiftEnter, C::ChatSendKey),
};

// Characters fall to the wildcard at the end, so 'h' gives InsertChar and movement is left to the
// arrow keys. An entry for a single character would have to stand above the wildcard to be found.
constexpr Binding insert_table[] = {
    key(K::Esc, C::EnterNormal),
    key(K::Return, C::InsertNewline),
    key(K::Backspace, C::InsertBackspace),
    key(K::Delete, C::InsertDelete),
    key(K::Tab, C::InsertTab),
    key(K::CtrlRight, C::GhostAcceptWord),
    key(K::CtrlDown, C::GhostAcceptLine),
    key(K::Left, C::MoveLeft),
    key(K::Right, C::MoveRight),
    key(K::Up, C::MoveUp),
    key(K::Down, C::MoveDown),
    key(K::CtrlSpace, C::CompletionAt),
    key(K::CtrlN, C::CompletionAt),
    key(K::CtrlP, C::OpenFilePalette),
    key(K::CtrlShiftP, C::OpenCommandPalette),
    key(K::CtrlShiftDown, C::AddCursorBelow),
    key(K::CtrlShiftUp, C::AddCursorAbove),
    key(K::CtrlEnter, C::ChatSendKey),
    key(K::ShiftEnter, C::ChatSendKey),
    any_char(C::InsertChar),
};

// Some prefixes of normal_table act at once here: 'd' is DeleteVisual, 'y' YankVisual and 'c'
// ChangeVisual. 'H', 'J', 'K' and 'L' give the MoveSel commands, while 'M' keeps MoveScreenMid.
constexpr Binding visual_table[] = {
    key(K::Esc, C::EnterNormal),
    key(K::Left, C::MoveLeft),
    ch('h', C::MoveLeft),
    key(K::Right, C::MoveRight),
    ch('l', C::MoveRight),
    key(K::Up, C::MoveUp),
    ch('k', C::MoveUp),
    key(K::Down, C::MoveDown),
    ch('j', C::MoveDown),
    ch('0', C::MoveLineStart),
    ch('$', C::MoveLineEnd),
    ch('w', C::MoveWordForward),
    ch('b', C::MoveWordBackward),
    ch('e', C::MoveWordEnd),
    ch('G', C::MoveFileEnd),
    ch('g', C::PendingG),
    ch('z', C::PendingZ),
    ch('y', C::YankVisual),
    ch('d', C::DeleteVisual),
    ch('x', C::DeleteVisual),
    key(K::Delete, C::DeleteVisual),
    ch('>', C::Indent),
    ch('<', C::Dedent),
    ch('v', C::EnterVisualChar),
    ch('V', C::EnterVisualLine),
    key(K::CtrlQ, C::EnterVisualBlock),
    ch('c', C::ChangeVisual),
    ch('s', C::ChangeVisual),
    ch('~', C::ToggleCase),
    ch('=', C::EvalSelection),
    key(K::CtrlU, C::HalfPageUp),
    key(K::PageUp, C::PageUp),
    key(K::CtrlD, C::HalfPageDown),
    key(K::PageDown, C::PageDown),
    ch('^', C::MoveLineFirstNonBlank),
    ch('}', C::MoveParagraphForward),
    ch('{', C::MoveParagraphBackward),
    ch('%', C::MoveMatchingBracket),
    ch('M', C::MoveScreenMid),
    ch('W', C::MoveWordBigForward),
    ch('B', C::MoveWordBigBackward),
    ch('E', C::MoveWordBigEnd),
    ch('H', C::MoveSelLeft),
    ch('L', C::MoveSelRight),
    ch('J', C::MoveSelDown),
    ch('K', C::MoveSelUp),
    ch('f', C::PendingFindForward),
    ch('F', C::PendingFindBackward),
    ch('t', C::PendingTillForward),
    ch('T', C::PendingTillBackward),
    ch(';', C::RepeatFind),
    ch(',', C::RepeatFindReverse),
};

// Up and Down give the history commands here but are unbound in search_table. The Cmdline commands
// are shared by both tables, so a change to what they do affects both prompts.
constexpr Binding command_table[] = {
    key(K::Return, C::CommandExecute),
    key(K::Esc, C::CommandCancel),
    key(K::Backspace, C::CommandBackspace),
    key(K::Left, C::CmdlineCursorLeft),
    key(K::Right, C::CmdlineCursorRight),
    key(K::Delete, C::CmdlineDelete),
    key(K::Up, C::CommandHistoryUp),
    key(K::Down, C::CommandHistoryDown),
    any_char(C::CommandChar),
};

constexpr Binding search_table[] = {
    key(K::Return, C::SearchExecute),
    key(K::Esc, C::SearchCancel),
    key(K::Backspace, C::SearchBackspace),
    key(K::Left, C::CmdlineCursorLeft),
    key(K::Right, C::CmdlineCursorRight),
    key(K::Delete, C::CmdlineDelete),
    any_char(C::SearchChar),
};

// Serves more than one picker: select_tables also sends DbgValue, DiffList, Debug and DbgMemory
// here. The Dbg keys are therefore bound in all of them, and the table can't tell which one is
// open.
constexpr Binding results_table[] = {
    ch('j', C::MoveDown),
    key(K::Down, C::MoveDown),
    ch('k', C::MoveUp),
    key(K::Up, C::MoveUp),
    ch('h', C::MoveLeft),
    key(K::Left, C::MoveLeft),
    ch('l', C::MoveRight),
    key(K::Right, C::MoveRight),
    key(K::Return, C::NavigateResult),
    key(K::Tab, C::DbgExpandVar),
    ch('i', C::DbgSetValuePrompt),
    ch('w', C::DbgAddWatchRow),
    ch('m', C::DbgMemViewRow),
    ch('b', C::DbgMemToggleMode),
    ch(']', C::DbgMemPageNext),
    ch('[', C::DbgMemPagePrev),
    ch('/', C::EnterSearch),
    ch('n', C::SearchNext),
    ch('N', C::SearchPrev),
    ch('v', C::EnterVisualChar),
    ch('V', C::EnterVisualLine),
    ch('q', C::CloseResults),
    key(K::Esc, C::CloseResults),
    key(K::CtrlU, C::HalfPageUp),
    key(K::PageUp, C::PageUp),
    key(K::CtrlD, C::HalfPageDown),
    key(K::PageDown, C::PageDown),
    key(K::CtrlW, C::PendingCtrlW),
};

// The wildcard stands first but doesn't hide Esc, which is not a Char press. Return and the arrows
// have no entry and give Command::None.
constexpr Binding align_table[] = {
    any_char(C::AlignChar),
    key(K::Esc, C::AlignCancel),
};

constexpr Binding flutter_device_table[] = {
    ch('j', C::MoveDown),
    key(K::Down, C::MoveDown),
    ch('k', C::MoveUp),
    key(K::Up, C::MoveUp),
    key(K::Return, C::NavigateFlutterDevice),
    ch('q', C::CloseResults),
    key(K::Esc, C::CloseResults),
    key(K::CtrlU, C::HalfPageUp),
    key(K::PageUp, C::PageUp),
    key(K::CtrlD, C::HalfPageDown),
    key(K::PageDown, C::PageDown),
};

// 'q' is FlutterStopKey here, so Esc is the one key left for CloseResults; in results_table both
// keys close.
constexpr Binding flutter_output_table[] = {
    ch('j', C::MoveDown),           key(K::Down, C::MoveDown),      ch('k', C::MoveUp),
    key(K::Up, C::MoveUp),          ch('r', C::FlutterReloadKey),   ch('R', C::FlutterRestartKey),
    ch('q', C::FlutterStopKey),     ch('d', C::FlutterDevToolsKey), ch('v', C::EnterVisualChar),
    ch('V', C::EnterVisualLine),    key(K::Esc, C::CloseResults),   key(K::CtrlU, C::HalfPageUp),
    key(K::CtrlD, C::HalfPageDown), key(K::CtrlW, C::PendingCtrlW),
};

// The blank is a Char press with rune ' ', distinct from K::CtrlSpace, which is unbound here.
constexpr Binding space_menu_table[] = {
    ch('j', C::MoveDown),
    key(K::Down, C::MoveDown),
    ch('k', C::MoveUp),
    key(K::Up, C::MoveUp),
    key(K::Return, C::NavigateSpaceMenu),
    ch('q', C::CloseSpaceMenu),
    key(K::Esc, C::CloseSpaceMenu),
    ch(' ', C::CloseSpaceMenu),
    key(K::CtrlU, C::HalfPageUp),
    key(K::PageUp, C::PageUp),
    key(K::CtrlD, C::HalfPageDown),
    key(K::PageDown, C::PageDown),
};

constexpr Binding shell_output_table[] = {
    ch('j', C::MoveDown),         key(K::Down, C::MoveDown),         ch('k', C::MoveUp),
    key(K::Up, C::MoveUp),        key(K::Return, C::NavigateResult), ch('q', C::ShellStopKey),
    ch('v', C::EnterVisualChar),  ch('V', C::EnterVisualLine),       key(K::Esc, C::CloseResults),
    key(K::CtrlU, C::HalfPageUp), key(K::CtrlD, C::HalfPageDown),    key(K::CtrlW, C::PendingCtrlW),
};

// 'd', 'y', 'c' and 'z' are whole commands here and wait for no second key. CtrlW is the one
// prefix in this table.
constexpr Binding file_tree_table[] = {
    ch('j', C::MoveDown),
    key(K::Down, C::MoveDown),
    ch('k', C::MoveUp),
    key(K::Up, C::MoveUp),
    key(K::Return, C::TreeActivateRow),
    ch('l', C::TreeExpandDir),
    key(K::Right, C::TreeExpandDir),
    ch('h', C::TreeCollapseDir),
    key(K::Left, C::TreeCollapseDir),
    ch('a', C::TreeAddPrompt),
    ch('A', C::TreeAddDirPrompt),
    ch('r', C::TreeRenamePrompt),
    ch('d', C::TreeDeletePrompt),
    ch('R', C::TreeRefresh),
    ch('c', C::TreeSetRoot),
    ch('-', C::TreeUpDir),
    ch('z', C::TreeCollapseAll),
    ch('y', C::TreeYankPath),
    ch('/', C::TreeFindPrompt),
    ch('n', C::TreeFindNext),
    ch('N', C::TreeFindPrev),
    ch('q', C::CloseResults),
    key(K::Esc, C::CloseResults),
    key(K::CtrlU, C::HalfPageUp),
    key(K::PageUp, C::PageUp),
    key(K::CtrlD, C::HalfPageDown),
    key(K::PageDown, C::PageDown),
    key(K::CtrlW, C::PendingCtrlW),
};

// Second keys of the Pending* prefixes.

constexpr Binding delete_completions[] = {ch('d', C::DeleteLine)};

constexpr Binding yank_completions[] = {ch('y', C::YankLine)};

constexpr Binding g_completions[] = {
    ch('g', C::MoveFileStart), ch('d', C::GotoDefinition), ch('r', C::LspFindReferences),
    ch('a', C::EnterAlign),    ch('c', C::ToggleComment),  ch('t', C::TabNext),
    ch('T', C::TabPrev),       ch('h', C::HunkToggle),
};

constexpr Binding z_completions[] = {
    ch('z', C::CenterLine), ch('a', C::FoldToggle),  ch('o', C::FoldOpen),
    ch('c', C::FoldClose),  ch('R', C::FoldOpenAll), ch('M', C::FoldCloseAll),
    ch('f', C::FoldCreate),
};

// CtrlW is listed beside 'w', so pressing CtrlW twice gives WinFocusNext just as CtrlW and then
// 'w' does.
constexpr Binding ctrl_w_completions[] = {
    key(K::Left, C::WinFocusH),
    key(K::Right, C::WinFocusL),
    key(K::Up, C::WinFocusK),
    key(K::Down, C::WinFocusJ),
    key(K::CtrlW, C::WinFocusNext),
    ch('h', C::WinFocusH),
    ch('l', C::WinFocusL),
    ch('k', C::WinFocusK),
    ch('j', C::WinFocusJ),
    ch('w', C::WinFocusNext),
    ch('c', C::WinClose),
    ch('q', C::WinClose),
    ch('s', C::WinSplitH),
    ch('v', C::WinSplitV),
    ch('<', C::WinResizeWShrink),
    ch('>', C::WinResizeWGrow),
    ch('-', C::WinResizeHShrink),
    ch('+', C::WinResizeHGrow),
    ch('H', C::WinMoveH),
    ch('L', C::WinMoveL),
    ch('K', C::WinMoveK),
    ch('J', C::WinMoveJ),
    ch('x', C::WinSwap),
    ch('n', C::PaneBufNext),
    ch('p', C::PaneBufPrev),
    ch('u', C::FloatToggleMru),
    ch('=', C::FloatReset),
};

// Builds one entry for each of 'a' to 'z', all with the same command. The command doesn't say
// which letter was pressed; that is known from the rune alone.
constexpr std::array<Binding, 26> letters(Command command) {
    std::array<Binding, 26> table{};
    // The index is also the offset from 'a': i = 2 gives 'c' and i = 25 gives 'z'. The bound must
    // equal the array size, as a larger one would index past the end.
    for (char32_t i = 0; i < 26; ++i) table[i] = ch(U'a' + i, command);
    return table;
}

constexpr auto set_mark_completions = letters(C::SetMark);
constexpr auto jump_mark_exact_completions = letters(C::JumpMarkExact);
constexpr auto jump_mark_line_completions = letters(C::JumpMarkLine);

constexpr Binding rbracket_completions[] = {ch('c', C::HunkNext)};
constexpr Binding lbracket_completions[] = {ch('c', C::HunkPrev)};

// The second key can be any character, so one wildcard entry replaces a list. Esc is not Char and
// gives Command::None, so it isn't taken as the character to find.
constexpr Binding find_forward_completions[] = {any_char(C::FindCharForward)};
constexpr Binding find_backward_completions[] = {any_char(C::FindCharBackward)};
constexpr Binding till_forward_completions[] = {any_char(C::TillCharForward)};
constexpr Binding till_backward_completions[] = {any_char(C::TillCharBackward)};

constexpr Binding change_completions[] = {
    ch('c', C::ChangeLine),           ch('w', C::ChangeWordForward),
    ch('b', C::ChangeWordBackward),   ch('e', C::ChangeWordEnd),
    ch('W', C::ChangeWordBigForward), ch('B', C::ChangeWordBigBackward),
    ch('E', C::ChangeWordBigEnd),     ch('$', C::ChangeToLineEnd),
};

constexpr Binding replace_completions[] = {any_char(C::ReplaceChar)};

// Entry {Char, 'x'} refuses the press {Char, 'y'}, entry {Char, 0} takes it, and entry {Esc, 0}
// takes Esc with any rune.
constexpr bool matches(const Binding& entry, Key key, char32_t rune) {
    if (entry.key != key) return false;
    // The wildcard works from the entry's side only: a Char press with rune 0 doesn't match an
    // entry for 'x'.
    return key != K::Char || entry.rune == 0 || entry.rune == rune;
}

} // namespace

// These const objects would have internal linkage without the extern declarations in the header.
// constinit makes the compiler reject an initialiser that needs run-time work, so other static
// objects can read the spans at any point during start-up. Each span only views its array, which
// lives for the whole run.
constinit const std::span<const Binding> normal_bindings{normal_table};
constinit const std::span<const Binding> insert_bindings{insert_table};
constinit const std::span<const Binding> visual_bindings{visual_table};
constinit const std::span<const Binding> command_bindings{command_table};
constinit const std::span<const Binding> search_bindings{search_table};
constinit const std::span<const Binding> results_bindings{results_table};
constinit const std::span<const Binding> align_bindings{align_table};
constinit const std::span<const Binding> flutter_device_bindings{flutter_device_table};
constinit const std::span<const Binding> flutter_output_bindings{flutter_output_table};
constinit const std::span<const Binding> space_menu_bindings{space_menu_table};
constinit const std::span<const Binding> shell_output_bindings{shell_output_table};
constinit const std::span<const Binding> file_tree_bindings{file_tree_table};

// Hands out a view, not a copy. A new Key_Table value needs a case here, or its keys stay unbound
// without any error.
std::span<const Binding> builtin_table(Key_Table table) {
    switch (table) {
    case Key_Table::None: return {};
    case Key_Table::Normal: return normal_bindings;
    case Key_Table::Insert: return insert_bindings;
    case Key_Table::Visual: return visual_bindings;
    case Key_Table::Command: return command_bindings;
    case Key_Table::Search: return search_bindings;
    case Key_Table::Results: return results_bindings;
    case Key_Table::Align: return align_bindings;
    case Key_Table::FlutterDevice: return flutter_device_bindings;
    case Key_Table::FlutterOutput: return flutter_output_bindings;
    case Key_Table::SpaceMenu: return space_menu_bindings;
    case Key_Table::ShellOutput: return shell_output_bindings;
    case Key_Table::FileTree: return file_tree_bindings;
    }
    // Reached by a value outside the enum, such as one from a cast. Every lookup in the empty span
    // gives Command::None.
    return {};
}

// The picker counts only in Results mode: Normal with FileTree gives the Normal tables, while
// Results with FileTree gives {FileTree, FileTree, None}. The values follow the field order
// builtin, user, user_command, and all have one type, so the compiler won't notice a swap.
Table_Selection select_tables(Mode mode, PickerKind picker) {
    using T = Key_Table;
    switch (mode) {
    case Mode::Normal: return {T::Normal, T::Normal, T::Normal};
    case Mode::Insert: return {T::Insert, T::Insert, T::Insert};
    case Mode::Command: return {T::Command, T::Command, T::Command};
    case Mode::Visual:
    case Mode::Visual_Line:
    case Mode::Visual_Block: return {T::Visual, T::Visual, T::Visual};
    case Mode::Search: return {T::Search, T::Search, T::Search};
    // With both user fields None, align_table alone decides what a key does in this mode.
    case Mode::Align: return {T::Align, T::None, T::None};
    case Mode::Results: break;
    }
    // A mode value outside the enum also falls out of the switch; without this check it would be
    // treated as Results.
    if (mode != Mode::Results) return {};
    switch (picker) {
    // For the picker kinds with their own table, user keys and chords apply but those bound to
    // user commands don't.
    case PickerKind::FlutterDevice: return {T::FlutterDevice, T::FlutterDevice, T::None};
    case PickerKind::FlutterOutput: return {T::FlutterOutput, T::FlutterOutput, T::None};
    case PickerKind::SpaceMenu: return {T::SpaceMenu, T::SpaceMenu, T::None};
    case PickerKind::ShellOutput: return {T::ShellOutput, T::ShellOutput, T::None};
    case PickerKind::FileTree: return {T::FileTree, T::FileTree, T::None};
    // These kinds are named instead of caught by a default, so an unknown picker value leaves the
    // switch and gets no tables at all.
    case PickerKind::None:
    case PickerKind::DbgValue:
    case PickerKind::DiffList:
    case PickerKind::Debug:
    case PickerKind::DbgMemory: return {T::Results, T::Results, T::Results};
    }
    return {};
}

// A Pending command without a case here falls to the default and can't be completed. Returning a
// span lets plain arrays of any length and the std::array tables share one type.
std::span<const Binding> pending_completions(Command pending) {
    switch (pending) {
    case C::PendingDelete: return delete_completions;
    case C::PendingYank: return yank_completions;
    case C::PendingG: return g_completions;
    case C::PendingZ: return z_completions;
    case C::PendingCtrlW: return ctrl_w_completions;
    case C::PendingSetMark: return set_mark_completions;
    case C::PendingJumpMarkExact: return jump_mark_exact_completions;
    case C::PendingJumpMarkLine: return jump_mark_line_completions;
    case C::PendingRBracket: return rbracket_completions;
    case C::PendingLBracket: return lbracket_completions;
    case C::PendingFindForward: return find_forward_completions;
    case C::PendingFindBackward: return find_backward_completions;
    case C::PendingTillForward: return till_forward_completions;
    case C::PendingTillBackward: return till_backward_completions;
    case C::PendingChange: return change_completions;
    case C::PendingReplace: return replace_completions;
    default: return {};
    }
}

// The scan stops at the first match, so order decides when entries overlap: with a wildcard above
// an entry for 'y', pressing 'y' gives the wildcard's command.
Command _lookup_binding(std::span<const Binding> table, Key key, char32_t rune) {
    for (const Binding& entry : table) {
        if (matches(entry, key, rune)) return entry.command;
    }
    return C::None;
}

// Searches the table of the prefix and not the main ones: 'd' then 'j' gives None, not MoveDown. A
// command that isn't a prefix has an empty table, so it gives None too.
Command complete_pending(Command pending, Key key, char32_t rune) {
    return _lookup_binding(pending_completions(pending), key, rune);
}

} // namespace editor
