/*
 * Sets mode, anchor and cursor directly on an editor and compares the extracted text, with the
 * selection made in both directions and with no text or no editor at all.
 */
#include "core/editor/chat_extract.h"

#include <gtest/gtest.h>

#include "core/editor/editor_test_support.h"

namespace {

struct Case {
    editor::Mode mode;
    int64_t anchor_line, anchor_col, line, col;
    const char* want;
};

TEST(ChatExtract, WhatEachModeCaptures) {
    const char* text = "l0 abcdef\nl1 ghijkl\nl2 mnopqr\nl3 st\xC3\xA9u\nl4\nl5\nl6\n";
    const Case cases[] = {
        {editor::Mode::Normal, 0, 0, 2, 3, text},
        {editor::Mode::Insert, 0, 0, 0, 0, text},
        {editor::Mode::Results, 0, 0, 0, 0, text},
        // Cursor before the anchor: from the cursor through the anchor's character.
        {editor::Mode::Visual, 3, 5, 1, 2, " ghijkl\nl2 mnopqr\nl3 st\xC3\xA9"},
        {editor::Mode::Visual, 1, 2, 3, 5, " ghijkl\nl2 mnopqr\nl3 st\xC3\xA9"},
        {editor::Mode::Visual, 0, 3, 0, 3, "a"},
        {editor::Mode::Visual_Block, 0, 9, 1, 0, "\nl"},
        {editor::Mode::Visual_Line, 6, 0, 4, 1, "l4\nl5\nl6"},
        {editor::Mode::Visual_Line, 2, 3, 2, 0, "l2 mnopqr"},
    };
    for (const Case& c : cases) {
        // The cases have no names, so a failure is identified by mode, anchor and cursor.
        SCOPED_TRACE(testing::Message() << int(c.mode) << " " << c.anchor_line << ":"
                                        << c.anchor_col << " " << c.line << ":" << c.col);
        editor_test::Editor_Ptr e(text, "/w/notes.txt");
        e->mode = c.mode;
        e->visual_anchor_line = c.anchor_line;
        e->visual_anchor_col = c.anchor_col;
        e->cursor->line = c.line;
        e->cursor->col = c.col;
        EXPECT_EQ(editor::editor_extract_for_chat(e, std::pmr::new_delete_resource()), c.want);
    }
}

TEST(ChatExtract, AnEmptyBufferGivesNothing) {
    editor_test::Editor_Ptr e("", "");
    EXPECT_EQ(editor::editor_extract_for_chat(e, std::pmr::new_delete_resource()), "");
    EXPECT_EQ(editor::editor_extract_for_chat(nullptr, std::pmr::new_delete_resource()), "");
}

} // namespace
