/*
 * Checks style detection, line-wise indenting, re-indenting and the bracket search by comparing
 * texts, offsets and cursor columns with expected values. The later tests put a closing brace into
 * the text inside `batch` and look at the result once it has returned, so they cover the re-indent
 * that follows an edit rather than a direct call. The expected columns depend on the style
 * detected from each test's own text, so changing one sample line can change the unit used.
 */
#include "core/editor/indent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/buffer/journal.h"
#include "core/editor/editor_test_support.h"
#include "core/marks/marks.h"

using editor_test::batch;
using editor_test::Editor_Ptr;
using editor_test::insert;
using editor_test::text_of;

namespace {

// One line "x" per entry, indented by that many spaces (-1: a tab).
std::string indented(const std::vector<int>& widths) {
    std::string out;
    for (int w : widths) out += (w < 0 ? std::string("\t") : std::string(size_t(w), ' ')) + "x\n";
    return out;
}

std::string repeat(std::string_view line, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += line;
    return out;
}

std::string line_of(editor::Editor* e, int64_t line) {
    return std::string(buffer::rope_get_line(e->rope, line, app_memory::pool_resource()));
}

} // namespace

TEST(DetectIndent, FollowsTheCountedLines) {
    struct Case {
        std::string text;
        int64_t width;
        bool tabs;
    };
    // Several cases sit on either side of a limit. Ten tab lines against ten spaced ones give
    // spaces, while eleven give tabs; a tab line at index 500 is not read, while one at index 499
    // is.
    const Case cases[] = {
        {indented({0, 2, 4, 6, 4, 2}), 2, false},
        {indented({4, 8, 4, 8}), 4, false},
        {indented({8, 16, 8}), 8, false},
        {indented({6, 12, 6}), 3, false},
        {indented({12, 12}), 4, false},
        {repeat("\tx\n", 10) + repeat("    x\n", 10), 4, false},
        {repeat("\tx\n", 11) + repeat("    x\n", 10), 1, true},
        // Comment continuations, blank lines of spaces and a run at the end of the text do not
        // count.
        {"/*\n   * a\n   * b\n   * c\n      \n\tx\n   ", 1, true},
        {"x\ny\n", 4, false},
        {"", 4, false},
        // A run longer than 16 is not counted.
        {indented({17, 17, 17, 2}), 2, false},
        {repeat("x\n", 500) + repeat("\tx\n", 20), 4, false},
        {repeat("x\n", 499) + "\tx\n", 1, true},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(c.text, "a.c");
        editor::Indent_Style s = editor::_detect_indent(e);
        EXPECT_EQ(s.width, c.width) << c.text.substr(0, 80);
        EXPECT_EQ(s.tabs, c.tabs) << c.text.substr(0, 80);
    }
}

TEST(IndentLines, AddsAndRemovesOneUnitMovingPositionsOnTheLine) {
    Editor_Ptr e("    a\n\n    b\n\tc\n", "a.c");
    e->cursor->line = 0;
    e->cursor->col = 4;
    e->cursors.push_back(*e->cursor);
    e->cursors.back().line = 2;
    e->cursors.back().col = 2;
    e->visual_anchor_line = 2;
    e->visual_anchor_col = 5;
    batch(e, [&] { editor::_indent_lines(e, 0, 99); });
    // The empty last line gets its unit too.
    EXPECT_EQ(text_of(e), "        a\n    \n        b\n    \tc\n    ");
    // Each position moves by the unit of four, including column 2, which was inside the old
    // indentation.
    EXPECT_EQ(e->cursor->col, 8);
    EXPECT_EQ(e->cursors[0].col, 6);
    EXPECT_EQ(e->visual_anchor_col, 9);
    EXPECT_TRUE(e->modified);

    // The lines that are dedented lie past the 500 that set the style.
    std::string style = repeat("    a\n", 500);
    Editor_Ptr d(style + "  b\n\tc\n        d\n", "a.c");
    // Column 1 is less than the two spaces removed, so the cursor has to stop at 0 instead of
    // going below it.
    buffer::cursor_set(d->cursor, d->rope, 500, 1, true);
    batch(d, [&] { editor::_dedent_lines(d, 500, 502); });
    // Two spaces in a four-space file both go; a tab line is left alone.
    EXPECT_EQ(text_of(d), style + "b\n\tc\n    d\n");
    EXPECT_EQ(d->cursor->col, 0);
}

TEST(ReindentLine, RewritesOnlyTheDifferingBytesAndKeepsPositions) {
    // One line of four spaces and one of three: units 2, 3 and 4 each score 1, and the tie gives
    // 4.
    Editor_Ptr e("x\n    y\n   code();\n", "a.c");
    e->cursor->line = 2;
    e->cursor->col = 5;
    e->cursors.push_back(*e->cursor);
    e->cursors.back().col = 1;
    e->ghost_anchor = buffer::rope_line_start(e->rope, 2) + 7;
    int64_t seq = buffer::edit_seq_now();
    editor::Reindent_Result r = editor::_reindent_line(e, 2, 1);
    EXPECT_TRUE(r.changed);
    EXPECT_FALSE(r.blank);
    EXPECT_EQ(text_of(e), "x\n    y\n    code();\n");
    // One record only: a single space inserted after the three that were kept.
    ASSERT_EQ(buffer::edit_seq_now(), seq + 1);
    // The journal is a ring indexed by sequence number; masking in place of a remainder needs its
    // size to be a power of two.
    const buffer::Edit_Record& rec = buffer::journal[(seq + 1) & (buffer::journal_size - 1)];
    EXPECT_EQ(rec.start_col, 3);
    EXPECT_EQ(rec.old_end_col, 3);
    EXPECT_EQ(rec.new_bytes, 1);
    EXPECT_EQ(e->cursor->col, 6);
    EXPECT_EQ(e->cursors[0].col, 1);
    EXPECT_EQ(e->ghost_anchor, buffer::rope_line_start(e->rope, 2) + 8);

    EXPECT_FALSE(editor::_reindent_line(e, 2, 1).changed);

    // One tab line against one spaced line still means spaces. The tab shares no prefix with the
    // eight spaces wanted, so all three blanks are replaced.
    Editor_Ptr t("    a\n\t  x\n", "a.c");
    editor::_reindent_line(t, 1, 2);
    EXPECT_EQ(text_of(t), "    a\n        x\n");
}

TEST(ReindentLine, BlankLinesEmptyUnlessTypedOn) {
    // The only indented line is blank and is not counted, so the default width of 4 applies.
    Editor_Ptr e("{\n      \n}\n", "a.c");
    editor::Reindent_Result r = editor::_reindent_line(e, 1, 1);
    EXPECT_TRUE(r.changed);
    EXPECT_TRUE(r.blank);
    EXPECT_EQ(text_of(e), "{\n\n}\n");

    // With the cursor on it in Insert mode the same line is filled instead. Column 0 is the end of
    // its empty indentation, so the cursor is carried along to 4.
    e->mode = editor::Mode::Insert;
    e->cursor->line = 1;
    e->cursor->col = 0;
    editor::_reindent_line(e, 1, 1);
    EXPECT_EQ(text_of(e), "{\n    \n}\n");
    EXPECT_EQ(e->cursor->col, 4);

    editor::Reindent_Result past = editor::_reindent_line(e, 9, 1);
    EXPECT_FALSE(past.changed);
    EXPECT_TRUE(past.blank);
}

TEST(ReindentBuffer, BraceLanguagesOnly) {
    Editor_Ptr py("def f():\n  return {\n1}\n", "a.py");
    EXPECT_EQ(editor::reindent_buffer(py), -1);
    EXPECT_EQ(text_of(py), "def f():\n  return {\n1}\n");

    // `if`, `b();` and the brace below it are each one level off, which makes three. The second
    // comment line has no known depth, so its five spaces are neither counted nor changed.
    Editor_Ptr c("int f() {\nif (a) {\n    b();\n        }\n    /* x\n     * y */\n}\n", "a.c");
    c->read_only = true;
    EXPECT_EQ(editor::reindent_buffer(c), 0);
    c->read_only = false;
    EXPECT_EQ(editor::count_misindented(c), 3);
    EXPECT_EQ(editor::reindent_buffer(c), 3);
    EXPECT_EQ(text_of(c),
              "int f() {\n    if (a) {\n        b();\n    }\n    /* x\n     * y */\n}\n");
    EXPECT_TRUE(c->modified);
    EXPECT_FALSE(c->reindenting);
    EXPECT_EQ(editor::count_misindented(c), 0);
}

TEST(CountMisindented, WrongKindOfBlankAndTrailingBlanks) {
    // Four-space style; depth 1 inside the braces.
    Editor_Ptr e("f() {\n    a;\n    b;\n    c;\n\t   d;\n  \n}\n", "a.c");
    // The line with a tab and three spaces has the right length, 4, but the wrong kind of blank;
    // the line of two spaces should be empty. These are the two.
    EXPECT_EQ(editor::count_misindented(e), 2);
    EXPECT_TRUE(e->indent_detected);
    EXPECT_EQ(editor::count_misindented(nullptr), 0);
}

TEST(CountMisindented, ReportedWhenABraceFileIsOpened) {
    Editor_Ptr e;
    // Has to be set before the content, because the report is made while the content is being set.
    e->vindent = true;
    editor::editor_set_content(e, "f() {\n    a;\n  b;\n\tc;\n}\n", "a.c");
    // Indents of 4 and 2 against one tab give a width of 2, which both spaced lines fit. So `b;`
    // is right at depth 1, and the two that differ are `a;` with four spaces and `c;` with a tab.
    EXPECT_EQ(e->status.view(), "vindent: 2 line(s) differ \xE2\x80\x94 :reindent to normalize");
    Editor_Ptr py;
    py->vindent = true;
    editor::editor_set_content(py, "f() {\n    a;\n  b;\n\tc;\n}\n", "a.py");
    EXPECT_EQ(py->status.view(), "");
}

TEST(CopyIndent, LeadingBlanksUpToTheCapacity) {
    Editor_Ptr e(" \t  x\nnone\n", "a.c");
    char buf[8];
    EXPECT_EQ(editor::_copy_indent(e, 0, buf, 8), 4);
    EXPECT_EQ(std::string(buf, 4), " \t  ");
    EXPECT_EQ(editor::_copy_indent(e, 0, buf, 2), 2);
    EXPECT_EQ(editor::_copy_indent(e, 1, buf, 8), 0);
    EXPECT_EQ(editor::_copy_indent(e, 5, buf, 8), -1);
}

TEST(FirstUnclosedOpener, SkipsStringsAndLiterals) {
    struct Case {
        const char* path;
        const char* line;
        bool found;
        int64_t offset;
    };
    // In the first case `{`, `(` and `[` stay open and the leftmost, at 7, is the answer. A
    // bracket inside quotes neither opens nor closes anything. After `//` the brace counts in C,
    // while in Zig the scan ends there and leaves the `(` at 1.
    const Case cases[] = {
        {"a.c", "if (a) { f(b[", true, 7},
        {"a.c", "f(\")\")", false, 0},
        {"a.c", "x = '(' + [", true, 10},
        {"a.c", "it's (", true, 5},
        {"a.c", "// {", true, 3},
        {"a.zig", "f( // {", true, 1},
        {"a.zig", "x = 'long literal (' [", true, 21},
        {"a.c", "", false, 0},
        {"a.c", "([)]", false, 0},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(std::string(c.line) + "\nnext {\n", c.path);
        editor::Unclosed_Opener o = editor::_first_unclosed_opener(e, 0);
        EXPECT_EQ(o.found, c.found) << c.line;
        if (c.found) {
            EXPECT_EQ(o.offset, c.offset) << c.line;
        }
    }
    // More openers than the 32 the scan keeps: 35 closers leave five of the 40 open, and the
    // outermost, at 0, must win over the brace at 75.
    std::string deep = std::string(40, '(') + std::string(35, ')') + "{";
    Editor_Ptr e(deep, "a.c");
    editor::Unclosed_Opener o = editor::_first_unclosed_opener(e, 0);
    EXPECT_TRUE(o.found);
    EXPECT_EQ(o.offset, 0);
}

TEST(DedentBeforeCloser, OnlyAfterBlanks) {
    Editor_Ptr e("f {\n    a;\n        \n", "a.c");
    e->mode = editor::Mode::Insert;
    buffer::cursor_set(e->cursor, e->rope, 2, 8, false);
    batch(e, [&] { editor::_dedent_before_closer(e); });
    EXPECT_EQ(line_of(e, 2), "    ");
    EXPECT_EQ(e->cursor->col, 4);

    buffer::cursor_set(e->cursor, e->rope, 1, 6, false);
    batch(e, [&] { editor::_dedent_before_closer(e); });
    EXPECT_EQ(line_of(e, 1), "    a;");

    // Both indented lines start with a tab, so the style is tabs and one tab goes.
    Editor_Ptr t("f {\n\tx;\n\t\t\n", "a.c");
    t->mode = editor::Mode::Insert;
    buffer::cursor_set(t->cursor, t->rope, 2, 2, false);
    batch(t, [&] { editor::_dedent_before_closer(t); });
    EXPECT_EQ(line_of(t, 2), "\t");
}

TEST(InsertTab, OneUnitAtEveryCursorOrToTheEndOfTheIndentation) {
    Editor_Ptr e("    a\nab cd\n", "a.c");
    e->mode = editor::Mode::Insert;
    buffer::cursor_set(e->cursor, e->rope, 1, 0, false);
    e->cursors.push_back(*e->cursor);
    e->cursors.back().col = 3;
    e->cursors.push_back(*e->cursor); // coincides with the primary: dropped
    batch(e, [&] { editor::_insert_indent_unit(e); });
    EXPECT_EQ(line_of(e, 1), "    ab     cd");
    EXPECT_EQ(e->cursor->col, 4);
    ASSERT_EQ(e->cursors.size(), 1u);
    EXPECT_EQ(e->cursors[0].col, 11);
    EXPECT_TRUE(e->modified);

    Editor_Ptr b("f() {\n  x;\n}\n", "a.c");
    b->vindent = true;
    b->mode = editor::Mode::Insert;
    buffer::cursor_set(b->cursor, b->rope, 1, 1, false);
    // Cleared so that the check below can tell a cursor move from an edit.
    b->modified = false;
    editor::_insert_indent_unit(b);
    EXPECT_EQ(line_of(b, 1), "  x;");
    EXPECT_EQ(b->cursor->col, 2);
    EXPECT_FALSE(b->modified);
    editor::_insert_indent_unit(b);
    EXPECT_EQ(line_of(b, 1), "  x;");
    // Column 3 is past the indentation, so a unit is inserted. The file's one indented line has
    // two spaces, which makes the unit two.
    buffer::cursor_set(b->cursor, b->rope, 1, 3, false);
    editor::_insert_indent_unit(b);
    EXPECT_EQ(line_of(b, 1), "  x  ;");
}

namespace {

// Types `}` at the end of line 3 in Insert mode, inside one edit batch.
std::string type_closer(std::string_view path, bool vindent) {
    std::string text = "void f() {\n"   // 0
                       "    if (a) {\n" // 1
                       "        x;\n"   // 2
                       "        \n"     // 3: the brace goes here
                       "        y;\n"   // 4
                       "        /* a\n" // 5
                       "     b */\n"    // 6: starts inside the comment
                       "        z;\n"   // 7
                       "\n"             // 8: blank, so the walk goes on
                       "        w;\n"   // 9
                       "    v;\n"       // 10: already right: the walk stops
                       "        q;\n"   // 11
                       "}\n";
    Editor_Ptr e(text, path);
    e->vindent = vindent;
    e->mode = editor::Mode::Insert;
    buffer::cursor_set(e->cursor, e->rope, 3, 8, false);
    batch(e, [&] {
        // The column is advanced by hand inside the batch, so the cursor already stands after the
        // brace when the line is re-indented. Column 9 then becomes 5 as the indentation shrinks
        // from 8 to 4.
        insert(e, buffer::cursor_offset(e->cursor, e->rope), "}");
        e->cursor->col += 1;
    });
    return text_of(e) + "|" + std::to_string(e->cursor->col);
}

} // namespace

TEST(EndEditReindent, ClosingBraceReindentsUntilALineNoLongerDepends) {
    // `v;` already has its four spaces and ends the walk, so `q;` keeps eight although it sits at
    // the same depth. The line inside the comment and the blank line are passed over without
    // ending it.
    EXPECT_EQ(type_closer("a.c", true), "void f() {\n"
                                        "    if (a) {\n"
                                        "        x;\n"
                                        "    }\n"
                                        "    y;\n"
                                        "    /* a\n"
                                        "     b */\n"
                                        "    z;\n"
                                        "\n"
                                        "    w;\n"
                                        "    v;\n"
                                        "        q;\n"
                                        "}\n|5");
    std::string untouched =
        "void f() {\n    if (a) {\n        x;\n        }\n        y;\n"
        "        /* a\n     b */\n        z;\n\n        w;\n    v;\n        q;\n}\n|9";
    EXPECT_EQ(type_closer("a.py", true), untouched);
    EXPECT_EQ(type_closer("a.c", false), untouched);
}

TEST(EndEditReindent, FollowingLinesChangeAtMost4096) {
    std::string text = "void f() {\n    if (a) {\n" + repeat("        x;\n", 5000) + "}\n";
    Editor_Ptr e(text, "a.c");
    e->vindent = true;
    // The new brace closes the `if` before its body, which leaves all 5000 body lines one level
    // too deep, more than one edit may change.
    batch(e, [&] { insert(e, buffer::rope_line_start(e->rope, 2), "}\n"); });
    int64_t dedented = 0;
    for (int64_t l = 3; l < 5003; ++l) dedented += line_of(e, l) == "    x;";
    // Line 3 belongs to the edited range; 4096 more follow it.
    EXPECT_EQ(dedented, 4097);
    EXPECT_EQ(line_of(e, 2), "    }");
    EXPECT_TRUE(e->modified);
}

// A re-indent that follows the user's edit must not cost the folds, marks and tokens their
// catch-up, however many lines it rewrites.
TEST(EndEditReindent, FoldsMarksAndTokensFollowTheEditAndTheReindent) {
    struct Case {
        const char* name;
        int body_lines;
    } cases[] = {{"a few lines re-indented", 6}, {"more lines than the journal holds", 600}};
    for (const Case& c : cases) {
        std::string text = "void f() {\n    if (a) {\n" + repeat("        x;\n", c.body_lines) +
                           "}\n" + "int g() {\n    return 1;\n}\n";
        Editor_Ptr e(text, "/tmp/reindent_marks.c");
        e->vindent = true;
        // The line of `int g() {`: two opening lines, the body and a closing brace come before it,
        // so 6 body lines give 9.
        int64_t g_line = 3 + c.body_lines;
        ASSERT_TRUE(buffer::folds_close(&e->folds, g_line, g_line + 2, buffer::Fold_Kind::Bracket));
        marks::set_mark(U'g', "/tmp/reindent_marks.c", g_line + 1, 4);
        e->sem_tokens.assign({{static_cast<int32_t>(g_line + 1), 4, 6, 1}});
        e->sem_tokens_version = e->edit_count;
        batch(e, [&] { insert(e, buffer::rope_line_start(e->rope, 2), "}\n"); });
        // Checked first, because without a re-indent the rest would only test the inserted line.
        ASSERT_EQ(line_of(e, 3), "    x;") << c.name << ": the body was re-indented";
        ASSERT_EQ(e->folds.folds.size(), 1u) << c.name;
        // One line was inserted above and the re-indent adds none, so the fold, the mark and the
        // token each move down by exactly one. The mark's column stays, as its line is not
        // rewritten.
        EXPECT_EQ(e->folds.folds[0].start, g_line + 1) << c.name;
        EXPECT_EQ(e->folds.folds[0].end, g_line + 3) << c.name;
        EXPECT_EQ(marks::table()['g' - 'a'].line, g_line + 2) << c.name;
        EXPECT_EQ(marks::table()['g' - 'a'].col, 4) << c.name;
        ASSERT_EQ(e->sem_tokens.size(), 1u) << c.name;
        EXPECT_EQ(e->sem_tokens[0].line, g_line + 2) << c.name;
        // The mark table does not belong to the editor, so it is emptied before the next case.
        marks::clear_all();
    }
}
