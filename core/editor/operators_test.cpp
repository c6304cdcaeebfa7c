/*
 * Runs editor commands on small marked texts and compares the resulting text, cursors, mode and
 * undo count. In the marked strings `|` is the main cursor, `^` a secondary one and `@` the other
 * end of a Visual selection. Most tests hand a table of rows to one runner, which builds an editor
 * per row, runs the command in a batch and takes back a change that pushed one undo entry. State
 * that marks can't show, such as the register, flags, status line or read-only refusal, is set and
 * checked on an editor directly. The last tests pass lists of edits to editor_apply_edits, which
 * takes a list whole or refuses it whole.
 */
#include "core/editor/operators.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/editor/marked_text_test_support.h"
#include "core/editor/register.h"
#include "core/editor/undo.h"

using editor::Command;
using editor::Editor;
using editor::Mode;
using editor_test::batch;
using editor_test::Marked_Editor;
using editor_test::parse_marked;
using editor_test::render_marked;
using editor_test::text_of;

namespace {

using Op = std::function<void(Editor*)>;

// One table row. `start` is parsed into text and cursors, `op` runs on them in `mode`, and the
// rendered result must equal `expected` to the byte, so a misplaced or surplus cursor fails a row
// just as wrong text does.
struct Case {
    const char* name;
    const char* start;
    Mode mode;
    Op op;
    const char* expected;
    Mode mode_after;
    size_t snapshots; // undo entries the command pushes
};

// Builds a new editor for each row, so no undo entry, mode or cursor carries over from the row
// before. The row's name is added to a failure because the reported line is the same for all rows.
void run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Marked_Editor e(c.start, c.mode);
        // Rows that indent after a brace count on this width: `    ab{` opens a line with 4 + 4 =
        // 8 blanks.
        e->indent_width = 4;
        batch(e, [&] { c.op(e); });
        EXPECT_EQ(render_marked(e), c.expected) << c.name;
        EXPECT_EQ(e->mode, c.mode_after) << c.name;
        // An assertion, not an expectation: a wrong count leaves run() at once, so the later rows
        // of that table are not run. The undo below relies on the count being right.
        ASSERT_EQ(e->undo.size(), c.snapshots) << c.name;
        if (c.snapshots == 1) {
            batch(e, [&] { editor::_undo(e); });
            // Compares the text without its marks; where undo puts the cursors and which mode it
            // leaves are not checked here.
            EXPECT_EQ(text_of(e), parse_marked(c.start).text) << c.name << " (undone)";
        }
    }
}

// Takes commands whose one argument is the editor. Those that need more, or return a value, have
// their own wrapper below, which captures the extra argument by value because the command runs
// long after the wrapper has returned.
Op cmd(void (*f)(Editor*)) {
    return f;
}
Op change(Command c) {
    return [c](Editor* e) { editor::_cmd_change_word(e, c); };
}
Op replace(char32_t r) {
    return [r](Editor* e) { editor::_cmd_replace_char(e, r); };
}
// `dir` is -1 to move the selected lines up and 1 to move them down.
Op move_sel(int64_t dir) {
    return [dir](Editor* e) { editor::_cmd_move_sel(e, dir); };
}
// `below` picks between `o` (true) and `O` (false).
Op open_line(bool below) {
    return [below](Editor* e) { editor::_cmd_open_line(e, below); };
}
// The command returns a value, so its address doesn't fit the void pointer cmd() takes. The lambda
// drops the result; EscReportsTheStrippedLine checks it.
Op leave_insert() {
    return [](Editor* e) { editor::_cmd_leave_insert(e); };
}

constexpr Mode N = Mode::Normal;
constexpr Mode I = Mode::Insert;
constexpr Mode V = Mode::Visual;

} // namespace

// A command that finds nothing to delete must push no undo entry, hence the rows with 0. Normal
// mode keeps the cursor on a character: `x` on the `c` of `abc` leaves column 2 past the end of
// `ab`, so the cursor goes back to column 1.
TEST(Operators, NormalModeDeletes) {
    // With several cursors, a deletion also shifts the cursors behind it: in `|ab^cd` the second
    // one goes from column 2 to 1 once `a` is gone. Cursors sharing a line must not make `D` or
    // `dd` act twice, and cursors that end up in one place become one.
    run({
        {"x", "a|bc", N, cmd(editor::_cmd_delete_char_forward), "a|c", N, 1},
        {"x on an empty line", "a\n|\nb", N, cmd(editor::_cmd_delete_char_forward), "a\n|\nb", N,
         0},
        {"x takes a three-byte character whole",
         "a|\xE2\x82\xAC"
         "b",
         N, cmd(editor::_cmd_delete_char_forward), "a|b", N, 1},
        {"x on the last character clamps left", "ab|c\nd", N, cmd(editor::_cmd_delete_char_forward),
         "a|b\nd", N, 1},
        {"x never joins lines", "ab|\ncd", N, cmd(editor::_cmd_delete_char_forward), "ab|\ncd", N,
         0},
        {"x at two cursors", "|ab^cd", N, cmd(editor::_cmd_delete_char_forward), "|b^d", N, 1},
        {"x at three cursors of one line", "|ab^cd^ef", N, cmd(editor::_cmd_delete_char_forward),
         "|b^d^f", N, 1},
        {"D", "a|bc\nd", N, cmd(editor::_cmd_delete_to_line_end), "|a\nd", N, 1},
        {"D on an empty line", "a\n|\nb", N, cmd(editor::_cmd_delete_to_line_end), "a\n|\nb", N, 0},
        {"D at two cursors of one line deletes once", "a|b^cd\ne", N,
         cmd(editor::_cmd_delete_to_line_end), "|a\ne", N, 1},
        {"dd on the last line takes the line feed before it", "a\n|b", N,
         cmd(editor::_cmd_delete_line), "|a", N, 1},
        {"dd on the first line", "|a\nb", N, cmd(editor::_cmd_delete_line), "|b", N, 1},
        {"dd with two cursors on one line deletes it once", "a\n|b^c\nd", N,
         cmd(editor::_cmd_delete_line), "a\n|d", N, 1},
        {"dd at cursors on two lines", "|a\n^b\nc", N, cmd(editor::_cmd_delete_line), "|c", N, 1},
        {"dd at cursors on lines 0 and 2", "|a\nb\n^c\nd", N, cmd(editor::_cmd_delete_line),
         "|b\n^d", N, 1},
    });
}

// Covers commands that rewrite text in place. `J` swaps the line feed and the next line's leading
// blanks for one space, but adds none after a trailing blank or before an empty line. Visual `~`
// includes the character under the cursor, and in block mode it flips columns 0 to 1 on both lines
// of `@ab\nc|d`.
TEST(Operators, JoinToggleReplaceSubstitute) {
    // Columns count bytes. Replacing `a` by a two-byte letter in `|a^b` moves the second cursor
    // from column 1 to 2 before its own character is replaced. `s` ends in Insert, where a cursor
    // may stand after the last character, so it stays at column 2 of `ab` where `x` would step
    // back to 1.
    run({
        {"J over leading blanks", "f|oo\n  bar", N, cmd(editor::_cmd_join_lines), "fo|o bar", N, 1},
        {"J after a trailing blank adds none", "foo| \nbar", N, cmd(editor::_cmd_join_lines),
         "foo| bar", N, 1},
        {"J with an empty next line adds no space", "|a\n\nb", N, cmd(editor::_cmd_join_lines),
         "|a\nb", N, 1},
        {"J on the last line", "|ab", N, cmd(editor::_cmd_join_lines), "|ab", N, 0},
        {"J at two cursors", "|a\n b\n^c\nd", N, cmd(editor::_cmd_join_lines), "|a b\n^c d", N, 1},
        {"~ on a letter steps right", "|ab", N, cmd(editor::_cmd_toggle_case), "A|b", N, 1},
        {"~ on the last letter stays", "a|b", N, cmd(editor::_cmd_toggle_case), "a|B", N, 1},
        {"~ on a two-byte letter moves past it", "|\xC3\xA9x", N, cmd(editor::_cmd_toggle_case),
         "\xC3\xA9|x", N, 0},
        {"~ at two cursors", "|ab^cd", N, cmd(editor::_cmd_toggle_case), "A|bC^d", N, 1},
        {"Visual ~", "@ab|c d", V, cmd(editor::_cmd_toggle_case), "@AB|C d", V, 1},
        {"Visual line ~", "x\n@a|b\nc", Mode::Visual_Line, cmd(editor::_cmd_toggle_case),
         "x\n@A|B\nc", Mode::Visual_Line, 1},
        {"Visual block ~", "@ab\nc|d\ne", Mode::Visual_Block, cmd(editor::_cmd_toggle_case),
         "@AB\nC|D\ne", Mode::Visual_Block, 1},
        {"r with a longer character", "|ab", N, replace(U'\u00E9'),
         "|\xC3\xA9"
         "b",
         N, 1},
        {"r on an empty line", "a\n|\nb", N, replace('x'), "a\n|\nb", N, 0},
        {"r at two cursors shifts the one handled", "|a^b", N, replace(U'\u00E9'),
         "|\xC3\xA9^\xC3\xA9", N, 1},
        {"r ignores control characters", "|a", N, replace(U'\t'), "|a", N, 0},
        {"s", "a|bc", N, cmd(editor::_cmd_substitute_char), "a|c", I, 1},
        {"s at the end of a line stays after the line", "ab|c\nd", N,
         cmd(editor::_cmd_substitute_char), "ab|\nd", I, 1},
        {"s on an empty line still snapshots", "|", N, cmd(editor::_cmd_substitute_char), "|", I,
         1},
    });
}

// Each row must end in Insert with one undo entry, even `cb` at the start of the text, which
// deletes nothing. `cw` runs up to the start of the next word, across a line feed and indentation
// too: from the last `o` of `a fo|o\n  bar` it removes `o`, the line feed and two blanks. `ce`
// stops after the word's last character and keeps the blank.
TEST(Operators, ChangeCommands) {
    run({
        {"cc empties the line, indentation too", "  a|b\nc", N, cmd(editor::_cmd_change_line),
         "|\nc", I, 1},
        {"C", "a|bc\nd", N, cmd(editor::_cmd_change_to_line_end), "a|\nd", I, 1},
        {"cw deletes to where w goes", "|foo bar", N, change(Command::ChangeWordForward), "|bar", I,
         1},
        {"cw on the last word of a line joins the next", "a fo|o\n  bar", N,
         change(Command::ChangeWordForward), "a fo|bar", I, 1},
        {"cw on the last word of the text takes it whole", "a |bar", N,
         change(Command::ChangeWordForward), "a |", I, 1},
        {"cW", "|a.b c", N, change(Command::ChangeWordBigForward), "|c", I, 1},
        {"cb", "foo b|ar", N, change(Command::ChangeWordBackward), "foo |ar", I, 1},
        {"cb at the start still enters Insert with a snapshot", "|abc", N,
         change(Command::ChangeWordBackward), "|abc", I, 1},
        {"cB", "x a.b|c", N, change(Command::ChangeWordBigBackward), "x |c", I, 1},
        {"ce", "|ab cd", N, change(Command::ChangeWordEnd), "| cd", I, 1},
        {"cE", "|a.b cd", N, change(Command::ChangeWordBigEnd), "| cd", I, 1},
    });
}

// `cc` leaves the line itself in place, so the register gets `  ab` without a line feed and is not
// linewise, unlike `dd` in MainCursorAloneFillsTheRegister. The flag must be set on entering
// Insert this way; EscReportsTheStrippedLine expects it clear after leaving.
TEST(Operators, ChangeCommandsFillTheRegisterAndTheInsertFlag) {
    Marked_Editor e("  a|b\nc");
    batch(e, [&] { editor::_cmd_change_line(e); });
    EXPECT_EQ(editor::the_register().text, "  ab");
    EXPECT_FALSE(editor::the_register().linewise);
    EXPECT_TRUE(e->insert_undo_taken);
}

// The selection includes the character under the cursor, so `a@b|\ncd` loses `b` and the line
// feed. A block takes what each line has in its columns: for columns 1 to 2, `abc` loses `bc`, `d`
// loses nothing and `efg` loses `fg`.
TEST(Operators, VisualOperators) {
    // When lines move, both ends of the selection travel with them, so the command can be
    // repeated. A move off either end pushes no undo entry, and the empty place after a final line
    // feed doesn't count as a line to swap with.
    run({
        {"d charwise", "a@bc|d", V, cmd(editor::_cmd_delete_visual), "|a", N, 1},
        {"d charwise over a line feed", "a@b|\ncd", V, cmd(editor::_cmd_delete_visual), "a|cd", N,
         1},
        {"d linewise at the end", "a\n@b\n|c", Mode::Visual_Line, cmd(editor::_cmd_delete_visual),
         "|a", N, 1},
        {"d linewise in the middle", "a\n@b\n|c\nd", Mode::Visual_Line,
         cmd(editor::_cmd_delete_visual), "a\n|d", N, 1},
        {"d block over a short line", "a@bc\nd\nef|g", Mode::Visual_Block,
         cmd(editor::_cmd_delete_visual), "|a\nd\ne", N, 1},
        {"c charwise", "a@bc|d", V, cmd(editor::_cmd_change_visual), "a|", I, 1},
        {"y leaves Visual and changes nothing", "a@bc|d", V, cmd(editor::_cmd_yank_visual), "abc|d",
         N, 0},
        {"K moves lines 2..3 above line 1", "a\nb\n@c\n|d\ne", Mode::Visual_Line, move_sel(-1),
         "a\n@c\n|d\nb\ne", Mode::Visual_Line, 1},
        {"J moves a line down", "@|a\nb\nc", Mode::Visual_Line, move_sel(1), "b\n@|a\nc",
         Mode::Visual_Line, 1},
        {"J on the last line before the final line feed", "a\n@|b\n", Mode::Visual_Line,
         move_sel(1), "a\n@|b\n", Mode::Visual_Line, 0},
        {"K on line 0", "@|a\nb", Mode::Visual_Line, move_sel(-1), "@|a\nb", Mode::Visual_Line, 0},
    });
}

// With the flag set, deleting a selection ends in Results where it would otherwise end in Normal.
// The flag must be cleared by the same step, or a later selection would be sent there as well.
TEST(Operators, VisualFromResultsGoesBackToResults) {
    Marked_Editor e("a@bc|d", V);
    e->visual_from_results = true;
    batch(e, [&] { editor::_cmd_delete_visual(e); });
    EXPECT_EQ(e->mode, Mode::Results);
    EXPECT_FALSE(e->visual_from_results);
    EXPECT_EQ(editor::the_register().text, "bcd");
}

// A new line copies the indentation and gains one unit when the brace is the last character before
// the break; a blank after the brace is enough to prevent that. Leaving Insert steps the cursors
// left but not past column 0, and removes the blanks of a line that holds nothing else.
TEST(Operators, OpeningLinesAndInsertKeys) {
    run({
        {"o after a brace adds a unit", "    a|b{\nc", N, open_line(true), "    ab{\n        |\nc",
         I, 1},
        {"o after a brace and a blank adds none", "  a|b{ \nc", N, open_line(true),
         "  ab{ \n  |\nc", I, 1},
        {"O copies the indentation", "  a|b", N, open_line(false), "  |\n  ab", I, 1},
        {"Esc strips a whitespace-only line", "    |\nx", I, leave_insert(), "|\nx", N, 0},
        {"Esc steps left", "ab|c", I, leave_insert(), "a|bc", N, 0},
        {"Esc at column 0", "|abc", I, leave_insert(), "|abc", N, 0},
        {"Esc steps every cursor left", "a|b^c", I, leave_insert(), "|a^bc", N, 0},
        {"Esc in Normal drops the secondary cursors", "a|b^c", N, leave_insert(), "a|bc", N, 0},
        {"Return keeps the indentation", "  x|y", I, cmd(editor::_cmd_insert_newline), "  x\n  |y",
         I, 0},
        {"Return inside the indentation leaves an empty line above", "  |  x", I,
         cmd(editor::_cmd_insert_newline), "\n  |  x", I, 0},
        {"Return after a brace", "a{|}", I, cmd(editor::_cmd_insert_newline), "a{\n    |}", I, 0},
        {"Return at two cursors", "a|b^c", I, cmd(editor::_cmd_insert_newline), "a\n|b\n^c", I, 0},
        {"Backspace joins lines", "ab\n|cd", I, cmd(editor::_cmd_insert_backspace), "ab|cd", I, 0},
        {"Backspace takes a whole character", "a\xE2\x82\xAC|b", I,
         cmd(editor::_cmd_insert_backspace), "a|b", I, 0},
        {"Backspace at the start", "|ab", I, cmd(editor::_cmd_insert_backspace), "|ab", I, 0},
        {"Backspace at two cursors", "a|b\n^c", I, cmd(editor::_cmd_insert_backspace), "|b^c", I,
         0},
        {"Delete joins the next line", "ab|\ncd", I, cmd(editor::_cmd_insert_delete), "ab|cd", I,
         0},
        {"Delete takes a whole character",
         "a|\xE2\x82\xAC"
         "b",
         I, cmd(editor::_cmd_insert_delete), "a|b", I, 0},
        {"Delete at two cursors", "a|\nb^c", I, cmd(editor::_cmd_insert_delete), "a|b^", I, 0},
    });
}

// With vindent set, Backspace anywhere in the indentation removes all of it and the line feed
// before it. From column 2 of `    x` the line joins `{` and the cursor lands at column 1; with
// vindent off a single blank goes and the line stays.
TEST(Operators, BackspaceInTheIndentOfABraceBufferJoinsThroughIt) {
    struct Case {
        const char* name;
        bool vindent;
        // Zero-based line and column of the extra cursors. {2, 4} stands before `y` and joins its
        // own line too; {1, 3} lies in the removed blanks and falls on the main cursor, so one
        // mark is rendered.
        std::vector<std::pair<int64_t, int64_t>> secondaries;
        const char* expected;
    };
    const Case cases[] = {
        {"the line joins through its indent", true, {}, "{|x\n    y"},
        {"a handled cursor on the next line follows", true, {{2, 4}}, "{|x^y"},
        {"a cursor in the removed indent lands on the join", true, {{1, 3}}, "{|x\n    y"},
        {"without engine-owned indentation one blank goes", false, {}, "{\n |  x\n    y"},
    };
    for (const Case& c : cases) {
        editor_test::Editor_Ptr e("{\n    x\n    y", "/src/a.c");
        // Set after construction, so the rows differ in this alone, whatever the editor chose for
        // the path.
        e->vindent = c.vindent;
        e->mode = I;
        e->cursor->line = 1;
        e->cursor->col = 2;
        for (auto [line, col] : c.secondaries)
            e->cursors.push_back(editor::_new_secondary(e, line, col));
        batch(e, [&] { editor::_cmd_insert_backspace(e); });
        EXPECT_EQ(render_marked(e), c.expected) << c.name;
    }
}

// The result tells whether Esc changed the text, not whether the cursor moved: stripping blanks
// gives true, a plain step left gives false.
TEST(Operators, EscReportsTheStrippedLine) {
    Marked_Editor blank("  |\nx", I);
    // Offset 3 is the `x` of `  \nx`. Two blanks are stripped before it, so the anchor must follow
    // to 1.
    blank->ghost_anchor = 3;
    bool changed = false;
    batch(blank, [&] { changed = editor::_cmd_leave_insert(blank); });
    EXPECT_TRUE(changed);
    EXPECT_EQ(blank->ghost_anchor, 1);
    EXPECT_FALSE(blank->insert_undo_taken);
    Marked_Editor plain("a|b", I);
    batch(plain, [&] { changed = editor::_cmd_leave_insert(plain); });
    EXPECT_FALSE(changed);
}

// Both cursors delete, but the register holds what the main one took: `a`, not `a` and `c`. `dd`
// stores the line with its line feed and marks it linewise.
TEST(Operators, MainCursorAloneFillsTheRegister) {
    Marked_Editor e("|ab^cd");
    batch(e, [&] { editor::_cmd_delete_char_forward(e); });
    EXPECT_EQ(editor::the_register().text, "a");
    Marked_Editor lines("a\n|b^c\nd");
    batch(lines, [&] { editor::_cmd_delete_line(lines); });
    EXPECT_EQ(editor::the_register().text, "bc\n");
    EXPECT_TRUE(editor::the_register().linewise);
}

// A refusal must come before any side effect: no text change, no undo entry and no switch to
// Insert by commands such as `s`, `cc` or `o`.
TEST(Operators, ReadOnlyBufferRefusesEveryChange) {
    const std::vector<std::pair<const char*, Op>> ops = {
        {"x", cmd(editor::_cmd_delete_char_forward)},
        {"D", cmd(editor::_cmd_delete_to_line_end)},
        {"dd", cmd(editor::_cmd_delete_line)},
        {"J", cmd(editor::_cmd_join_lines)},
        {"~", cmd(editor::_cmd_toggle_case)},
        {"r", replace('z')},
        {"s", cmd(editor::_cmd_substitute_char)},
        {"cc", cmd(editor::_cmd_change_line)},
        {"C", cmd(editor::_cmd_change_to_line_end)},
        {"cw", change(Command::ChangeWordForward)},
        {"o", open_line(true)},
        {"O", open_line(false)},
        {"Return", cmd(editor::_cmd_insert_newline)},
        {"Backspace", cmd(editor::_cmd_insert_backspace)},
        {"Delete", cmd(editor::_cmd_insert_delete)},
    };
    for (const auto& [name, op] : ops) {
        // A new editor per command, so a status message left by one can't pass the check for the
        // next.
        Marked_Editor e("a|b\ncd");
        e->read_only = true;
        batch(e, [&] { op(e); });
        EXPECT_EQ(render_marked(e), "a|b\ncd") << name;
        EXPECT_TRUE(e->undo.empty()) << name;
        EXPECT_EQ(e->mode, N) << name;
        EXPECT_EQ(e->status.view(), "read-only buffer") << name;
    }
    // The Visual operators must leave the selection's mode as it was when refused.
    for (auto op : {editor::_cmd_delete_visual, editor::_cmd_change_visual}) {
        Marked_Editor e("@a|b\ncd", V);
        e->read_only = true;
        batch(e, [&] { op(e); });
        EXPECT_EQ(text_of(e), "ab\ncd");
        EXPECT_EQ(e->mode, V);
    }
}

// A list with one bad edit must change nothing, even if the edits before it are good: {0, 1, "A"}
// is not applied when {-2, 0, "B"} follows.
TEST(ApplyEdits, RefusesBadBatchesWhole) {
    struct Case {
        const char* name;
        // An edit is an offset, the number of bytes to delete there and the text to insert. `hello
        // world` has 11 bytes, so {10, 2} ends at 12, one too far, and 1 + INT64_MAX would
        // overflow if the end were computed by plain addition.
        std::vector<editor::Edit> edits;
    };
    const Case bad[] = {
        {"decreasing offsets", {{5, 0, "X"}, {3, 0, "Y"}}},
        {"overlapping", {{0, 3, ""}, {2, 1, "Z"}}},
        {"negative offset", {{-1, 1, ""}}},
        {"negative offset after a good edit", {{0, 1, "A"}, {-2, 0, "B"}}},
        {"negative delete length", {{2, -1, "Q"}}},
        {"end past the text", {{10, 2, ""}}},
        {"offset past the text", {{12, 0, "x"}}},
        {"huge length", {{1, INT64_MAX, ""}}},
    };
    for (const Case& c : bad) {
        Marked_Editor e("hello world");
        EXPECT_FALSE(editor::editor_apply_edits(e, c.edits)) << c.name;
        EXPECT_EQ(text_of(e), "hello world") << c.name;
        EXPECT_TRUE(e->undo.empty()) << c.name;
        EXPECT_FALSE(e->modified) << c.name;
    }
    Marked_Editor ro("abc");
    ro->read_only = true;
    const editor::Edit one[] = {{0, 1, "x"}};
    EXPECT_FALSE(editor::editor_apply_edits(ro, one));
    EXPECT_EQ(text_of(ro), "abc");
}

// Offsets refer to the text before any of the edits. Working from the last to the first keeps them
// valid: replacing `hello` by `HI` first would move `world` from 6 to 3. Offset 11, the end of the
// text, is allowed for an insertion.
TEST(ApplyEdits, OneUndoStepFromTheLastEditToTheFirst) {
    Marked_Editor e("hello worl|d");
    const editor::Edit edits[] = {{0, 5, "HI"}, {6, 5, "THERE"}, {11, 0, "!"}};
    int64_t count = e->edit_count;
    EXPECT_TRUE(editor::editor_apply_edits(e, edits));
    EXPECT_EQ(text_of(e), "HI THERE!");
    EXPECT_EQ(e->undo.size(), 1u);
    EXPECT_EQ(e->edit_depth, 0);
    // Three edits count as one change.
    EXPECT_EQ(e->edit_count, count + 1);
    // Column 10 lies past the nine characters left, so the cursor goes to the last, column 8.
    EXPECT_EQ(render_marked(e), "HI THERE|!"); // the cursor keeps its column, clamped
    batch(e, [&] { editor::_undo(e); });
    EXPECT_EQ(text_of(e), "hello world");

    Marked_Editor same("x|y");
    // Insertions at the same offset are not an overlap, and they appear in list order: `a` before
    // `b`.
    const editor::Edit at_one[] = {{1, 0, "a"}, {1, 0, "b"}};
    batch(same, [&] { EXPECT_TRUE(editor::editor_apply_edits(same, at_one)); });
    EXPECT_EQ(text_of(same), "xaby");
    EXPECT_EQ(same->edit_depth, 0);

    // An empty list succeeds, but must not leave an undo entry that would undo nothing.
    Marked_Editor none("abc");
    EXPECT_TRUE(editor::editor_apply_edits(none, {}));
    EXPECT_TRUE(none->undo.empty());
}
