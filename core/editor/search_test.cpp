/*
 * Drives searches through real editors built from short texts and checks the cursor, the view and
 * the status line after each one. The table covers matching and wrapping; the later tests cover
 * scrolling, folds, the pattern limit, the input line and the word under the cursor. Positions are
 * zero-based line and byte column pairs.
 */
#include "core/editor/search.h"

#include <gtest/gtest.h>

#include <string>

#include "core/buffer/cursor.h"
#include "core/buffer/fold.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/editor_test_support.h"
#include "core/editor/status.h"

using editor_test::Editor_Ptr;

namespace {

// Passes true, the same flag a search uses outside Insert mode.
void put_cursor(editor::Editor* e, int64_t line, int64_t col) {
    buffer::cursor_set(e->cursor, e->rope, line, col, true);
}

// The wanted position is read only when found is true; a failing case must leave the cursor at its
// starting line and col.
struct Search_Case {
    const char* name;
    const char* text;
    int64_t line, col;
    const char* pattern;
    bool forward;
    bool found;
    int64_t want_line, want_col;
};

} // namespace

TEST(Search, FindsWrapsAndFails) {
    // The match under the cursor is passed over unless it is the only one, in which case wrapping
    // comes back to it. In "abab" from column 3, going backward, the candidates are columns 0 and
    // 2, and 2 wins as the nearest.
    const Search_Case cases[] = {
        {"only match at the cursor, forward", "foo\nbar\nbaz\n", 0, 0, "foo", true, true, 0, 0},
        {"only match at the cursor, backward", "foo\nbar\nbaz\n", 0, 0, "foo", false, true, 0, 0},
        {"only match mid-line at the cursor", "xx foo\nbar", 0, 3, "foo", true, true, 0, 3},
        {"last match wraps to the first", "x1\nab\nx2", 2, 0, "x", true, true, 0, 0},
        {"first match wraps back to the last", "x1\nab\nx2", 0, 0, "x", false, true, 2, 0},
        {"forward passes a match before the cursor", "ab zz\nab", 0, 3, "ab", true, true, 1, 0},
        {"backward takes a match before the cursor", "ab zz\nab", 0, 3, "ab", false, true, 0, 0},
        {"backward picks the rightmost candidate", "abab\n", 0, 3, "ab", false, true, 0, 2},
        {"next match on the same line", "ab ab ab", 0, 0, "ab", true, true, 0, 3},
        {"case matters", "foo Foo", 0, 0, "FOO", true, false, 0, 0},
        {"upper case finds only upper case", "foo\nFoo", 0, 0, "Foo", true, true, 1, 0},
        {"a newline never matches", "a\nb", 0, 0, "a\nb", true, false, 0, 0},
        {"nothing in an empty buffer", "", 0, 0, "a", true, false, 0, 0},
        {"no special characters", "a.c abc", 0, 2, ".", true, true, 0, 1},
    };
    for (const Search_Case& c : cases) {
        SCOPED_TRACE(c.name);
        Editor_Ptr e(c.text);
        put_cursor(e, c.line, c.col);
        editor::editor_set_search_pattern(e, c.pattern);
        // Starts from an empty status, so an empty one after a hit proves that success writes
        // nothing.
        e->status.clear();
        if (c.forward)
            editor::_search_next(e);
        else
            editor::_search_prev(e);
        if (c.found) {
            EXPECT_EQ(e->cursor->line, c.want_line);
            EXPECT_EQ(e->cursor->col, c.want_col);
            EXPECT_EQ(e->status.view(), "");
        } else {
            EXPECT_EQ(e->cursor->line, c.line);
            EXPECT_EQ(e->cursor->col, c.col);
            EXPECT_EQ(e->status.view(), std::string("Pattern not found: ") + c.pattern);
        }
    }
}

TEST(Search, FailureLeavesTheViewAlone) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += "line\n";
    Editor_Ptr e(text);
    e->cursor->height = 10;
    put_cursor(e, 50, 0);
    // Taken after the cursor is placed, since placing it may already have scrolled the view.
    int64_t top = e->cursor->top;
    editor::editor_set_search_pattern(e, "absent");
    editor::_search_next(e);
    EXPECT_EQ(e->cursor->top, top);
    EXPECT_EQ(e->cursor->line, 50);
}

TEST(Search, CentresTheMatchLine) {
    std::string text;
    for (int i = 0; i < 100; ++i) text += i == 60 ? "needle\n" : "hay\n";
    Editor_Ptr e(text);
    e->cursor->height = 10;
    editor::editor_set_search_pattern(e, "needle");
    editor::_search_next(e);
    EXPECT_EQ(e->cursor->line, 60);
    // Half of the height of 10 lies above the match: 60 - 5 = 55.
    EXPECT_EQ(e->cursor->top, 55);
    // Near the top the view cannot go above line 0.
    editor::editor_set_search_pattern(e, "hay");
    put_cursor(e, 99, 0);
    editor::_search_next(e);
    EXPECT_EQ(e->cursor->line, 0);
    EXPECT_EQ(e->cursor->top, 0);
}

TEST(Search, OpensTheFoldHidingTheMatch) {
    Editor_Ptr e("head {\n  a\n  target\n  b\n}\nafter\n");
    ASSERT_TRUE(buffer::folds_close(&e->folds, 0, 4, buffer::Fold_Kind::Manual));
    put_cursor(e, 5, 0);
    editor::editor_set_search_pattern(e, "target");
    editor::_search_next(e);
    EXPECT_EQ(e->cursor->line, 2);
    EXPECT_EQ(e->cursor->col, 2);
    EXPECT_FALSE(buffer::folds_is_hidden(&e->folds, 2));
}

TEST(Search, PatternIsCutAt256Bytes) {
    Editor_Ptr e("");
    std::string long_text(300, 'p');
    // The two marks sit on either side of the limit: 'q' at index 255 is the last byte kept and
    // 'r' at index 256 the first one dropped, so a cut that is off by one shows up.
    long_text[255] = 'q';
    long_text[256] = 'r';
    editor::editor_set_search_pattern(e, long_text);
    EXPECT_EQ(e->search_pattern.view(), long_text.substr(0, 256));
    editor::editor_set_search_pattern(e, "");
    EXPECT_EQ(e->search_pattern.len, 0);
    // A null editor has to be ignored without a crash.
    editor::editor_set_search_pattern(nullptr, "x");
}

TEST(Search, RepeatWithoutPatternSaysSo) {
    Editor_Ptr e("abc");
    // Both directions share the check for an empty pattern, which comes before any search.
    for (bool forward : {true, false}) {
        e->status.clear();
        editor::_search_repeat(e, forward);
        EXPECT_EQ(e->status.view(), "E: no search pattern");
    }
    editor::editor_set_search_pattern(e, "c");
    editor::_search_repeat(e, true);
    EXPECT_EQ(e->cursor->col, 2);
}

TEST(SearchLine, ExecuteAndTheReturnToResults) {
    Editor_Ptr e("one two\ntwo");
    editor::editor_set_search_pattern(e, "one");
    editor::_cmd_enter_search(e);
    EXPECT_EQ(e->mode, editor::Mode::Search);
    editor::_search_execute(e); // empty input: no search, the pattern stays
    EXPECT_EQ(e->mode, editor::Mode::Normal);
    EXPECT_EQ(e->search_pattern.view(), "one");

    editor::_cmd_enter_search(e);
    editor::cmdline_insert_text(e, "two");
    editor::_search_execute(e);
    EXPECT_EQ(e->search_pattern.view(), "two");
    EXPECT_EQ(e->cursor->line, 0);
    EXPECT_EQ(e->cursor->col, 4);

    // From a Results pane the search returns there.
    e->mode = editor::Mode::Results;
    editor::_cmd_enter_search(e);
    editor::cmdline_insert_text(e, "one");
    editor::_search_execute(e);
    EXPECT_EQ(e->mode, editor::Mode::Results);
    // Leaving the search line also has to reset this flag, or a later search started elsewhere
    // could return to the results.
    EXPECT_FALSE(e->search_from_results);
    // The only "one" is at 0,0, behind the cursor at column 4, so this search wraps.
    EXPECT_EQ(e->cursor->line, 0);
    EXPECT_EQ(e->cursor->col, 0);
}

TEST(SearchWord, FindUnderCursorAndGotoDefinition) {
    // Byte columns of the line: two blanks, the w run at 2 to 301, '+' at 303 and x_1 at 305 to
    // 307. Column 306 is therefore the underscore in the middle of x_1.
    std::string ident(300, 'w');
    Editor_Ptr e("  " + ident + " + x_1\n");
    put_cursor(e, 0, 100);
    EXPECT_EQ(editor::_find_under_cursor(e), editor::Action::OpenSearch);
    // The two stores have different limits: from 300 bytes the action word keeps 255 and the
    // pattern 256.
    EXPECT_EQ(e->action_word.view(), ident.substr(0, 255));
    EXPECT_EQ(e->search_pattern.view(), ident.substr(0, 256));

    put_cursor(e, 0, 306);
    EXPECT_EQ(editor::goto_definition_request(e), editor::Action::LookupDefinition);
    EXPECT_EQ(e->action_word.view(), "x_1");

    put_cursor(e, 0, 303); // on the '+'
    e->status.clear();
    EXPECT_EQ(editor::_find_under_cursor(e), editor::Action::None);
    EXPECT_EQ(e->status.view(), "E: no word under cursor");
    // A failed find returns before either setter, so the earlier pattern survives.
    EXPECT_EQ(e->search_pattern.view(), ident.substr(0, 256));
    e->status.clear();
    EXPECT_EQ(editor::goto_definition_request(e), editor::Action::None);
    EXPECT_EQ(e->status.view(), "E: no word under cursor");
}

TEST(SearchWord, AfterTheLastByteLooksAtTheLastByte) {
    Editor_Ptr e("abc");
    e->mode = editor::Mode::Insert;
    // Column 3 is one past the end of "abc", which needs the false flag. The lookup then uses
    // min(3, 3 - 1) = 2, the 'c', and finds the whole word.
    buffer::cursor_set(e->cursor, e->rope, 0, 3, false);
    ASSERT_EQ(e->cursor->col, 3);
    EXPECT_EQ(editor::word_under_cursor(e, std::pmr::get_default_resource()), "abc");
    // An empty text has no last byte to fall back on, so the result must be empty.
    Editor_Ptr empty("");
    EXPECT_EQ(editor::word_under_cursor(empty, std::pmr::get_default_resource()), "");
}
