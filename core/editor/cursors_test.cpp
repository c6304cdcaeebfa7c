#include "core/editor/cursors.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/editor/marked_text_test_support.h"
#include "core/editor/status.h"

using editor::Editor;
using editor_test::batch;
using editor_test::Marked_Editor;
using editor_test::render_marked;

namespace {

void fill_to_limit(Editor* e) {
    for (size_t i = e->cursors.size(); i < editor::max_secondary_cursors; ++i)
        e->cursors.push_back(editor::_new_secondary(e, 0, 0));
}

} // namespace

TEST(Cursors, TypingAtEveryCursor) {
    Marked_Editor e("ab^cde|fg", editor::Mode::Insert);
    batch(e, [&] { editor::_insert_at_cursors(e, "x"); });
    EXPECT_EQ(render_marked(e), "abx^cdex|fg");
    EXPECT_EQ(e->cursor->col, 7);
    EXPECT_EQ(e->cursors[0].col, 3);

    struct Case {
        const char* start;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"|a^b\n^c", "xy", "xy|axy^b\nxy^c"},
        {"|ab^c", "1\n2", "1\n2|ab1\n2^c"},
        {"|a^b", "1\n\n", "1\n\n|a1\n\n^b"},
        {"a|^b", "1\n\n", "a1\n\n|b"}, // coinciding cursors type once
    };
    for (const Case& c : cases) {
        Marked_Editor m(c.start, editor::Mode::Insert);
        batch(m, [&] { editor::_insert_at_cursors(m, c.text); });
        EXPECT_EQ(render_marked(m), c.expected) << c.start;
    }
}

TEST(Cursors, NextByOffsetTakesTheViewCursorFirstOnATie) {
    Marked_Editor e("a^b^c|d");
    e->cursors.push_back(editor::_new_secondary(e, 0, 3)); // the view cursor's place
    editor::Processed done;
    std::vector<const buffer::Cursor*> order;
    while (buffer::Cursor* c = editor::_next_cursor_by_offset(e, done)) order.push_back(c);
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[0], e->cursor);
    EXPECT_EQ(order[1], &e->cursors[2]);
    EXPECT_EQ(order[2], &e->cursors[1]);
    EXPECT_EQ(order[3], &e->cursors[0]);
}

TEST(Cursors, DedupeAndOnePerLine) {
    Marked_Editor dup("a|b^c\nd^e");
    dup->cursors.push_back(editor::_new_secondary(dup, 0, 1));
    dup->cursors.push_back(editor::_new_secondary(dup, 0, 2));
    editor::_dedupe_cursors(dup);
    EXPECT_EQ(render_marked(dup), "a|b^c\nd^e");

    Marked_Editor lines("a|b^c\nd^e^f\ng^h");
    std::swap(lines->cursors[1], lines->cursors[2]); // the first of line 1 in the list is at 2
    editor::_one_cursor_per_line(lines);
    ASSERT_EQ(lines->cursors.size(), 2u);
    EXPECT_EQ(lines->cursors[0].line, 1);
    EXPECT_EQ(lines->cursors[0].col, 1); // the smaller column of the two
    EXPECT_EQ(lines->cursors[1].line, 2);
}

TEST(Cursors, AddBelowAndAboveRetract) {
    Marked_Editor e("|a\nb\nc\nd\ne");
    for (int i = 0; i < 3; ++i) editor::_add_cursor_below(e);
    EXPECT_EQ(render_marked(e), "^a\n^b\n^c\n|d\ne");
    editor::_add_cursor_above(e);
    EXPECT_EQ(render_marked(e), "^a\n^b\n|c\nd\ne");
    Marked_Editor top("|a\nb");
    editor::_add_cursor_above(top);
    EXPECT_EQ(render_marked(top), "|a\nb");
    Marked_Editor bottom("a\n|b");
    editor::_add_cursor_below(bottom);
    EXPECT_EQ(render_marked(bottom), "a\n|b");
}

TEST(Cursors, ThirtyThirdCursorIsRefusedEveryWay) {
    Marked_Editor e("|foo\nfoo\nfoo");
    fill_to_limit(e);
    editor::_add_cursor_below(e);
    EXPECT_EQ(e->cursor->line, 0);
    editor::editor_add_cursor_at(e, 2, 1);
    EXPECT_EQ(e->cursors.size(), editor::max_secondary_cursors);
    editor::_add_cursor_word_next(e);
    EXPECT_EQ(e->cursors.size(), editor::max_secondary_cursors);
    EXPECT_EQ(e->status.view(), "E: cursor limit reached");
}

TEST(Cursors, AddAtTogglesAndIgnoresTheViewCursor) {
    Marked_Editor e("a|bc\nde");
    editor::editor_add_cursor_at(e, 0, 1);
    EXPECT_TRUE(e->cursors.empty());
    editor::editor_add_cursor_at(e, 9, 9); // clamped onto the last character
    EXPECT_EQ(render_marked(e), "a|bc\nd^e");
    editor::editor_add_cursor_at(e, 1, 1);
    EXPECT_TRUE(e->cursors.empty());
}

TEST(Cursors, NextOccurrenceSkipsPartialWordsAndEndsWhenNoneIsFree) {
    Marked_Editor e("|foo foobar foo");
    editor::_add_cursor_word_next(e);
    EXPECT_EQ(render_marked(e), "^foo foobar |foo");
    e->status.clear();
    editor::_add_cursor_word_next(e);
    EXPECT_EQ(render_marked(e), "^foo foobar |foo");
    EXPECT_EQ(e->status.view(), "E: no free occurrence");
    EXPECT_GT(editor::status_popups.count, 0);

    Marked_Editor lines("a fo|o\nfoo_ foo\n");
    editor::_add_cursor_word_next(lines);
    EXPECT_EQ(render_marked(lines), "a fo^o\nfoo_ |foo\n"); // stamped where the view cursor was

    Marked_Editor blank("a| b");
    editor::_add_cursor_word_next(blank);
    EXPECT_EQ(blank->status.view(), "E: no word under cursor");
    EXPECT_TRUE(blank->cursors.empty());
}

TEST(Cursors, SecondaryCursorsNeverScroll) {
    Marked_Editor e("|a\nb");
    e->cursor->wrap_width = 7;
    buffer::Cursor c = editor::_new_secondary(e, 1, 0);
    EXPECT_EQ(c.height, 0);
    EXPECT_EQ(c.wrap_width, 7);
    EXPECT_EQ(c.folds, e->cursor->folds);
}
