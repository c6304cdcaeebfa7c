/*
 * Runs streamed insertions on small editors and checks the text together with what has to follow
 * it: cursor, view, folds, marks and the line-state cache. Expected positions are worked out from
 * line counts, with lines numbered from 0. The cache test compares against a second editor that
 * lexes the same text from scratch, and the fold test makes an ordinary edit afterwards to show
 * that streamed records are not applied twice.
 */
#include "core/editor/stream_append.h"

#include <gtest/gtest.h>

#include <string>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/buffer/journal.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/line_states.h"
#include "core/marks/marks.h"

using editor_test::Editor_Ptr;
using editor_test::text_of;

namespace {

// Lines "l0\n" .. "l<n-1>\n" and an empty last line: the last line is line n.
std::string numbered(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "l" + std::to_string(i) + "\n";
    return s;
}

void view(editor::Editor* e, int64_t line, int64_t top, int64_t height = 10) {
    e->cursor->line = line;
    e->cursor->col = 0;
    e->cursor->top = top;
    e->cursor->height = height;
}

} // namespace

TEST(StreamAppend, FollowDecision) {
    struct Case {
        const char* name;
        int64_t line, top; // before; the text has 40 lines and an empty last line 40
        bool force, follow_visible;
        bool moves;
        int64_t top_after; // -1: the view shows the new end
    } cases[] = {
        {"reading above the end", 5, 0, false, true, false, 0},
        {"above the end, autoscroll off", 5, 0, false, false, false, 0},
        {"on the last line, autoscroll off", 40, 35, false, false, true, 35},
        {"on the last line, autoscroll on", 40, 35, false, true, true, -1},
        {"last line off screen, autoscroll on", 40, 0, false, true, true, 0},
        {"forced from above", 5, 0, true, false, true, -1},
    };
    for (const Case& c : cases) {
        Editor_Ptr e(numbered(40));
        view(e, c.line, c.top);
        int64_t count = e->edit_count;
        size_t undo = e->undo.size();
        editor::editor_append_tail(e, "reply one\nreply two\nreply three\ntail", c.force,
                                   c.follow_visible);
        EXPECT_EQ(text_of(e), numbered(40) + "reply one\nreply two\nreply three\ntail") << c.name;
        EXPECT_TRUE(e->modified) << c.name;
        EXPECT_EQ(e->edit_count, count + 1) << c.name;
        EXPECT_EQ(e->undo.size(), undo) << c.name;
        if (c.moves) {
            EXPECT_EQ(e->cursor->line, 43) << c.name;
            EXPECT_EQ(e->cursor->col, 4) << c.name;
        } else {
            EXPECT_EQ(e->cursor->line, c.line) << c.name;
            EXPECT_EQ(e->cursor->col, 0) << c.name;
        }
        if (c.top_after >= 0) {
            EXPECT_EQ(e->cursor->top, c.top_after) << c.name;
        } else {
            EXPECT_TRUE(buffer::cursor_in_view(e->cursor, e->rope)) << c.name;
        }
    }
}

// These calls return before the edit count changes, so an empty piece does not mark the buffer
// modified.
TEST(StreamAppend, NothingForEmptyTextOrNoEditor) {
    editor::editor_append_tail(nullptr, "x", true, true);
    Editor_Ptr e("abc");
    int64_t count = e->edit_count;
    editor::editor_append_tail(e, "", true, true);
    editor::_stream_insert(e, 0, "");
    EXPECT_EQ(text_of(e), "abc");
    EXPECT_EQ(e->edit_count, count);
    EXPECT_FALSE(e->modified);
}

TEST(StreamAppend, FoldsFollowTheOneInsertionAndTheNextBatchDoesNotReplayIt) {
    Editor_Ptr e(numbered(20));
    ASSERT_TRUE(buffer::folds_close(&e->folds, 10, 12, buffer::Fold_Kind::Manual));
    ASSERT_TRUE(buffer::folds_close(&e->folds, 2, 6, buffer::Fold_Kind::Manual));
    uint32_t changes = e->folds.changes;

    // Whole lines above the first fold: both move down.
    editor::_stream_insert(e, buffer::rope_line_start(e->rope, 1), "a\nb\n");
    // Inside the second fold's range (mid-line): it grows.
    editor::_stream_insert(e, buffer::rope_line_start(e->rope, 13) + 1, "x\ny");
    ASSERT_EQ(e->folds.folds.size(), 2u);
    EXPECT_EQ(e->folds.folds[0].start, 4);
    EXPECT_EQ(e->folds.folds[0].end, 8);
    EXPECT_EQ(e->folds.folds[1].start, 12);
    EXPECT_EQ(e->folds.folds[1].end, 15);
    EXPECT_GT(e->folds.changes, changes);
    // The editor has accounted for the newest record, so a later batch starts after it.
    EXPECT_EQ(e->last_edit_seq, buffer::edit_seq_now());

    // An ordinary edit far below: the folds must not be moved again by the streamed records.
    editor_test::change(e, buffer::rope_len(e->rope), "end");
    EXPECT_EQ(e->folds.folds[0].start, 4);
    EXPECT_EQ(e->folds.folds[0].end, 8);
    EXPECT_EQ(e->folds.folds[1].start, 12);
    EXPECT_EQ(e->folds.folds[1].end, 15);
}

TEST(StreamAppend, MarksFollowTheInsertion) {
    // The mark table outlives a single editor, so leftovers could take slot 0, which is read
    // below.
    marks::clear_all();
    Editor_Ptr e(numbered(10), "/tmp/stream_append_marks.txt");
    marks::set_mark(U'a', "/tmp/stream_append_marks.txt", 6, 1);
    editor::_stream_insert(e, buffer::rope_line_start(e->rope, 2), "new\nlines\n");
    EXPECT_EQ(marks::table()[0].line, 8);
    EXPECT_EQ(marks::table()[0].col, 1);
    marks::clear_all();
}

TEST(StreamAppend, LineStateCacheIsCutBelowTheInsertion) {
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += (i == 3 ? "/* open\n" : i == 8 ? "close */\n" : "int x;\n");
    Editor_Ptr e(text, "/tmp/stream_states.c");
    editor::_line_state_at(e, 30, nullptr);
    ASSERT_GT(e->line_states.size(), 20u);
    std::vector<editor::Line_State> before(e->line_states.begin(), e->line_states.begin() + 6);

    // A comment opened on line 5 changes the states of every line below it.
    editor::_stream_insert(e, buffer::rope_line_start(e->rope, 5), "/* ");
    EXPECT_EQ(e->line_states.size(), 6u);
    EXPECT_EQ(e->line_states_version, e->edit_count);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(e->line_states[i], before[i]) << i;

    Editor_Ptr fresh(text_of(e), "/tmp/stream_states.c");
    for (int64_t line : {6, 7, 9, 20, 30})
        EXPECT_EQ(editor::_line_state_at(e, line, nullptr),
                  editor::_line_state_at(fresh, line, nullptr))
            << line;
}

TEST(StreamAppend, CursorAfterInsert) {
    // "ab\ncd\nef": 2 bytes go in at offset 3 (start of "cd").
    struct Case {
        int64_t p;
        bool moved;
        int64_t line, col;
    } cases[] = {
        {0, false, 0, 0}, {2, false, 0, 0}, {3, true, 1, 2}, {4, true, 1, 3}, {7, true, 2, 1},
    };
    // The function reads the rope after the insertion, so the editor already holds XY. Offset 4
    // becomes 6, column 3 of the line starting at 3; offset 7 becomes 9, column 1 of the line
    // starting at 8.
    Editor_Ptr e("ab\nXYcd\nef");
    for (const Case& c : cases) {
        std::optional<buffer::Line_Col> at = editor::_cursor_after_insert(e->rope, c.p, 3, 2);
        ASSERT_EQ(at.has_value(), c.moved) << c.p;
        if (!at) continue;
        EXPECT_EQ(at->line, c.line) << c.p;
        EXPECT_EQ(at->col, c.col) << c.p;
    }
    // Past the end: clamped to the text.
    std::optional<buffer::Line_Col> end = editor::_cursor_after_insert(e->rope, 9, 3, 2);
    ASSERT_TRUE(end);
    EXPECT_EQ(end->line, 2);
    EXPECT_EQ(end->col, 2);
}
