// The keys the manual names, against the key tables. The manual compiled into the program is
// read; each of its key tables is parsed and every key it names is looked up in the built-in table
// of its section, so that a key table changed under the manual fails here, and so does a key the
// manual names that `expected` below does not list.
//
// The manual keeps to this format for its key tables:
// - a key table is a Markdown table whose header's first cell is "Key", under a heading that
//   `sections` names; its further columns are, in order, that section's tables;
// - the first cell lists keys, separated by a blank or ", ": each a code span holding a name of
//   `key_names` or characters typed one after the other (`gg`, `]c`), and right after the span
//   either nothing, "x" (a character: x is typed) or "a..z" (a letter: a and z are typed);
// - a cell that reads "not bound" says that nothing answers those keys in that column's table.
// The contents paragraph names the sections with "; " between them and the sections of a part in
// parentheses after it; each name begins a heading, and every heading of the two upper levels
// below the title is named.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/editor/cmd_files.h"
#include "core/editor/command_names.h"
#include "core/editor/key_tables.h"

namespace {

using editor::Command;
using editor::Key;
using editor::Key_Table;
using T = Key_Table;

// One key press in the form the key tables are asked for it. `rune` carries the typed character
// when `key` is Key::Char; for the other keys parse_keys and the section prefixes set it to 0.
struct Stroke {
    Key key;
    char32_t rune;
};

// The manual's names of the keys that are no single character.
const std::map<std::string, Key, std::less<>> key_names = {
    {"Space", Key::Char},
    {"Esc", Key::Esc},
    {"Return", Key::Return},
    {"Backspace", Key::Backspace},
    {"Delete", Key::Delete},
    {"Tab", Key::Tab},
    {"Left", Key::Left},
    {"Right", Key::Right},
    {"Up", Key::Up},
    {"Down", Key::Down},
    {"PageUp", Key::PageUp},
    {"PageDown", Key::PageDown},
    {"F5", Key::F5},
    {"F9", Key::F9},
    {"F10", Key::F10},
    {"F11", Key::F11},
    {"Shift-F5", Key::ShiftF5},
    {"Shift-F11", Key::ShiftF11},
    {"Shift-Enter", Key::ShiftEnter},
    {"Ctrl-u", Key::CtrlU},
    {"Ctrl-d", Key::CtrlD},
    {"Ctrl-r", Key::CtrlR},
    {"Ctrl-]", Key::CtrlRBracket},
    {"Ctrl-t", Key::CtrlT},
    {"Ctrl-n", Key::CtrlN},
    {"Ctrl-p", Key::CtrlP},
    {"Ctrl-q", Key::CtrlQ},
    {"Ctrl-w", Key::CtrlW},
    {"Ctrl-Space", Key::CtrlSpace},
    {"Ctrl-Enter", Key::CtrlEnter},
    {"Ctrl-Right", Key::CtrlRight},
    {"Ctrl-Down", Key::CtrlDown},
    {"Ctrl-Shift-p", Key::CtrlShiftP},
    {"Ctrl-Shift-Up", Key::CtrlShiftUp},
    {"Ctrl-Shift-Down", Key::CtrlShiftDown},
};

// One heading of the manual and how its key cells are to be looked up. The heading is compared
// whole, backticks included, with the text after the `#` marks, so a heading reworded in the
// manual has to be reworded here and in `expected` too.
struct Section {
    std::string_view heading;
    // For a window key such as `h` the lookup gets two strokes, Ctrl-w and then h, although the
    // key cell shows only the second.
    std::vector<Stroke> prefix; // typed before each key of the section
    // Entry t answers for cell 1 + t of a row. Under "Command and Search lines" the second cell is
    // thus checked against Key_Table::Command and the third against Key_Table::Search; swapping
    // the two here would check each column against the wrong table.
    std::vector<Key_Table> tables;
};

// Normal serves two sections: on its own for "Normal mode", and behind the Ctrl-w prefix for the
// window keys, because those keys complete a binding of the Normal table and have no table of
// their own.
const std::vector<Section> sections = {
    {"Normal mode", {}, {T::Normal}},
    {"Insert mode", {}, {T::Insert}},
    {"Visual modes", {}, {T::Visual}},
    {"Command and Search lines", {}, {T::Command, T::Search}},
    {"Windows (`Ctrl-w` then a key)", {{Key::CtrlW, 0}}, {T::Normal}},
    {"Results panes", {}, {T::Results}},
    {"File tree", {}, {T::FileTree}},
    {"Flutter output", {}, {T::FlutterOutput}},
    {"Device list", {}, {T::FlutterDevice}},
    {"Space menu", {}, {T::SpaceMenu}},
    {"Shell output", {}, {T::ShellOutput}},
};

// One row of the manual with the answer wanted for it. Section and keys together identify the row,
// and that pair has to occur exactly once both here and in the manual.
struct Expected {
    std::string_view section;
    // Compared as raw text, backticks and separators included. Reordering keys, or writing ", "
    // where the manual has a blank, makes this a different row even when the keys are the same.
    std::string_view keys; // the manual's key cell
    // The command of each key in the cell, in order, for each table of the section (" | "
    // between tables); "-" for none.
    std::string_view commands;
};

// What each key table gives every key the manual names.
const Expected expected[] = {
    {"Normal mode", "`h` `j` `k` `l`, `Left` `Down` `Up` `Right`",
     "MoveLeft MoveDown MoveUp MoveRight MoveLeft MoveDown MoveUp MoveRight"},
    {"Normal mode", "`w` `b` `e`", "MoveWordForward MoveWordBackward MoveWordEnd"},
    {"Normal mode", "`W` `B` `E`", "MoveWordBigForward MoveWordBigBackward MoveWordBigEnd"},
    {"Normal mode", "`0` `^` `$`", "MoveLineStart MoveLineFirstNonBlank MoveLineEnd"},
    {"Normal mode", "`gg` `G`", "MoveFileStart MoveFileEnd"},
    {"Normal mode", "`{` `}`", "MoveParagraphBackward MoveParagraphForward"},
    {"Normal mode", "`%`", "MoveMatchingBracket"},
    {"Normal mode", "`H` `M` `L`", "MoveScreenHigh MoveScreenMid MoveScreenLow"},
    {"Normal mode", "`f`x `F`x `t`x `T`x",
     "FindCharForward FindCharBackward TillCharForward TillCharBackward"},
    {"Normal mode", "`;` `,`", "RepeatFind RepeatFindReverse"},
    {"Normal mode", "`Ctrl-u` `Ctrl-d`", "HalfPageUp HalfPageDown"},
    {"Normal mode", "`PageUp` `PageDown`", "PageUp PageDown"},
    {"Normal mode", "`i` `a` `I` `A`",
     "EnterInsert EnterInsertAfter EnterInsertFirstNonBlank EnterInsertLineEnd"},
    {"Normal mode", "`o` `O`", "EnterInsertNewBelow EnterInsertNewAbove"},
    {"Normal mode", "`x`, `Delete`", "DeleteCharForward DeleteCharForward"},
    {"Normal mode", "`D` `C`", "DeleteToLineEnd ChangeToLineEnd"},
    {"Normal mode", "`dd`", "DeleteLine"},
    {"Normal mode", "`cw` `cb` `ce` `cW` `cB` `cE` `c$`, `cc`",
     "ChangeWordForward ChangeWordBackward ChangeWordEnd ChangeWordBigForward "
     "ChangeWordBigBackward ChangeWordBigEnd ChangeToLineEnd ChangeLine"},
    {"Normal mode", "`yy`, `Y`", "YankLine YankLine"},
    {"Normal mode", "`p` `P`", "PasteAfter PasteBefore"},
    {"Normal mode", "`r`x", "ReplaceChar"},
    {"Normal mode", "`s` `S`", "SubstituteChar SubstituteLine"},
    {"Normal mode", "`~`", "ToggleCase"},
    {"Normal mode", "`J`", "JoinLines"},
    {"Normal mode", "`>` `<`", "Indent Dedent"},
    {"Normal mode", "`u` `U`", "Undo Redo"},
    {"Normal mode", "`/` `n` `N`", "EnterSearch SearchNext SearchPrev"},
    {"Normal mode", "`*` `#`", "FindUnderCursor FindUnderCursor"},
    {"Normal mode", "`m`a..z", "SetMark"},
    {"Normal mode", "`` ` ``a..z, `'`a..z", "JumpMarkExact JumpMarkLine"},
    {"Normal mode", "`:`", "EnterCommand"},
    {"Normal mode", "`v` `V` `Ctrl-q`", "EnterVisualChar EnterVisualLine EnterVisualBlock"},
    {"Normal mode", "`zz`", "CenterLine"},
    {"Normal mode", "`za` `zo` `zc` `zR` `zM` `zf`",
     "FoldToggle FoldOpen FoldClose FoldOpenAll FoldCloseAll FoldCreate"},
    {"Normal mode", "`gd` `Ctrl-]`", "GotoDefinition GotoDefinition"},
    {"Normal mode", "`Ctrl-t`", "TagJumpBack"},
    {"Normal mode", "`gr`", "LspFindReferences"},
    {"Normal mode", "`K`", "Hover"},
    {"Normal mode", "`gc`", "ToggleComment"},
    {"Normal mode", "`ga`", "EnterAlign"},
    {"Normal mode", "`gt` `gT`", "TabNext TabPrev"},
    {"Normal mode", "`gh`", "HunkToggle"},
    {"Normal mode", "`]c` `[c`", "HunkNext HunkPrev"},
    {"Normal mode", "`Ctrl-Space`", "OpenSpaceMenu"},
    {"Normal mode", "`Ctrl-p`", "OpenFilePalette"},
    {"Normal mode", "`Ctrl-Shift-p`", "OpenCommandPalette"},
    {"Normal mode", "`\\`", "TreeToggle"},
    {"Normal mode", "`Return`", "FollowLink"},
    {"Normal mode", "`Ctrl-Shift-Down` `Ctrl-Shift-Up`", "AddCursorBelow AddCursorAbove"},
    {"Normal mode", "`Ctrl-n`", "AddCursorWordNext"},
    {"Normal mode", "`F5` `Shift-F5`", "DbgContinue DbgRestart"},
    {"Normal mode", "`F9`", "ToggleBreakpoint"},
    {"Normal mode", "`F10` `F11` `Shift-F11`", "DbgStepOver DbgStepIn DbgStepOut"},
    {"Normal mode", "`Ctrl-Enter`, `Shift-Enter`", "ChatSendKey ChatSendKey"},
    {"Normal mode", "`Esc`", "EnterNormal"},
    {"Normal mode", "`1` `2` `3` `4` `5` `6` `7` `8` `9`, `.`, `Ctrl-r`", "- - - - - - - - - - -"},

    {"Insert mode", "`Esc`", "EnterNormal"},
    {"Insert mode", "`Return` `Backspace` `Delete` `Tab`",
     "InsertNewline InsertBackspace InsertDelete InsertTab"},
    {"Insert mode", "`Left` `Right` `Up` `Down`", "MoveLeft MoveRight MoveUp MoveDown"},
    {"Insert mode", "`Ctrl-Space`, `Ctrl-n`", "CompletionAt CompletionAt"},
    {"Insert mode", "`Ctrl-Right` `Ctrl-Down`", "GhostAcceptWord GhostAcceptLine"},
    {"Insert mode", "`Ctrl-p` `Ctrl-Shift-p`", "OpenFilePalette OpenCommandPalette"},
    {"Insert mode", "`Ctrl-Shift-Down` `Ctrl-Shift-Up`", "AddCursorBelow AddCursorAbove"},
    {"Insert mode", "`Ctrl-Enter`, `Shift-Enter`", "ChatSendKey ChatSendKey"},

    {"Visual modes", "`h` `j` `k` `l`, `Left` `Down` `Up` `Right`",
     "MoveLeft MoveDown MoveUp MoveRight MoveLeft MoveDown MoveUp MoveRight"},
    {"Visual modes", "`w` `b` `e` `W` `B` `E`",
     "MoveWordForward MoveWordBackward MoveWordEnd MoveWordBigForward MoveWordBigBackward "
     "MoveWordBigEnd"},
    {"Visual modes", "`0` `^` `$`", "MoveLineStart MoveLineFirstNonBlank MoveLineEnd"},
    {"Visual modes", "`gg` `G`", "MoveFileStart MoveFileEnd"},
    {"Visual modes", "`{` `}` `%` `M`",
     "MoveParagraphBackward MoveParagraphForward MoveMatchingBracket MoveScreenMid"},
    {"Visual modes", "`f`x `F`x `t`x `T`x `;` `,`",
     "FindCharForward FindCharBackward TillCharForward TillCharBackward RepeatFind "
     "RepeatFindReverse"},
    {"Visual modes", "`Ctrl-u` `Ctrl-d` `PageUp` `PageDown`",
     "HalfPageUp HalfPageDown PageUp PageDown"},
    {"Visual modes", "`y`", "YankVisual"},
    {"Visual modes", "`d` `x` `Delete`", "DeleteVisual DeleteVisual DeleteVisual"},
    {"Visual modes", "`c` `s`", "ChangeVisual ChangeVisual"},
    {"Visual modes", "`>` `<`", "Indent Dedent"},
    {"Visual modes", "`~`", "ToggleCase"},
    {"Visual modes", "`=`", "EvalSelection"},
    {"Visual modes", "`H` `J` `K` `L`", "MoveSelLeft MoveSelDown MoveSelUp MoveSelRight"},
    {"Visual modes", "`v` `V` `Ctrl-q`", "EnterVisualChar EnterVisualLine EnterVisualBlock"},
    {"Visual modes", "`Esc`", "EnterNormal"},
    {"Visual modes", "`:` `/` `n` `N` `u` `p` `P` `o` `r` `I` `A`", "- - - - - - - - - - -"},

    {"Command and Search lines", "`Return`", "CommandExecute | SearchExecute"},
    {"Command and Search lines", "`Esc`", "CommandCancel | SearchCancel"},
    {"Command and Search lines", "`Backspace`", "CommandBackspace | SearchBackspace"},
    {"Command and Search lines", "`Left` `Right` `Delete`",
     "CmdlineCursorLeft CmdlineCursorRight CmdlineDelete | CmdlineCursorLeft CmdlineCursorRight "
     "CmdlineDelete"},
    {"Command and Search lines", "`Up` `Down`", "CommandHistoryUp CommandHistoryDown | - -"},

    {"Windows (`Ctrl-w` then a key)", "`h` `j` `k` `l`, `Left` `Down` `Up` `Right`",
     "WinFocusH WinFocusJ WinFocusK WinFocusL WinFocusH WinFocusJ WinFocusK WinFocusL"},
    {"Windows (`Ctrl-w` then a key)", "`w`, `Ctrl-w`", "WinFocusNext WinFocusNext"},
    {"Windows (`Ctrl-w` then a key)", "`s` `v`", "WinSplitH WinSplitV"},
    {"Windows (`Ctrl-w` then a key)", "`c` `q`", "WinClose WinClose"},
    {"Windows (`Ctrl-w` then a key)", "`<` `>` `-` `+`",
     "WinResizeWShrink WinResizeWGrow WinResizeHShrink WinResizeHGrow"},
    {"Windows (`Ctrl-w` then a key)", "`H` `J` `K` `L`", "WinMoveH WinMoveJ WinMoveK WinMoveL"},
    {"Windows (`Ctrl-w` then a key)", "`x`", "WinSwap"},
    {"Windows (`Ctrl-w` then a key)", "`n` `p`", "PaneBufNext PaneBufPrev"},
    {"Windows (`Ctrl-w` then a key)", "`u`", "FloatToggleMru"},
    {"Windows (`Ctrl-w` then a key)", "`=`", "FloatReset"},

    {"Results panes", "`j` `k`, `Down` `Up`", "MoveDown MoveUp MoveDown MoveUp"},
    {"Results panes", "`Return`", "NavigateResult"},
    {"Results panes", "`/` `n` `N`", "EnterSearch SearchNext SearchPrev"},
    {"Results panes", "`v` `V`", "EnterVisualChar EnterVisualLine"},
    {"Results panes", "`q` `Esc`", "CloseResults CloseResults"},
    {"Results panes", "`Tab`", "DbgExpandVar"},
    {"Results panes", "`i`", "DbgSetValuePrompt"},
    {"Results panes", "`w`", "DbgAddWatchRow"},
    {"Results panes", "`m`", "DbgMemViewRow"},
    {"Results panes", "`b`", "DbgMemToggleMode"},
    {"Results panes", "`]` `[`", "DbgMemPageNext DbgMemPagePrev"},

    {"File tree", "`j` `k`, `Down` `Up`", "MoveDown MoveUp MoveDown MoveUp"},
    {"File tree", "`Return`", "TreeActivateRow"},
    {"File tree", "`l` `h`, `Right` `Left`",
     "TreeExpandDir TreeCollapseDir TreeExpandDir TreeCollapseDir"},
    {"File tree", "`a` `A`", "TreeAddPrompt TreeAddDirPrompt"},
    {"File tree", "`r` `d`", "TreeRenamePrompt TreeDeletePrompt"},
    {"File tree", "`R`", "TreeRefresh"},
    {"File tree", "`c`", "TreeSetRoot"},
    {"File tree", "`-`", "TreeUpDir"},
    {"File tree", "`z`", "TreeCollapseAll"},
    {"File tree", "`y`", "TreeYankPath"},
    {"File tree", "`/` `n` `N`", "TreeFindPrompt TreeFindNext TreeFindPrev"},
    {"File tree", "`q` `Esc`", "CloseResults CloseResults"},

    {"Flutter output", "`r` `R`", "FlutterReloadKey FlutterRestartKey"},
    {"Flutter output", "`q`", "FlutterStopKey"},
    {"Flutter output", "`d`", "FlutterDevToolsKey"},
    {"Flutter output", "`Esc`", "CloseResults"},

    {"Device list", "`j` `k`", "MoveDown MoveUp"},
    {"Device list", "`Return`", "NavigateFlutterDevice"},
    {"Device list", "`q` `Esc`", "CloseResults CloseResults"},

    {"Space menu", "`j` `k`", "MoveDown MoveUp"},
    {"Space menu", "`Return`", "NavigateSpaceMenu"},
    {"Space menu", "`q` `Esc` `Space`", "CloseSpaceMenu CloseSpaceMenu CloseSpaceMenu"},

    {"Shell output", "`Return`", "NavigateResult"},
    {"Shell output", "`q`", "ShellStopKey"},
    {"Shell output", "`Esc`", "CloseResults"},
};

// Splits at newlines only. Empty lines are kept, which the contents test needs to find the end of
// its paragraph, and a newline at the very end of the text adds no extra empty line.
std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> out;
    std::istringstream in{std::string(text)};
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// A code span at `at` (a run of backticks, the text, the same run): its text, with one blank
// taken off each end when both are there; `at` moves past it. Nothing when there is none.
std::optional<std::string> code_span(std::string_view s, size_t& at) {
    // The length of the opening run decides what closes the span, so a longer run can enclose a
    // backtick. In ``` `` ` `` ``` the run is 2, the single backtick inside does not match, and
    // the text comes out as one backtick once its two blanks are taken off.
    size_t run = 0;
    while (at + run < s.size() && s[at + run] == '`') ++run;
    if (run == 0) return std::nullopt;
    size_t close = s.find(std::string(run, '`'), at + run);
    // A run with no partner returns before `at` is touched. cells_of relies on that: it then takes
    // the backtick at the old position as an ordinary character.
    if (close == std::string_view::npos) return std::nullopt;
    std::string text(s.substr(at + run, close - at - run));
    // Two characters are the least that can lose one at each end. A span holding a single blank
    // keeps it.
    if (text.size() >= 2 && text.front() == ' ' && text.back() == ' ')
        text = text.substr(1, text.size() - 2);
    // Moves past the closing run, so the caller continues with whatever stands right after the
    // span, such as the `x` or `a..z` that parse_keys looks for.
    at = close + run;
    return text;
}

// The cells of a table row, split at the bars outside code spans.
std::vector<std::string> cells_of(std::string_view row) {
    std::vector<std::string> cells;
    std::string cell;
    // Starts at 1 to skip the bar that opens the row; otherwise each row would begin with an empty
    // cell. The step is left to the body because a code span moves `i` by its whole length.
    for (size_t i = 1; i < row.size();) {
        if (row[i] == '`') {
            size_t start = i;
            if (code_span(row, i)) {
                // Copies the span as written, from the saved start to the position code_span moved
                // to. A bar inside it is passed over here and never reaches the test that ends a
                // cell.
                cell += row.substr(start, i - start);
                continue;
            }
        }
        if (row[i] == '|') {
            while (!cell.empty() && cell.back() == ' ') cell.pop_back();
            size_t lead = cell.find_first_not_of(' ');
            // A cell of nothing but blanks is empty after the trimming, finds no first character
            // and is stored as "". It still counts as a cell, so the columns after it keep their
            // places.
            cells.push_back(lead == std::string::npos ? "" : cell.substr(lead));
            cell.clear();
        } else {
            cell += row[i];
        }
        ++i;
    }
    return cells;
}

// The keys of a key cell, each a sequence of strokes; an error text when the cell breaks the
// format.
struct Parsed_Keys {
    // Three levels: keys of the cell, sequences of a key, strokes of a sequence. `gg` is one key
    // with one sequence of two strokes; `m`a..z is one key with two sequences, m a and m z. The
    // outer size is what the listed commands are counted against.
    std::vector<std::vector<std::vector<Stroke>>> keys; // per key: the sequences it stands for
    // Empty on success. The caller has to check it before using `keys`, which is empty whenever
    // this is set.
    std::string error;
};

// Walks the cell with one position that code_span and the suffix checks move on, and gives up at
// the first break of the format. A result without error holds at least one key, and each of its
// sequences at least one stroke, which resolve needs for its first lookup.
Parsed_Keys parse_keys(std::string_view cell) {
    Parsed_Keys out;
    size_t at = 0;
    while (at < cell.size()) {
        // A separator is required before each key but the first, and just one is taken. With two
        // blanks, the second is still there when a code span is expected, and the cell is refused.
        if (!out.keys.empty()) {
            if (cell.substr(at, 2) == ", ")
                at += 2;
            else if (cell[at] == ' ')
                at += 1;
            else
                return {{}, "no blank or \", \" before the key at " + std::to_string(at)};
        }
        std::optional<std::string> text = code_span(cell, at);
        // An empty span is refused along with a missing one, because it would give a sequence
        // without strokes.
        if (!text || text->empty()) return {{}, "no code span at " + std::to_string(at)};
        std::vector<Stroke> strokes;
        // The whole text is tried as a name first; otherwise `Up` would be read as U and then p.
        // The reverse also holds: a word of printable characters that key_names lacks is taken as
        // characters typed in turn, not reported here.
        if (auto named = key_names.find(*text); named != key_names.end()) {
            // Space is the one name that maps to Key::Char, so it needs its character; the other
            // named keys are looked up with 0.
            strokes.push_back({named->second, named->second == Key::Char ? U' ' : 0});
        } else {
            for (char c : *text) {
                // Accepts the visible ASCII characters, 0x21 to 0x7e. A blank is refused because
                // the manual has to write it as `Space`, and bytes of a multi-byte character fall
                // outside the range whether char is signed or not.
                if (c < 0x21 || c > 0x7e) return {{}, "a key that is no name: `" + *text + "`"};
                strokes.push_back({Key::Char, char32_t(c)});
            }
        }
        // The character typed after the span's own strokes, for keys that take one. For a range
        // only its two ends are tried, as samples of the letters between them.
        std::vector<char32_t> last;
        if (cell.substr(at, 4) == "a..z") {
            last = {U'a', U'z'};
            at += 4;
        } else if (cell.substr(at, 1) == "x") {
            last = {U'x'};
            at += 1;
        }
        // Without a suffix the strokes are the single sequence. With one, each suffix character
        // gets its own copy: `f`x gives f x, and `m`a..z gives m a and m z.
        std::vector<std::vector<Stroke>> sequences;
        if (last.empty()) sequences.push_back(strokes);
        for (char32_t rune : last) {
            sequences.push_back(strokes);
            sequences.back().push_back({Key::Char, rune});
        }
        out.keys.push_back(sequences);
    }
    if (out.keys.empty()) out.error = "no key";
    return out;
}

// The command a table gives the strokes: the first key's binding, completed by each further key
// while it is a prefix; None when a key completes nothing.
Command resolve(Key_Table table, const std::vector<Stroke>& strokes) {
    Command c =
        editor::_lookup_binding(editor::builtin_table(table), strokes[0].key, strokes[0].rune);
    for (size_t i = 1; i < strokes.size(); ++i) {
        // A command with no completions is already final. Strokes left over after it make the
        // whole sequence unbound, so a table that binds g directly to a final command gives None
        // for `gg`, not the command of g.
        if (editor::pending_completions(c).empty()) return Command::None;
        c = editor::complete_pending(c, strokes[i].key, strokes[i].rune);
    }
    return c;
}

// Splits at any run of whitespace, so the number of blanks between listed commands does not
// matter.
std::vector<std::string> words_of(std::string_view s) {
    std::vector<std::string> out;
    std::istringstream in{std::string(s)};
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Writes an unbound key the way `expected` does, so that both sides can be compared as text and a
// failure prints readable names.
std::string_view command_text(Command c) {
    return c == Command::None ? "-" : editor::command_name(c);
}

// A data row only; headers and separator rows are not stored. `line` counts from 1, as an editor
// shows it, and serves the failure messages.
struct Manual_Row {
    std::string section;
    std::vector<std::string> cells;
    size_t line;
};

// Every row of every key table of the manual, with the heading it stands under.
std::vector<Manual_Row> key_rows(std::vector<std::string>* unknown_sections) {
    std::vector<Manual_Row> rows;
    std::string heading;
    bool in_key_table = false;
    std::vector<std::string> lines = lines_of(editor::help_text());
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (line.rfind("#", 0) == 0) {
            heading = line.substr(line.find_first_not_of('#'));
            heading = heading.substr(heading.find_first_not_of(' '));
        }
        // Any line that does not begin with a bar ends the table, a blank line or a heading
        // included. The next line with a bar is then a header again.
        if (line.rfind("|", 0) != 0) {
            in_key_table = false;
            continue;
        }
        std::vector<std::string> cells = cells_of(line);
        bool header = n == 0 || lines[n - 1].rfind("|", 0) != 0;
        if (header) {
            // Set anew at every header, so the rows of a table whose first header cell is anything
            // but "Key" are skipped below.
            in_key_table = !cells.empty() && cells[0] == "Key";
            if (in_key_table && unknown_sections) {
                bool known = false;
                for (const Section& s : sections) known |= s.heading == heading;
                if (!known) unknown_sections->push_back(heading);
            }
            continue;
        }
        // The separator row is known by its first four characters, `|---`. Written with a blank
        // after the bar it would pass as a row of keys.
        if (!in_key_table || line.rfind("|---", 0) == 0) continue;
        rows.push_back({heading, cells, n + 1});
    }
    return rows;
}

// Returns null for a heading not in the list; the pointer leads into `sections`, which lives as
// long as the program.
const Section* section_named(std::string_view heading) {
    for (const Section& s : sections)
        if (s.heading == heading) return &s;
    return nullptr;
}

// Checks both directions, because a section whose heading no longer matches would otherwise drop
// out of the other tests with nothing said.
TEST(ManualKeys, EveryKeyTableStandsUnderAKnownHeadingAndEverySectionHasOne) {
    std::vector<std::string> unknown;
    std::vector<Manual_Row> rows = key_rows(&unknown);
    // The message is built only when the expectation fails, so `unknown[0]` is read only when
    // there is an element.
    EXPECT_TRUE(unknown.empty()) << "a key table under \"" << unknown[0]
                                 << "\", which `sections` does not name";
    for (const Section& s : sections) {
        size_t n = 0;
        // Each comparison adds 0 or 1. The count has to exceed zero, so a table with a header and
        // no key rows is not enough.
        for (const Manual_Row& r : rows) n += r.section == s.heading;
        EXPECT_GT(n, 0u) << "no key table under \"" << s.heading << "\"";
    }
}

// Compares texts only and looks up no binding. Demanding a count of exactly 1 also catches
// duplicates: a row that stands twice in the manual gives its `expected` entry 2, and an entry
// listed twice does the same to its row.
TEST(ManualKeys, EveryKeyTheManualNamesIsListedAndEveryListedKeyIsInTheManual) {
    std::vector<Manual_Row> rows = key_rows(nullptr);
    for (const Manual_Row& r : rows) {
        size_t found = 0;
        for (const Expected& x : expected) found += x.section == r.section && x.keys == r.cells[0];
        EXPECT_EQ(found, 1u) << "help.md line " << r.line << " (" << r.section
                             << "): " << r.cells[0];
    }
    for (const Expected& x : expected) {
        size_t found = 0;
        for (const Manual_Row& r : rows) found += x.section == r.section && x.keys == r.cells[0];
        EXPECT_EQ(found, 1u) << "the manual has no row " << x.keys << " under " << x.section;
    }
}

// Ties three statements together for each row: the manual's cells, the commands in `expected`, and
// what the built-in tables answer. The ASSERT checks guard the indexing that follows them, and a
// failing one ends the test at that row, while a failing EXPECT lets the remaining keys be
// reported.
TEST(ManualKeys, EachKeyTableGivesTheManualsKeysTheirListedCommands) {
    for (const Manual_Row& r : key_rows(nullptr)) {
        SCOPED_TRACE("help.md line " + std::to_string(r.line) + " (" + r.section +
                     "): " + r.cells[0]);
        const Section* section = section_named(r.section);
        ASSERT_NE(section, nullptr);
        // The key cell plus one cell per table: 2 for "Normal mode", 3 for "Command and Search
        // lines". Without this, `r.cells[1 + t]` could run past the end.
        ASSERT_EQ(r.cells.size(), 1 + section->tables.size()) << "cells in the row";
        Parsed_Keys keys = parse_keys(r.cells[0]);
        ASSERT_TRUE(keys.error.empty()) << keys.error;
        const Expected* x = nullptr;
        for (const Expected& e : expected)
            if (e.section == r.section && e.keys == r.cells[0]) x = &e;
        if (!x) continue; // reported by the test above
        std::vector<std::string> columns;
        // Cuts the listed commands at " | ", one piece per table. "CommandHistoryUp
        // CommandHistoryDown | - -" gives two pieces of two words each. When no bar is left,
        // substr takes the whole rest and the loop ends, so a list without a bar is one column.
        for (std::string_view rest = x->commands;;) {
            size_t bar = rest.find(" | ");
            columns.emplace_back(rest.substr(0, bar));
            if (bar == std::string_view::npos) break;
            rest.remove_prefix(bar + 3);
        }
        ASSERT_EQ(columns.size(), section->tables.size()) << "tables in the listed commands";
        for (size_t t = 0; t < section->tables.size(); ++t) {
            std::vector<std::string> want = words_of(columns[t]);
            // Commands and keys are paired by position, so the counts must agree. A key with a
            // range counts once: `m`a..z has two sequences but one listed command.
            ASSERT_EQ(want.size(), keys.keys.size()) << "listed commands of table " << t;
            // Speaks for the whole cell. Bound and unbound keys therefore cannot share a row: one
            // of them would disagree with the cell whichever way it is worded, which is why the
            // unbound keys have rows of their own in `expected`.
            const bool not_bound = r.cells[1 + t] == "not bound";
            for (size_t k = 0; k < keys.keys.size(); ++k) {
                // Both sides are truth values, so this fails when the manual says "not bound" for
                // a listed command as well as when it describes a key listed as "-".
                EXPECT_EQ(want[k] == "-", not_bound)
                    << "key " << k + 1 << ": the manual says \"" << r.cells[1 + t]
                    << "\" and the list " << want[k];
                // Taken by value because the prefix is put in front of it. The parsed keys must
                // stay as they are, since the next table of the section goes through them again.
                for (std::vector<Stroke> strokes : keys.keys[k]) {
                    strokes.insert(strokes.begin(), section->prefix.begin(), section->prefix.end());
                    // Every sequence of a key has to give the same command, so for `m`a..z both m
                    // a and m z must resolve to SetMark.
                    EXPECT_EQ(command_text(resolve(section->tables[t], strokes)), want[k])
                        << "key " << k + 1 << " in table " << t;
                }
            }
        }
    }
}

// The contents paragraph: "Contents: " and the names up to the first blank line.
TEST(ManualKeys, TheContentsNameEveryHeadingAndNoOther) {
    std::vector<std::string> lines = lines_of(editor::help_text());
    std::string contents;
    std::vector<std::string> headings; // levels 2 and 3
    for (size_t n = 0; n < lines.size(); ++n) {
        // Joins the paragraph into one line, with a blank in place of each line break so that a
        // name wrapped over two lines stays whole. The 10 is the length of "Contents: ".
        if (lines[n].rfind("Contents: ", 0) == 0)
            for (size_t k = n; k < lines.size() && !lines[k].empty(); ++k)
                contents += (k == n ? lines[k].substr(10) : " " + lines[k]);
        // The blank in the pattern keeps the levels apart: a line starting with `### ` does not
        // match `## `, so no heading is stored twice.
        if (lines[n].rfind("## ", 0) == 0) headings.push_back(lines[n].substr(3));
        if (lines[n].rfind("### ", 0) == 0) headings.push_back(lines[n].substr(4));
    }
    ASSERT_FALSE(contents.empty());
    // The paragraph has to end in a full stop, which is then removed; left in place it could
    // become part of the last name and keep it from matching its heading.
    ASSERT_EQ(contents.back(), '.');
    contents.pop_back();
    std::vector<std::string> names;
    std::string name;
    // "A (B; C); D" gives "A ", "B", "C" and "D"; the semicolon after the parenthesis meets an
    // empty name and adds nothing. Parentheses always separate, so a heading that contains them
    // can be named only by the part before, such as "Windows".
    for (char c : contents) {
        if (c == ';' || c == '(' || c == ')') {
            if (!name.empty()) names.push_back(name);
            name.clear();
        } else if (!(name.empty() && c == ' ')) {
            name += c;
        }
    }
    if (!name.empty()) names.push_back(name);
    // Removes the blank left before an opening parenthesis. A name never becomes empty here,
    // because leading blanks were not stored; an empty one would count as the beginning of every
    // heading.
    for (std::string& n : names)
        while (!n.empty() && n.back() == ' ') n.pop_back();
    for (const std::string& n : names) {
        bool found = false;
        // Matches at position 0 only, so a name may be shorter than its heading but cannot come
        // from the middle of it.
        for (const std::string& h : headings) found |= h.rfind(n, 0) == 0;
        EXPECT_TRUE(found) << "the contents name \"" << n << "\", which begins no heading";
    }
    // The other direction, with the same match. One name covers all headings that begin with it,
    // so this does not prove that each heading has a name of its own.
    for (const std::string& h : headings) {
        bool named = false;
        for (const std::string& n : names) named |= h.rfind(n, 0) == 0;
        EXPECT_TRUE(named) << "the contents do not name \"" << h << "\"";
    }
}

} // namespace
