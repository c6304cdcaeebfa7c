// One pane recorded through paint_pane on a headless window with fixed font metrics (8 px a
// cell, 16 px a line, no text engine): the body's colours and layers, the gutter and the view
// geometry it hands back to the editor.
#include "windows/paint/pane_paint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/fold.h"
#include "core/buffer/rope.h"
#include "core/buffer/wrap.h"
#include "core/debug/breakpoints.h"
#include "core/editor/editor.h"
#include "core/editor/pane_style.h"
#include "core/editor/status.h"
#include "core/editor/theme.h"
#include "core/float/float.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "core/syntax/lex.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tests/support/temp_dir.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/key_test_support.h"
#include "windows/message_window.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/paint_record_test_support.h"

namespace {

using namespace paint_test;

struct Pane_Paint : One_Pane {
    std::array<editor::Pane_Style, editor::pane_family_count> saved_styles = editor::pane_styles;

    void TearDown() override {
        One_Pane::TearDown();
        editor::pane_styles = saved_styles;
        editor::pane_style_gen++;
    }
};

TEST_F(Pane_Paint, NumberCellsFollowTheDigitsOfTheLineCount) {
    struct Case {
        int lines;
        int cells;
    };
    for (Case c : {Case{1, 4}, Case{9, 4}, Case{10, 5}, Case{99, 5}, Case{100, 6}}) {
        SCOPED_TRACE(c.lines);
        editor::editor_set_content(e, lines_of(c.lines), "/p/a.txt");
        e->line_numbers = 1;
        paint();
        EXPECT_EQ(geometry().number_cells, c.cells);
        EXPECT_FLOAT_EQ(geometry().text_offset, float(c.cells) * 8);
        EXPECT_FLOAT_EQ(geometry().text_start, float(c.cells) * 8);
        EXPECT_FLOAT_EQ(geometry().text_width, 800 - float(c.cells) * 8);
        // "1" ends two cells before the text.
        std::optional<Cmd> one = text_cmd("1");
        ASSERT_TRUE(one);
        EXPECT_FLOAT_EQ(one->at.x, float(c.cells - 3) * 8);
        EXPECT_FLOAT_EQ(one->at.y, 0);
    }
}

TEST_F(Pane_Paint, TheTextOffsetGoesToTheSlotOfThePaintedEditor) {
    editor::editor_set_content(e, lines_of(20), "/p/a.txt");
    e->line_numbers = 1;
    windows::paint_begin();
    windows::compose_window_frame(w);
    ASSERT_EQ(w.pane_slot_count, 1);
    EXPECT_FLOAT_EQ(w.pane_text_offsets[0], 5 * 8);
    e->line_numbers = 0;
    windows::paint_begin();
    windows::compose_window_frame(w);
    EXPECT_FLOAT_EQ(w.pane_text_offsets[0], 0);
}

TEST_F(Pane_Paint, LineNumbersOffTakeTheFoldMarkersWithThem) {
    editor::editor_set_content(e, "int f() {\n  return 1;\n}\n", "/p/a.c");
    e->line_numbers = 1;
    paint();
    std::vector<Cmd> nums = texts(Slot::Line_Num);
    std::vector<Cmd> hot = texts(Slot::Line_Num_Active);
    ASSERT_EQ(hot.size(), 1u); // the cursor line in the focused pane
    EXPECT_EQ(hot[0].text, "1");
    EXPECT_FALSE(nums.empty());
    e->line_numbers = 0;
    paint();
    EXPECT_TRUE(texts(Slot::Line_Num).empty());
    EXPECT_TRUE(texts(Slot::Line_Num_Active).empty());
    EXPECT_EQ(geometry().number_cells, 0);
    EXPECT_FLOAT_EQ(geometry().text_offset, 0);
}

TEST_F(Pane_Paint, RelativeNumbersCountFromTheCursorLine) {
    editor::editor_set_content(e, lines_of(8), "/p/a.txt");
    e->line_numbers = 2;
    e->cursor->line = 3;
    paint();
    // Row r shows |r - 3|, the cursor row its own number 4.
    std::vector<Cmd> nums = texts(Slot::Line_Num);
    std::vector<Cmd> hot = texts(Slot::Line_Num_Active);
    ASSERT_EQ(hot.size(), 1u);
    EXPECT_EQ(hot[0].text, "4");
    EXPECT_FLOAT_EQ(hot[0].at.y, 3 * 16);
    std::vector<std::string> shown;
    for (const Cmd& c : nums)
        if (c.text != "\xE2\x96\xBE" && c.text != "\xE2\x96\xB8") shown.push_back(c.text);
    EXPECT_EQ(shown, (std::vector<std::string>{"3", "2", "1", "1", "2", "3", "4"}));
}

TEST_F(Pane_Paint, AnUnfocusedPaneDimsItsStatusLineAndCursorNumber) {
    editor::editor_set_content(e, lines_of(3), "/p/a.txt");
    e->line_numbers = 1;
    paint(0);
    EXPECT_TRUE(fills(Slot::Statusbar_Bg).empty());
    std::vector<Cmd> dim = fills(Slot::Statusbar_Dim_Bg);
    ASSERT_EQ(dim.size(), 1u);
    EXPECT_BOX(dim[0], 0, 580, 800, 20);
    EXPECT_TRUE(texts(Slot::Line_Num_Active).empty());
    paint(1);
    EXPECT_EQ(fills(Slot::Statusbar_Bg).size(), 1u);
    EXPECT_TRUE(fills(Slot::Statusbar_Dim_Bg).empty());
}

TEST_F(Pane_Paint, ThePageHeightIsTheRowsThatFitOr24) {
    editor::editor_set_content(e, lines_of(100), "/p/a.txt");
    struct Case {
        int height; // of the whole pane; the body is 20 less
        int64_t page;
        int32_t visible;
    };
    for (Case c : {Case{600, 36, 38}, Case{20 + 16, 1, 3}, Case{20 + 10, 24, 2}}) {
        SCOPED_TRACE(c.height);
        paint(1, c.height);
        EXPECT_EQ(e->cursor->height, c.page);
        EXPECT_EQ(geometry().page_height, c.page);
        EXPECT_EQ(geometry().visible_rows, c.visible);
    }
}

TEST_F(Pane_Paint, TheRowWalkStopsAtTheBodyBottom) {
    editor::editor_set_content(e, lines_of(100), "/p/a.txt");
    e->line_numbers = 1;
    paint(1, 20 + 40); // 2.5 rows
    std::vector<Cmd> nums = texts(Slot::Line_Num);
    std::vector<Cmd> hot = texts(Slot::Line_Num_Active);
    ASSERT_EQ(hot.size(), 1u);
    std::vector<std::string> shown;
    for (const Cmd& c : nums)
        if (c.text != "\xE2\x96\xBE" && c.text != "\xE2\x96\xB8") shown.push_back(c.text);
    EXPECT_EQ(shown, (std::vector<std::string>{"2", "3"}));
}

TEST_F(Pane_Paint, APaneNoTallerThanItsStatusLinePaintsNothing) {
    editor::editor_set_content(e, lines_of(3), "/p/a.txt");
    for (int h : {0, 1, 19, 20}) {
        SCOPED_TRACE(h);
        paint(1, h);
        EXPECT_TRUE(windows::paint_list.commands.empty());
    }
    paint(1, 21);
    std::vector<Cmd> bg = fills(Slot::Bg);
    ASSERT_EQ(bg.size(), 1u);
    EXPECT_BOX(bg[0], 0, 0, 800, 1);
    paint(1, 600, 0);
    EXPECT_TRUE(windows::paint_list.commands.empty());
}

TEST_F(Pane_Paint, TheBodyBackgroundComesFirstAndTheStatusLineLast) {
    editor::editor_set_content(e, lines_of(3), "/p/a.txt");
    e->line_numbers = 1;
    paint();
    std::vector<Cmd> all = recorded();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.front().slot, int(Slot::Bg));
    EXPECT_BOX(all.front(), 0, 0, 800, 580);
    std::vector<Cmd> status = fills(Slot::Statusbar_Bg);
    ASSERT_EQ(status.size(), 1u);
    for (const Cmd& c : texts(Slot::Line_Num)) EXPECT_LT(c.index, status[0].index);
}

TEST_F(Pane_Paint, TheHorizontalScrollFollowsOnlyCursorMotion) {
    editor::editor_set_content(e, std::string(300, 'x'), "/p/a.txt");
    e->cursor->col = 200;
    paint();
    // Caret at 1600 with an 8-pixel advance: the least scroll that shows it.
    EXPECT_DOUBLE_EQ(e->hscroll, 1608 - 800);
    EXPECT_FLOAT_EQ(geometry().scrolled_text_x, -808);
    // Scrolled by input handling: kept while the cursor stays.
    e->hscroll = 50;
    paint();
    EXPECT_DOUBLE_EQ(e->hscroll, 50);
    EXPECT_FLOAT_EQ(geometry().scrolled_text_x, -50);
    // The next motion brings the cursor back with the least movement, either way.
    e->cursor->col = 199;
    paint();
    EXPECT_DOUBLE_EQ(e->hscroll, 1600 - 800);
    e->cursor->col = 10;
    paint();
    EXPECT_DOUBLE_EQ(e->hscroll, 80);
    e->cursor->col = 0;
    paint();
    EXPECT_DOUBLE_EQ(e->hscroll, 0);
}

TEST_F(Pane_Paint, WrapSwitchedOnResetsTheSubRowOnceAndDropsTheScroll) {
    editor::editor_set_content(e, std::string(1000, 'x'), "/p/a.txt");
    e->cursor->col = 900;
    paint();
    ASSERT_GT(e->hscroll, 0);
    buffer::Cursor second = *e->cursor;
    second.top_sub = 5;
    e->cursors.push_back(second);
    e->cursor->top_sub = 3;
    e->wrap = true;
    paint();
    EXPECT_EQ(geometry().wrap_columns, 100);
    EXPECT_EQ(e->cursor->wrap_width, 100);
    EXPECT_EQ(e->cursor->tab_width, 4);
    EXPECT_EQ(e->cursor->top_sub, 0);
    ASSERT_EQ(e->cursors.size(), 1u);
    EXPECT_EQ(e->cursors[0].top_sub, 0);
    EXPECT_EQ(e->cursors[0].wrap_width, 100);
    EXPECT_FLOAT_EQ(geometry().scrolled_text_x, geometry().text_start);
    // Column 900 is in segment 9: the caret is measured from the segment start.
    EXPECT_FLOAT_EQ(geometry().caret_x, 0);
    // While wrap stays on, the sub-row is the engine's.
    e->cursor->top_sub = 2;
    paint();
    EXPECT_EQ(e->cursor->top_sub, 2);
}

TEST_F(Pane_Paint, AFamilyBackgroundOutlivesAThemeSwitchAndLeavesTheStatusLineAlone) {
    editor::editor_set_content(e, lines_of(3), "/p/a.txt");
    e->pane_family = editor::Pane_Family::Debug;
    editor::Color family_bg{0.9f, 0.1f, 0.2f, 1};
    editor::pane_style_set_color(editor::Pane_Family::Debug, editor::Pane_Prop::Bg, family_bg,
                                 true);
    auto body_and_status = [&](editor::Color& body, editor::Color& status) {
        paint();
        const windows::Paint_List& p = windows::paint_list;
        ASSERT_GE(p.commands.size(), 2u);
        const windows::Paint_Color& b = p.commands.front().color;
        body = {b.r, b.g, b.b, b.a};
        for (const windows::Paint_Command& c : p.commands)
            if (c.kind() == Paint_Kind::Fill_Rect && c.rect.y0 == 580)
                status = {c.color.r, c.color.g, c.color.b, c.color.a};
    };
    editor::Color body, status;
    body_and_status(body, status);
    EXPECT_EQ(body, family_bg);
    EXPECT_EQ(status, editor::theme[Slot::Statusbar_Bg]);
    EXPECT_EQ(slot_of({status.r, status.g, status.b, status.a}), int(Slot::Statusbar_Bg));

    ASSERT_TRUE(editor::theme_apply("gruvbox"));
    body_and_status(body, status);
    EXPECT_EQ(body, family_bg);
    EXPECT_EQ(status, editor::theme[Slot::Statusbar_Bg]);
    // The body only: once painted, the live theme is back.
    EXPECT_EQ(windows::paint_theme, nullptr);

    // A plain editor showing a debugger value view is painted as the Debug family.
    e->pane_family = editor::Pane_Family::Editor;
    e->picker = editor::PickerKind::DbgValue;
    body_and_status(body, status);
    EXPECT_EQ(body, family_bg);
    e->picker = editor::PickerKind::None;
    body_and_status(body, status);
    EXPECT_EQ(body, editor::theme[Slot::Bg]);
}

TEST_F(Pane_Paint, GitChangeBarsStandAtTheRightEdgeOfTheGutter) {
    editor::editor_set_content(e, "a\nb\nnew1\nnew2\nc\nd\nmod\ne", "/p/a.txt");
    e->line_numbers = 1; // 4 cells: the text starts at 32
    gitdiff::State& gd = e->gitdiff;
    gitdiff::set_head(gd, "gone\na\nb\nc\nd\norig\ne");
    paint();
    std::vector<Cmd> del = fills(Slot::Gitdiff_Deleted);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_BOX(del[0], 32 - 7, 16 - 2, 11, 2); // under line 0
    std::vector<Cmd> add = fills(Slot::Gitdiff_Added);
    ASSERT_EQ(add.size(), 2u);
    EXPECT_BOX(add[0], 29, 32, 3, 16);
    EXPECT_BOX(add[1], 29, 48, 3, 16);
    std::vector<Cmd> mod = fills(Slot::Gitdiff_Modified);
    ASSERT_EQ(mod.size(), 1u);
    EXPECT_BOX(mod[0], 29, 96, 3, 16);

    // A hunk without a kind ahead of the others ends the walk for the lines it covers.
    gd.hunks.insert(gd.hunks.begin(), gitdiff::Hunk{gitdiff::HunkKind::None, 2, 7});
    paint();
    EXPECT_EQ(fills(Slot::Gitdiff_Deleted).size(), 1u);
    EXPECT_TRUE(fills(Slot::Gitdiff_Added).empty());
    EXPECT_TRUE(fills(Slot::Gitdiff_Modified).empty());
}

TEST_F(Pane_Paint, BreakpointsOpenTheirColumnAndMarkTheirLines) {
    testsupport::Temp_Dir dir;
    std::string path = dir / "a.c";
    testsupport::write_text(dir / "a.c", lines_of(6));
    editor::editor_set_content(e, lines_of(6), path);
    e->line_numbers = 1;
    paint();
    EXPECT_FLOAT_EQ(geometry().breakpoint_gutter, 0);
    EXPECT_FLOAT_EQ(geometry().text_offset, 4 * 8);

    ASSERT_TRUE(debug::toggle_breakpoint(path, 1));
    ASSERT_TRUE(debug::toggle_breakpoint(path, 3));
    debug::Breakpoint_List* list = debug::breakpoints_find(path);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 2u);
    (*list)[1].verified = true;
    paint();
    // Two cells for the marks, then the four number cells.
    EXPECT_FLOAT_EQ(geometry().breakpoint_gutter, 16);
    EXPECT_FLOAT_EQ(geometry().text_offset, 16 + 4 * 8);
    std::optional<Cmd> one = text_cmd("1");
    ASSERT_TRUE(one);
    EXPECT_FLOAT_EQ(one->at.x, 16 + 8);
    // Radius min(16 * 0.28, 8 * 0.5) = 4 around (8, row middle): a ring while unverified, a disc
    // once verified.
    std::vector<Cmd> rings = of(Paint_Kind::Stroke_Ellipse, int(Slot::Syn_Comment));
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_RECT(rings[0].rect, 4, 16 + 4, 12, 16 + 12);
    EXPECT_FLOAT_EQ(rings[0].width, 1.2f);
    std::vector<Cmd> discs = of(Paint_Kind::Fill_Ellipse, int(Slot::Dbg_Breakpoint));
    ASSERT_EQ(discs.size(), 1u);
    EXPECT_RECT(discs[0].rect, 4, 48 + 4, 12, 48 + 12);

    // A disabled verified breakpoint is a ring in the breakpoint colour.
    (*list)[1].enabled = false;
    paint();
    EXPECT_TRUE(of(Paint_Kind::Fill_Ellipse, int(Slot::Dbg_Breakpoint)).empty());
    EXPECT_EQ(of(Paint_Kind::Stroke_Ellipse, int(Slot::Dbg_Breakpoint)).size(), 1u);

    // Without line numbers the mark column stays.
    e->line_numbers = 0;
    paint();
    EXPECT_FLOAT_EQ(geometry().text_offset, 16);
}

TEST_F(Pane_Paint, TwoEqualLettersMatchTwiceInFour) {
    editor::editor_set_content(e, "xaaaa", "/p/a.txt");
    e->search_pattern.set("aa");
    paint();
    std::vector<Cmd> m = fills(Slot::Search_Match);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_BOX(m[0], 8, 0, 16, 16);
    EXPECT_BOX(m[1], 24, 0, 16, 16);
    // As typed in Search mode, the input wins over the last pattern.
    e->mode = editor::Mode::Search;
    e->cmdline.set("x");
    paint();
    m = fills(Slot::Search_Match);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_BOX(m[0], 0, 0, 8, 16);
}

TEST_F(Pane_Paint, CTextTakesItsSyntaxColoursAndAnOpenCommentCarriesOver) {
    editor::editor_set_content(e, "int n = 42;\n/* open\nstill */ return;", "/p/a.c");
    paint();
    std::optional<Cmd> num = text_cmd("42");
    ASSERT_TRUE(num);
    EXPECT_EQ(num->slot, int(Slot::Syn_Number));
    EXPECT_FLOAT_EQ(num->at.x, 8 * 8);
    EXPECT_FLOAT_EQ(num->at.y, 0);
    std::optional<Cmd> word = text_cmd("int");
    ASSERT_TRUE(word);
    EXPECT_NE(word->slot, int(Slot::Syn_Text));
    // The third line starts inside the comment the second one opened.
    std::optional<Cmd> still = text_cmd("still */");
    ASSERT_TRUE(still);
    EXPECT_EQ(still->slot, int(Slot::Syn_Comment));
    EXPECT_FLOAT_EQ(still->at.y, 32);
    std::optional<Cmd> ret = text_cmd("return");
    ASSERT_TRUE(ret);
    EXPECT_EQ(ret->slot, int(Slot::Syn_Keyword));
    // Plain text has no language: one piece in the text colour.
    editor::editor_set_content(e, "int n = 42;", "/p/a.txt");
    paint();
    std::optional<Cmd> plain = text_cmd("int n = 42;");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->slot, int(Slot::Syn_Text));
}

TEST_F(Pane_Paint, TabsAreGapsUpToTheNextStop) {
    editor::editor_set_content(e, "a\tb", "/p/a.txt");
    paint();
    std::optional<Cmd> a = text_cmd("a"), b = text_cmd("b");
    ASSERT_TRUE(a && b);
    EXPECT_FLOAT_EQ(a->at.x, 0);
    EXPECT_FLOAT_EQ(b->at.x, 32);
    EXPECT_FALSE(text_cmd("a\tb"));
}

TEST_F(Pane_Paint, TheCursorRowIsTintedInTheFocusedPaneOnly) {
    editor::editor_set_content(e, lines_of(4), "/p/a.txt");
    e->cursor->line = 2;
    paint(1);
    std::vector<Cmd> rows = fills(Slot::Cursor_Line);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_BOX(rows[0], 0, 32, 800, 16);
    paint(0);
    EXPECT_TRUE(fills(Slot::Cursor_Line).empty());
}

TEST_F(Pane_Paint, AVisualSelectionCoversItsColumnsInDocumentOrder) {
    editor::editor_set_content(e, "abcdefgh\nijklmnop\nqrstuvwx", "/p/a.txt");
    e->mode = editor::Mode::Visual;
    e->visual_anchor_line = 2;
    e->visual_anchor_col = 1;
    e->cursor->line = 0;
    e->cursor->col = 5;
    paint();
    std::vector<Cmd> sel = fills(Slot::Selection);
    ASSERT_EQ(sel.size(), 3u);
    EXPECT_BOX(sel[0], 40, 0, 800 - 40, 16); // from the start column to the text end
    EXPECT_BOX(sel[1], 0, 16, 800, 16);      // a middle line whole
    EXPECT_BOX(sel[2], 0, 32, 16, 16);       // up to the anchor, inclusive
    e->mode = editor::Mode::Visual_Block;
    paint();
    sel = fills(Slot::Selection);
    ASSERT_EQ(sel.size(), 3u);
    for (const Cmd& c : sel) EXPECT_BOX(c, 8, c.rect.y0, 40, 16); // columns 1 to 5
}

TEST_F(Pane_Paint, AHugeLineIsCutWithAMarkAfterItsEnd) {
    editor::editor_set_content(e, std::string(200000, 'x'), "/p/a.txt");
    // Scrolled to the cut: the text runs to the 8,192nd byte and the mark follows it.
    e->cursor->col = 8191;
    paint();
    std::optional<Cmd> mark = text_cmd("\xE2\x8B\xAF");
    ASSERT_TRUE(mark);
    EXPECT_EQ(mark->slot, int(Slot::Whitespace));
    float sx = geometry().scrolled_text_x;
    EXPECT_FLOAT_EQ(mark->at.x, sx + 8192 * 8);
    std::vector<Cmd> painted = texts(Slot::Syn_Text);
    ASSERT_FALSE(painted.empty());
    EXPECT_FLOAT_EQ(painted.back().at.x + float(painted.back().text.size()) * 8, sx + 8192 * 8);
    // At the line's start the mark lies far right of the text area, and is not recorded.
    e->cursor->col = 0;
    paint();
    EXPECT_FALSE(text_cmd("\xE2\x8B\xAF"));
}

TEST_F(Pane_Paint, TrailingBlanksAreMarkedButNotWhileTypingOnTheLine) {
    editor::editor_set_content(e, "ab  \ncd \t", "/p/a.txt");
    e->trailws = true;
    paint();
    std::vector<Cmd> ws = fills(Slot::Trailing_Ws);
    ASSERT_EQ(ws.size(), 2u);
    EXPECT_BOX(ws[0], 16, 0, 16, 16);
    EXPECT_FLOAT_EQ(ws[1].rect.x0, 16);
    EXPECT_FLOAT_EQ(ws[1].rect.y0, 16);
    e->mode = editor::Mode::Insert;
    paint();
    ws = fills(Slot::Trailing_Ws);
    ASSERT_EQ(ws.size(), 1u);
    EXPECT_FLOAT_EQ(ws[0].rect.y0, 16);
    e->mode = editor::Mode::Normal;
    e->trailws = false;
    paint();
    EXPECT_TRUE(fills(Slot::Trailing_Ws).empty());
}

TEST_F(Pane_Paint, ListMarksBlanksTabsAndTheLineEndWithoutWrapOnly) {
    editor::editor_set_content(e, "a b\tc", "/p/a.txt");
    e->list = true;
    paint();
    std::vector<Cmd> ws = texts(Slot::Whitespace);
    ASSERT_EQ(ws.size(), 3u);
    EXPECT_EQ(ws[0].text, "\xC2\xB7");
    EXPECT_FLOAT_EQ(ws[0].at.x, 8);
    EXPECT_EQ(ws[1].text, "\xE2\x86\x92");
    EXPECT_FLOAT_EQ(ws[1].at.x, 24);
    EXPECT_EQ(ws[2].text, "\xC2\xB6");
    EXPECT_FLOAT_EQ(ws[2].at.x, 40); // after the tab stop at 32 and "c"
    e->wrap = true;
    paint();
    EXPECT_TRUE(texts(Slot::Whitespace).empty());
}

TEST_F(Pane_Paint, AClosedFoldCountsTheLinesItHidesAfterItsHead) {
    editor::editor_set_content(e, lines_of(20), "/p/a.txt");
    ASSERT_TRUE(buffer::folds_close(&e->folds, 5, 10, buffer::Fold_Kind::Bracket));
    paint();
    std::optional<Cmd> badge = text_cmd("\xE2\x8B\xAF 5 lines");
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->slot, int(Slot::Ghost_Fg));
    EXPECT_FLOAT_EQ(badge->at.x, 4 * 8 + 8); // one cell after "line"
    EXPECT_FLOAT_EQ(badge->at.y, 5 * 16);
    // A closed fold that starts among the hidden lines and ends past them adds its lines.
    ASSERT_TRUE(buffer::folds_close(&e->folds, 8, 12, buffer::Fold_Kind::Bracket));
    paint();
    EXPECT_TRUE(text_cmd("\xE2\x8B\xAF 7 lines"));
    EXPECT_FALSE(text_cmd("\xE2\x8B\xAF 5 lines"));
}

TEST_F(Pane_Paint, DeletedLinesOfTheInlineDiffShowTheirOldText) {
    editor::editor_set_content(e, "a\nc", "/p/a.txt");
    gitdiff::set_head(e->gitdiff, "a\nb\nc");
    e->diff_on = true;
    e->line_numbers = 1;
    paint();
    std::vector<Cmd> del = fills(Slot::Gitdiff_Del_Bg);
    ASSERT_EQ(del.size(), 1u);
    EXPECT_BOX(del[0], 0, 16, 800, 16); // between "a" and "c"
    std::optional<Cmd> old = text_cmd("b");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->slot, int(Slot::Gitdiff_Old_Fg));
    EXPECT_FLOAT_EQ(old->at.x, 32);
    EXPECT_FLOAT_EQ(old->at.y, 16);
    std::vector<Cmd> minus = texts(Slot::Gitdiff_Deleted);
    ASSERT_EQ(minus.size(), 1u);
    EXPECT_EQ(minus[0].text, "-");
    EXPECT_FLOAT_EQ(minus[0].at.x, 32 - 3 * 8);
    std::optional<Cmd> c = text_cmd("c");
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ(c->at.y, 32);
    e->line_numbers = 0;
    paint();
    EXPECT_TRUE(texts(Slot::Gitdiff_Deleted).empty());
    EXPECT_TRUE(text_cmd("b"));
}

TEST_F(Pane_Paint, AWrappedCursorLineIsTintedOnEveryRowAndEndsOnlyOnItsLast) {
    editor::editor_set_content(e, std::string(250, 'x'), "/p/a.txt");
    e->wrap = true;
    paint();
    // 100 columns a row: three rows, each tinted.
    std::vector<Cmd> rows = fills(Slot::Cursor_Line);
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(rows[size_t(i)].rect.y0, float(i) * 16);
    std::vector<Cmd> pieces = texts(Slot::Syn_Text);
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_EQ(pieces[2].text.size(), 50u);
}

TEST_F(Pane_Paint, SemanticTokensColourTheirLineOnlyOverLexedText) {
    editor::editor_set_content(e, "int foo = 1;\nint bar = 2;", "/p/a.c");
    e->sem_tokens.push_back({0, 4, 3, int(syntax::Span_Kind::Function)});
    e->sem_tokens.push_back({1, 4, 3, int(syntax::Span_Kind::Macro)});
    e->sem_tokens_version = e->edit_count;
    paint();
    std::optional<Cmd> foo = text_cmd("foo"), bar = text_cmd("bar");
    ASSERT_TRUE(foo && bar);
    EXPECT_EQ(foo->slot, int(Slot::Syn_Function));
    EXPECT_FLOAT_EQ(foo->at.x, 32);
    EXPECT_EQ(bar->slot, int(Slot::Syn_Macro));
    EXPECT_FLOAT_EQ(bar->at.y, 16);
    // Without a language there are no spans to lay the tokens over: the line stays plain.
    editor::editor_set_content(e, "int foo = 1;", "/p/a.txt");
    e->sem_tokens.push_back({0, 4, 3, int(syntax::Span_Kind::Function)});
    e->sem_tokens_version = e->edit_count;
    paint();
    EXPECT_TRUE(texts(Slot::Syn_Function).empty());
    EXPECT_TRUE(text_cmd("int foo = 1;"));
}

TEST_F(Pane_Paint, ALineWithMoreSpansThanItsFirstRoomIsLexedAgainWhole) {
    // 900 bytes of "1;": a number and a punctuation span every two bytes, 900 spans against a
    // first room of 514.
    std::string text;
    for (int i = 0; i < 450; i++) text += "1;";
    editor::editor_set_content(e, text, "/p/a.c");
    paint();
    std::vector<Cmd> semis, ones;
    for (const Cmd& c : recorded()) {
        if (c.kind != Paint_Kind::Text || c.slot == int(Slot::Cursor_Char)) continue;
        if (c.text == ";") semis.push_back(c);
        if (c.text == "1") ones.push_back(c);
    }
    ASSERT_EQ(semis.size(), 450u);
    ASSERT_EQ(ones.size(), 450u);
    EXPECT_EQ(ones.back().slot, int(Slot::Syn_Number));
    EXPECT_NE(semis.back().slot, int(Slot::Syn_Text));
    EXPECT_FLOAT_EQ(semis.back().at.x, 899 * 8);
}

TEST_F(Pane_Paint, AMatchAcrossAWrapBreakIsMarkedOnBothRows) {
    // 100 columns a row; "ab" at bytes 99-100 straddles the break, "ab" at 150 lies in row 2.
    std::string text(200, 'x');
    text.replace(99, 2, "ab");
    text.replace(150, 2, "ab");
    text.replace(10, 2, "ab");
    editor::editor_set_content(e, text, "/p/a.txt");
    e->wrap = true;
    e->search_pattern.set("ab");
    paint();
    std::vector<Cmd> m = fills(Slot::Search_Match);
    ASSERT_EQ(m.size(), 4u);
    EXPECT_BOX(m[0], 80, 0, 16, 16);
    EXPECT_BOX(m[1], 792, 0, 8, 16);
    EXPECT_BOX(m[2], 0, 16, 8, 16);
    EXPECT_BOX(m[3], 400, 16, 16, 16);
}

} // namespace

namespace {

// A long line of C: calls with blanks before their parenthesis, keywords, strings, numbers and
// comments, 100 bytes a row in the 800-pixel pane.
// `planted` lands, after blanks, at byte `at`.
std::string long_c_line(size_t bytes, std::vector<std::pair<size_t, std::string>> planted) {
    static const char* pieces[] = {
        "int ",    "count_2 ", "= ",  "call  (x, 1); ",  "\"s\" ", "0x2a ", "/* c */ ",
        "return ", "while ",   "+= ", "name_of_a_thing "};
    std::string s;
    size_t next = 0;
    for (size_t k = 0; s.size() < bytes; k = (k * 7 + 3) % 11) {
        if (next < planted.size() && s.size() + 20 >= planted[next].first) {
            s.resize(planted[next].first, ' ');
            s += planted[next++].second;
        }
        s += pieces[k];
    }
    return s;
}

} // namespace

// The rows of a wrapped line of 150 KB, at the top of the line and a thousand rows into it, show
// its bytes in the colours that lexing the whole line gives them, up to the last byte of the last
// row: a word running past that row's end, a call whose parenthesis comes after it, and a search
// match across it.
TEST_F(Pane_Paint, AWrappedLongLinePaintsItsRowsAsTheWholeLineColoursThem) {
    // 37 rows of 100 columns fit the 580-pixel body: the last row ends 3,700 bytes past the top.
    std::string line =
        long_c_line(150000, {{3695, "compute_total   (1); "}, {103697, "return 0; "}});
    editor::editor_set_content(e, line, "/p/a.c");
    e->wrap = true;
    e->search_pattern.set("compute_total");
    std::vector<syntax::Span> spans(line.size());
    uint8_t state = 0;
    int32_t n = syntax::lex_line(line, syntax::Lang::C, spans, &state);
    std::vector<int> kind(line.size(), int(Slot::Syn_Text));
    for (int32_t k = 0; k < n; k++)
        for (int32_t i = spans[size_t(k)].start; i < spans[size_t(k)].end; i++)
            kind[size_t(i)] = int(spans[size_t(k)].kind);
    for (int64_t top_sub : {0, 1000}) {
        SCOPED_TRACE("top sub-row " + std::to_string(top_sub));
        paint();
        e->cursor->top_sub = top_sub;
        paint();
        std::vector<int64_t> covered(37, 0);
        for (const Cmd& c : recorded()) {
            // The cursor's character is painted again over the rows, in its own colour.
            if (c.kind != Paint_Kind::Text || c.at.y >= 580 || c.slot == int(Slot::Cursor_Char))
                continue;
            int64_t row = int64_t(c.at.y / 16);
            int64_t at = (top_sub + row) * 100 + int64_t(c.at.x / 8);
            ASSERT_EQ(line.compare(size_t(at), c.text.size(), c.text), 0) << "at " << at;
            for (size_t i = 0; i < c.text.size(); i++)
                ASSERT_EQ(c.slot, kind[size_t(at) + i]) << "byte " << at + int64_t(i);
            covered[size_t(row)] += int64_t(c.text.size());
        }
        for (int64_t r = 0; r < 37; r++) EXPECT_EQ(covered[size_t(r)], 100) << "row " << r;
        std::vector<Cmd> m = fills(Slot::Search_Match);
        if (top_sub == 0) {
            ASSERT_FALSE(m.empty());
            EXPECT_BOX(m.back(), 95 * 8, 36 * 16, 5 * 8, 16);
        }
    }
    EXPECT_EQ(kind[3699], int(Slot::Syn_Function));
    EXPECT_EQ(kind[103699], int(Slot::Syn_Keyword));
}

// Without wrap a row of 8,000 bytes is recorded as far as the 800-pixel text area shows it (100
// columns) and a little more, at the line's start and scrolled sideways into it and to its end:
// every shown column in the colour that lexing the whole line gives it, at its own x.
TEST_F(Pane_Paint, ALongRowIsRecordedOnlyAsFarAsTheTextAreaShowsIt) {
    std::string line = long_c_line(8000, {});
    line.resize(8000);
    for (const char* path : {"/p/a.txt", "/p/a.c"}) {
        editor::editor_set_content(e, line + "\nint after;\n", path);
        std::vector<int> kind(line.size(), int(Slot::Syn_Text));
        if (std::string_view(path).ends_with(".c")) {
            std::vector<syntax::Span> spans(line.size());
            uint8_t state = 0;
            int32_t n = syntax::lex_line(line, syntax::Lang::C, spans, &state);
            for (int32_t k = 0; k < n; k++)
                for (int32_t i = spans[size_t(k)].start; i < spans[size_t(k)].end; i++)
                    kind[size_t(i)] = int(spans[size_t(k)].kind);
        }
        for (int64_t col : {0, 3000, 7999}) {
            SCOPED_TRACE(std::string(path) + " at column " + std::to_string(col));
            e->cursor->line = 0;
            e->cursor->col = col;
            paint();
            float sx = geometry().scrolled_text_x;
            int64_t first = int64_t(std::floor(-sx / 8));
            std::vector<bool> shown(line.size(), false);
            size_t bytes = 0;
            for (const Cmd& c : recorded()) {
                if (c.kind != Paint_Kind::Text || c.at.y != 0 || c.slot == int(Slot::Cursor_Char))
                    continue;
                int64_t at = int64_t(std::lround((c.at.x - sx) / 8));
                ASSERT_EQ(line.compare(size_t(at), c.text.size(), c.text), 0) << "at " << at;
                for (size_t i = 0; i < c.text.size(); i++) {
                    ASSERT_EQ(c.slot, kind[size_t(at) + i]) << "byte " << at + int64_t(i);
                    shown[size_t(at) + i] = true;
                }
                bytes += c.text.size();
            }
            for (int64_t i = first; i < std::min<int64_t>(first + 100, 8000); i++)
                ASSERT_TRUE(shown[size_t(i)]) << "column " << i;
            EXPECT_LE(bytes, 100u + 64u);
        }
    }
}

// A wrapped line of 1 MB that no lexer colours, the cursor at its end and typing there: the rows
// recorded hold the bytes a walk of the whole line gives each row, at their x, with the caret
// after the last one; a frame then fetches and walks of the text about what its rows show, not
// the line before them.
TEST_F(Pane_Paint, TheEndOfAWrappedLongLineCostsWhatItsShownRowsHold) {
    std::string line = long_c_line(1000000, {});
    line.resize(1000000);
    line += std::string(50, 'q');
    editor::editor_set_content(e, line + "\nafter", "/p/a.txt");
    e->wrap = true;
    paint();
    windows_test::type_keys("$");
    paint();
    windows_test::type_keys("a");
    for (char typed : std::string("xyz")) {
        SCOPED_TRACE(std::string("after typing ") + typed);
        windows_test::type_keys(std::string(1, typed));
        line += typed;
        buffer::_wrap_index_walked = 0;
        int64_t copied = buffer::_rope_bytes_copied;
        paint();
        copied = buffer::_rope_bytes_copied - copied;
        EXPECT_LT(copied, 16 * buffer::wrap_index_stride);
        EXPECT_LT(buffer::_wrap_index_walked, 6 * buffer::wrap_index_stride);

        int64_t rows = buffer::wrap_segment_count(line, 100, 4);
        int64_t top = e->cursor->top_sub;
        ASSERT_EQ(e->cursor->top, 0);
        ASSERT_GT(top, 0);
        std::vector<std::string> want(37), got(37);
        for (int64_t r = 0; r < 37; r++) {
            if (top + r < rows) {
                buffer::Segment sg = buffer::wrap_segment(line, top + r, 100, 4);
                want[size_t(r)] = line.substr(size_t(sg.start), size_t(sg.end - sg.start));
            } else if (top + r == rows) {
                want[size_t(r)] = "after";
            }
        }
        for (const Cmd& c : recorded()) {
            if (c.kind != Paint_Kind::Text || c.at.y >= 580 || c.slot == int(Slot::Cursor_Char))
                continue;
            size_t r = size_t(c.at.y / 16);
            ASSERT_FLOAT_EQ(c.at.x, float(got[r].size() * 8)) << "row " << r;
            got[r] += c.text;
        }
        EXPECT_EQ(got, want);
        buffer::Segment last = buffer::wrap_segment(line, rows - 1, 100, 4);
        EXPECT_FLOAT_EQ(geometry().caret_x, float(int64_t(line.size()) - last.start) * 8);
        EXPECT_LT(rows - 1 - top, 37) << "the caret's row is shown";
    }
}

// The same in a lexed file type, at the end of a line of 150 KB that holds a comment or a string
// opened before the rows shown and closed in them: the rows recorded hold the bytes of the whole
// line's rows in the colours that lexing the whole line gives them, and a typed key fetches and
// lexes about what the rows show.
TEST_F(Pane_Paint, TheEndOfAWrappedLongLexedLineIsColouredAsTheWholeLine) {
    for (std::string_view opener : {"/*", "\""}) {
        SCOPED_TRACE(std::string(opener));
        std::string line = long_c_line(150000, {});
        line.resize(150000);
        // The view at the end shows the last 22 rows of 100 columns and the line under them.
        std::string_view closer = opener == "/*" ? "*/" : opener;
        std::string held(4000 - opener.size() - closer.size(), ' ');
        for (size_t i = 0; i < held.size(); i += 5) held[i] = 'w';
        line.replace(145000, 4000, std::string(opener) + held + std::string(closer));
        editor::editor_set_content(e, line + "\nafter", "/p/a.c");
        e->wrap = true;
        paint();
        windows_test::type_keys("$");
        paint();
        windows_test::type_keys("a");
        for (char typed : std::string("x\"y")) {
            SCOPED_TRACE(std::string("after typing ") + typed);
            windows_test::type_keys(std::string(1, typed));
            line += typed;
            // What is lexed is read out of the rope first: the copies bound both.
            int64_t copied = buffer::_rope_bytes_copied;
            paint();
            EXPECT_LT(buffer::_rope_bytes_copied - copied, 16 * buffer::wrap_index_stride);
            std::vector<syntax::Span> spans(65536);
            uint8_t state = 0;
            int32_t n = syntax::lex_line(line, syntax::Lang::C, spans, &state);
            ASSERT_LT(n, 65536);
            std::vector<int> kind(line.size(), int(Slot::Syn_Text));
            for (int32_t k = 0; k < n; k++)
                for (int32_t i = spans[size_t(k)].start; i < spans[size_t(k)].end; i++)
                    kind[size_t(i)] = int(spans[size_t(k)].kind);
            int64_t rows = buffer::wrap_segment_count(line, 100, 4);
            int64_t top = e->cursor->top_sub;
            ASSERT_EQ(e->cursor->top, 0);
            ASSERT_GT(rows - top, 10);
            std::vector<int64_t> covered(37, 0);
            for (const Cmd& c : recorded()) {
                if (c.kind != Paint_Kind::Text || c.at.y >= 580 || c.slot == int(Slot::Cursor_Char))
                    continue;
                int64_t r = int64_t(c.at.y / 16);
                if (top + r >= rows) continue; // the line under it
                buffer::Segment sg = buffer::wrap_segment(line, top + r, 100, 4);
                int64_t at = sg.start + int64_t(c.at.x / 8);
                ASSERT_EQ(line.compare(size_t(at), c.text.size(), c.text), 0) << "at " << at;
                for (size_t i = 0; i < c.text.size(); i++)
                    ASSERT_EQ(c.slot, kind[size_t(at) + i]) << "byte " << at + int64_t(i);
                covered[size_t(r)] += int64_t(c.text.size());
            }
            for (int64_t r = 0; r < 37 && top + r < rows; r++) {
                buffer::Segment sg = buffer::wrap_segment(line, top + r, 100, 4);
                EXPECT_EQ(covered[size_t(r)], sg.end - sg.start) << "row " << r;
            }
            // The planted stretch reaches from above the rows into them.
            int64_t shown_from = buffer::wrap_segment(line, top, 100, 4).start;
            EXPECT_LT(145000, shown_from);
            EXPECT_LT(shown_from, 148900);
            EXPECT_EQ(kind[148990], int(opener == "/*" ? Slot::Syn_Comment : Slot::Syn_String));
        }
        windows_test::type_keys("\x1b");
    }
}

// The same with a search pattern set, at the end of a line of 300 KB: the rows mark the matches
// of a scan of the whole line, one begun on the row above the view and ones across row breaks
// included, fetching of the line about what the rows show.
TEST_F(Pane_Paint, TheEndOfAWrappedLongLineMarksTheMatchesOfTheWholeLine) {
    std::string line(300000, 'x');
    const std::string pattern = "ab,cd";
    // The view's top row starts at byte 297,800, its last 22 rows the line's last.
    for (int64_t at :
         {297800 - 5, 297800 - 2, 297800 + 500 - 3, 297800 + 1010, 297800 + 1012, 299995})
        line.replace(size_t(at), pattern.size(), pattern);
    editor::editor_set_content(e, line, "/p/a.txt");
    e->wrap = true;
    e->search_pattern.set(pattern);
    paint();
    windows_test::type_keys("$");
    paint();
    int64_t copied = buffer::_rope_bytes_copied;
    paint();
    copied = buffer::_rope_bytes_copied - copied;
    EXPECT_LT(copied, 16 * buffer::wrap_index_stride);
    int64_t top = e->cursor->top_sub;
    ASSERT_EQ(top, 2978);
    struct Match_Box {
        float x, y, w;
        bool operator==(const Match_Box&) const = default;
    };
    std::vector<Match_Box> want, got;
    for (int64_t r = 0; r < 37; r++) {
        int64_t a = (top + r) * 100, z = a + 100;
        for (size_t m = line.find(pattern); m != std::string::npos;
             m = line.find(pattern, m + pattern.size())) {
            int64_t ma = std::max<int64_t>(int64_t(m), a);
            int64_t mz = std::min<int64_t>(int64_t(m + pattern.size()), z);
            if (mz > ma) want.push_back({float(ma - a) * 8, float(r) * 16, float(mz - ma) * 8});
        }
    }
    for (const Cmd& c : fills(Slot::Search_Match)) {
        Box b = box_of(c);
        got.push_back({b.x, b.y, b.w});
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(want.size(), 5u);
}
