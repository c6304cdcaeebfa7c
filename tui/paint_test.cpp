/*
 * Checks the pane painter by drawing editors into an in-memory cell grid and reading back the
 * text, colours, underlines and cursor place. A test builds an editor, sets its fields directly,
 * paints it and compares cells with literal strings, with colours of the live theme or with a
 * second paint. The last row of a pane is its status row, so a height of h leaves h - 1 rows of
 * text. Scroll state lives in the editor and outlasts a paint, which tests that paint one editor
 * twice rely on. The theme, pane styles, breakpoints, debug session and lexing cache are shared by
 * the process, so tests that change them restore or clear them.
 */
#include "tui/paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/buffer/fold.h"
#include "core/buffer/rope.h"
#include "core/buffer/wrap.h"
#include "core/debug/breakpoints.h"
#include "core/debug/client.h"
#include "core/debug/inline_values.h"
#include "core/debug/pane_rows.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/ghost.h"
#include "core/editor/host_slots.h"
#include "core/editor/pane_style.h"
#include "core/editor/theme.h"
#include "core/syntax/lex.h"
#include "tui/screen_test_support.h"
#include "tui/tui.h"

namespace {

using editor::Mode;
using editor::Slot;
using editor_test::Editor_Ptr;
using tui::Rgb;
using tui_test::fresh_screen;
using tui_test::row_text;

// Reads the live theme at the time of the call, so an expectation follows a colour that the test
// has changed before it.
Rgb theme_rgb(Slot s) {
    return tui::rgb_of(editor::theme[s]);
}

// A translucent theme colour laid over a background cell, as the grid's fill does it.
Rgb tint_over(Rgb plain, const editor::Color& c) {
    // Rgb channels run from 0 to 255 and theme channels from 0 to 1, hence the division before the
    // blend. Black under a channel of 1 with alpha 0.5 gives 0.5, which becomes byte 128.
    return {tui::color_byte(plain.r / 255.0f * (1 - c.a) + c.r * c.a),
            tui::color_byte(plain.g / 255.0f * (1 - c.a) + c.g * c.a),
            tui::color_byte(plain.b / 255.0f * (1 - c.a) + c.b * c.a)};
}

// The text has exactly n lines, "l1" to "ln": the last newline is dropped because it would open
// one more, empty line and could widen the gutter. n must be at least 1, since pop_back on an
// empty string is undefined.
std::string numbered(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "l" + std::to_string(i + 1) + "\n";
    s.pop_back();
    return s;
}

// Paints the editor as the only pane of a w × h screen.
void paint(editor::Editor* e, int32_t w, int32_t h, tui::Paint_Context ctx = {}) {
    // The grid is new for each paint, so no cell of an earlier paint can satisfy a check. The
    // editor is not reset: its top line and left column carry over from one call to the next.
    fresh_screen(w, h);
    tui::draw_pane(e, true, 0, 0, w, h, ctx);
}

// An ASCII text filled with blanks to `cells` columns.
std::string padded(std::string s, size_t cells) {
    // Counts bytes, so a text with multi-byte characters would come out too few cells wide, and a
    // text longer than `cells` is cut.
    s.resize(cells, ' ');
    return s;
}

// Half-open range: `to` itself is not read, so rows(0, h - 1) gives the text rows without the
// status row.
std::vector<std::string> rows(int32_t from, int32_t to) {
    std::vector<std::string> out;
    for (int32_t y = from; y < to; ++y) out.push_back(row_text(y));
    return out;
}

TEST(PaneGutter, WidthFollowsTheLineCount) {
    struct Case {
        int lines;
        int64_t mode;
        int32_t width;
    } cases[] = {{9, 1, 4}, {10, 1, 5}, {1000, 1, 7}, {1000, 2, 7}, {1000, 0, 0}, {1, 1, 4}};
    for (const Case& c : cases) {
        Editor_Ptr e(numbered(c.lines), "a.txt");
        e->line_numbers = c.mode;
        EXPECT_EQ(tui::gutter_width(e, {}), c.width) << c.lines;
    }
}

// Twelve lines give a gutter of 2 + 3 = 5 columns, so the cursor on byte 1 of its line stands at x
// = 5 + 1 = 6.
TEST(PanePaint, NumbersAbsoluteAndRelativeWithTheCursorCell) {
    Editor_Ptr e(numbered(12), "notes.txt");
    e->line_numbers = 1;
    e->cursor->line = 2;
    e->cursor->col = 1;
    paint(e, 20, 5);
    EXPECT_EQ(rows(0, 4), (std::vector<std::string>{
                              "  1  l1             ",
                              "  2  l2             ",
                              "  3  l3             ",
                              "  4  l4             ",
                          }));
    EXPECT_TRUE(tui::screen.cursor_visible);
    EXPECT_EQ(tui::screen.cursor_x, 6);
    EXPECT_EQ(tui::screen.cursor_y, 2);
    EXPECT_EQ(tui::screen.cursor_shape, tui::Cursor_Shape::Block);
    // Column 2 holds the digit of a one-digit number in this gutter; row 2 is the cursor's line
    // and row 1 an ordinary one.
    EXPECT_EQ(tui::back_cell(2, 2)->fg, theme_rgb(Slot::Line_Num_Active));
    EXPECT_EQ(tui::back_cell(2, 1)->fg, theme_rgb(Slot::Line_Num));

    // Relative numbering shows the distance to the cursor's line, here 2, 1 and 1, while that line
    // itself keeps its real number 3.
    e->line_numbers = 2;
    paint(e, 20, 5);
    EXPECT_EQ(rows(0, 4), (std::vector<std::string>{
                              "  2  l1             ",
                              "  1  l2             ",
                              "  3  l3             ",
                              "  1  l4             ",
                          }));
    EXPECT_EQ(row_text(4), " -- NORMAL --   3:2 ");
}

// As the pane narrows, the full path first gives way to the bare file name, then the name and the
// branch go together, while the mode and the position stay.
TEST(PanePaint, StatusRowDropsTheNameWhenNarrow) {
    Editor_Ptr e("abc", "/very/long/path/to/file.c");
    e->git_branch.set("main");
    struct Case {
        int32_t w;
        const char* want;
    } cases[] = {
        {60, " -- NORMAL --  /very/long/path/to/file.c          main  1:1 "},
        {40, " -- NORMAL --  file.c         main  1:1 "},
        {26, " -- NORMAL --         1:1 "},
        {20, " -- NORMAL --   1:1 "},
    };
    for (const Case& c : cases) {
        paint(e, c.w, 3);
        std::string want = c.want;
        want.resize(size_t(c.w), ' ');
        EXPECT_EQ(row_text(2), want) << c.w;
    }
    // In command mode the typed command takes over the status row and the terminal cursor moves
    // there: one blank, the colon and one byte before the cursor put it at x = 3.
    e->mode = Mode::Command;
    e->cmdline.set("wq");
    e->cmdline_cursor = 1;
    paint(e, 20, 3);
    EXPECT_EQ(row_text(2), " :wq                ");
    EXPECT_EQ(tui::screen.cursor_x, 3);
    EXPECT_EQ(tui::screen.cursor_y, 2);
    EXPECT_EQ(tui::screen.cursor_shape, tui::Cursor_Shape::Bar);
}

// Without wrap a line is shown up to a cap of 8192 bytes and ends in a cut mark; with wrap the
// same line is shown to its last byte, so the cap must not reach the wrapped path.
TEST(PanePaint, LongLineCutWithWrapOffAndWholeWithWrapOn) {
    std::string line;
    for (int i = 0; i < 10000; ++i) line += char('a' + i % 26);
    Editor_Ptr e(line + "\nnext", "data.txt");
    e->trailws = false;
    e->cursor->col = 9999; // past the display cap: shown at its end
    paint(e, 40, 4);
    std::string first = row_text(0);
    // 8192 bytes shown, the last visible column is the cursor's, then the cut mark.
    EXPECT_EQ(first.substr(0, 39), line.substr(8192 - 39, 39));
    // The view starts at byte 8192 - 39 = 8153, so the cut mark falls in column 39, which is also
    // where the cursor is held because its own byte lies beyond the cap.
    EXPECT_EQ(first.substr(39), "\xE2\x8B\xAF");
    EXPECT_EQ(tui::screen.cursor_x, 39);
    EXPECT_EQ(row_text(1), std::string(40, ' ')); // scrolled with the rest

    e->wrap = true;
    e->cursor->col = 0;
    // 10000 bytes at 100 columns fill exactly 100 rows; the height of 103 leaves 102 text rows,
    // enough to see "next" follow directly on row 100.
    paint(e, 100, 103);
    for (int32_t r = 0; r < 100; ++r)
        ASSERT_EQ(row_text(r), line.substr(size_t(r) * 100, 100)) << r;
    EXPECT_EQ(row_text(100).substr(0, 4), "next");
    EXPECT_EQ(tui::screen.cursor_x, 0);
    EXPECT_EQ(tui::screen.cursor_y, 0);
}

// The two modes scroll in different ways, by columns without wrap and by wrapped rows with it, so
// a switch has to work out the view again from the cursor and cannot keep the old offsets.
TEST(PanePaint, SwitchingWrapKeepsTheCursorInView) {
    std::string line;
    for (int i = 0; i < 10000; ++i) line += char('a' + i % 26);
    Editor_Ptr e(line + "\nnext", "data.txt");
    e->cursor->col = 9999;
    paint(e, 100, 11);
    e->wrap = true;
    paint(e, 100, 11);
    // 100 rows of 100 bytes: the cursor's is the last and stands at the bottom of the ten.
    ASSERT_TRUE(tui::screen.cursor_visible);
    EXPECT_EQ(tui::screen.cursor_y, 9);
    EXPECT_EQ(tui::screen.cursor_x, 99);
    EXPECT_EQ(row_text(9), line.substr(9900, 100));
    // Without wrap the long line is a single row again, so the cursor is back on row 0, however
    // many wrapped rows were skipped before.
    e->wrap = false;
    paint(e, 100, 11);
    ASSERT_TRUE(tui::screen.cursor_visible);
    EXPECT_EQ(tui::screen.cursor_y, 0);
}

// The first line has 9001 bytes, more than the 8192 shown. A search from the ")" back into it
// would have to pass bytes that are not displayed and could hold other brackets, so it gives up
// and tints nothing, even though the "(" is on screen.
TEST(PanePaint, BracketSearchStopsAtTheUnshownRestOfACutLine) {
    // "(" opens a line longer than the display cap; its ")" is on the next line.
    std::string text = "(" + std::string(9000, 'x') + "\n)\n[a]";
    struct Case {
        const char* name;
        int64_t line, col; // the cursor, on a closing bracket
        int32_t x, y;      // the partner's cell, -1 for no tint
    } cases[] = {
        {"partner across the unshown bytes", 1, 0, -1, -1},
        {"partner on the same shown line", 2, 2, 0, 2},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(text, "b.txt");
        e->cursor->line = c.line;
        e->cursor->col = c.col;
        paint(e, 20, 5);
        Rgb plain = theme_rgb(Slot::Bg);
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 3; ++x) {
                if (y == c.line) continue; // the cursor line has its own tint
                bool tinted = !(tui::back_cell(x, y)->bg == plain);
                EXPECT_EQ(tinted, x == c.x && y == c.y) << c.name << " at " << x << "," << y;
            }
        }
    }
}

// Wrapping and drawing have to measure characters alike, or the cursor would drift from its
// character. At four columns "éfg" takes three, so the two-cell emoji moves down; emoji and "h"
// take three, so the next wide character moves down too.
TEST(PanePaint, WrapAndGridAgreeOnCombiningMarksAndWideCharacters) {
    // "é" as e + U+0301 is one column; the emoji is two and does not fit after "éfg".
    Editor_Ptr e("e\xCC\x81"
                 "fg\xF0\x9F\x98\x80h\xE4\xB8\xAD\xE5\x9B\xBDij",
                 "w.txt");
    e->wrap = true;
    // Bytes, not characters: e and its mark take 0 to 2, f and g 3 and 4, the emoji 5 to 8, so h
    // is byte 9. It stands in cell 2 of its row, after the emoji's two cells.
    e->cursor->col = 9; // on the h
    paint(e, 4, 5);
    // row_text shows the second cell of a wide character as "~" and leaves the combining mark out,
    // so each expected row still has one character for each cell.
    EXPECT_EQ(rows(0, 4), (std::vector<std::string>{
                              "efg ",
                              "\xF0\x9F\x98\x80~h ",
                              "\xE4\xB8\xAD~\xE5\x9B\xBD~",
                              "ij  ",
                          }));
    EXPECT_EQ(tui::screen.cursor_x, 2);
    EXPECT_EQ(tui::screen.cursor_y, 1);
}

// The line is 63 columns wide. With the cursor on column 62 and 20 columns to show, the view
// starts at 62 - 19 = 43 and the cursor sits in the last cell.
TEST(PanePaint, HorizontalScrollFollowsOnlyTheCursor) {
    Editor_Ptr e(std::string(60, 'x') + "END", "a.txt");
    e->cursor->col = 62;
    paint(e, 20, 3);
    EXPECT_EQ(row_text(0), "xxxxxxxxxxxxxxxxxEND");
    EXPECT_EQ(tui::screen.cursor_x, 19);
    // A wider pane without a cursor move keeps the left column.
    paint(e, 30, 3);
    EXPECT_EQ(row_text(0).substr(0, 20), "xxxxxxxxxxxxxxxxxEND");
    // Column 0 lies left of the view, so this move scrolls back to the start of the line, which
    // the wider pane alone did not do.
    e->cursor->col = 0;
    paint(e, 30, 3);
    EXPECT_EQ(row_text(0).substr(0, 5), "xxxxx");
    EXPECT_EQ(tui::screen.cursor_x, 0);
}

TEST(PanePaint, ClosedFoldShowsItsHiddenLineCount) {
    Editor_Ptr e("int f() {\n  a;\n  b;\n  c;\n}\nend", "f.c");
    e->line_numbers = 1;
    ASSERT_TRUE(buffer::folds_close(&e->folds, 0, 4, buffer::Fold_Kind::Bracket));
    paint(e, 30, 4);
    EXPECT_EQ(row_text(0), " 1\xE2\x96\xB8 int f() { \xE2\x8B\xAF 4 lines       ");
    EXPECT_EQ(row_text(1).substr(0, 7), " 6  end");
    // The gutter takes 4 cells and "int f() {" 9, then comes a blank in cell 13, so cell 14 is the
    // first of the fold's note, which is drawn in the ghost colour.
    EXPECT_EQ(tui::back_cell(14, 0)->fg, tui::ghost_color(editor::theme));
}

// `al` and `ac` are the anchor's line and column, `cl` and `cc` the cursor's; `marks` holds one
// string for each of the three text rows.
struct Visual_Case {
    const char* name;
    Mode mode;
    int64_t al, ac, cl, cc;
    std::vector<std::string> marks; // 'S' selected cell, '.' not
};

// Both ends of a selection belong to it: columns 1 to 3 give three cells. A character selection
// that goes on to the next line is tinted to the pane's edge, and it must come out alike with the
// cursor before the anchor. A block takes the column range between the two corners on each row,
// here 2 to 4.
TEST(PanePaint, VisualSelections) {
    const char* text = "abcdef\nghijkl\nmnopqr";
    Visual_Case cases[] = {
        {"char, one line", Mode::Visual, 0, 1, 0, 3, {".SSS......", "..........", ".........."}},
        {"char, backwards over lines",
         Mode::Visual,
         2,
         1,
         0,
         4,
         {"....SSSSSS", "SSSSSSSSSS", "SS........"}},
        {"line", Mode::Visual_Line, 1, 3, 2, 0, {"..........", "SSSSSSSSSS", "SSSSSSSSSS"}},
        {"block", Mode::Visual_Block, 0, 4, 2, 2, {"..SSS.....", "..SSS.....", "..SSS....."}},
    };
    // An empty line has no character to tint, so its selection shows as one cell. The case stands
    // apart because it needs a text with an empty middle line.
    Visual_Case empty = {"char on an empty line",
                         Mode::Visual,
                         1,
                         0,
                         1,
                         0,
                         {"..........", "S.........", ".........."}};
    std::vector<std::pair<const char*, Visual_Case>> all;
    for (const Visual_Case& c : cases) all.push_back({text, c});
    all.push_back({"abcdef\n\nmnopqr", empty});
    for (const auto& [body, c] : all) {
        Editor_Ptr e(body, "v.txt");
        e->mode = c.mode;
        e->visual_anchor_line = c.al;
        e->visual_anchor_col = c.ac;
        e->cursor->line = c.cl;
        e->cursor->col = c.cc;
        paint(e, 10, 4);
        Rgb plain = theme_rgb(Slot::Bg);
        for (int32_t y = 0; y < 3; ++y) {
            std::string got;
            for (int32_t x = 0; x < 10; ++x) {
                Rgb bg = tui::back_cell(x, y)->bg;
                // The cursor line carries its own faint tint; compare against both plain forms.
                bool sel = !(bg == plain);
                if (y == c.cl) {
                    // Without a selection the cells of the cursor's line are already tinted, so
                    // there a cell counts as selected when it differs from that tint and not from
                    // the bare background.
                    sel = !(bg == tint_over(plain, editor::theme[Slot::Cursor_Line]));
                }
                got += sel ? 'S' : '.';
            }
            EXPECT_EQ(got, c.marks[size_t(y)]) << c.name << " row " << y;
        }
        EXPECT_EQ(tui::in_visual_selection(e, 1, 0),
                  c.mode != Mode::Visual_Block &&
                      !(c.mode == Mode::Visual && c.al == 0 && c.cl == 0))
            << c.name;
    }
}

// The end column is exclusive, so 8 to 9 marks the single "y". The second mark is empty and lies
// just past the ten characters of the line; it still has to be seen, so it gets one cell.
TEST(PanePaint, DiagnosticsWithAndWithoutStyledUnderline) {
    Editor_Ptr e("int x = y;", "d.c");
    e->cursor->line = 0;
    editor::Diagnostic_Row err;
    err.line = 0;
    err.col = 8;
    err.end_col = 9;
    err.severity = 1;
    editor::Diagnostic_Row at_end = err;
    at_end.col = at_end.end_col = 10; // past the last character
    at_end.severity = 2;
    e->diagnostics.push_back(err);
    e->diagnostics.push_back(at_end);
    for (bool styled : {true, false}) {
        // The second member of the context says whether the terminal can colour an underline; the
        // first keeps the focus on.
        paint(e, 20, 2, {true, styled});
        for (int32_t x = 0; x < 12; ++x) {
            const tui::Cell* c = tui::back_cell(x, 0);
            bool want = x == 8 || x == 10;
            EXPECT_EQ((c->attrs & tui::Attr_Curly) != 0, want) << x;
        }
        Rgb red = theme_rgb(Slot::Diag_Error);
        EXPECT_EQ(tui::back_cell(8, 0)->underline, red);
        EXPECT_EQ(tui::back_cell(10, 0)->underline, theme_rgb(Slot::Diag_Warning));
        // A terminal that cannot colour the underline still has to show the severity, so the text
        // itself takes the error colour. With coloured underlines the text keeps its own.
        if (styled)
            EXPECT_NE(tui::back_cell(8, 0)->fg, red);
        else
            EXPECT_EQ(tui::back_cell(8, 0)->fg, red);
    }
}

// Many marks over a long file, in the list's order: every shown row has the underlines of its own
// line and no other, at the view's first and last rows and just outside them too, and an error
// is drawn over a hint on the same cells.
TEST(PanePaint, DiagnosticsLandOnTheirOwnRows) {
    Editor_Ptr e(numbered(400), "d.c");
    std::vector<editor::Diagnostic_Row> list;
    for (int32_t k = 0; k < 2000; ++k) {
        editor::Diagnostic_Row d;
        // 7919 and 400 share no factor, so the marks jump about the file and still give each of
        // the 400 lines five of them. For one line k grows in steps of 400, which shifts k % 3 by
        // one, so those five cover columns 0, 1 and 2.
        d.line = int32_t((k * 7919) % 400);
        d.col = k % 3;
        d.end_col = d.col + 1;
        d.severity = 1 + (k * 13) % 4;
        list.push_back(d);
    }
    for (int32_t line : {99, 100, 109, 110}) { // around the view of lines 100 to 109
        // The hint covers columns 0 to 3 and the error column 1 inside it, so the two compete for
        // one cell.
        editor::Diagnostic_Row hint{line, 0, 4, 4, {}}, error{line, 1, 2, 1, {}};
        list.push_back(hint);
        list.push_back(error);
    }
    // The painter draws in list order and a later mark overwrites an earlier one, so the order set
    // here decides what shows on a shared cell. The expectation below goes through the same list
    // in the same way.
    std::stable_sort(list.begin(), list.end(), editor::diagnostic_before);
    e->diagnostics.assign(list.begin(), list.end());
    e->cursor->top = 100;
    e->cursor->line = 104;
    paint(e, 20, 11, {true, true});
    for (int32_t y = 0; y < 10; ++y) {
        int64_t line = 100 + y;
        std::vector<Rgb> want(8);
        bool on[8] = {};
        for (const editor::Diagnostic_Row& d : e->diagnostics) // painted in list order
            if (d.line == line)
                for (int64_t x = d.col; x < std::max<int64_t>(d.end_col, d.col + 1); ++x) {
                    on[x] = true;
                    want[size_t(x)] = theme_rgb(d.severity == 1   ? Slot::Diag_Error
                                                : d.severity == 2 ? Slot::Diag_Warning
                                                : d.severity == 3 ? Slot::Diag_Info
                                                                  : Slot::Diag_Hint);
                }
        for (int32_t x = 0; x < 8; ++x) {
            const tui::Cell* c = tui::back_cell(x, y);
            ASSERT_EQ((c->attrs & tui::Attr_Curly) != 0, on[x]) << "line " << line << " x " << x;
            if (on[x]) {
                EXPECT_EQ(c->underline, want[size_t(x)]) << "line " << line << " x " << x;
            }
        }
    }
    // Checked by name as well: in column 1 of the first and the last row the error wins over the
    // hint beneath it, whatever the loop above worked out.
    EXPECT_EQ(tui::back_cell(1, 0)->underline, theme_rgb(Slot::Diag_Error));
    EXPECT_EQ(tui::back_cell(1, 9)->underline, theme_rgb(Slot::Diag_Error));
}

// A long line with a mark every 20 bytes, scrolled so that the view starts and ends inside
// marks: every cell of the view is underlined exactly where a mark covers it, the marks cut by
// the view's edges included, and nothing left of the text area is.
TEST(PanePaint, DiagnosticsOnALongScrolledLineUnderlineOnlyTheirCells) {
    // The repeated piece is exactly 20 bytes long, so the text ends at 4000 bytes and byte % 20
    // tells the place within a piece.
    std::string line;
    while (line.size() < 4000) line += "int a = b + c; f(); ";
    Editor_Ptr e(line, "d.c");
    for (int32_t k = 0; k * 20 < 4000; ++k) {
        editor::Diagnostic_Row d;
        d.line = 0;
        d.col = k * 20 + 3;
        d.end_col = d.col + 9;
        d.severity = 1 + k % 4;
        e->diagnostics.push_back(d);
    }
    std::stable_sort(e->diagnostics.begin(), e->diagnostics.end(), editor::diagnostic_before);
    for (int64_t col : {0, 25, 1007, 3990}) {
        e->cursor->line = 0;
        e->cursor->col = col;
        e->hscroll_valid = false;
        paint(e, 30, 2, {true, true});
        int32_t left = int32_t(e->hscroll);
        for (int32_t x = 0; x < 30; ++x) {
            int64_t byte = left + x; // one cell a byte: the line is ASCII without tabs
            // Each mark covers places 3 to 11 of its 20-byte piece. The bound on the line's size
            // matters where the view reaches past the end of the text, since no mark continues
            // there.
            bool want = byte < int64_t(line.size()) && byte % 20 >= 3 && byte % 20 < 12;
            const tui::Cell* c = tui::back_cell(x, 0);
            ASSERT_EQ((c->attrs & tui::Attr_Curly) != 0, want)
                << "cursor " << col << " left " << left << " x " << x;
        }
    }
}

TEST(PanePaint, TrailingWhitespaceHidesOnTheInsertLineOnly) {
    Editor_Ptr e("ab  \ncd  ", "t.txt");
    Rgb plain = theme_rgb(Slot::Bg);
    e->cursor->line = 1;
    e->mode = Mode::Insert;
    paint(e, 10, 3);
    EXPECT_NE(tui::back_cell(2, 0)->bg, plain);
    EXPECT_NE(tui::back_cell(3, 0)->bg, plain);
    // Taken from a cell with text on the cursor's line, so the comparison below means "no tint
    // beyond the cursor line's own".
    Rgb cursor_line_bg = tui::back_cell(0, 1)->bg;
    EXPECT_EQ(tui::back_cell(2, 1)->bg, cursor_line_bg);
    EXPECT_EQ(tui::screen.cursor_shape, tui::Cursor_Shape::Bar);
    // Unfocused terminal: no cursor-line tint, the trailing blanks show again, the cursor stays.
    paint(e, 10, 3, {false, false});
    EXPECT_EQ(tui::back_cell(0, 1)->bg, plain);
    EXPECT_NE(tui::back_cell(2, 1)->bg, plain);
    EXPECT_TRUE(tui::screen.cursor_visible);
    e->mode = Mode::Normal;
    paint(e, 10, 3);
    EXPECT_NE(tui::back_cell(2, 1)->bg, cursor_line_bg);
}

// Ghost text is drawn as if it were inserted at the cursor without being in the buffer. Its line
// break opens a new row, the carriage return leaves no cell, and the rest of the real line, here
// "}", moves behind the last ghost line.
TEST(PanePaint, GhostTextAfterTheCursor) {
    Editor_Ptr e("int main() {}", "g.c");
    e->mode = Mode::Insert;
    e->cursor->col = 12;
    editor::editor_set_ghost(e, "return 0;\r\n  x", editor::Ghost_Lsp);
    ASSERT_TRUE(editor::ghost_valid(e));
    paint(e, 30, 4);
    EXPECT_EQ(row_text(0), "int main() {return 0;         ");
    EXPECT_EQ(row_text(1), "  x}                          ");
    EXPECT_EQ(tui::back_cell(12, 0)->fg, tui::ghost_color(editor::theme));
    // The "}" sits after the three ghost cells "  x" and keeps its ordinary colour: it is buffer
    // text that has only been moved.
    EXPECT_EQ(tui::back_cell(3, 1)->fg, theme_rgb(Slot::Syn_Text));
    // Not while the terminal has no focus.
    paint(e, 30, 4, {false, false});
    EXPECT_EQ(row_text(0), "int main() {}                 ");
}

// A raw escape byte or the control character U+009B would be obeyed by the terminal as the start
// of a sequence. Each becomes one "?" cell, while the harmless "[2J" after the escape stays
// readable.
TEST(PanePaint, SyntaxColoursAndControlsFromTheFile) {
    Editor_Ptr e("return 1;\x1b[2J\xC2\x9B"
                 "x",
                 "k.c");
    paint(e, 30, 2);
    EXPECT_EQ(row_text(0).substr(0, 16), "return 1;?[2J?x ");
    EXPECT_EQ(tui::back_cell(0, 0)->fg, theme_rgb(Slot::Syn_Keyword));
    EXPECT_EQ(tui::back_cell(7, 0)->fg, theme_rgb(Slot::Syn_Number));
}

// Tokens of a language server fill in colours where the lexer has none; they never replace the
// keyword's colour here. They count only while their version equals the editor's edit count,
// because after an edit their columns may point at other text.
TEST(PanePaint, SemanticTokensColourWhatTheLexerLeftPlain) {
    // "int width = height;": the lexer colours "int" as a type and leaves both names plain.
    Editor_Ptr e("int width = height;\nwidth;", "s.c");
    // A token is stored as line, column, length and kind. They are added in ascending line order.
    auto add = [&](int32_t line, int32_t col, int32_t len, syntax::Span_Kind k) {
        e->sem_tokens.push_back({line, col, len, int32_t(k)});
    };
    add(0, 0, 3, syntax::Span_Kind::Macro);    // over a lexer keyword: the lexer's kind stays
    add(0, 4, 5, syntax::Span_Kind::Function); // "width"
    add(0, 12, 6, syntax::Span_Kind::Macro);   // "height"
    add(1, 0, 5, syntax::Span_Kind::Function); // second line, found by its line
    add(1, 5, 0, syntax::Span_Kind::Macro);    // empty: dropped
    e->sem_tokens_version = e->edit_count;
    paint(e, 30, 3);
    Rgb type = tui::back_cell(0, 0)->fg;
    EXPECT_NE(type, theme_rgb(Slot::Syn_Text));
    EXPECT_NE(type, theme_rgb(Slot::Syn_Macro)) << "a lexer colour is not replaced";
    EXPECT_EQ(tui::back_cell(4, 0)->fg, theme_rgb(Slot::Syn_Function));
    // Columns 4 and 8 are the first and last cell of "width", and 9 is the blank after it, so an
    // end that is off by one in either direction shows.
    EXPECT_EQ(tui::back_cell(8, 0)->fg, theme_rgb(Slot::Syn_Function));
    EXPECT_EQ(tui::back_cell(9, 0)->fg, theme_rgb(Slot::Syn_Text));
    EXPECT_EQ(tui::back_cell(12, 0)->fg, theme_rgb(Slot::Syn_Macro));
    EXPECT_EQ(tui::back_cell(17, 0)->fg, theme_rgb(Slot::Syn_Macro));
    EXPECT_EQ(tui::back_cell(0, 1)->fg, theme_rgb(Slot::Syn_Function));
    EXPECT_EQ(tui::back_cell(5, 1)->fg, theme_rgb(Slot::Syn_Punct));

    // Tokens of an older text version are not shown.
    e->sem_tokens_version = e->edit_count - 1;
    paint(e, 30, 3);
    EXPECT_EQ(tui::back_cell(4, 0)->fg, theme_rgb(Slot::Syn_Text));
    EXPECT_EQ(tui::back_cell(0, 1)->fg, theme_rgb(Slot::Syn_Text));
}

// Puts a debugger session behind the host hooks and an empty breakpoint list in place for each
// test, then undoes both. `saved` copies the hooks when the fixture is constructed, before SetUp
// replaces them.
struct Debug_Fixture : ::testing::Test {
    static inline debug::Client* session = nullptr;
    tui::Host_Hooks saved = tui::host_hooks;
    void SetUp() override {
        debug::breakpoints_clear_all();
        session = debug::create();
        tui::host_hooks.canon_path = nullptr;
        // The lambda captures nothing, so it cannot reach a member of the fixture; that is why
        // `session` is static.
        tui::host_hooks.debug_session = [] { return session; };
    }
    void TearDown() override {
        // The hooks go back before the session is destroyed, so none of them can hand out a
        // pointer to a dead client.
        tui::host_hooks = saved;
        debug::breakpoints_clear_all();
        debug::destroy(session);
        session = nullptr;
    }
    // Creates the list for `path` if there is none yet and appends at its end, so calls for one
    // file should come in ascending line order, as they do here.
    static void add(std::string_view path, int64_t line, bool enabled, bool verified) {
        debug::Breakpoint bp;
        bp.line = line;
        bp.enabled = enabled;
        bp.verified = verified;
        debug::Breakpoint_List* list = debug::_bp_get_or_create(path);
        debug::_bp_insert(*list, list->size(), std::move(bp));
    }
};

// Nine lines give a number gutter of 4, and the signs add two columns or none. The last two cases
// show that equal names are not enough: a bracketed utility name and an empty path get no signs
// though breakpoint and stop carry the same string.
TEST_F(Debug_Fixture, SignColumnsOnlyForFilesWithBreakpointsOrTheStop) {
    struct Case {
        const char* name;
        const char* path;
        const char* bp_path; // nullptr: no breakpoint
        const char* stop_file;
        int64_t stop_line;
        int32_t signs;
    } cases[] = {
        {"no marks", "/w/a.c", nullptr, "", 0, 0},
        {"a breakpoint in the file", "/w/a.c", "/w/a.c", "", 0, 2},
        {"a breakpoint in another file", "/w/a.c", "/w/b.c", "", 0, 0},
        {"stopped in the file", "/w/a.c", nullptr, "/w/a.c", 3, 2},
        {"stopped elsewhere", "/w/a.c", nullptr, "/w/b.c", 3, 0},
        {"a stop without a line", "/w/a.c", nullptr, "/w/a.c", -1, 0},
        {"a utility buffer", "[debug]", "[debug]", "[debug]", 0, 0},
        {"no path", "", "", "", 0, 0},
    };
    for (const Case& c : cases) {
        debug::breakpoints_clear_all();
        // An empty string is not null, so the "no path" case really registers a breakpoint under
        // the empty path.
        if (c.bp_path) add(c.bp_path, 1, true, true);
        session->stop_file = c.stop_file;
        session->stop_line = c.stop_line;
        Editor_Ptr e(numbered(9), c.path);
        e->line_numbers = 1;
        EXPECT_EQ(tui::gutter_sign_width(e, {}), c.signs) << c.name;
        EXPECT_EQ(tui::gutter_width(e, {}), 4 + c.signs) << c.name;
    }
}

// One line for each state: a filled dot for an enabled and verified breakpoint, a hollow one for
// an unverified or a disabled one, told apart by colour, and the arrow for the stop. The fifth
// line has no mark, yet keeps the two sign columns blank so that the numbers stay aligned.
TEST_F(Debug_Fixture, BreakpointGlyphsAndTheStoppedLine) {
    add("/w/a.c", 0, true, true);  // enabled and verified
    add("/w/a.c", 1, true, false); // not verified yet
    add("/w/a.c", 2, false, true); // disabled
    add("/w/a.c", 3, true, true);  // where the debugger stopped: the stop wins
    session->stop_file = "/w/a.c";
    session->stop_line = 3;
    Editor_Ptr e(numbered(9), "/w/a.c");
    e->line_numbers = 1;
    // Keeps the cursor line's tint off the rows whose background is compared below.
    e->cursor->line = 5;
    paint(e, 16, 7);
    EXPECT_EQ(rows(0, 5), (std::vector<std::string>{
                              "\xE2\x97\x8F  1  l1        ",
                              "\xE2\x97\x8B  2  l2        ",
                              "\xE2\x97\x8B  3  l3        ",
                              "\xE2\x96\xB6  4  l4        ",
                              "   5  l5        ",
                          }));
    EXPECT_EQ(tui::back_cell(0, 0)->fg, theme_rgb(Slot::Dbg_Breakpoint));
    EXPECT_EQ(tui::back_cell(0, 1)->fg, theme_rgb(Slot::Dbg_Breakpoint));
    EXPECT_EQ(tui::back_cell(0, 2)->fg, theme_rgb(Slot::Syn_Comment));
    EXPECT_EQ(tui::back_cell(0, 3)->fg, theme_rgb(Slot::Dbg_Chevron));
    // The stopped line is tinted across the pane, the others keep the plain background.
    Rgb plain = theme_rgb(Slot::Bg);
    Rgb tinted = tint_over(plain, editor::theme[Slot::Dbg_Line_Bg]);
    ASSERT_NE(tinted, plain);
    // A sign cell, a text cell and one past the end of the text, to see that the tint runs over
    // the whole width of the pane.
    for (int32_t x : {0, 8, 15}) {
        EXPECT_EQ(tui::back_cell(x, 3)->bg, tinted) << x;
        EXPECT_EQ(tui::back_cell(x, 2)->bg, plain) << x;
    }
    // Two sign columns and four number columns before the text.
    EXPECT_EQ(tui::screen.cursor_x, 6);
}

TEST(PanePaint, InvisibleCharacters) {
    Editor_Ptr e("a b\tc", "i.txt");
    e->list = true;
    paint(e, 12, 2);
    // The tab begins in column 3 and the next stop is 4, so its arrow takes a single cell. The
    // literals are split because a \x escape reads on through any hex digits after it and would
    // swallow the "b" and the "c".
    EXPECT_EQ(row_text(0), "a\xC2\xB7"
                           "b\xE2\x86\x92"
                           "c\xC2\xB6      ");
}

// The terminal has a single cursor, so further cursors are painted as cells in the cursor's
// colours. The main one stays on the "(" in column 0, whose partner is in column 3.
TEST(PanePaint, SecondaryCursorsAndBracketMatch) {
    Editor_Ptr e("(ab)\ncd", "s.c");
    buffer::Cursor extra = *e->cursor;
    extra.line = 1;
    extra.col = 1;
    e->cursors.push_back(extra);
    paint(e, 10, 3);
    EXPECT_EQ(tui::back_cell(1, 1)->bg, theme_rgb(Slot::Cursor_Block));
    EXPECT_EQ(tui::back_cell(1, 1)->fg, theme_rgb(Slot::Cursor_Char));
    EXPECT_EQ(row_text(1).substr(0, 2), "cd");
    EXPECT_NE(tui::back_cell(3, 0)->bg, tui::back_cell(2, 0)->bg); // the partner of '('
    // Bracket partners are not tinted in wrapped panes: the same cell now looks like its
    // neighbour.
    e->wrap = true;
    paint(e, 10, 3);
    EXPECT_EQ(tui::back_cell(3, 0)->bg, tui::back_cell(2, 0)->bg);
}

// Painted without focus, so the cursor's line has no tint of its own and a changed background can
// only mean a match. While a search is being typed, its text takes the place of the stored
// pattern.
TEST(PanePaint, SearchMatchesAndTheTypedPattern) {
    Editor_Ptr e("foo bar foo", "m.txt");
    e->search_pattern.set("foo");
    e->cursor->line = 0;
    paint(e, 12, 2, {false, false});
    Rgb plain = theme_rgb(Slot::Bg);
    std::string got;
    for (int32_t x = 0; x < 11; ++x) got += tui::back_cell(x, 0)->bg == plain ? '.' : 'M';
    EXPECT_EQ(got, "MMM.....MMM");
    e->mode = Mode::Search;
    e->cmdline.set("bar");
    paint(e, 12, 2, {false, false});
    got.clear();
    for (int32_t x = 0; x < 11; ++x) got += tui::back_cell(x, 0)->bg == plain ? '.' : 'M';
    EXPECT_EQ(got, "....MMM....");
    EXPECT_EQ(tui::screen.cursor_y, 1); // the cursor is on the command line
}

// Which cells of each text row carry a search tint: 'M', else '.'.
std::vector<std::string> match_rows(int32_t w, int32_t rows) {
    // Whatever differs from the bare background counts as a match, so callers paint without focus
    // and switch the trailing-blank tint off.
    Rgb plain = theme_rgb(Slot::Bg);
    std::vector<std::string> out;
    for (int32_t y = 0; y < rows; ++y) {
        std::string r;
        for (int32_t x = 0; x < w; ++x) r += tui::back_cell(x, y)->bg == plain ? '.' : 'M';
        out.push_back(r);
    }
    return out;
}

// Wrapped rows must not be searched one by one: a match may cross a row break, and where matches
// could overlap, the starting point decides which are taken. In the fourth case the view begins at
// byte 3; a scan from there would also tint byte 10, while one from the line's start ends with the
// pair 8-9.
TEST(PanePaint, WrappedSegmentsTintTheMatchesOfOneScanOfTheWholeLine) {
    struct Case {
        const char* text;
        const char* pattern;
        int32_t width;
        int32_t top_sub; // the view starts at this wrapped row of the line
        std::vector<std::string> rows;
    } cases[] = {
        // Non-overlapping matches from the line's start: 0-1, 2-3, 4-5; the last 'a' has none,
        // although a scan begun at a segment's start would find one there.
        {"aaaaaaa", "aa", 3, 0, {"MMM", "MMM", "..."}},
        // A match across two segments tints its part in each.
        {"xxab,cd,,", "ab,cd", 3, 0, {"..M", "MMM", "M.."}},
        {"xxab,cd,,", ",", 3, 0, {"...", ".M.", ".MM"}},
        // A view whose top is the line's second row scans from the line's start all the same.
        {"aaaaaaaaaaa", "aa", 3, 1, {"MMM", "MMM", "M.."}},
        // Wide characters and tabs before a match move it by their cells.
        {"\xE7\x95\x8C\tab", "ab", 4, 0, {"....", "MM..", "...."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        Editor_Ptr e(c.text, "m.txt");
        e->trailws = false;
        e->wrap = true;
        e->search_pattern.set(c.pattern);
        e->cursor->top_sub = c.top_sub;
        // On the last row, where the view can stay.
        if (c.top_sub > 0) e->cursor->col = int64_t(std::string_view(c.text).size()) - 1;
        paint(e, c.width, 4, {false, false});
        EXPECT_EQ(match_rows(c.width, 3), c.rows);
    }
}

// A wrapped line of 300 KB with a search pattern set, the view a thousand rows into it: the rows
// tint the matches of one scan of the whole line from its start, one begun on the row above the
// view and ones across row breaks and past the last row shown included. A frame fetches of the
// line about what its rows show, unless the pattern's matches can overlap: which of them are
// drawn then depends on every one before.
TEST(PanePaint, AWrappedLongLineTintsTheMatchesOfTheWholeLineFetchingItsShownRows) {
    constexpr int64_t width = 40, rows = 12, top = 1000;
    struct Case {
        const char* pattern;
        bool windowed;
    } cases[] = {{"ab,cd", true}, {"q", true}, {"aba", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string pattern = c.pattern;
        // Overlapping matches of "aba" take a run of five.
        const std::string planted = pattern == "aba" ? "ababa" : pattern;
        std::string line(300000, 'x');
        // The view's first byte is 1000 * 40 = 40000.
        int64_t row0 = top * width;
        // The places lie around the view's edges and across row breaks: before its first byte,
        // over its top, over the break before its sixth row and over its end. Some overlap, and a
        // later copy then overwrites part of an earlier one, so the expectation is searched in the
        // finished line and not derived from this list.
        for (int64_t at : {row0 - 5, row0 - 2, row0 + 5 * width - 3, row0 + 7 * width + 10,
                           row0 + 7 * width + 12, row0 + rows * width - 2})
            line.replace(size_t(at), planted.size(), planted);
        Editor_Ptr e(line + "\nafter\n", "m.txt");
        e->trailws = false;
        e->wrap = true;
        e->search_pattern.set(c.pattern);
        // The fourth row of the intended view, so that setting the top to row 1000 leaves the
        // cursor in sight and the next paint does not move it.
        e->cursor->col = row0 + 3 * width + 1;
        paint(e, int32_t(width), int32_t(rows + 1), {false, false}); // wrap takes the view along
        e->cursor->top_sub = top;
        paint(e, int32_t(width), int32_t(rows + 1), {false, false});
        ASSERT_EQ(e->cursor->top_sub, top);
        int64_t copied = buffer::_rope_bytes_copied;
        // The third paint alone is measured: the first two have settled the view and done whatever
        // work is needed once.
        paint(e, int32_t(width), int32_t(rows + 1), {false, false});
        copied = buffer::_rope_bytes_copied - copied;
        std::vector<bool> tinted(line.size(), false);
        // Continues after the end of each match, which gives the non-overlapping matches counted
        // from the start of the line, the set the painter has to agree with.
        for (size_t m = line.find(pattern); m != std::string::npos;
             m = line.find(pattern, m + pattern.size()))
            std::fill_n(tinted.begin() + int64_t(m), pattern.size(), true);
        std::vector<std::string> want;
        for (int64_t r = 0; r < rows; ++r) {
            std::string row;
            for (int64_t x = 0; x < width; ++x)
                row += tinted[size_t(row0 + r * width + x)] ? 'M' : '.';
            want.push_back(row);
        }
        EXPECT_EQ(match_rows(int32_t(width), int32_t(rows)), want);
        // For "aba" the amount fetched is not limited, because a match may begin inside another
        // and the choice depends on the text before the view. The other two patterns cannot
        // overlap themselves.
        if (c.windowed) {
            EXPECT_LT(copied, 16 * buffer::wrap_index_stride);
        }
    }
}

// The same line is painted twice: at 60 columns, where it fits without scrolling, and narrow with
// the cursor at its end. The second picture must be a cut from the first, starting at the scroll
// column.
TEST(PanePaint, AScrolledViewTintsTheMatchesTheWholeLineShows) {
    struct Case {
        const char* text;
        const char* pattern;
        int32_t width; // of the scrolled view
    } cases[] = {
        {"aaaaaaaaaaaaa", "aa", 4},            // overlapping: which match is drawn depends on all
        {"abababababababa", "aba", 4},         // before, from the line's start
        {",x,,x,,,x,x,,,,x,", ",", 5},         // one byte, matches right at the view's left cell
        {"xxab,cdxxab,cdxxab,cd", "ab,cd", 6}, // a match cut by the view's left edge
        {"\xE7\x95\x8C\tab \xE7\x95\x8C ab\tab ab", "ab", 5}, // wide characters and tabs
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
        Editor_Ptr e(c.text, "m.txt");
        e->trailws = false;
        e->search_pattern.set(c.pattern);
        paint(e, 60, 2, {false, false});
        std::string whole = match_rows(60, 1)[0];
        e->cursor->col = int64_t(std::string_view(c.text).size()) - 1;
        paint(e, c.width, 2, {false, false});
        int64_t left = int64_t(e->hscroll);
        ASSERT_GT(left, 0);
        // The reference string has one character for each cell, so the scroll column can index it
        // directly, even after tabs and wide characters.
        EXPECT_EQ(match_rows(c.width, 1)[0], whole.substr(size_t(left), size_t(c.width)));
    }
}

// The glyph for a blank depends on its column, since a tab's width does. A view that starts in the
// middle of a line must therefore measure from the line's start, or its arrows and dots would
// differ from the unscrolled picture.
TEST(PanePaint, AScrolledViewMarksTheBlanksTheWholeLineShows) {
    const char* texts[] = {"a b  c\td   e f\t\tg h",
                           "\xE7\x95\x8C \xE7\x95\x8C\t x \xE7\x95\x8C  y"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        Editor_Ptr e(text, "l.txt");
        e->trailws = false;
        e->list = true;
        paint(e, 60, 2, {false, false});
        std::vector<uint32_t> whole;
        for (int32_t x = 0; x < 60; ++x) whole.push_back(tui::back_cell(x, 0)->rune);
        e->cursor->col = int64_t(std::string_view(text).size()) - 1;
        for (int32_t w = 4; w <= 9; ++w) { // each view's first cell falls on another character
            // The cursor stays where it is from one width to the next, and the view follows only a
            // cursor that has moved, so the kept scroll is reset to make each width find its own
            // left column.
            e->hscroll_valid = false;
            e->hscroll = 0;
            paint(e, w, 2, {false, false});
            size_t left = size_t(e->hscroll);
            ASSERT_GT(left, 0u);
            for (int32_t x = 0; x < w; ++x) {
                // A wide character cut by the view's left edge shows its half as a blank.
                if (x == 0 && whole[left] == 0) continue;
                EXPECT_EQ(tui::back_cell(x, 0)->rune, whole[left + size_t(x)])
                    << "width " << w << " cell " << x;
            }
        }
    }
}

// Tab stops count from the start of the wrapped row and not of the line: in column 4 the tab would
// run past the six cells, so it moves down and is measured again from column 0.
TEST(PanePaint, InvisibleCharactersOnWrappedRowsAfterWideCharacters) {
    Editor_Ptr e("\xE7\x95\x8C a\tb c d", "i.txt");
    e->list = true;
    e->wrap = true;
    e->trailws = false;
    paint(e, 6, 4);
    // 界 takes two cells; the tab, which would run to column 8, starts the second row, where it
    // takes four.
    EXPECT_EQ(row_text(0), "\xE7\x95\x8C~\xC2\xB7"
                           "a  ");
    EXPECT_EQ(row_text(1), "\xE2\x86\x92   b\xC2\xB7");
    EXPECT_EQ(row_text(2), "c\xC2\xB7"
                           "d\xC2\xB6  ");
}

// The walk keeps its place and width between calls so that a long line is not measured from the
// start each time; here it must give the same answers as the plain functions. The texts hold tabs,
// wide and combining characters and malformed bytes, and n also stops inside characters.
TEST(WidthWalk, AgreesWithTheWidthOfEveryPrefix) {
    const std::string texts[] = {"plain ascii", "a\tb\t\tc", "\xE7\x95\x8C\xE7\x95\x8Cx",
                                 "e\xCC\x81t\xC3\xA9\tz", "bad \xFF\xC3 bytes"};
    for (const std::string& t : texts) {
        tui::Width_Walk forward{t};
        // Starts one before the text and ends one past it, so both out-of-range sides are compared
        // as well.
        for (int64_t n = -1; n <= int64_t(t.size()) + 1; ++n)
            EXPECT_EQ(forward.to(n), tui::display_width(t, n)) << t << " " << n;
        for (int32_t c = 0; c <= tui::display_width(t, int64_t(t.size())) + 1; ++c) {
            // A new walk for each column, because the check after it moves this one on to the end
            // of the text.
            tui::Width_Walk upto{t};
            EXPECT_EQ(upto.upto(c), tui::byte_at_column(t, c)) << t << " column " << c;
            // and it goes on from there as if measured from the start
            for (int64_t n = upto.at; n <= int64_t(t.size()); ++n)
                EXPECT_EQ(upto.to(n), tui::display_width(t, n)) << t << " " << n;
        }
        // Targets in falling order: a request before the current place must not return a width
        // left over from further on.
        tui::Width_Walk backward{t};
        for (int64_t n = int64_t(t.size()); n >= 0; --n)
            EXPECT_EQ(backward.to(n), tui::display_width(t, n)) << t << " " << n;
    }
}

// Without an override the painter gets the live theme itself, which the address shows. With one it
// gets a copy that has to be renewed when either the styles or the theme change.
TEST(PanePalette, FamilyOverridesFollowThemeAndStyleChanges) {
    Editor_Ptr e("x", "[grep]");
    e->pane_family = editor::Pane_Family::Results;
    EXPECT_EQ(&tui::pane_palette(e), &editor::theme);
    editor::pane_styles[1].bg_set = true;
    editor::pane_styles[1].bg = {1, 0, 0, 1};
    // A direct write to the style table is not noticed by itself; raising the generation tells
    // holders of a copy to rebuild it. Each write in this test is followed by the same step.
    ++editor::pane_style_gen;
    const editor::Theme& p = tui::pane_palette(e);
    EXPECT_EQ(p[Slot::Bg], (editor::Color{1, 0, 0, 1}));
    EXPECT_EQ(p[Slot::Syn_Keyword], editor::theme[Slot::Syn_Keyword]);
    editor::pane_styles[1].bg = {0, 1, 0, 1};
    ++editor::pane_style_gen;
    EXPECT_EQ(tui::pane_palette(e)[Slot::Bg], (editor::Color{0, 1, 0, 1}));
    // The theme changes here without a new style generation, so the copy has to follow the theme
    // too.
    editor::theme_set_color("syn.keyword", {0, 0, 1, 1});
    EXPECT_EQ(tui::pane_palette(e)[Slot::Syn_Keyword], (editor::Color{0, 0, 1, 1}));
    // Style table and theme outlive the test: both are put back, and with the override gone the
    // palette is the live theme again.
    editor::pane_styles[1] = {};
    ++editor::pane_style_gen;
    editor::theme_apply("catppuccin-mocha");
    EXPECT_EQ(&tui::pane_palette(e), &editor::theme);
}

TEST(PanePaint, TinyPanesAndMissingEditors) {
    fresh_screen(10, 3);
    tui::draw_pane(nullptr, true, 0, 0, 10, 3, {});
    EXPECT_EQ(row_text(0), "          ");
    Editor_Ptr e("hello", "h.txt");
    tui::draw_pane(e, true, 0, 0, 10, 1, {});
    // At ten columns the mode label is cut to " -- NORMAL"; the position is then written over
    // cells 6 to 8 and the last cell keeps the label's L.
    EXPECT_EQ(row_text(0), " -- NO1:1L"); // the position wins when nothing fits
    // A pane one row high has its status row and no text row, so there is no place to show the
    // cursor.
    EXPECT_FALSE(tui::screen.cursor_visible);
    EXPECT_EQ(row_text(1), "          ");
}

// The parts of a cell that two paints are compared by; the underline's colour is not among them.
struct Painted_Cell {
    uint32_t rune;
    Rgb fg, bg;
    uint8_t attrs;
    bool operator==(const Painted_Cell&) const = default;
};

// Copies the cells, because the next paint sets up a new screen and the first picture would be
// gone.
std::vector<Painted_Cell> painted_cells() {
    std::vector<Painted_Cell> out;
    for (size_t i = 0; i < tui::screen.cells; ++i) {
        const tui::Cell& c = tui::screen.back[i];
        out.push_back({c.rune, c.fg, c.bg, c.attrs});
    }
    return out;
}

// Cycles through eight lines that bring the lexer into different states, among them a block
// comment that opens on one line and closes on the next. The 8 in the index must match the number
// of entries in `body`.
std::string c_lines(int n) {
    static const char* body[] = {
        "int a = 1; // note",     "/* opens", "   still inside */ b++;", "char* s = \"str\";",
        "#define X(y) ((y) + 2)", "",         "for (;;) { break; }",     "/* one */ int c;"};
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(body[i % 8]) + "\n";
    return s;
}

TEST(PaneLexCache, GridsEqualAFreshLexAcrossRandomEdits) {
    // Openers and closers of block comments and strings shift the entry state of every later
    // line, so a cache keyed wrongly shows stale colours below the edit.
    static const char* pieces[] = {"/*", "*/", "\"", "\n", "x", "//", " ", "\\", "'"};
    for (bool wrap : {false, true}) {
        // The seeds are fixed, so a failing step can be run again with the same edits.
        Editor_Ptr e(c_lines(48), "r.c");
        e->line_numbers = 1;
        e->wrap = wrap;
        std::mt19937 rng(wrap ? 7 : 11);
        tui::_lex_cache_clear();
        for (int step = 0; step < 300; ++step) {
            int64_t size = buffer::rope_len(e->rope);
            int64_t at = int64_t(rng() % uint32_t(size + 1));
            if (rng() % 3 == 0 && size > 0)
                editor_test::change(e, std::min(at, size - 1), "",
                                    std::min<int64_t>(1 + rng() % 3, size - at));
            else
                editor_test::change(e, at, pieces[rng() % std::size(pieces)]);
            int64_t lines = buffer::rope_line_count(e->rope);
            // Cursor and top move together to a random line among the first 30, so views also
            // begin inside a comment that was opened above them and need the right entry state.
            e->cursor->line = e->cursor->top =
                int64_t(rng() % uint32_t(std::min<int64_t>(lines, 30)));
            e->cursor->top_sub = 0;
            e->cursor->col = 0;
            paint(e, 30, 16);
            std::vector<Painted_Cell> cached = painted_cells();
            // The second paint lexes afresh and serves as the reference. It also refills the
            // cache, so the first paint of the next step works with entries that are exactly one
            // edit old.
            tui::_lex_cache_clear();
            paint(e, 30, 16);
            ASSERT_EQ(cached, painted_cells()) << "step " << step << " wrap " << wrap << "\n"
                                               << editor_test::text_of(e);
        }
    }
}

// A cached line is found by its text and the state in which the lexer enters it, not by its
// number. That is why lines that only moved, or returned to an earlier text, cost nothing.
TEST(PaneLexCache, AnEditRelexesOnlyLinesWhoseTextOrEntryStateChanged) {
    std::string text;
    for (int i = 0; i < 30; ++i) text += "int v" + std::to_string(i) + " = 1;\n";
    Editor_Ptr e(text, "k.c");
    tui::_lex_cache_clear();
    paint(e, 40, 12); // 11 text rows
    // Makes one edit, paints, and returns how many lines that paint had to lex. The counter
    // belongs to the whole process, so only its difference has meaning.
    auto misses_after = [&](int64_t offset, std::string_view insert, int64_t del) {
        int64_t before = tui::_lex_cache_misses;
        editor_test::change(e, offset, insert, del);
        paint(e, 40, 12);
        return tui::_lex_cache_misses - before;
    };
    int64_t line3 = buffer::rope_line_start(e->rope, 3);
    struct Case {
        const char* what;
        int64_t offset;
        const char* insert;
        int64_t del;
        int64_t misses;
    } cases[] = {
        {"a letter on one line", line3 + 4, "w", 0, 1},
        {"the same letter taken back: the old line is still known", line3 + 4, "", 1, 0},
        {"a comment opened on line 3 changes every later shown line", line3, "/*", 0, 8},
        {"closed again: the lines below come back as they were", line3, "", 2, 0},
        {"a line split in two shifts the rest, whose lexing stays valid", line3 + 4, "\n", 0, 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(misses_after(c.offset, c.insert, c.del), c.misses) << c.what;
}

TEST(GhostColor, BlendsTheBackgroundTowardTheGhostColour) {
    // A copy, so the live theme keeps its colours.
    editor::Theme t = editor::theme;
    t[Slot::Bg] = {0, 0, 0, 1};
    t[Slot::Ghost_Fg] = {1, 0.5f, 0, 0.5f};
    // Half way from black to (1, 0.5, 0) is (0.5, 0.25, 0), which rounds to the bytes 128, 64 and
    // 0.
    EXPECT_EQ(tui::ghost_color(t), (Rgb{128, 64, 0}));
    t[Slot::Ghost_Fg].a = 3;
    // An alpha above 1 acts as 1, which gives the ghost colour itself instead of channels beyond
    // their range.
    EXPECT_EQ(tui::ghost_color(t), (Rgb{255, 128, 0}));
}

// A session paused in /w/a.c with the given locals of its selected frame.
struct Paused_Fixture : ::testing::Test {
    debug::Client* c = nullptr;
    // Builds one frame and selects it both by index 0 and by id 1, then makes the client the
    // global session, which the inline values read. The fixture keeps its own pointer, so a test
    // may clear the global one.
    void SetUp() override {
        c = debug::create();
        c->state = debug::State::Paused;
        debug::Frame f;
        f.id = 1;
        f.name = "main";
        f.file = "/w/a.c";
        c->frames.push_back(std::move(f));
        c->selected_frame = 0;
        c->selected_frame_id = 1;
        debug::session = c;
    }
    void TearDown() override {
        // The global pointer is cleared before the client is destroyed. The switch and the pane
        // pointer are reset as well, since single tests change them and later ones count on the
        // defaults.
        debug::session = nullptr;
        debug::locals().clear();
        debug::inline_values_enabled = true;
        debug::pane_editor = nullptr;
        debug::destroy(c);
    }
    static void locals(std::initializer_list<std::pair<const char*, const char*>> list) {
        debug::Row_List& rows = debug::locals();
        // Replaces the earlier list, so a test gets just the variables it names, in the given
        // order.
        rows.clear();
        for (const auto& [name, value] : list) {
            debug::Var_Row r;
            r.name = name;
            r.value = value;
            rows.push_back(std::move(r));
        }
    }
};

// A line shows the values of the variables it mentions, as whole names: "none" begins with n but
// gets nothing. "int n = k;" is 10 columns long, so after one blank the values fill columns 11 to
// 22.
TEST_F(Paused_Fixture, InlineValuesOneColumnAfterTheLineOnItsLastSegment) {
    locals({{"n", "1"}, {"k", "2"}});
    Editor_Ptr e("int n = k;\nk++;\nnone", "/w/a.c");
    e->cursor->line = 2;
    paint(e, 30, 4);
    EXPECT_EQ(rows(0, 3), (std::vector<std::string>{padded("int n = k; n = 1, k = 2", 30),
                                                    padded("k++; k = 2", 30), padded("none", 30)}));
    Rgb ghost = tui::ghost_color(editor::theme);
    for (int32_t x = 11; x < 23; ++x) EXPECT_EQ(tui::back_cell(x, 0)->fg, ghost) << x;
    EXPECT_EQ(tui::back_cell(5, 1)->fg, ghost);
    // Clipped to the text area like the line itself.
    paint(e, 15, 4);
    // Eleven columns of line and blank leave four for the values, so "n = 1" is cut in the middle
    // without a mark.
    EXPECT_EQ(row_text(0), "int n = k; n = ");

    // Wrapped: only the row that ends the line carries them.
    Editor_Ptr w("k=xxxxxxxxxxxx", "/w/a.c");
    w->wrap = true;
    paint(w, 10, 4);
    // The second row holds the last four characters, a blank and "k = 2", which makes exactly ten
    // columns.
    EXPECT_EQ(rows(0, 3), (std::vector<std::string>{
                              "k=xxxxxxxx",
                              "xxxx k = 2",
                              "          ",
                          }));
}

// The first case shows the value; each of the others changes one condition, so a missing value
// points to that condition alone.
TEST_F(Paused_Fixture, InlineValuesAbsentUnlessPausedInThisFile) {
    locals({{"n", "1"}});
    struct Case {
        const char* name;
        const char* path;
        debug::State state;
        bool enabled;
        bool is_pane;
        bool shown;
    } cases[] = {
        {"paused here", "/w/a.c", debug::State::Paused, true, false, true},
        {"running", "/w/a.c", debug::State::Running, true, false, false},
        {"another file", "/w/b.c", debug::State::Paused, true, false, false},
        {"switched off", "/w/a.c", debug::State::Paused, false, false, false},
        {"the debug pane", "/w/a.c", debug::State::Paused, true, true, false},
    };
    for (const Case& k : cases) {
        Editor_Ptr e("n;", k.path);
        c->state = k.state;
        debug::inline_values_enabled = k.enabled;
        debug::pane_editor = k.is_pane ? e.e : nullptr;
        paint(e, 12, 2);
        EXPECT_EQ(row_text(0), padded(k.shown ? "n; n = 1" : "n;", 12)) << k.name;
    }
}

// The joined text is cut at byte 512 even inside a value. The pane is 600 columns wider than where
// the values begin, so the blanks after the cut show that the limit ended them and not the pane's
// edge.
TEST_F(Paused_Fixture, InlineValuesKeepTo512Bytes) {
    std::string value(40, 'v');
    std::string line, whole;
    debug::Row_List& rows = debug::locals();
    for (int i = 0; i < 20; ++i) {
        debug::Var_Row r;
        r.name = "a" + std::to_string(i);
        r.value = value;
        line += std::string(r.name) + ";";
        whole += (i ? ", " : "") + std::string(r.name) + " = " + value;
        rows.push_back(std::move(r));
    }
    ASSERT_GT(whole.size(), 600u);
    Editor_Ptr e(line, "/w/a.c");
    int32_t start = int32_t(line.size()) + 1;
    paint(e, start + 600, 2);
    EXPECT_EQ(row_text(0).substr(size_t(start)), padded(whole.substr(0, 512), 600));
}

TEST_F(Paused_Fixture, AClosedFoldsCountTakesThePlaceOfTheValues) {
    // The value text is longer than the fold's note, so if both were drawn its end would stick out
    // behind the note.
    locals({{"n", "123456789012"}});
    Editor_Ptr e("int f(int n) {\n  n++;\n  return n;\n}\nend", "/w/a.c");
    ASSERT_TRUE(buffer::folds_close(&e->folds, 0, 3, buffer::Fold_Kind::Bracket));
    e->cursor->line = 4;
    paint(e, 36, 4);
    // "⋯ 3 lines" fills nine cells from column 15.
    EXPECT_EQ(row_text(0), "int f(int n) { \xE2\x8B\xAF 3 lines" + std::string(36 - 24, ' '));
    EXPECT_EQ(row_text(1), padded("end", 36));
    // Without the fold the same line shows the value.
    buffer::folds_clear(&e->folds);
    paint(e, 36, 6);
    EXPECT_EQ(row_text(0), padded("int f(int n) { n = 123456789012", 36));
    EXPECT_EQ(row_text(1), padded("  n++; n = 123456789012", 36));
}

// The [debug] pane: its text, and one decoration record per line as the pane builder makes them.
struct Debug_Pane_Fixture : Paused_Fixture {
    // Code points of the glyphs, in the form a cell's rune has, so they can be compared without
    // UTF-8.
    static constexpr uint32_t play = 0x25B6, over = 0x21B7, in = 0x2193, out = 0x2191,
                              restart = 0x21BB, stop = 0x25A0, guide = 0x2502, marker = 0x25CF,
                              open = 0x25BE, closed = 0x25B8;
    // The text of one pane line with the fields of its decoration record; `fill` turns a list of
    // these into both.
    struct Row {
        const char* text;
        debug::Pane_Row_Kind kind;
        uint8_t expander;
        uint8_t flags;
        uint8_t depth;
        int16_t expander_col;
        uint16_t guide_col;
    };
    // Starts empty; `fill` gives it its content.
    Editor_Ptr pane{"", "[debug]"};
    std::vector<std::string> lines;
    // Text and records are tied together by position alone: record i decorates line i, so both are
    // rebuilt in one pass. The list must not be empty, because the last newline is removed
    // afterwards and would otherwise leave a line without a record.
    void fill(std::initializer_list<Row> list) {
        std::string text;
        lines.clear();
        debug::pane_rows().clear();
        for (const Row& r : list) {
            lines.emplace_back(r.text);
            text += std::string(r.text) + "\n";
            debug::Pane_Row row;
            row.kind = r.kind;
            row.expander = r.expander;
            row.flags = r.flags;
            row.depth = r.depth;
            row.expander_col = r.expander_col;
            row.guide_col = r.guide_col;
            debug::pane_rows().push_back(row);
        }
        text.pop_back();
        editor::editor_set_content(pane, text, "[debug]");
        pane->line_numbers = 0;
        // The decorations belong to the editor this pointer names and not to its "[debug]" name.
        debug::pane_editor = pane;
    }
    // Runs before the base part, which resets the pane pointer and the session and has to be
    // called by hand, as an override replaces it.
    void TearDown() override {
        debug::pane_rows().clear();
        editor::debug_row_spans_hook = nullptr;
        Paused_Fixture::TearDown();
    }
};

TEST_F(Debug_Pane_Fixture, RowDecorations) {
    using K = debug::Pane_Row_Kind;
    // How the table leads to the marks: expander 3 is drawn open and 2 closed at `expander_col`.
    // With 0 or 1 a closed one appears only if flag 1 is set, and a column of -1 draws none. Depth
    // 2 with guide column 3 gives guides at 3 and 5. Flag 1 also tints the row, and flag 4 puts
    // the marker in column 0.
    fill({
        {"                   paused", K::Toolbar, 0, 0, 0, -1, 0},
        {"   Variables", K::Header, 3, 0, 0, 1, 0},
        {"     p = {...}", K::Local, 2, 0, 0, 3, 3},
        {"         x = 1", K::Local, 1, 0, 2, 7, 3},
        {"     #0 main", K::Frame, 0, 1, 0, 3, 0},
        {"     #1 start", K::Frame, 0, 0, 0, 3, 0},
        {"   1. !   e = err", K::Watch, 1, 4, 0, 8, 8},
        {"     q = {...}", K::Local, 3, 1, 0, 3, 3},
        {"     r = {...}", K::Local, 2, 1, 0, 3, 3},
        {"     s = 3", K::Local, 1, 1, 0, 3, 3},
        {"output", K::Output, 3, 0, 0, -1, 0},
    });
    // On the output line, the one row whose background is not compared, so the cursor line's tint
    // is not mistaken for a band.
    pane->cursor->line = 10;
    struct Mark {
        int32_t line, col;
        uint32_t rune;
        Slot slot;
    } marks[] = {
        {0, 1, play, Slot::Dbg_Chevron},     {0, 4, over, Slot::Dbg_Chevron},
        {0, 7, in, Slot::Dbg_Chevron},       {0, 10, out, Slot::Dbg_Chevron},
        {0, 13, restart, Slot::Dbg_Chevron}, {0, 16, stop, Slot::Dbg_Chevron},
        {1, 1, open, Slot::Dbg_Chevron},     {2, 3, closed, Slot::Dbg_Chevron},
        {3, 3, guide, Slot::Line_Num},       {3, 5, guide, Slot::Line_Num},
        {4, 3, closed, Slot::Dbg_Chevron},   {6, 0, marker, Slot::Diag_Error},
        {7, 3, open, Slot::Dbg_Chevron},     {8, 3, closed, Slot::Dbg_Chevron},
        {9, 3, closed, Slot::Dbg_Chevron},
    };
    bool active[] = {false, false, false, false, true, false, false, true, true, true};
    paint(pane, 30, 12);
    Rgb plain = theme_rgb(Slot::Bg);
    Rgb band = tint_over(plain, editor::theme[Slot::Dbg_Row_Active]);
    ASSERT_NE(band, plain);
    for (int32_t y = 0; y < 11; ++y) {
        std::string line = padded(lines[size_t(y)], 30);
        // The expected row starts as the plain text, one rune for each byte since it is ASCII, and
        // the marks are then laid over it. A glyph drawn anywhere else therefore fails too.
        std::u32string runes(line.begin(), line.end());
        for (const Mark& m : marks)
            if (m.line == y) runes[size_t(m.col)] = m.rune;
        for (int32_t x = 0; x < 30; ++x) {
            const tui::Cell* cell = tui::back_cell(x, y);
            EXPECT_EQ(cell->rune, uint32_t(runes[size_t(x)])) << "line " << y << " col " << x;
        }
        if (y < 10) {
            for (int32_t x : {0, 12, 29})
                EXPECT_EQ(tui::back_cell(x, y)->bg, active[y] ? band : plain) << y << "," << x;
        }
    }
    for (const Mark& m : marks)
        EXPECT_EQ(tui::back_cell(m.col, m.line)->fg, theme_rgb(m.slot)) << m.line << "," << m.col;

    // The toolbar is bright only while the session is paused.
    c->state = debug::State::Running;
    paint(pane, 30, 12);
    for (int32_t col : {1, 4, 7, 10, 13, 16}) {
        // The six buttons are the first six marks, three columns apart: 1 / 3 = 0, 4 / 3 = 1, up
        // to 16 / 3 = 5.
        EXPECT_EQ(tui::back_cell(col, 0)->rune, marks[col / 3].rune);
        EXPECT_EQ(tui::back_cell(col, 0)->fg, theme_rgb(Slot::Syn_Comment)) << col;
    }
    // With no session at all the toolbar is dim as well, so the painter has to cope with a null
    // pointer here.
    debug::session = nullptr;
    paint(pane, 30, 12);
    EXPECT_EQ(tui::back_cell(16, 0)->fg, theme_rgb(Slot::Syn_Comment));
    // Another editor with the same text gets none of it.
    debug::session = c;
    // The records are still there, but no editor is named as the debug pane, so the text is shown
    // as it is, without buttons, marker or expanders.
    debug::pane_editor = nullptr;
    paint(pane, 30, 12);
    EXPECT_EQ(row_text(0), padded(lines[0], 30));
    EXPECT_EQ(row_text(6), padded(lines[6], 30));
    EXPECT_EQ(row_text(4), padded(lines[4], 30));
}

TEST_F(Debug_Pane_Fixture, MarkerAtThePaneEdgeAndGlyphsFromTheTextOrigin) {
    using K = debug::Pane_Row_Kind;
    fill({
        {"                   paused", K::Toolbar, 0, 0, 0, -1, 0},
        {"   1. !   e = an error text that wraps", K::Watch, 2, 4, 1, 8, 3},
    });
    // With line numbers the text starts at x + 4; the marker stays at the pane's own column.
    pane->line_numbers = 1;
    // Painted by hand because the pane starts at column 2: glyph positions must be counted from
    // the pane and its gutter, not from the edge of the screen. Two lines make the gutter 4 wide.
    fresh_screen(34, 4);
    tui::draw_pane(pane, true, 2, 0, 30, 4, {});
    EXPECT_EQ(tui::back_cell(2 + 4 + 1, 0)->rune, play);
    EXPECT_EQ(tui::back_cell(2 + 4 + 16, 0)->rune, stop);
    EXPECT_EQ(tui::back_cell(2, 1)->rune, marker);
    EXPECT_EQ(tui::back_cell(2 + 4 + 3, 1)->rune, guide);
    EXPECT_EQ(tui::back_cell(2 + 4 + 8, 1)->rune, closed);

    // Wrapped: the marker only on the first row of the line.
    pane->line_numbers = 0;
    pane->wrap = true;
    // The watch line is 38 characters long and the pane 26 wide, so it continues on row 2.
    paint(pane, 26, 5);
    EXPECT_EQ(tui::back_cell(0, 1)->rune, marker);
    ASSERT_NE(row_text(2), std::string(26, ' ')); // the line goes on here
    EXPECT_NE(tui::back_cell(0, 2)->rune, marker);
}

// With alpha 1 the band hides whatever lies under it, so it has to be laid down before the text
// and the glyphs.
TEST_F(Debug_Pane_Fixture, AnOpaqueBandKeepsTheRowsText) {
    using K = debug::Pane_Row_Kind;
    fill({{"     #0 main", K::Frame, 0, 1, 0, 3, 0}, {"", K::Plain, 0, 0, 0, -1, 0}});
    pane->cursor->line = 1;
    editor::Color saved = editor::theme[Slot::Dbg_Row_Active];
    editor::theme[Slot::Dbg_Row_Active] = {0.2f, 0.3f, 0.4f, 1};
    // The colour is written straight into the theme, so the generation is raised by hand to keep
    // anything derived from it from going stale; the same holds for putting it back.
    ++editor::theme_generation;
    paint(pane, 20, 3);
    // Restored before the checks: the painted cells already hold finished colours, and a failing
    // check cannot leave the changed theme behind.
    editor::theme[Slot::Dbg_Row_Active] = saved;
    ++editor::theme_generation;
    EXPECT_EQ(row_text(0), "   \xE2\x96\xB8 #0 main" + std::string(8, ' '));
    // 0.2, 0.3 and 0.4 times 255 are 51, 76.5 and 102, and the middle one is rounded up.
    EXPECT_EQ(tui::back_cell(15, 0)->bg, (Rgb{51, 77, 102}));
}

TEST_F(Debug_Pane_Fixture, RowSpansFromTheHookInPlaceOfTheLexer) {
    using K = debug::Pane_Row_Kind;
    fill({{"   Stack (2)", K::Header, 3, 0, 0, 1, 0}, {"   Watches", K::Header, 3, 0, 0, 1, 0}});
    // Static because the hook is a lambda without captures; it is cleared first since it would
    // keep entries if the test ran again in the same process.
    static std::vector<std::pair<int64_t, std::string>> asked;
    asked.clear();
    editor::debug_row_spans_hook = [](const editor::Editor* e, int64_t line, std::string_view text,
                                      syntax::Span* out, int32_t capacity, int32_t* count) {
        asked.emplace_back(line, std::string(text));
        // Returning false leaves the row to the lexer. The capacity is tested before anything is
        // written, because two spans follow.
        if (e != debug::pane_editor || line != 0 || capacity < 2) return false;
        // The ends are exclusive: 3 to 8 is "Stack" and 9 to 12 is "(2)", which leaves the blank
        // in column 8 in the plain text colour.
        out[0] = {3, 8, syntax::Span_Kind::Keyword};
        out[1] = {9, 12, syntax::Span_Kind::Number};
        *count = 2;
        return true;
    };
    paint(pane, 20, 3);
    // One call for each shown line, from top to bottom, with the line's complete text.
    EXPECT_EQ(asked, (std::vector<std::pair<int64_t, std::string>>{{0, "   Stack (2)"},
                                                                   {1, "   Watches"}}));
    EXPECT_EQ(tui::back_cell(3, 0)->fg, theme_rgb(Slot::Syn_Keyword));
    EXPECT_EQ(tui::back_cell(7, 0)->fg, theme_rgb(Slot::Syn_Keyword));
    EXPECT_EQ(tui::back_cell(9, 0)->fg, theme_rgb(Slot::Syn_Number));
    EXPECT_EQ(tui::back_cell(8, 0)->fg, theme_rgb(Slot::Syn_Text));
    // A row the hook declines keeps the lexer's colours.
    Editor_Ptr source("int x;", "/w/a.c");
    paint(source, 20, 2);
    // The hook is asked about ordinary editors as well, so it has to recognise its own pane
    // itself, as the one above does.
    EXPECT_EQ(asked.back(), (std::pair<int64_t, std::string>{0, "int x;"}));
    EXPECT_EQ(tui::back_cell(0, 0)->fg, theme_rgb(Slot::Syn_Type));
}

} // namespace
