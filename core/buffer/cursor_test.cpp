/*
 * Checks the cursor and its viewport on small texts with known results, then on random ones. The
 * early cases go through column clamping, folds, line scrolling, centering, wrap, virtual rows and
 * repair, with expected values that can be worked out by hand. The two random tests at the end
 * compare against independent answers: cursor_keep_visible_wrapped against a plain version of the
 * same step, and cursor_scroll_rows against the rows that the row plan lists. Tests that need an
 * unusual state write the Cursor fields directly, since cursor_set would clamp the position and
 * move the view.
 */
#include "core/buffer/cursor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/buffer/rows.h"
#include "core/buffer/test_support.h"

using namespace buffer;
using buffer_test::numbered_lines;
using buffer_test::rope_from;
using buffer_test::Test_Pool;
using buffer_test::View;

namespace {} // namespace

TEST(CursorClamp, NormalAndInsertColumns) {
    View v("abc\n\nxyz");
    v.set(0, 10, true);
    EXPECT_EQ(v.c->col, 2);
    v.set(0, 10, false);
    EXPECT_EQ(v.c->col, 3);
    v.set(1, 5, true);
    EXPECT_EQ(v.c->col, 0);
    v.set(1, 5, false);
    EXPECT_EQ(v.c->col, 0);
    v.set(0, -4, true);
    EXPECT_EQ(v.c->col, 0);
}

TEST(CursorClamp, AContinuationByteStepsBackToItsLead) {
    // Byte columns: a is 0, é is 1 to 2, z is 3, the space is 4, 中 is 5 to 7 and the exclamation
    // mark is 8.
    View v("a\xC3\xA9z \xE4\xB8\xAD!");
    v.set(0, 2, true); // the second byte of é
    EXPECT_EQ(v.c->col, 1);
    v.set(0, 7, true); // the third byte of 中
    EXPECT_EQ(v.c->col, 5);
    v.set(0, 6, false);
    EXPECT_EQ(v.c->col, 5);
}

TEST(CursorClamp, KeepOutOfIndent) {
    View v("    code\n    \n");
    v.c->keep_out_of_indent = true;
    // The indentation is 4 bytes of 8, so column 1 is pushed to 4, the first byte of the text.
    v.set(0, 1, true);
    EXPECT_EQ(v.c->col, 4);
    v.set(1, 2, true); // a blank line keeps its column
    EXPECT_EQ(v.c->col, 2);
    v.set(0, 1, false); // Insert mode may stand in the indentation
    EXPECT_EQ(v.c->col, 1);
}

TEST(CursorSet, OpensTheFoldsThatHideTheNewLine) {
    View v(numbered_lines(30));
    folds_close(&v.folds, 3, 12, Fold_Kind::Bracket);
    folds_close(&v.folds, 5, 9, Fold_Kind::Bracket);
    uint32_t before = v.folds.changes;
    v.set(5, 0); // line 5 is hidden by 3..12 only: that one opens, 5..9 stays
    EXPECT_EQ(v.folds.folds.size(), 1u);
    EXPECT_EQ(v.folds.folds[0].start, 5);
    folds_close(&v.folds, 3, 12, Fold_Kind::Bracket);
    v.set(7, 0);
    EXPECT_TRUE(v.folds.folds.empty());
    EXPECT_EQ(v.folds.changes, before + 4);

    View w(numbered_lines(30));
    folds_close(&w.folds, 5, 9, Fold_Kind::Bracket);
    w.set(5, 0); // the head is visible: nothing opens
    EXPECT_EQ(w.folds.folds.size(), 1u);
}

// Ten lines are numbered 0 to 9, so -3 goes to the first and 50 to the last.
TEST(CursorSet, LinesAreClampedIntoTheText) {
    View v(numbered_lines(10));
    v.set(-3, 0);
    EXPECT_EQ(v.c->line, 0);
    v.set(50, 0);
    EXPECT_EQ(v.c->line, 9);
}

TEST(CursorFollow, ByWholeLines) {
    View v(numbered_lines(100));
    v.c->height = 10;
    v.set(10, 0);
    EXPECT_EQ(v.c->top, 1);
    EXPECT_TRUE(cursor_in_view(v.c, v.root));
    v.set(9, 0);
    EXPECT_EQ(v.c->top, 1);
    v.set(0, 0);
    EXPECT_EQ(v.c->top, 0);
    // 99 - 9 = 90 puts the last line on the last row.
    v.set(99, 0);
    EXPECT_EQ(v.c->top, 90);
}

TEST(CursorFollow, CountsAClosedFoldAsOneLine) {
    View v(numbered_lines(40));
    v.c->height = 5;
    folds_close(&v.folds, 2, 20, Fold_Kind::Bracket);
    v.set(0, 0);
    v.set(23, 0); // visible before it: 0, 1, 2, 21, 22
    // Four visible steps up from 23 pass 22, 21 and 2 and end on 1.
    EXPECT_EQ(v.c->top, 1);
    EXPECT_EQ(v.folds.folds.size(), 1u);
    EXPECT_TRUE(cursor_in_view(v.c, v.root));
}

TEST(CursorFollow, ATopInsideAFoldMovesToTheHead) {
    View v(numbered_lines(40));
    v.c->height = 5;
    folds_close(&v.folds, 2, 20, Fold_Kind::Bracket);
    v.c->top = 10;
    v.c->line = 21;
    cursor_keep_visible(v.c, v.root);
    EXPECT_EQ(v.c->top, 2);
}

TEST(CursorFollow, NoViewNoScrolling) {
    View v(numbered_lines(100));
    // Without a view the cursor still moves, top stays where it was, and cursor_in_view answers
    // true so that a caller sees nothing to scroll.
    v.c->height = 0;
    v.set(80, 0);
    EXPECT_EQ(v.c->top, 0);
    EXPECT_TRUE(cursor_in_view(v.c, v.root));
}

TEST(CursorCenter, ZzAndCenterOnLine) {
    View v(numbered_lines(100));
    v.c->height = 20;
    v.set(3, 0);
    cursor_center_view(v.c);
    EXPECT_EQ(v.c->top, 0);
    v.set(50, 0);
    cursor_center_view(v.c);
    EXPECT_EQ(v.c->top, 40);

    v.c->height = 30;
    // Height 30 goes 15 lines up: 3 - 15 is cut to 0, and 99 - 15 gives 84.
    cursor_center_on_line(v.c, v.root, 3);
    EXPECT_EQ(v.c->top, 0);
    cursor_center_on_line(v.c, v.root, 99);
    EXPECT_EQ(v.c->top, 84);
    v.c->height = 0; // 24 rows are assumed
    cursor_center_on_line(v.c, v.root, 50);
    EXPECT_EQ(v.c->top, 38);

    folds_close(&v.folds, 40, 60, Fold_Kind::Bracket);
    v.c->height = 10;
    cursor_center_on_line(v.c, v.root, 50); // hidden: from the head, 5 visible lines up
    EXPECT_EQ(v.c->top, 35);
}

TEST(CursorWrap, FollowingIntoTheThirdSegmentScrollsOneRow) {
    // At width 100 the 250 letters make three segments, starting at columns 0, 100 and 200. Column
    // 240 is in segment 2, and with two rows the view must start at segment 1.
    View v(std::string(250, 'a') + "\nshort");
    v.c->height = 2;
    v.c->wrap_width = 100;
    v.set(0, 240);
    EXPECT_EQ(v.c->top, 0);
    EXPECT_EQ(v.c->top_sub, 1);
    EXPECT_EQ(cursor_display_row(v.c, v.root, 0, 240), 1);
    v.set(0, 0); // back to the first segment: up to it
    EXPECT_EQ(v.c->top_sub, 0);
    v.set(1, 0); // line 1 is row 3 from the top of line 0
    EXPECT_EQ(v.c->top, 0);
    EXPECT_EQ(v.c->top_sub, 2);
}

TEST(CursorScroll, VirtualRowsAtTheTopGoFirst) {
    View v(numbered_lines(20));
    v.c->height = 5;
    vrows_push(&v.vrows, 3, 4, 0);
    vrows_finish(&v.vrows);
    v.c->vrows = &v.vrows;
    v.c->top = 3;
    v.c->top_vrows = 2;
    cursor_scroll_rows(v.c, v.root, 1);
    EXPECT_EQ(v.c->top, 3);
    EXPECT_EQ(v.c->top_vrows, 1);
    cursor_scroll_rows(v.c, v.root, -3); // the three hidden virtual rows above come back
    EXPECT_EQ(v.c->top, 3);
    EXPECT_EQ(v.c->top_vrows, 4);
    cursor_scroll_rows(v.c, v.root, -1); // then line 2
    EXPECT_EQ(v.c->top, 2);
    EXPECT_EQ(v.c->top_vrows, 0);
    EXPECT_EQ(v.c->top_sub, 0);
}

TEST(CursorScroll, UpFromTheVeryTopDoesNothing) {
    View v(std::string(300, 'x'));
    v.c->wrap_width = 50;
    cursor_scroll_rows(v.c, v.root, -1);
    EXPECT_EQ(v.c->top, 0);
    EXPECT_EQ(v.c->top_sub, 0);
    EXPECT_EQ(v.c->top_vrows, 0);
}

TEST(CursorScroll, DownStopsOnTheLastSegmentOfTheLastLine) {
    View v("ab\n" + std::string(25, 'x'));
    v.c->wrap_width = 10;
    cursor_scroll_rows(v.c, v.root, 100);
    EXPECT_EQ(v.c->top, 1);
    EXPECT_EQ(v.c->top_sub, 2);
}

// The row scroller leaves such a view alone; there whole lines are the unit, and
// cursor_keep_visible does the work.
TEST(CursorScroll, WithoutWrapOrVirtualRowsItDoesNothing) {
    View v(numbered_lines(50));
    cursor_scroll_rows(v.c, v.root, 5);
    EXPECT_EQ(v.c->top, 0);
}

TEST(CursorScroll, DeletedLinesAfterTheEndKeepOneShown) {
    View v("a\nb");
    vrows_push(&v.vrows, 2, 3, 7); // after the last line
    vrows_finish(&v.vrows);
    v.c->vrows = &v.vrows;
    cursor_scroll_rows(v.c, v.root, 50);
    EXPECT_EQ(v.c->top, 2);
    EXPECT_EQ(v.c->top_vrows, 1);
    cursor_clamp_scroll(v.c, v.root); // a legal state: the repair keeps it
    EXPECT_EQ(v.c->top, 2);
    EXPECT_EQ(v.c->top_vrows, 1);
}

TEST(CursorClampScroll, RepairsAfterTheTextOrTheRowsChanged) {
    View v(numbered_lines(10));
    // Neither value fits ten lines without wrap: top is cut to 9 and top_sub goes back to 0.
    v.c->top = 40;
    v.c->top_sub = 3;
    cursor_clamp_scroll(v.c, v.root);
    EXPECT_EQ(v.c->top, 9);
    EXPECT_EQ(v.c->top_sub, 0);
    v.c->top_vrows = 2; // no virtual rows at all
    cursor_clamp_scroll(v.c, v.root);
    EXPECT_EQ(v.c->top_vrows, 0);

    vrows_push(&v.vrows, 4, 1, 0);
    vrows_finish(&v.vrows);
    v.c->vrows = &v.vrows;
    v.c->top = 4;
    v.c->top_vrows = 3;
    cursor_clamp_scroll(v.c, v.root);
    EXPECT_EQ(v.c->top_vrows, 1);
    v.c->top = 5;
    v.c->top_vrows = 1; // line 5 has no entry
    cursor_clamp_scroll(v.c, v.root);
    EXPECT_EQ(v.c->top_vrows, 0);

    View w(std::string(35, 'x'));
    w.c->wrap_width = 10;
    // 35 letters at width 10 make four segments, so the largest top_sub is 3.
    w.c->top_sub = 9;
    cursor_clamp_scroll(w.c, w.root);
    EXPECT_EQ(w.c->top_sub, 3);
}

TEST(CursorGeometry, WhatTheFrontEndWrites) {
    View v(numbered_lines(5));
    // No rows, and further down no columns, are both raised to 1, so the scrolling code does not
    // see an empty view or a wrap width of 0 while wrap is on.
    cursor_set_view_geometry(v.c, 0, 80, false);
    EXPECT_EQ(v.c->height, 1);
    EXPECT_EQ(v.c->wrap_width, 0);
    EXPECT_EQ(v.c->tab_width, 4);
    v.c->top_sub = 2;
    cursor_set_view_geometry(v.c, 30, 0, true); // wrap switched on
    EXPECT_EQ(v.c->height, 30);
    EXPECT_EQ(v.c->wrap_width, 1);
    EXPECT_EQ(v.c->top_sub, 0);
    v.c->top_sub = 2;
    cursor_set_view_geometry(v.c, 30, 90, true); // still on
    EXPECT_EQ(v.c->wrap_width, 90);
    EXPECT_EQ(v.c->top_sub, 2);
    cursor_set_view_geometry(v.c, 30, 90, false); // switched off
    EXPECT_EQ(v.c->top_sub, 0);
}

TEST(CursorMisc, OffsetMoveColAndClampToBuffer) {
    View v("ab\ncdef\ngh");
    v.set(1, 2);
    EXPECT_EQ(cursor_offset(v.c, v.root), 5);
    cursor_move_col(v.c, v.root, 5);
    EXPECT_EQ(v.c->col, 7); // not clamped
    Cursor bare;
    bare.col = 3;
    EXPECT_EQ(cursor_offset(&bare, nullptr), 3);

    View w(numbered_lines(30));
    folds_close(&w.folds, 2, 20, Fold_Kind::Bracket);
    w.c->line = 12;
    cursor_clamp_to_buffer(w.c, w.root);
    EXPECT_EQ(w.c->line, 2);
    EXPECT_EQ(w.folds.folds.size(), 1u); // clamping does not open folds
    w.c->line = 99;
    cursor_clamp_to_buffer(w.c, w.root);
    EXPECT_EQ(w.c->line, 29);
}

TEST(CursorInView, AboveBelowAndOnScreen) {
    View v(numbered_lines(100));
    v.c->height = 10;
    v.c->top = 20;
    v.c->line = 19;
    EXPECT_FALSE(cursor_in_view(v.c, v.root));
    v.c->line = 29;
    EXPECT_TRUE(cursor_in_view(v.c, v.root));
    v.c->line = 30;
    EXPECT_FALSE(cursor_in_view(v.c, v.root));
}

namespace {

// The follow step with wrap or virtual rows, literally: compute the display row and
// scroll by rows until the cursor is on screen.
void literal_keep_visible_wrapped(Cursor* c, const Rope_Node* rope) {
    if (c->height <= 0) return;
    if (folds_is_hidden(c->folds, c->top)) {
        c->top = folds_closed_start(c->folds, c->top);
        c->top_sub = 0;
        c->top_vrows = 0;
    }
    cursor_clamp_scroll(c, rope);
    // The full distance is summed here and then walked again by the scroll, which is slower than
    // cursor_keep_visible_wrapped but simple enough to serve as the reference.
    int64_t r = cursor_display_row(c, rope, c->line, c->col);
    if (r >= 0 && r < c->height) return;
    if (r >= c->height)
        cursor_scroll_rows(c, rope, r - c->height + 1);
    else
        cursor_scroll_rows(c, rope, r);
}

// A row named in a way both sides can produce: for a virtual row the index counts from the line's
// first virtual row, otherwise it is the wrap segment.
struct First_Row {
    bool is_virtual;
    int64_t line, index;
    bool operator==(const First_Row&) const = default;
};

// The first row of a view position as the row plan sees it.
First_Row first_row_of(const Cursor* c) {
    // top_vrows counts from the last virtual row and the plan's index from the first, hence the
    // subtraction: one shown of four is index 3.
    if (c->top_vrows > 0) return {true, c->top, vrows_at(c->vrows, c->top) - c->top_vrows};
    return {false, c->top, c->top_sub};
}

std::string random_wrapped_text(std::mt19937& rng, int lines) {
    std::string s;
    for (int i = 0; i < lines; ++i) {
        // About one line in five may have up to 89 pieces and the others have at most 11, which
        // mixes lines of several segments with lines of a single row.
        int n = int(rng() % 5 == 0 ? rng() % 90 : rng() % 12);
        for (int k = 0; k < n; ++k) {
            unsigned r = rng() % 30;
            // Tabs, a wide three-byte character and an e with a combining accent make bytes and
            // screen columns differ; the other values of r give single ASCII characters from d to
            // ~.
            s += r == 0   ? "\t"
                 : r == 1 ? "\xE4\xB8\xAD"
                 : r == 2 ? "e\xCC\x81"
                          : std::string(1, char('a' + r));
        }
        if (i + 1 < lines) s += '\n';
    }
    return s;
}

} // namespace

TEST(CursorWrap, TheFastFollowGivesTheLiteralAlgorithmsView) {
    // A fixed seed gives the same cases on each run, so the round and step in a failure message
    // are enough to find the case again.
    std::mt19937 rng(314);
    for (int round = 0; round < 60; ++round) {
        View v(random_wrapped_text(rng, 40 + int(rng() % 40)));
        int64_t lines = rope_newlines(v.root) + 1;
        for (int f = 0; f < 3; ++f) {
            int64_t s = int64_t(rng() % uint64_t(lines));
            folds_close(&v.folds, s, s + 1 + int64_t(rng() % 6), Fold_Kind::Bracket);
        }
        bool with_vrows = round % 2 == 0;
        if (with_vrows) {
            // Runs up to and including `lines`, so rows after the last line can occur too. Hidden
            // lines get no entry.
            for (int64_t l = 0; l <= lines; l += 1 + int64_t(rng() % 9))
                if (!folds_is_hidden(&v.folds, l))
                    vrows_push(&v.vrows, int32_t(l), int32_t(1 + rng() % 3), 0);
            vrows_finish(&v.vrows);
            v.c->vrows = &v.vrows;
        }
        // Width 0 is used only together with virtual rows; without either of them row scrolling
        // does nothing and there would be nothing to compare.
        v.c->wrap_width = round % 3 == 0 && with_vrows ? 0 : 5 + int64_t(rng() % 30);
        v.c->height = 1 + int64_t(rng() % 12);
        for (int step = 0; step < 40; ++step) {
            Cursor base = *v.c;
            // The view is deliberately allowed to be invalid, with top one past the end, too high
            // a top_sub or virtual rows that do not exist, so the repair step is compared as well.
            base.top = int64_t(rng() % uint64_t(lines + 1));
            base.top_sub = int64_t(rng() % 4);
            base.top_vrows = int64_t(rng() % 3);
            // Moved to the fold's head because a hidden cursor line takes the slower path, not the
            // direct one under test.
            base.line = folds_closed_start(&v.folds, int64_t(rng() % uint64_t(lines)));
            base.col = int64_t(rng() % 100);
            cursor_clamp_col(&base, v.root, step % 2 == 0);
            // Both copies start from one state and share the folds and virtual rows, which neither
            // version changes.
            Cursor fast = base, slow = base;
            cursor_keep_visible_wrapped(&fast, v.root);
            literal_keep_visible_wrapped(&slow, v.root);
            ASSERT_EQ(fast.top, slow.top) << "round " << round << " step " << step;
            ASSERT_EQ(fast.top_sub, slow.top_sub) << "round " << round << " step " << step;
            ASSERT_EQ(fast.top_vrows, slow.top_vrows) << "round " << round << " step " << step;
            // Agreement alone would not show that the result is right, so the cursor's row is also
            // checked to be on screen.
            int64_t r = cursor_display_row(&fast, v.root, fast.line, fast.col);
            ASSERT_GE(r, 0);
            ASSERT_LT(r, fast.height);
        }
    }
}

TEST(CursorScroll, RowsScrolledAreTheRowsTheWalkShows) {
    std::mt19937 rng(2718);
    for (int round = 0; round < 40; ++round) {
        View v(random_wrapped_text(rng, 30));
        int64_t lines = rope_newlines(v.root) + 1;
        folds_close(&v.folds, 4, 9, Fold_Kind::Bracket);
        if (round % 2 == 0) {
            for (int64_t l = 0; l <= lines; l += 1 + int64_t(rng() % 6))
                if (!folds_is_hidden(&v.folds, l))
                    vrows_push(&v.vrows, int32_t(l), int32_t(1 + rng() % 3), 0);
            vrows_finish(&v.vrows);
            v.c->vrows = &v.vrows;
        }
        v.c->wrap_width = round % 4 == 1 ? 0 : 4 + int64_t(rng() % 20);
        // Row scrolling needs wrap or virtual rows; with neither, the view would stay at the first
        // row for each k and could not match the walk.
        if (v.c->wrap_width == 0 && !cursor_has_vrows(v.c)) v.c->wrap_width = 7;
        // Every row of the walk from the top, and the view after scrolling k rows down.
        std::vector<First_Row> walk;
        Row_Plan plan;
        rows_begin(&plan, v.root, &v.folds, v.c->vrows, v.c->wrap_width, v.c->tab_width, 0, 0, 0);
        Visual_Row row;
        while (rows_next(&plan, &row))
            walk.push_back({row.is_virtual, row.line, row.is_virtual ? row.vrow_index : row.sub});
        rows_end(&plan);
        // The walk from line 0 shows line 0's virtual rows first; a view at the top shows them too
        // when top_vrows is all of them.
        Cursor top = *v.c;
        top.top = 0;
        top.top_sub = 0;
        top.top_vrows = vrows_at(v.c->vrows, 0);
        for (size_t k = 0; k < walk.size(); ++k) {
            // Starts again from the top for each k, so one call covers the whole distance and
            // errors cannot cancel out between steps.
            Cursor c = top;
            cursor_scroll_rows(&c, v.root, int64_t(k));
            ASSERT_EQ(first_row_of(&c), walk[k]) << "round " << round << " k " << k;
            Cursor back = c;
            // k is less than the number of rows, so the way down was not cut short at the end, and
            // the same distance up must lead back to the first row.
            cursor_scroll_rows(&back, v.root, -int64_t(k));
            ASSERT_EQ(first_row_of(&back), walk[0]) << "round " << round << " k " << k;
        }
    }
}
