/*
 * Checks the key tables and their lookups against a second, hand-written copy of the bindings. The
 * expected rows group keys by command; entries_of flattens both the rows and the real tables into
 * sorted lists, so grouping and order don't matter in the comparison. table_cases joins each table
 * to its rows, name and size, and several tests loop over that one list. The prefix tables get the
 * same treatment through pending_rows and pending_commands. A binding changed in the tables has to
 * be changed here as well, along with the expected size if the number of entries changes.
 */
#include "core/editor/key_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

namespace {

using editor::Binding;
using editor::Key_Table;
using editor::Mode;
using editor::PickerKind;
using C = editor::Command;
using K = editor::Key;

// One key press as the expected rows write it. For Char, rune 0 stands for the any-character entry
// and not for a real character; for other keys 0 is just a filler.
struct Press {
    K key;
    char32_t rune;
};

Press key(K k) {
    return {k, 0};
}
Press ch(char32_t rune) {
    return {K::Char, rune};
}
// Matches the form that any_char builds in the tables, so the wildcard can be compared like a
// normal entry.
Press any() {
    return {K::Char, 0};
}

// One command with all the keys that trigger it. A row stands for as many table entries as it has
// keys: DeleteVisual with 'd', 'x' and Delete counts as three.
struct Row {
    C command;
    std::vector<Press> keys;
};

// Expected tables, written out apart from key_tables.cpp so that a slip in either shows.

// 96 entries
const Row normal_rows[] = {
    {C::MoveLeft, {key(K::Left), ch('h')}},
    {C::OpenFilePalette, {key(K::CtrlP)}},
    {C::MoveRight, {key(K::Right), ch('l')}},
    {C::OpenCommandPalette, {key(K::CtrlShiftP)}},
    {C::MoveUp, {key(K::Up), ch('k')}},
    {C::TreeToggle, {ch('\\')}},
    {C::MoveDown, {key(K::Down), ch('j')}},
    {C::FollowLink, {key(K::Return)}},
    {C::MoveLineStart, {ch('0')}},
    {C::DbgContinue, {key(K::F5)}},
    {C::MoveLineEnd, {ch('$')}},
    {C::ToggleBreakpoint, {key(K::F9)}},
    {C::MoveWordForward, {ch('w')}},
    {C::DbgStepOver, {key(K::F10)}},
    {C::MoveWordBackward, {ch('b')}},
    {C::DbgStepIn, {key(K::F11)}},
    {C::MoveWordEnd, {ch('e')}},
    {C::DbgRestart, {key(K::ShiftF5)}},
    {C::MoveFileEnd, {ch('G')}},
    {C::DbgStepOut, {key(K::ShiftF11)}},
    {C::PendingG, {ch('g')}},
    {C::AddCursorBelow, {key(K::CtrlShiftDown)}},
    {C::EnterInsert, {ch('i')}},
    {C::AddCursorAbove, {key(K::CtrlShiftUp)}},
    {C::EnterInsertAfter, {ch('a')}},
    {C::AddCursorWordNext, {key(K::CtrlN)}},
    {C::EnterInsertLineEnd, {ch('A')}},
    {C::PendingCtrlW, {key(K::CtrlW)}},
    {C::EnterInsertNewBelow, {ch('o')}},
    {C::EnterNormal, {key(K::Esc)}},
    {C::EnterInsertNewAbove, {ch('O')}},
    {C::MoveLineFirstNonBlank, {ch('^')}},
    {C::EnterCommand, {ch(':')}},
    {C::MoveParagraphForward, {ch('}')}},
    {C::EnterVisualChar, {ch('v')}},
    {C::MoveParagraphBackward, {ch('{')}},
    {C::EnterVisualLine, {ch('V')}},
    {C::MoveMatchingBracket, {ch('%')}},
    {C::EnterVisualBlock, {key(K::CtrlQ)}},
    {C::MoveScreenHigh, {ch('H')}},
    {C::DeleteCharForward, {ch('x'), key(K::Delete)}},
    {C::MoveScreenMid, {ch('M')}},
    {C::DeleteToLineEnd, {ch('D')}},
    {C::MoveScreenLow, {ch('L')}},
    {C::PendingDelete, {ch('d')}},
    {C::MoveWordBigForward, {ch('W')}},
    {C::PendingYank, {ch('y')}},
    {C::MoveWordBigBackward, {ch('B')}},
    {C::PendingZ, {ch('z')}},
    {C::MoveWordBigEnd, {ch('E')}},
    {C::YankLine, {ch('Y')}},
    {C::PendingFindForward, {ch('f')}},
    {C::PasteAfter, {ch('p')}},
    {C::PendingFindBackward, {ch('F')}},
    {C::PasteBefore, {ch('P')}},
    {C::PendingTillForward, {ch('t')}},
    {C::Indent, {ch('>')}},
    {C::PendingTillBackward, {ch('T')}},
    {C::Dedent, {ch('<')}},
    {C::RepeatFind, {ch(';')}},
    {C::HalfPageUp, {key(K::CtrlU)}},
    {C::RepeatFindReverse, {ch(',')}},
    {C::PageUp, {key(K::PageUp)}},
    {C::PendingChange, {ch('c')}},
    {C::HalfPageDown, {key(K::CtrlD)}},
    {C::ChangeToLineEnd, {ch('C')}},
    {C::PageDown, {key(K::PageDown)}},
    {C::PendingReplace, {ch('r')}},
    {C::Undo, {ch('u')}},
    {C::SubstituteChar, {ch('s')}},
    {C::Redo, {ch('U')}},
    {C::SubstituteLine, {ch('S')}},
    {C::GotoDefinition, {key(K::CtrlRBracket)}},
    {C::ToggleCase, {ch('~')}},
    {C::TagJumpBack, {key(K::CtrlT)}},
    {C::JoinLines, {ch('J')}},
    {C::Hover, {ch('K')}},
    {C::EnterInsertFirstNonBlank, {ch('I')}},
    {C::FindUnderCursor, {ch('#'), ch('*')}},
    {C::PendingSetMark, {ch('m')}},
    {C::EnterSearch, {ch('/')}},
    {C::PendingJumpMarkExact, {ch('`')}},
    {C::SearchNext, {ch('n')}},
    {C::PendingJumpMarkLine, {ch('\'')}},
    {C::SearchPrev, {ch('N')}},
    {C::PendingRBracket, {ch(']')}},
    {C::OpenSpaceMenu, {key(K::CtrlSpace)}},
    {C::PendingLBracket, {ch('[')}},
    {C::ChatSendKey, {key(K::CtrlEnter), key(K::ShiftEnter)}},
};

// 52 entries
const Row visual_rows[] = {
    {C::EnterNormal, {key(K::Esc)}},
    {C::HalfPageUp, {key(K::CtrlU)}},
    {C::MoveLeft, {key(K::Left), ch('h')}},
    {C::PageUp, {key(K::PageUp)}},
    {C::MoveRight, {key(K::Right), ch('l')}},
    {C::HalfPageDown, {key(K::CtrlD)}},
    {C::MoveUp, {key(K::Up), ch('k')}},
    {C::PageDown, {key(K::PageDown)}},
    {C::MoveDown, {key(K::Down), ch('j')}},
    {C::MoveLineFirstNonBlank, {ch('^')}},
    {C::MoveLineStart, {ch('0')}},
    {C::MoveParagraphForward, {ch('}')}},
    {C::MoveLineEnd, {ch('$')}},
    {C::MoveParagraphBackward, {ch('{')}},
    {C::MoveWordForward, {ch('w')}},
    {C::MoveMatchingBracket, {ch('%')}},
    {C::MoveWordBackward, {ch('b')}},
    {C::MoveScreenMid, {ch('M')}},
    {C::MoveWordEnd, {ch('e')}},
    {C::MoveWordBigForward, {ch('W')}},
    {C::MoveFileEnd, {ch('G')}},
    {C::MoveWordBigBackward, {ch('B')}},
    {C::PendingG, {ch('g')}},
    {C::MoveWordBigEnd, {ch('E')}},
    {C::PendingZ, {ch('z')}},
    {C::MoveSelLeft, {ch('H')}},
    {C::YankVisual, {ch('y')}},
    {C::MoveSelRight, {ch('L')}},
    {C::DeleteVisual, {ch('d'), ch('x'), key(K::Delete)}},
    {C::MoveSelDown, {ch('J')}},
    {C::Indent, {ch('>')}},
    {C::MoveSelUp, {ch('K')}},
    {C::Dedent, {ch('<')}},
    {C::PendingFindForward, {ch('f')}},
    {C::EnterVisualChar, {ch('v')}},
    {C::PendingFindBackward, {ch('F')}},
    {C::EnterVisualLine, {ch('V')}},
    {C::PendingTillForward, {ch('t')}},
    {C::EnterVisualBlock, {key(K::CtrlQ)}},
    {C::PendingTillBackward, {ch('T')}},
    {C::ChangeVisual, {ch('c'), ch('s')}},
    {C::RepeatFind, {ch(';')}},
    {C::ToggleCase, {ch('~')}},
    {C::RepeatFindReverse, {ch(',')}},
    {C::EvalSelection, {ch('=')}},
};

// 20 entries
const Row insert_rows[] = {
    {C::EnterNormal, {key(K::Esc)}},
    {C::InsertNewline, {key(K::Return)}},
    {C::InsertBackspace, {key(K::Backspace)}},
    {C::InsertDelete, {key(K::Delete)}},
    {C::InsertTab, {key(K::Tab)}},
    {C::GhostAcceptWord, {key(K::CtrlRight)}},
    {C::GhostAcceptLine, {key(K::CtrlDown)}},
    {C::MoveLeft, {key(K::Left)}},
    {C::MoveRight, {key(K::Right)}},
    {C::MoveUp, {key(K::Up)}},
    {C::MoveDown, {key(K::Down)}},
    {C::CompletionAt, {key(K::CtrlSpace), key(K::CtrlN)}},
    {C::OpenFilePalette, {key(K::CtrlP)}},
    {C::OpenCommandPalette, {key(K::CtrlShiftP)}},
    {C::AddCursorBelow, {key(K::CtrlShiftDown)}},
    {C::AddCursorAbove, {key(K::CtrlShiftUp)}},
    {C::ChatSendKey, {key(K::CtrlEnter), key(K::ShiftEnter)}},
    {C::InsertChar, {any()}},
};

// 9 entries
const Row command_rows[] = {
    {C::CommandExecute, {key(K::Return)}},
    {C::CommandCancel, {key(K::Esc)}},
    {C::CommandBackspace, {key(K::Backspace)}},
    {C::CmdlineCursorLeft, {key(K::Left)}},
    {C::CmdlineCursorRight, {key(K::Right)}},
    {C::CmdlineDelete, {key(K::Delete)}},
    {C::CommandHistoryUp, {key(K::Up)}},
    {C::CommandHistoryDown, {key(K::Down)}},
    {C::CommandChar, {any()}},
};

// 7 entries
const Row search_rows[] = {
    {C::SearchExecute, {key(K::Return)}},
    {C::SearchCancel, {key(K::Esc)}},
    {C::SearchBackspace, {key(K::Backspace)}},
    {C::CmdlineCursorLeft, {key(K::Left)}},
    {C::CmdlineCursorRight, {key(K::Right)}},
    {C::CmdlineDelete, {key(K::Delete)}},
    {C::SearchChar, {any()}},
};

// 28 entries
const Row results_rows[] = {
    {C::MoveDown, {ch('j'), key(K::Down)}},
    {C::MoveUp, {ch('k'), key(K::Up)}},
    {C::MoveLeft, {ch('h'), key(K::Left)}},
    {C::MoveRight, {ch('l'), key(K::Right)}},
    {C::NavigateResult, {key(K::Return)}},
    {C::DbgExpandVar, {key(K::Tab)}},
    {C::DbgSetValuePrompt, {ch('i')}},
    {C::DbgAddWatchRow, {ch('w')}},
    {C::DbgMemViewRow, {ch('m')}},
    {C::DbgMemToggleMode, {ch('b')}},
    {C::DbgMemPageNext, {ch(']')}},
    {C::DbgMemPagePrev, {ch('[')}},
    {C::EnterSearch, {ch('/')}},
    {C::SearchNext, {ch('n')}},
    {C::SearchPrev, {ch('N')}},
    {C::EnterVisualChar, {ch('v')}},
    {C::EnterVisualLine, {ch('V')}},
    {C::CloseResults, {ch('q'), key(K::Esc)}},
    {C::HalfPageUp, {key(K::CtrlU)}},
    {C::PageUp, {key(K::PageUp)}},
    {C::HalfPageDown, {key(K::CtrlD)}},
    {C::PageDown, {key(K::PageDown)}},
    {C::PendingCtrlW, {key(K::CtrlW)}},
};

// 2 entries
const Row align_rows[] = {
    {C::AlignChar, {any()}},
    {C::AlignCancel, {key(K::Esc)}},
};

// 11 entries
const Row flutter_device_rows[] = {
    {C::MoveDown, {ch('j'), key(K::Down)}},
    {C::MoveUp, {ch('k'), key(K::Up)}},
    {C::NavigateFlutterDevice, {key(K::Return)}},
    {C::CloseResults, {ch('q'), key(K::Esc)}},
    {C::HalfPageUp, {key(K::CtrlU)}},
    {C::PageUp, {key(K::PageUp)}},
    {C::HalfPageDown, {key(K::CtrlD)}},
    {C::PageDown, {key(K::PageDown)}},
};

// 14 entries
const Row flutter_output_rows[] = {
    {C::MoveDown, {ch('j'), key(K::Down)}}, {C::MoveUp, {ch('k'), key(K::Up)}},
    {C::FlutterReloadKey, {ch('r')}},       {C::FlutterRestartKey, {ch('R')}},
    {C::FlutterStopKey, {ch('q')}},         {C::FlutterDevToolsKey, {ch('d')}},
    {C::EnterVisualChar, {ch('v')}},        {C::EnterVisualLine, {ch('V')}},
    {C::CloseResults, {key(K::Esc)}},       {C::HalfPageUp, {key(K::CtrlU)}},
    {C::HalfPageDown, {key(K::CtrlD)}},     {C::PendingCtrlW, {key(K::CtrlW)}},
};

// 12 entries
const Row space_menu_rows[] = {
    {C::MoveDown, {ch('j'), key(K::Down)}},   {C::MoveUp, {ch('k'), key(K::Up)}},
    {C::NavigateSpaceMenu, {key(K::Return)}}, {C::CloseSpaceMenu, {ch('q'), key(K::Esc), ch(' ')}},
    {C::HalfPageUp, {key(K::CtrlU)}},         {C::PageUp, {key(K::PageUp)}},
    {C::HalfPageDown, {key(K::CtrlD)}},       {C::PageDown, {key(K::PageDown)}},
};

// 12 entries
const Row shell_output_rows[] = {
    {C::MoveDown, {ch('j'), key(K::Down)}}, {C::MoveUp, {ch('k'), key(K::Up)}},
    {C::NavigateResult, {key(K::Return)}},  {C::ShellStopKey, {ch('q')}},
    {C::EnterVisualChar, {ch('v')}},        {C::EnterVisualLine, {ch('V')}},
    {C::CloseResults, {key(K::Esc)}},       {C::HalfPageUp, {key(K::CtrlU)}},
    {C::HalfPageDown, {key(K::CtrlD)}},     {C::PendingCtrlW, {key(K::CtrlW)}},
};

// 28 entries
const Row file_tree_rows[] = {
    {C::MoveDown, {ch('j'), key(K::Down)}},
    {C::MoveUp, {ch('k'), key(K::Up)}},
    {C::TreeActivateRow, {key(K::Return)}},
    {C::TreeExpandDir, {ch('l'), key(K::Right)}},
    {C::TreeCollapseDir, {ch('h'), key(K::Left)}},
    {C::TreeAddPrompt, {ch('a')}},
    {C::TreeAddDirPrompt, {ch('A')}},
    {C::TreeRenamePrompt, {ch('r')}},
    {C::TreeDeletePrompt, {ch('d')}},
    {C::TreeRefresh, {ch('R')}},
    {C::TreeSetRoot, {ch('c')}},
    {C::TreeUpDir, {ch('-')}},
    {C::TreeCollapseAll, {ch('z')}},
    {C::TreeYankPath, {ch('y')}},
    {C::TreeFindPrompt, {ch('/')}},
    {C::TreeFindNext, {ch('n')}},
    {C::TreeFindPrev, {ch('N')}},
    {C::CloseResults, {ch('q'), key(K::Esc)}},
    {C::HalfPageUp, {key(K::CtrlU)}},
    {C::PageUp, {key(K::PageUp)}},
    {C::HalfPageDown, {key(K::CtrlD)}},
    {C::PageDown, {key(K::PageDown)}},
    {C::PendingCtrlW, {key(K::CtrlW)}},
};

// The expected second keys of each prefix, written out independently of pending_completions. A new
// prefix needs a case here and a place in pending_commands.
std::vector<Row> pending_rows(C pending) {
    // Builds the expected row for the mark prefixes by stepping from 'a' to 'z' inclusive, 26 keys
    // under one command. The tables themselves are built from an index, so a wrong bound in either
    // loop shows up.
    auto letters = [](C command) {
        Row row{command, {}};
        for (char32_t r = U'a'; r <= U'z'; ++r) row.keys.push_back(ch(r));
        return std::vector<Row>{row};
    };
    switch (pending) {
    case C::PendingDelete: return {{C::DeleteLine, {ch('d')}}};
    case C::PendingYank: return {{C::YankLine, {ch('y')}}};
    case C::PendingG:
        return {{C::MoveFileStart, {ch('g')}},     {C::GotoDefinition, {ch('d')}},
                {C::LspFindReferences, {ch('r')}}, {C::EnterAlign, {ch('a')}},
                {C::ToggleComment, {ch('c')}},     {C::TabNext, {ch('t')}},
                {C::TabPrev, {ch('T')}},           {C::HunkToggle, {ch('h')}}};
    case C::PendingZ:
        return {{C::CenterLine, {ch('z')}},  {C::FoldToggle, {ch('a')}},
                {C::FoldOpen, {ch('o')}},    {C::FoldClose, {ch('c')}},
                {C::FoldOpenAll, {ch('R')}}, {C::FoldCloseAll, {ch('M')}},
                {C::FoldCreate, {ch('f')}}};
    // The keys with two ways to press them share a row, such as Left and 'h' for WinFocusH. Upper
    // and lower case are separate commands: 'h' moves the focus and 'H' is WinMoveH.
    case C::PendingCtrlW:
        return {{C::WinFocusH, {key(K::Left), ch('h')}},
                {C::WinFocusL, {key(K::Right), ch('l')}},
                {C::WinFocusK, {key(K::Up), ch('k')}},
                {C::WinFocusJ, {key(K::Down), ch('j')}},
                {C::WinFocusNext, {key(K::CtrlW), ch('w')}},
                {C::WinClose, {ch('c'), ch('q')}},
                {C::WinSplitH, {ch('s')}},
                {C::WinSplitV, {ch('v')}},
                {C::WinResizeWShrink, {ch('<')}},
                {C::WinResizeWGrow, {ch('>')}},
                {C::WinResizeHShrink, {ch('-')}},
                {C::WinResizeHGrow, {ch('+')}},
                {C::WinMoveH, {ch('H')}},
                {C::WinMoveL, {ch('L')}},
                {C::WinMoveK, {ch('K')}},
                {C::WinMoveJ, {ch('J')}},
                {C::WinSwap, {ch('x')}},
                {C::PaneBufNext, {ch('n')}},
                {C::PaneBufPrev, {ch('p')}},
                {C::FloatToggleMru, {ch('u')}},
                {C::FloatReset, {ch('=')}}};
    case C::PendingSetMark: return letters(C::SetMark);
    case C::PendingJumpMarkExact: return letters(C::JumpMarkExact);
    case C::PendingJumpMarkLine: return letters(C::JumpMarkLine);
    case C::PendingRBracket: return {{C::HunkNext, {ch('c')}}};
    case C::PendingLBracket: return {{C::HunkPrev, {ch('c')}}};
    case C::PendingFindForward: return {{C::FindCharForward, {any()}}};
    case C::PendingFindBackward: return {{C::FindCharBackward, {any()}}};
    case C::PendingTillForward: return {{C::TillCharForward, {any()}}};
    case C::PendingTillBackward: return {{C::TillCharBackward, {any()}}};
    case C::PendingChange:
        return {{C::ChangeLine, {ch('c')}},           {C::ChangeWordForward, {ch('w')}},
                {C::ChangeWordBackward, {ch('b')}},   {C::ChangeWordEnd, {ch('e')}},
                {C::ChangeWordBigForward, {ch('W')}}, {C::ChangeWordBigBackward, {ch('B')}},
                {C::ChangeWordBigEnd, {ch('E')}},     {C::ChangeToLineEnd, {ch('$')}}};
    case C::PendingReplace: return {{C::ReplaceChar, {any()}}};
    // An empty result makes the ASSERT in the prefix test fail, so a prefix that is listed but has
    // no case here is noticed.
    default: return {};
    }
}

// The prefixes that the tests loop over, kept by hand. One left out here is skipped without a
// failure, both in the completion test and in the overlap test.
constexpr C pending_commands[] = {
    C::PendingDelete,
    C::PendingYank,
    C::PendingG,
    C::PendingZ,
    C::PendingCtrlW,
    C::PendingSetMark,
    C::PendingJumpMarkExact,
    C::PendingJumpMarkLine,
    C::PendingRBracket,
    C::PendingLBracket,
    C::PendingFindForward,
    C::PendingFindBackward,
    C::PendingTillForward,
    C::PendingTillBackward,
    C::PendingChange,
    C::PendingReplace,
};

using Entry = std::tuple<int32_t, char32_t, int64_t>;

// Turns a table into tuples of key, rune and command as plain integers, the common form in which
// real and expected entries are compared. Duplicates are kept, so an entry listed twice makes the
// comparison fail.
std::vector<Entry> entries_of(std::span<const Binding> table) {
    std::vector<Entry> out;
    for (const Binding& b : table)
        out.emplace_back(static_cast<int32_t>(b.key), b.rune, static_cast<int64_t>(b.command));
    // The tables and the expected rows are written in different orders, so both sides must be
    // sorted before they are compared. Order within a table is therefore not checked by this
    // comparison.
    std::sort(out.begin(), out.end());
    return out;
}

// Repeats the row's command for each of its keys: the row MoveUp with Up and 'k' gives two tuples.
// The tuple layout must stay the same as in the overload for tables, or nothing would compare
// equal.
std::vector<Entry> entries_of(const std::vector<Row>& rows) {
    std::vector<Entry> out;
    for (const Row& row : rows)
        for (const Press& p : row.keys)
            out.emplace_back(static_cast<int32_t>(p.key), p.rune,
                             static_cast<int64_t>(row.command));
    std::sort(out.begin(), out.end());
    return out;
}

// Taking the array by reference keeps its length, which the compiler deduces as N. That lets
// arrays of different lengths all end up as one vector type in Table_Case.
template <size_t N> std::vector<Row> rows_of(const Row (&rows)[N]) {
    return std::vector<Row>(rows, rows + N);
}

// Characters that no built-in table binds one by one, to probe the any-character entries.
constexpr char32_t unbound_probes[] = {U'Q', U'7', U'\u00e9', U'\U0001F600'};

// Every expected key must look up to its command, for a Char with any rune where the entry
// takes any character, and with a stray rune for the other keys, whose rune is not compared.
void expect_lookups(std::span<const Binding> table, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        for (const Press& p : row.keys) {
            // Char with rune 0 is the wildcard of the expected rows, so it is tried with real
            // characters; a lookup with 0 alone wouldn't prove that other runes match.
            if (p.key == K::Char && p.rune == 0) {
                // The probes mix an upper-case letter, a digit, an accented letter and a character
                // beyond U+FFFF. If a table bound one of them on its own, the check would fail
                // although the table was right.
                for (char32_t r : unbound_probes)
                    EXPECT_EQ(editor::_lookup_binding(table, K::Char, r), row.command)
                        << "any character, probe U+" << std::hex << static_cast<uint32_t>(r);
            } else if (p.key == K::Char) {
                EXPECT_EQ(editor::_lookup_binding(table, K::Char, p.rune), row.command)
                    << "char " << static_cast<uint32_t>(p.rune);
            } else {
                EXPECT_EQ(editor::_lookup_binding(table, p.key, 0), row.command)
                    << "key " << static_cast<int>(p.key);
                // 'x' has its own entry in some tables, for example DeleteCharForward in the
                // normal one. Getting the named key's command here shows that a stray rune can't
                // turn the press into a character.
                EXPECT_EQ(editor::_lookup_binding(table, p.key, U'x'), row.command)
                    << "key " << static_cast<int>(p.key) << " with a rune";
            }
        }
    }
}

// Ties one built-in table to everything it is checked against, so that a new table is covered by
// adding a single line to table_cases.
struct Table_Case {
    const char* name;
    std::span<const Binding> table;
    // The name that builtin_table must resolve to this same table.
    Key_Table id;
    std::vector<Row> rows;
    // The expected number of entries, not of rows, since a row can hold several keys. Being a
    // separate literal, it also catches an entry dropped from both the table and the rows.
    size_t count;
};

// Builds the list anew on each call, copying the rows. A table that isn't listed here is skipped
// by the content, overlap and digit tests.
std::vector<Table_Case> table_cases() {
    return {
        {"normal", editor::normal_bindings, Key_Table::Normal, rows_of(normal_rows), 96},
        {"insert", editor::insert_bindings, Key_Table::Insert, rows_of(insert_rows), 20},
        {"visual", editor::visual_bindings, Key_Table::Visual, rows_of(visual_rows), 52},
        {"command", editor::command_bindings, Key_Table::Command, rows_of(command_rows), 9},
        {"search", editor::search_bindings, Key_Table::Search, rows_of(search_rows), 7},
        {"results", editor::results_bindings, Key_Table::Results, rows_of(results_rows), 28},
        {"align", editor::align_bindings, Key_Table::Align, rows_of(align_rows), 2},
        {"flutter-device", editor::flutter_device_bindings, Key_Table::FlutterDevice,
         rows_of(flutter_device_rows), 11},
        {"flutter-output", editor::flutter_output_bindings, Key_Table::FlutterOutput,
         rows_of(flutter_output_rows), 14},
        {"space-menu", editor::space_menu_bindings, Key_Table::SpaceMenu, rows_of(space_menu_rows),
         12},
        {"shell-output", editor::shell_output_bindings, Key_Table::ShellOutput,
         rows_of(shell_output_rows), 12},
        {"file-tree", editor::file_tree_bindings, Key_Table::FileTree, rows_of(file_tree_rows), 28},
    };
}

// Tells whether some press would match both entries. Unlike the lookup, it treats rune 0 as a
// wildcard on either side, because both arguments are entries. {Char, 0} and {Char, 'x'} overlap,
// while {Char, 0} and {Esc, 0} don't.
bool overlap(const Binding& a, const Binding& b) {
    if (a.key != b.key) return false;
    // For keys other than Char the rune is ignored by lookups, so two entries with the same named
    // key always clash, whatever their runes.
    return a.key != K::Char || a.rune == 0 || b.rune == 0 || a.rune == b.rune;
}

// Compares each pair once by starting j after i; starting at i would report every entry as
// clashing with itself. The two indexes in the message point to the entries to look at.
void expect_no_overlap(const char* name, std::span<const Binding> table) {
    for (size_t i = 0; i < table.size(); ++i)
        for (size_t j = i + 1; j < table.size(); ++j)
            EXPECT_FALSE(overlap(table[i], table[j]))
                << name << ": entries " << i << " and " << j << " match the same key";
}

} // namespace

// Compares content, lookups and the name mapping for each table. Equal sorted lists mean that
// nothing is missing, extra or bound to another command, and the lookups then show that each entry
// can really be reached.
TEST(KeyTables, EachBuiltinTableHoldsExactlyItsRows) {
    for (const Table_Case& c : table_cases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.table.size(), c.count);
        // Checks the expected rows against the same number, so a failure tells whether the table
        // or the copy in this test has the wrong size.
        EXPECT_EQ(entries_of(c.rows).size(), c.count);
        EXPECT_EQ(entries_of(c.table), entries_of(c.rows));
        expect_lookups(c.table, c.rows);
        // Compares addresses, not contents: builtin_table must return a view of the very same
        // array as the named span.
        EXPECT_EQ(editor::builtin_table(c.id).data(), c.table.data());
        EXPECT_EQ(editor::builtin_table(c.id).size(), c.table.size());
    }
    EXPECT_TRUE(editor::builtin_table(Key_Table::None).empty());
}

// Covers the ways in which a lookup finds nothing: an unlisted character, an unlisted named key, a
// Char press with rune 0 in a table without a wildcard, and a table with no entries. The align
// case shows that its wildcard doesn't catch Return.
TEST(KeyTables, UnboundKeysGiveNone) {
    struct Case {
        const char* name;
        std::span<const Binding> table;
        K key;
        char32_t rune;
    } cases[] = {
        {"normal q", editor::normal_bindings, K::Char, U'q'},
        {"normal char with no rune", editor::normal_bindings, K::Char, 0},
        {"normal CtrlR", editor::normal_bindings, K::CtrlR, 0},
        {"normal Tab", editor::normal_bindings, K::Tab, 0},
        {"normal key None", editor::normal_bindings, K::None, 0},
        {"insert CtrlW", editor::insert_bindings, K::CtrlW, 0},
        {"results d", editor::results_bindings, K::Char, U'd'},
        {"file-tree Tab", editor::file_tree_bindings, K::Tab, 0},
        {"space-menu other char", editor::space_menu_bindings, K::Char, U'x'},
        {"align Return", editor::align_bindings, K::Return, 0},
        {"empty table", {}, K::Char, U'a'},
    };
    for (const Case& c : cases)
        EXPECT_EQ(editor::_lookup_binding(c.table, c.key, c.rune), C::None) << c.name;
}

// Uses a table made for this test, because the built-in ones have no overlapping entries and so
// can't show which of two matches is taken.
TEST(KeyTables, FirstMatchingEntryWins) {
    const Binding table[] = {
        {K::Char, U'x', C::DeleteCharForward},
        {K::Char, 0, C::InsertChar},
        {K::Char, U'y', C::YankLine},
        {K::Esc, U'q', C::EnterNormal},
    };
    EXPECT_EQ(editor::_lookup_binding(table, K::Char, U'x'), C::DeleteCharForward);
    // The entry for 'y' comes after the wildcard, so it is hidden and the wildcard's command is
    // returned.
    EXPECT_EQ(editor::_lookup_binding(table, K::Char, U'y'), C::InsertChar);
    EXPECT_EQ(editor::_lookup_binding(table, K::Esc, 0), C::EnterNormal);
    // The entry for Esc carries the rune 'q', yet Esc with 'z' still matches, as runes count for
    // Char alone.
    EXPECT_EQ(editor::_lookup_binding(table, K::Esc, U'z'), C::EnterNormal);
    EXPECT_EQ(editor::_lookup_binding(table, K::Return, U'x'), C::None);
}

// As long as this holds, entries of the built-in tables can be reordered without changing what a
// key does. It also means that a table with a wildcard can't bind a single character, even above
// the wildcard.
TEST(KeyTables, NoTwoEntriesOfATableMatchTheSameKey) {
    for (const Table_Case& c : table_cases()) expect_no_overlap(c.name, c.table);
    for (C pending : pending_commands)
        expect_no_overlap("pending", editor::pending_completions(pending));
}

// Keeps the digits 1 to 9 free in tables without a wildcard, so no command there can claim them.
// '0' is the exception and is bound to MoveLineStart in the normal and visual tables.
TEST(KeyTables, NoCountsZeroIsLineStart) {
    for (const Table_Case& c : table_cases()) {
        bool takes_any_char = std::any_of(c.table.begin(), c.table.end(), [](const Binding& b) {
            return b.key == K::Char && b.rune == 0;
        });
        // In the insert, command, search and align tables a digit is ordinary input for the
        // wildcard, so the check doesn't apply there.
        if (takes_any_char) continue;
        for (char32_t d = U'1'; d <= U'9'; ++d)
            EXPECT_EQ(editor::_lookup_binding(c.table, K::Char, d), C::None)
                << c.name << " binds " << static_cast<char>(d);
    }
    EXPECT_EQ(editor::_lookup_binding(editor::normal_bindings, K::Char, U'0'), C::MoveLineStart);
    EXPECT_EQ(editor::_lookup_binding(editor::visual_bindings, K::Char, U'0'), C::MoveLineStart);
}

// Walks through the results of select_tables for the modes and picker kinds. Some rows pair a mode
// other than Results with a picker, such as Normal with FileTree, to show that the picker is then
// ignored.
TEST(KeyTables, TablesSelectedPerModeAndPicker) {
    using T = Key_Table;
    // The rows with cast numbers stand for values that the switches don't handle. They must give
    // None in all three fields and must not fall back to the Results tables.
    struct Case {
        Mode mode;
        PickerKind picker;
        T builtin, user, user_command;
    } cases[] = {
        {Mode::Normal, PickerKind::None, T::Normal, T::Normal, T::Normal},
        {Mode::Normal, PickerKind::FileTree, T::Normal, T::Normal, T::Normal},
        {Mode::Insert, PickerKind::None, T::Insert, T::Insert, T::Insert},
        {Mode::Command, PickerKind::SpaceMenu, T::Command, T::Command, T::Command},
        {Mode::Visual, PickerKind::None, T::Visual, T::Visual, T::Visual},
        {Mode::Visual_Line, PickerKind::None, T::Visual, T::Visual, T::Visual},
        {Mode::Visual_Block, PickerKind::ShellOutput, T::Visual, T::Visual, T::Visual},
        {Mode::Search, PickerKind::None, T::Search, T::Search, T::Search},
        {Mode::Align, PickerKind::None, T::Align, T::None, T::None},
        {Mode::Results, PickerKind::FlutterDevice, T::FlutterDevice, T::FlutterDevice, T::None},
        {Mode::Results, PickerKind::FlutterOutput, T::FlutterOutput, T::FlutterOutput, T::None},
        {Mode::Results, PickerKind::SpaceMenu, T::SpaceMenu, T::SpaceMenu, T::None},
        {Mode::Results, PickerKind::ShellOutput, T::ShellOutput, T::ShellOutput, T::None},
        {Mode::Results, PickerKind::FileTree, T::FileTree, T::FileTree, T::None},
        {Mode::Results, PickerKind::None, T::Results, T::Results, T::Results},
        {Mode::Results, PickerKind::DbgValue, T::Results, T::Results, T::Results},
        {Mode::Results, PickerKind::DiffList, T::Results, T::Results, T::Results},
        {Mode::Results, PickerKind::Debug, T::Results, T::Results, T::Results},
        {Mode::Results, PickerKind::DbgMemory, T::Results, T::Results, T::Results},
        {Mode::Results, static_cast<PickerKind>(5), T::None, T::None, T::None},
        {Mode::Results, static_cast<PickerKind>(11), T::None, T::None, T::None},
        {Mode::Results, static_cast<PickerKind>(-1), T::None, T::None, T::None},
        {static_cast<Mode>(9), PickerKind::None, T::None, T::None, T::None},
        {static_cast<Mode>(-1), PickerKind::FileTree, T::None, T::None, T::None},
    };
    for (const Case& c : cases) {
        editor::Table_Selection got = editor::select_tables(c.mode, c.picker);
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " picker "
                                        << static_cast<int>(c.picker));
        EXPECT_EQ(got.builtin, c.builtin);
        EXPECT_EQ(got.user, c.user);
        EXPECT_EQ(got.user_command, c.user_command);
    }
}

// Checks each prefix both as a list and through complete_pending, so a right table returned for
// the wrong prefix fails as well.
TEST(PendingKeys, EachPrefixCompletesWithExactlyItsKeys) {
    for (C pending : pending_commands) {
        SCOPED_TRACE(testing::Message() << "pending " << static_cast<int64_t>(pending));
        std::vector<Row> rows = pending_rows(pending);
        // Without this, an empty expected list would equal an empty completion table and the loop
        // below would check nothing. Being an ASSERT, it ends the whole test at the first such
        // prefix.
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(entries_of(editor::pending_completions(pending)), entries_of(rows));
        for (const Row& row : rows) {
            for (const Press& p : row.keys) {
                // Rune 0 is replaced by a real character that no prefix table binds on its own,
                // which exercises the wildcard entries. Named keys get the same rune and must
                // still match, as theirs is ignored.
                char32_t rune = p.rune != 0 ? p.rune : U'\u00e9';
                EXPECT_EQ(editor::complete_pending(pending, p.key, rune), row.command);
            }
        }
    }
}

// Mixes failing and working second keys, so that a None can be seen next to a key that does
// complete the same prefix. The mark cases test the edges of the letter range: 'z' completes,
// while '{', the next code point, doesn't.
TEST(PendingKeys, KeysThatCompleteNothingGiveNone) {
    struct Case {
        const char* name;
        C pending;
        K key;
        char32_t rune;
        C expect;
    } cases[] = {
        {"d then j", C::PendingDelete, K::Char, U'j', C::None},
        {"d then Esc", C::PendingDelete, K::Esc, 0, C::None},
        {"d then d", C::PendingDelete, K::Char, U'd', C::DeleteLine},
        {"f then Esc", C::PendingFindForward, K::Esc, 0, C::None},
        {"f then x", C::PendingFindForward, K::Char, U'x', C::FindCharForward},
        {"T then a blank", C::PendingTillBackward, K::Char, U' ', C::TillCharBackward},
        {"r then Return", C::PendingReplace, K::Return, 0, C::None},
        {"m then upper case", C::PendingSetMark, K::Char, U'A', C::None},
        {"m then digit", C::PendingSetMark, K::Char, U'1', C::None},
        {"backquote then z", C::PendingJumpMarkExact, K::Char, U'z', C::JumpMarkExact},
        {"quote then past z", C::PendingJumpMarkLine, K::Char, U'{', C::None},
        {"CtrlW then Left with a rune", C::PendingCtrlW, K::Left, U'q', C::WinFocusH},
        {"CtrlW then Esc", C::PendingCtrlW, K::Esc, 0, C::None},
        {"g then Char without rune", C::PendingG, K::Char, 0, C::None},
        {"] then d", C::PendingRBracket, K::Char, U'd', C::None},
        {"c then j", C::PendingChange, K::Char, U'j', C::None},
        {"not a prefix", C::MoveLeft, K::Char, U'h', C::None},
        {"no pending state", C::None, K::Char, U'd', C::None},
    };
    // The last two cases pass a command that isn't a prefix. The key must not fall through to the
    // main tables: MoveLeft with 'h' gives None although 'h' is bound in normal mode.
    for (const Case& c : cases)
        EXPECT_EQ(editor::complete_pending(c.pending, c.key, c.rune), c.expect) << c.name;
    // Looks at the table itself, because a None from complete_pending could also come from a table
    // that has entries but lacks that key.
    EXPECT_TRUE(editor::pending_completions(C::MoveLeft).empty());
    EXPECT_TRUE(editor::pending_completions(C::None).empty());
}
