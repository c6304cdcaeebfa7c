// The layers over a text pane's rows, recorded through paint_pane on a headless window with fixed
// font metrics (8 px a cell, 16 px a line, no text engine): the bracket partner, the inline
// suggestion, the cursors, the diagnostics' zigzags and the hovered link's underline. Then the
// hovered link as the terminal's mouse reports set it, through the decoder and the routing of the
// started program.
#include "windows/paint/pane_overlay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/fold.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/editor/hovered_link.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "tests/support/temp_dir.h"
#include "tui/frame.h"
#include "tui/input.h"
#include "tui/paint.h"
#include "tui/screen_test_support.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/key_test_support.h"
#include "windows/main.h"
#include "windows/paint/paint_record_test_support.h"
#include "windows/paint/pane_paint.h"
#include "windows/tui_main.h"

namespace {

using namespace paint_test;

struct Pane_Overlay : One_Pane {
    void SetUp() override {
        One_Pane::SetUp();
        editor::hovered_link = {};
    }
    void TearDown() override {
        editor::hovered_link = {};
        One_Pane::TearDown();
    }
    void put_cursor(int64_t line, int64_t col) {
        e->cursor->line = line;
        e->cursor->col = col;
    }
    void add_cursor(int64_t line, int64_t col) {
        buffer::Cursor c = *e->cursor;
        c.line = line;
        c.col = col;
        e->cursors.push_back(c);
    }
    // Kept in the order the language-server client keeps them.
    void add_diagnostic(int32_t line, int32_t col, int32_t end, int32_t severity = 1) {
        e->diagnostics.push_back({.line = line, .col = col, .end_col = end, .severity = severity});
        std::stable_sort(e->diagnostics.begin(), e->diagnostics.end(), editor::diagnostic_before);
    }
    // In Insert mode with the cursor on a bracket: its partner, a suggestion, a secondary cursor
    // and a diagnostic of the severity.
    void every_layer(int32_t severity) {
        editor::editor_set_content(e, "f(a) b\nc", "/p/a.txt");
        e->mode = editor::Mode::Insert;
        put_cursor(0, 1);
        add_cursor(1, 0);
        editor::editor_set_ghost(e, "zz", editor::Ghost_Command);
        add_diagnostic(0, 5, 6, severity);
    }
    static std::vector<Cmd> paths(Slot s) { return of(Paint_Kind::Path, int(s)); }
    // The clip around a command: the innermost one pushed before it and not yet popped.
    static std::optional<windows::Paint_Rect> clip_of(const Cmd& c) {
        std::vector<windows::Paint_Rect> open;
        for (const Cmd& k : recorded()) {
            if (k.index >= c.index) break;
            if (k.kind == Paint_Kind::Push_Clip) open.push_back(k.rect);
            if (k.kind == Paint_Kind::Pop_Clip && !open.empty()) open.pop_back();
        }
        if (open.empty()) return std::nullopt;
        return open.back();
    }
};

TEST_F(Pane_Overlay, TheMatchingBracketIsTintedOverItsGlyph) {
    editor::editor_set_content(e, "if (a(b)) x\n{\n  y\n}", "/p/a.txt");
    e->line_numbers = 1; // 4 cells: the text starts at 32
    struct Case {
        int64_t line, col;
        float x, y;
    };
    for (Case c : {Case{0, 3, 32 + 8 * 8, 0}, Case{0, 8, 32 + 3 * 8, 0}, Case{1, 0, 32, 48},
                   Case{3, 0, 32, 16}}) {
        SCOPED_TRACE(testing::Message() << c.line << ":" << c.col);
        put_cursor(c.line, c.col);
        paint();
        std::vector<Cmd> tint = fills(Slot::Bracket_Match);
        ASSERT_EQ(tint.size(), 1u);
        EXPECT_BOX(tint[0], c.x, c.y, 8, 16);
        std::optional<windows::Paint_Rect> clip = clip_of(tint[0]);
        ASSERT_TRUE(clip);
        EXPECT_RECT(*clip, 32, 0, 800, 580);
        // Over the text of its row.
        for (const Cmd& t : texts(Slot::Syn_Text)) {
            if (t.at.y == c.y) {
                EXPECT_LT(t.index, tint[0].index);
            }
        }
    }
    put_cursor(0, 1); // not on a bracket
    paint();
    EXPECT_TRUE(fills(Slot::Bracket_Match).empty());
    put_cursor(0, 3);
    paint(0);
    EXPECT_TRUE(fills(Slot::Bracket_Match).empty());
    e->wrap = true;
    paint();
    EXPECT_TRUE(fills(Slot::Bracket_Match).empty());
}

TEST_F(Pane_Overlay, TheBracketPartnerShowsWhereTheViewIsScrolledSideways) {
    std::string line = std::string(200, 'x') + "(abc)";
    editor::editor_set_content(e, line, "/p/a.txt");
    put_cursor(0, 204); // on ')': the view scrolls to show it
    paint();
    float sx = geometry().scrolled_text_x;
    ASSERT_LT(sx, 0);
    std::vector<Cmd> tint = fills(Slot::Bracket_Match);
    ASSERT_EQ(tint.size(), 1u);
    EXPECT_BOX(tint[0], sx + 200 * 8, 0, 8, 16);
}

TEST_F(Pane_Overlay, AGhostOfTwoLinesBlanksTheRowBelowAndTheLineGoesOnAfterIt) {
    editor::editor_set_content(e, "ab cd\nnext", "/p/a.txt");
    e->mode = editor::Mode::Insert;
    put_cursor(0, 2);
    editor::editor_set_ghost(e, "XY\nZWV", editor::Ghost_Command);
    ASSERT_TRUE(editor::ghost_valid(e));
    paint();
    std::vector<Cmd> bg = fills(Slot::Bg);
    ASSERT_EQ(bg.size(), 3u); // the body, then the two blanks
    EXPECT_BOX(bg[1], 16, 0, 800 - 16, 16);
    EXPECT_BOX(bg[2], 0, 16, 800, 16);
    std::optional<Cmd> next = text_cmd("next");
    ASSERT_TRUE(next);
    EXPECT_LT(next->index, bg[2].index);
    std::vector<Cmd> tint = fills(Slot::Cursor_Line);
    ASSERT_EQ(tint.size(), 2u); // the row's, then the one over the blank
    EXPECT_BOX(tint[1], 16, 0, 800 - 16, 16);
    EXPECT_GT(tint[1].index, bg[1].index);
    std::vector<Cmd> ghost = texts(Slot::Ghost_Fg);
    ASSERT_EQ(ghost.size(), 2u);
    EXPECT_EQ(ghost[0].text, "XY");
    EXPECT_FLOAT_EQ(ghost[0].at.x, 16);
    EXPECT_FLOAT_EQ(ghost[0].at.y, 0);
    EXPECT_EQ(ghost[1].text, "ZWV");
    EXPECT_FLOAT_EQ(ghost[1].at.x, 0);
    EXPECT_FLOAT_EQ(ghost[1].at.y, 16);
    // The rest of the cursor line follows the second ghost line, plain.
    std::optional<Cmd> rest = text_cmd(" cd");
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->slot, int(Slot::Syn_Text));
    EXPECT_FLOAT_EQ(rest->at.x, 3 * 8);
    EXPECT_FLOAT_EQ(rest->at.y, 16);
    EXPECT_GT(rest->index, ghost[1].index);
}

TEST_F(Pane_Overlay, WhereTheRestOfTheLineGoesAfterTheGhost) {
    editor::editor_set_content(e, "ab cd", "/p/a.txt");
    e->mode = editor::Mode::Insert;
    struct Case {
        const char* ghost;
        float x, y;
        int rows_below; // blanked below the cursor's row
    };
    for (Case c :
         {Case{"XY", 16 + 16, 0, 0}, Case{"XY\n", 0, 16, 1}, Case{"X\n\nABC", 24, 32, 2}}) {
        SCOPED_TRACE(c.ghost);
        put_cursor(0, 2);
        editor::editor_set_ghost(e, c.ghost, editor::Ghost_Command);
        paint();
        std::optional<Cmd> rest = text_cmd(" cd");
        ASSERT_TRUE(rest);
        EXPECT_FLOAT_EQ(rest->at.x, c.x);
        EXPECT_FLOAT_EQ(rest->at.y, c.y);
        std::vector<Cmd> bg = fills(Slot::Bg);
        ASSERT_EQ(bg.size(), c.rows_below ? 3u : 2u);
        if (c.rows_below) EXPECT_BOX(bg[2], 0, 16, 800, float(c.rows_below) * 16);
    }
    // A suggestion whose anchor the cursor left is not shown.
    put_cursor(0, 1);
    paint();
    EXPECT_TRUE(texts(Slot::Ghost_Fg).empty());
    EXPECT_FALSE(text_cmd(" cd"));
}

TEST_F(Pane_Overlay, WithWrapTheRelocatedRestEndsWithTheCursorsRow) {
    std::string text(150, 'a');
    text.replace(100, 50, std::string(50, 'b'));
    editor::editor_set_content(e, text, "/p/a.txt");
    e->wrap = true; // 100 columns a row
    e->mode = editor::Mode::Insert;
    put_cursor(0, 95);
    editor::editor_set_ghost(e, "G", editor::Ghost_Command);
    paint();
    std::optional<Cmd> rest = text_cmd("aaaaa");
    ASSERT_TRUE(rest);
    EXPECT_FLOAT_EQ(rest->at.x, 95 * 8 + 8);
    EXPECT_FLOAT_EQ(rest->at.y, 0);
}

TEST_F(Pane_Overlay, ABlockCursorPaintsTheCharacterUnderIt) {
    // "a", "é" (2 bytes), a tab, "😀" (4 bytes), "z".
    editor::editor_set_content(e, "a\xC3\xA9\t\xF0\x9F\x98\x80z", "/p/a.txt");
    struct Case {
        int64_t col;
        float x, w;
        const char* under; // nullptr: the box alone
    };
    const Case cases[] = {
        {0, 0, 8, "a"},
        {1, 8, 8, "\xC3\xA9"},
        {3, 16, 16, nullptr}, // a tab: up to the stop at 32
        {4, 32, 8, "\xF0\x9F\x98\x80"},
        {8, 40, 8, "z"},
        {9, 48, 8, nullptr}, // the end of the line: one cell
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.col);
        put_cursor(0, c.col);
        paint();
        std::vector<Cmd> box = fills(Slot::Cursor_Block);
        ASSERT_EQ(box.size(), 1u);
        EXPECT_BOX(box[0], c.x, 0, c.w, 16);
        std::vector<Cmd> ch = texts(Slot::Cursor_Char);
        if (!c.under) {
            EXPECT_TRUE(ch.empty());
            continue;
        }
        ASSERT_EQ(ch.size(), 1u);
        EXPECT_EQ(ch[0].text, c.under);
        EXPECT_FLOAT_EQ(ch[0].at.x, c.x);
        EXPECT_GT(ch[0].index, box[0].index);
    }
}

TEST_F(Pane_Overlay, InsertModeDrawsABarOnePixelIn) {
    editor::editor_set_content(e, "abcd\nefgh", "/p/a.txt");
    e->line_numbers = 1;
    e->mode = editor::Mode::Insert;
    put_cursor(1, 2);
    paint();
    EXPECT_TRUE(fills(Slot::Cursor_Block).empty());
    std::vector<Cmd> bar = paths(Slot::Cursor_Insert);
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_FLOAT_EQ(bar[0].a.x, 32 + 16 + 1);
    EXPECT_FLOAT_EQ(bar[0].a.y, 16);
    EXPECT_FLOAT_EQ(bar[0].b.x, 32 + 16 + 1);
    EXPECT_FLOAT_EQ(bar[0].b.y, 32);
    EXPECT_FLOAT_EQ(bar[0].width, 2);
    paint(0);
    EXPECT_TRUE(paths(Slot::Cursor_Insert).empty());
}

TEST_F(Pane_Overlay, WithWrapACursorAtTheRightEdgeStaysInside) {
    editor::editor_set_content(e, std::string(100, 'x'), "/p/a.txt");
    e->wrap = true; // exactly one row of 100 columns
    e->mode = editor::Mode::Insert;
    put_cursor(0, 100);
    paint();
    std::vector<Cmd> bar = paths(Slot::Cursor_Insert);
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_FLOAT_EQ(bar[0].a.x, 800 - 3 + 1);
    EXPECT_FLOAT_EQ(bar[0].a.y, 0);
}

TEST_F(Pane_Overlay, EverySecondaryCursorIsDrawnWhereItIsEvenPastTheTextEnd) {
    editor::editor_set_content(e, std::string(300, 'x') + "\n\xC3\xA9t\n" + lines_of(60),
                               "/p/a.txt");
    put_cursor(0, 0);
    add_cursor(0, 150); // right of the text end: not held inside
    add_cursor(1, 0);   // on "é"
    add_cursor(1, 3);   // at the end of its line
    add_cursor(50, 0);  // below the view
    paint();
    std::vector<Cmd> box = fills(Slot::Cursor_Block);
    ASSERT_EQ(box.size(), 4u); // the main cursor and three secondaries
    EXPECT_BOX(box[0], 0, 0, 8, 16);
    EXPECT_BOX(box[1], 150 * 8, 0, 8, 16);
    EXPECT_BOX(box[2], 0, 16, 8, 16);
    EXPECT_BOX(box[3], 16, 16, 8, 16);
    std::optional<windows::Paint_Rect> clip = clip_of(box[1]);
    ASSERT_TRUE(clip);
    EXPECT_RECT(*clip, 0, 0, 800, 580);
    std::vector<Cmd> ch = texts(Slot::Cursor_Char);
    ASSERT_EQ(ch.size(), 3u);
    EXPECT_EQ(ch[2].text, "\xC3\xA9");
    EXPECT_FLOAT_EQ(ch[2].at.y, 16);

    e->mode = editor::Mode::Insert;
    paint();
    std::vector<Cmd> bars = paths(Slot::Cursor_Insert);
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_FLOAT_EQ(bars[1].a.x, 150 * 8 + 1);
    EXPECT_FLOAT_EQ(bars[3].a.x, 16 + 1);
    EXPECT_FLOAT_EQ(bars[3].a.y, 16);
}

TEST_F(Pane_Overlay, ASecondaryCursorOnAWrappedLineIsMeasuredInItsRow) {
    editor::editor_set_content(e, std::string(250, 'x'), "/p/a.txt");
    e->wrap = true;
    put_cursor(0, 0);
    add_cursor(0, 100); // on the break: the second row's first column
    add_cursor(0, 245);
    paint();
    std::vector<Cmd> box = fills(Slot::Cursor_Block);
    ASSERT_EQ(box.size(), 3u);
    EXPECT_BOX(box[1], 0, 16, 8, 16);
    EXPECT_BOX(box[2], 45 * 8, 32, 8, 16);
}

TEST_F(Pane_Overlay, TheZigzagIsThreePixelStrokesUpAndDownCutAtItsEnd) {
    editor::editor_set_content(e, "abcdefgh", "/p/a.txt");
    add_diagnostic(0, 2, 4); // x 16 to 32: five whole strokes and one of a pixel
    paint();
    std::vector<Cmd> z = paths(Slot::Diag_Error);
    ASSERT_EQ(z.size(), 6u);
    float yb = 16 - 2;
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        bool up = i % 2 == 0;
        EXPECT_FLOAT_EQ(z[i].a.x, 16 + 3 * float(i));
        EXPECT_FLOAT_EQ(z[i].b.x, 19 + 3 * float(i));
        EXPECT_FLOAT_EQ(z[i].a.y, up ? yb + 1.5f : yb);
        EXPECT_FLOAT_EQ(z[i].b.y, up ? yb : yb + 1.5f);
        EXPECT_FLOAT_EQ(z[i].width, 1);
    }
    // The last goes down from 31 and ends at 32, a third of the way.
    EXPECT_FLOAT_EQ(z[5].a.x, 31);
    EXPECT_FLOAT_EQ(z[5].a.y, yb);
    EXPECT_FLOAT_EQ(z[5].b.x, 32);
    EXPECT_FLOAT_EQ(z[5].b.y, yb + 0.5f);
}

TEST_F(Pane_Overlay, EachSeverityHasItsColourAndInfoAndHintShareOne) {
    editor::editor_set_content(e, "abcdefgh\nabcdefgh\nabcdefgh\nabcdefgh", "/p/a.txt");
    struct Case {
        int32_t severity;
        Slot colour;
    };
    const Case cases[] = {
        {1, Slot::Diag_Error}, {2, Slot::Diag_Warning}, {3, Slot::Diag_Info}, {4, Slot::Diag_Info}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.severity);
        e->diagnostics.clear();
        add_diagnostic(1, 0, 3, c.severity);
        paint();
        std::vector<Cmd> z = paths(c.colour);
        ASSERT_EQ(z.size(), 8u);
        EXPECT_FLOAT_EQ(z[0].a.y, 16 + 16 - 2 + 1.5f);
        EXPECT_TRUE(paths(Slot::Diag_Hint).empty());
    }
}

TEST_F(Pane_Overlay, AZeroWidthDiagnosticIsACellWideWithoutWrapAndAByteWithIt) {
    editor::editor_set_content(e, "abwd", "/p/a.txt");
    w.ascii_advance[size_t('w')] = 12;
    add_diagnostic(0, 2, 2);
    paint();
    std::vector<Cmd> z = paths(Slot::Diag_Error);
    ASSERT_FALSE(z.empty());
    EXPECT_FLOAT_EQ(z.front().a.x, 16);
    EXPECT_FLOAT_EQ(z.back().b.x, 16 + 8);
    e->wrap = true;
    paint();
    z = paths(Slot::Diag_Error);
    ASSERT_FALSE(z.empty());
    EXPECT_FLOAT_EQ(z.front().a.x, 16);
    EXPECT_FLOAT_EQ(z.back().b.x, 16 + 12);
}

TEST_F(Pane_Overlay, ADiagnosticAtTheLineEndIsACellAfterItWithOrWithoutWrap) {
    editor::editor_set_content(e, "abcd\n", "/p/a.txt");
    add_diagnostic(0, 4, 4); // after "abcd"
    add_diagnostic(1, 0, 0); // the empty last line
    for (bool wrap : {false, true}) {
        SCOPED_TRACE(wrap);
        e->wrap = wrap;
        paint();
        std::vector<Cmd> z = paths(Slot::Diag_Error);
        ASSERT_GE(z.size(), 2u);
        std::vector<Cmd> first, second;
        for (const Cmd& c : z) (c.a.y < 16 ? first : second).push_back(c);
        ASSERT_FALSE(first.empty());
        ASSERT_FALSE(second.empty());
        EXPECT_FLOAT_EQ(first.front().a.x, 32);
        EXPECT_FLOAT_EQ(first.back().b.x, 40);
        EXPECT_FLOAT_EQ(second.front().a.x, 0);
        EXPECT_FLOAT_EQ(second.back().b.x, 8);
    }
}

TEST_F(Pane_Overlay, AnUnfocusedPaneShowsOnlyTheDiagnostics) {
    every_layer(2);
    paint(0);
    EXPECT_TRUE(fills(Slot::Bracket_Match).empty());
    EXPECT_TRUE(texts(Slot::Ghost_Fg).empty());
    EXPECT_TRUE(paths(Slot::Cursor_Insert).empty());
    EXPECT_FALSE(paths(Slot::Diag_Warning).empty());
    e->mode = editor::Mode::Normal;
    paint(0);
    EXPECT_TRUE(fills(Slot::Cursor_Block).empty());
    EXPECT_TRUE(texts(Slot::Cursor_Char).empty());
    EXPECT_FALSE(paths(Slot::Diag_Warning).empty());
}

TEST_F(Pane_Overlay, TheLayersComeInTheirOrderBeforeTheStatusLine) {
    every_layer(1);
    paint();
    std::vector<Cmd> tint = fills(Slot::Bracket_Match), ghost = texts(Slot::Ghost_Fg);
    std::vector<Cmd> bars = paths(Slot::Cursor_Insert), zig = paths(Slot::Diag_Error);
    std::vector<Cmd> status = fills(Slot::Statusbar_Bg);
    ASSERT_EQ(tint.size(), 1u);
    ASSERT_EQ(ghost.size(), 1u);
    ASSERT_EQ(bars.size(), 2u);
    ASSERT_FALSE(zig.empty());
    ASSERT_EQ(status.size(), 1u);
    EXPECT_LT(tint[0].index, ghost[0].index);
    EXPECT_LT(ghost[0].index, bars[0].index);
    EXPECT_FLOAT_EQ(bars[0].a.y, 0); // the main cursor before the secondary one
    EXPECT_FLOAT_EQ(bars[1].a.y, 16);
    EXPECT_LT(bars[1].index, zig.front().index);
    EXPECT_LT(zig.back().index, status[0].index);
    EXPECT_EQ(windows::paint_list.clip_depth, 0);
}

TEST_F(Pane_Overlay, ADiagnosticInAClosedFoldIsNotDrawn) {
    editor::editor_set_content(e, lines_of(20), "/p/a.txt");
    ASSERT_TRUE(buffer::folds_close(&e->folds, 5, 10, buffer::Fold_Kind::Bracket));
    add_diagnostic(7, 0, 2);
    add_diagnostic(12, 0, 2);
    paint();
    std::vector<Cmd> z = paths(Slot::Diag_Error);
    ASSERT_FALSE(z.empty());
    // Line 12 is on row 7: rows 0-5 show lines 0-5, row 6 line 11.
    for (const Cmd& c : z) {
        EXPECT_GE(c.a.y, 7 * 16);
        EXPECT_LT(c.a.y, 8 * 16);
    }
}

TEST_F(Pane_Overlay, WithWrapADiagnosticAcrossABreakIsUnderlinedOnBothRows) {
    editor::editor_set_content(e, std::string(250, 'x'), "/p/a.txt");
    e->wrap = true; // 100 columns a row
    add_diagnostic(0, 95, 105, 2);
    paint();
    std::vector<Cmd> top, next;
    for (const Cmd& c : paths(Slot::Diag_Warning)) (c.a.y < 16 ? top : next).push_back(c);
    ASSERT_FALSE(top.empty());
    ASSERT_FALSE(next.empty());
    EXPECT_FLOAT_EQ(top.front().a.x, 95 * 8);
    EXPECT_FLOAT_EQ(top.back().b.x, 800);
    EXPECT_FLOAT_EQ(next.front().a.x, 0);
    EXPECT_FLOAT_EQ(next.back().b.x, 5 * 8);
    for (const Cmd& c : next) EXPECT_GE(c.a.y, 16);
}

TEST_F(Pane_Overlay, ALongDiagnosticMakesStrokesOnlyWhereTheTextAreaIs) {
    editor::editor_set_content(e, std::string(5000, 'x'), "/p/a.txt");
    put_cursor(0, 2500); // scrolled so that the cursor shows
    add_diagnostic(0, 0, 5000);
    paint();
    float sx = geometry().scrolled_text_x;
    std::vector<Cmd> z = paths(Slot::Diag_Error);
    ASSERT_FALSE(z.empty());
    // 800 pixels of text area hold 267 strokes; one more may start left of it.
    EXPECT_LE(z.size(), 269u);
    EXPECT_LE(z.front().a.x, 0);
    EXPECT_GT(z.front().b.x, 0);
    EXPECT_LT(z.back().a.x, 800);
    EXPECT_GE(z.back().b.x, 800);
    // The phase is kept: every stroke starts a whole number of strokes after x0.
    for (const Cmd& c : z) {
        float k = (c.a.x - sx) / 3;
        EXPECT_FLOAT_EQ(k, std::round(k));
        bool up = int64_t(std::round(k)) % 2 == 0;
        EXPECT_FLOAT_EQ(c.a.y, up ? 15.5f : 14);
    }
}

TEST_F(Pane_Overlay, TheHoveredLinkIsUnderlinedThickerFromA24PixelLine) {
    editor::editor_set_content(e, "call target()", "/p/a.txt");
    editor::hovered_link = {e, 0, 5, 11};
    struct Case {
        float lh, t;
    };
    for (Case c : {Case{16, 1}, Case{23, 1}, Case{24, 2}, Case{30, 2}}) {
        SCOPED_TRACE(c.lh);
        w.line_height = c.lh;
        paint();
        std::vector<Cmd> bar = fills(Slot::Link_Underline);
        ASSERT_EQ(bar.size(), 1u);
        EXPECT_BOX(bar[0], 5 * 8, c.lh - c.t - 1, 6 * 8, c.t);
        std::optional<windows::Paint_Rect> clip = clip_of(bar[0]);
        ASSERT_TRUE(clip);
        EXPECT_RECT(*clip, 0, 0, 800, c.lh);
    }
    // Another editor's link, or one on another line, draws nothing and takes no colour.
    w.line_height = 16;
    editor::Editor* other = editor::editor_create();
    editor::hovered_link = {other, 0, 5, 11};
    paint();
    for (const Cmd& c : recorded()) EXPECT_NE(c.slot, int(Slot::Link_Underline));
    editor::hovered_link = {e, 1, 5, 11};
    paint();
    EXPECT_TRUE(fills(Slot::Link_Underline).empty());
    // Destroying the editor the link names forgets the link.
    editor::hovered_link = {other, 0, 5, 11};
    editor::editor_destroy(other);
    EXPECT_EQ(editor::hovered_link.editor, nullptr);
}

TEST_F(Pane_Overlay, AHoveredLinkAcrossAWrapBreakIsCutToEachRow) {
    editor::editor_set_content(e, std::string(250, 'x'), "/p/a.txt");
    e->wrap = true;
    editor::hovered_link = {e, 0, 90, 110};
    paint();
    std::vector<Cmd> bar = fills(Slot::Link_Underline);
    ASSERT_EQ(bar.size(), 2u);
    EXPECT_BOX(bar[0], 90 * 8, 14, 10 * 8, 1);
    EXPECT_BOX(bar[1], 0, 16 + 14, 10 * 8, 1);
}

// The started program: mouse reports through the terminal decoder and the mouse routing of the
// drawn frame set and clear the hovered link the window painter reads.
struct Link_Program : ::testing::Test {
    testsupport::Scoped_Home home;
    editor::Theme saved_theme = editor::theme;

    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(256));
        windows::tui_mode = true;
        windows::create_front_end();
        windows::install_terminal_slots();
        editor::hovered_link = {};
    }
    void TearDown() override {
        editor::hovered_link = {};
        panetree::destroy();
        windows::frontend_ready = false;
        tui::host_hooks = {};
        tui::mouse_hook = nullptr;
        tui::running = false;
        editor::theme = saved_theme;
    }
    static void type(std::string_view bytes) { windows_test::feed_terminal(bytes); }
    // A frame of an 80 × 24 terminal, so that the mouse finds the panes where they were drawn.
    static void draw() {
        tui_test::fresh_screen(80, 24);
        tui::running = true;
        tui::dirty = true;
        tui::frame();
    }
    // An SGR report of motion without a button (Ctrl adds 16) at a text cell of the editor.
    static std::string motion(const editor::Editor* e, bool ctrl, int column, int row) {
        for (int64_t i = 0; i < tui::frame_rect_count; ++i) {
            const panetree::Pane_Rect& r = tui::frame_rects[size_t(i)];
            if (r.editor != e) continue;
            int x = r.x + tui::gutter_width(e, {tui::has_focus, tui::styled_underline}) + column;
            return "\x1b[<" + std::to_string(ctrl ? 51 : 35) + ";" + std::to_string(x + 1) + ";" +
                   std::to_string(r.y + row + 1) + "M";
        }
        ADD_FAILURE() << "the editor was not drawn";
        return {};
    }
};

TEST_F(Link_Program, CtrlMotionOverAWordNamesItAndOtherMotionClearsIt) {
    editor::Editor* e = windows::focused_editor();
    ASSERT_NE(e, nullptr);
    editor::editor_set_content(e, "int main;\n  call_it(x);\n", "/p/a.c");
    draw();
    type(motion(e, true, 4, 1)); // on "call_it"
    EXPECT_EQ(editor::hovered_link, (editor::Hovered_Link{e, 1, 2, 9}));
    type(motion(e, true, 10, 1)); // on "x"
    EXPECT_EQ(editor::hovered_link, (editor::Hovered_Link{e, 1, 10, 11}));
    type(motion(e, false, 10, 1)); // Ctrl let go
    EXPECT_EQ(editor::hovered_link.editor, nullptr);
    type(motion(e, true, 1, 0)); // inside "int"
    EXPECT_EQ(editor::hovered_link, (editor::Hovered_Link{e, 0, 0, 3}));
    for (int column : {3, 8, 40}) { // a blank, the ";", past the line's end
        type(motion(e, true, 4, 1));
        ASSERT_NE(editor::hovered_link.editor, nullptr);
        type(motion(e, true, column, 0));
        EXPECT_EQ(editor::hovered_link.editor, nullptr) << column;
    }
    type(motion(e, true, 4, 1));
    type(motion(e, true, 0, 10)); // below the last line
    EXPECT_EQ(editor::hovered_link.editor, nullptr);

    // What the window painter makes of it.
    type(motion(e, true, 4, 1));
    windows::App& w = windows::app;
    w.cell_width = 8;
    w.line_height = 16;
    std::fill(std::begin(w.ascii_advance), std::end(w.ascii_advance), 8.0f);
    w.tab_advance = 32;
    paint_test::mark_theme_slots();
    e->line_numbers = 0;
    windows::paint_begin();
    windows::paint_pane(w, e, 1, 0, 0, 800, 600);
    std::vector<Cmd> bar = fills(Slot::Link_Underline);
    ASSERT_EQ(bar.size(), 1u);
    EXPECT_BOX(bar[0], 2 * 8, 16 + 14, 7 * 8, 1);
}

} // namespace
