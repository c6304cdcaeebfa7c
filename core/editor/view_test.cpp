/*
 * Checks the view functions against small editors whose view cursor is set by hand, so that each
 * expected row or column follows from the height, top and wrap width given in the test. Calls
 * without an editor or a view cursor have to return quietly.
 */
#include "core/editor/view.h"

#include <gtest/gtest.h>

#include <string>

#include "core/buffer/fold.h"
#include "core/editor/editor_test_support.h"

namespace {

using editor_test::Editor_Ptr;

// The last line has no line break, so the text has exactly n lines; n must be at least 1, because
// pop_back needs a character to remove.
std::string lines(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "line " + std::to_string(i) + "\n";
    s.pop_back();
    return s;
}

TEST(View, CenterOnLineMovesTheViewNotTheCursor) {
    Editor_Ptr e(lines(100));
    e->cursor->height = 30;
    e->cursor->line = 5;
    struct Case {
        int64_t line, top;
    } cases[] = {{3, 0}, {99, 84}, {50, 35}, {-7, 0}};
    for (const Case& c : cases) {
        editor::editor_center_on_line(e, c.line);
        EXPECT_EQ(e->cursor->top, c.top) << c.line;
        EXPECT_EQ(e->cursor->line, 5);
    }
}

TEST(View, CursorInViewAndRowOfLine) {
    Editor_Ptr e(lines(100));
    e->cursor->height = 10;
    e->cursor->top = 20;
    e->cursor->line = 25;
    EXPECT_TRUE(editor::cursor_in_view(e));
    buffer::View_Row r = editor::view_row_of_line(e, 25, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.row, 5);
    e->cursor->line = 30;
    EXPECT_FALSE(editor::cursor_in_view(e));
    e->cursor->line = 19;
    EXPECT_FALSE(editor::cursor_in_view(e));

    // A closed fold 21..24 counts as one row and hides its inner lines.
    e->cursor->line = 25;
    ASSERT_TRUE(buffer::folds_close(&e->folds, 21, 24, buffer::Fold_Kind::Manual));
    r = editor::view_row_of_line(e, 25, 0);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.row, 2);
    r = editor::view_row_of_line(e, 22, 0);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.row, 0);
}

TEST(View, AnswersWithoutAnEditorOrView) {
    EXPECT_FALSE(editor::cursor_in_view(nullptr));
    EXPECT_FALSE(editor::view_row_of_line(nullptr, 0, 0).ok);
    editor::editor_center_on_line(nullptr, 3);
    EXPECT_EQ(editor::secondary_cursor_segment_col(nullptr, 0), 0);

    Editor_Ptr e("abc");
    buffer::Cursor* saved = e->cursor;
    e->cursor = nullptr;
    EXPECT_FALSE(editor::cursor_in_view(e));
    EXPECT_FALSE(editor::view_row_of_line(e, 0, 0).ok);
    editor::editor_center_on_line(e, 0);
    e->cursor = saved;
}

TEST(View, SecondaryCursorSegmentColumn) {
    Editor_Ptr e(std::string(25, 'a') + "\nxy");
    buffer::Cursor c = *e->cursor;
    c.line = 0;
    c.col = 23;
    c.tab_width = 4;
    c.wrap_width = 10;
    e->cursors.push_back(c);
    c.wrap_width = 0;
    e->cursors.push_back(c);
    // Column 23 at wrap width 10 lies in the segment that starts at 20, hence 3; with wrap off it
    // stays 23. Index 2 is one past the two cursors added.
    struct Case {
        int64_t index, want;
    } cases[] = {{0, 3}, {1, 23}, {2, 0}, {-1, 0}, {99, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(editor::secondary_cursor_segment_col(e, k.index), k.want) << k.index;
}

} // namespace
