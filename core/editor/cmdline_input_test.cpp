/*
 * Drives the command-line text buffer of an Editor: filtered insertion, cursor steps, deletion,
 * the way into and out of the mode, and the history ring. The tests create their own Editor, so no
 * line or history carries over. They change it through the editor functions, sometimes setting a
 * field by hand to reach a state directly, then compare the text, the byte cursor and the history
 * fields.
 */
#include "core/editor/cmdline_input.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/editor_test_support.h"

using editor_test::Editor_Ptr;

namespace {

std::string input(editor::Editor* e) {
    return std::string(e->cmdline.view());
}

void type(editor::Editor* e, std::string_view text) {
    editor::cmdline_insert_text(e, text);
}

// Entering Command mode empties the line first, so the recorded entry is exactly `line` and not a
// continuation of the one before.
void push(editor::Editor* e, std::string_view line) {
    editor::_cmd_enter_command(e);
    type(e, line);
    editor::cmdline_history_push(e);
}

} // namespace

TEST(CmdlineInput, InsertFiltersAndCaps) {
    // The line holds at most 255 bytes and a character is never split to fit: 253 bytes plus the
    // three-byte euro sign would make 256, so the whole sign is dropped, while after 254 bytes the
    // "b" of "bc" still fits.
    struct Case {
        std::string before;
        int64_t cursor;
        std::string text;
        std::string after;
        int64_t cursor_after;
    } cases[] = {
        {"", 0, "set nu", "set nu", 6},
        {"ac", 1, "b", "abc", 2},
        {"", 0,
         "a\tb\x01\x7f"
         "c\n",
         "abc", 3},
        {"", 0, "x\xFFy\xC3", "xy", 2}, // stray and truncated bytes dropped
        {"", 0, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC", 5},
        {"ab", 9, "c", "abc", 3}, // the cursor is clamped first
        {std::string(254, 'a'), 254, "bc", std::string(254, 'a') + "b", 255},
        {std::string(253, 'a'), 253, "\xE2\x82\xAC", std::string(253, 'a'), 253},
        {std::string(255, 'a'), 10, "z", std::string(255, 'a'), 10},
    };
    for (const Case& c : cases) {
        Editor_Ptr e;
        e->cmdline.set(c.before, 255);
        e->cmdline_cursor = c.cursor;
        type(e, c.text);
        EXPECT_EQ(input(e), c.after) << c.text;
        EXPECT_EQ(e->cmdline_cursor, c.cursor_after) << c.text;
        // The byte after the text has to be a terminating zero, even when the line is full and the
        // index is 255.
        EXPECT_EQ(e->cmdline.bytes[static_cast<size_t>(e->cmdline.len)], '\0');
    }
}

TEST(CmdlineInput, RunesAreEncodedAndBadOnesBecomeTheReplacement) {
    Editor_Ptr e;
    // The runes need one, two, three and four bytes; the last two, a surrogate and a value above
    // U+10FFFF, have no encoding and come out as U+FFFD.
    for (char32_t r :
         {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}})
        editor::cmdline_insert_rune(e, r);
    EXPECT_EQ(input(e), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(CmdlineInput, CursorAndDeletionStepOverWholeCharacters) {
    Editor_Ptr e;
    // The literal is split so that "b" is not read as another digit of the hex escape. The
    // characters start at bytes 0, 1 and 4, and the end is 5.
    type(e, "a\xE2\x82\xAC"
            "b");
    EXPECT_EQ(e->cmdline_cursor, 5);
    editor::_cmd_cursor_left(e);
    EXPECT_EQ(e->cmdline_cursor, 4);
    editor::_cmd_cursor_left(e);
    EXPECT_EQ(e->cmdline_cursor, 1);
    editor::_cmd_cursor_right(e);
    EXPECT_EQ(e->cmdline_cursor, 4);
    editor::_cmd_cursor_left(e);
    editor::_cmd_delete(e);
    EXPECT_EQ(input(e), "ab");
    EXPECT_EQ(e->cmdline_cursor, 1);
    editor::cmdline_backspace(e);
    EXPECT_EQ(input(e), "b");
    EXPECT_EQ(e->cmdline_cursor, 0);
    // With the cursor at 0 there is nothing before it, so "b" stays.
    editor::cmdline_backspace(e);
    EXPECT_EQ(input(e), "b");
    editor::_cmd_cursor_left(e);
    EXPECT_EQ(e->cmdline_cursor, 0);
    EXPECT_EQ(editor::cmdline_rune_len(e, 0), 1);
    EXPECT_EQ(editor::cmdline_rune_len(e, 1), 0);
    EXPECT_EQ(editor::cmdline_rune_len(e, -1), 0);
}

TEST(CmdlineInput, BackspaceOnAnEmptyInputLeavesTheMode) {
    struct Case {
        editor::Mode start;
        bool search;
        editor::Mode expect;
    } cases[] = {
        {editor::Mode::Normal, false, editor::Mode::Normal},
        {editor::Mode::Results, false, editor::Mode::Results},
        {editor::Mode::Normal, true, editor::Mode::Normal},
        {editor::Mode::Results, true, editor::Mode::Results},
    };
    for (const Case& c : cases) {
        Editor_Ptr e;
        // Set before entering, because leaving must lead back to this mode.
        e->mode = c.start;
        if (c.search)
            editor::_cmd_enter_search(e);
        else
            editor::enter_cmdline_with(e, "");
        type(e, "x");
        editor::_cmd_input_backspace(e);
        EXPECT_EQ(e->mode, c.search ? editor::Mode::Search : editor::Mode::Command);
        editor::_cmd_input_backspace(e);
        EXPECT_EQ(e->mode, c.expect);
        EXPECT_FALSE(e->cmdline_from_results);
        EXPECT_FALSE(e->search_from_results);
    }
}

TEST(CmdlineHistory, NoRepeatOfTheNewestLine) {
    Editor_Ptr e;
    push(e, "w");
    // A line is compared with the newest entry only: the second "w" is skipped, but the one after
    // "q" is stored.
    push(e, "w");
    EXPECT_EQ(e->history_count, 1);
    push(e, "q");
    push(e, "w");
    EXPECT_EQ(e->history_count, 3);
    push(e, "");
    EXPECT_EQ(e->history_count, 3);
}

TEST(CmdlineHistory, FiftySlotsAndBrowsingStopsAtTheOldest) {
    Editor_Ptr e;
    // The 51st line overwrites "line0", so "line1" is the oldest left. Fifty steps up from index
    // -1 end at 49.
    for (int i = 0; i < 51; ++i) push(e, "line" + std::to_string(i));
    editor::_cmd_enter_command(e);
    for (int i = 0; i < 50; ++i) editor::_cmd_history_up(e);
    EXPECT_EQ(input(e), "line1");
    editor::_cmd_history_up(e);
    EXPECT_EQ(input(e), "line1");
    EXPECT_EQ(e->history_index, 49);
    editor::_cmd_history_down(e);
    EXPECT_EQ(input(e), "line2");
}

TEST(CmdlineHistory, BrowsingRestoresWhatWasTyped) {
    Editor_Ptr e;
    editor::_cmd_enter_command(e);
    type(e, "ab");
    editor::_cmd_history_up(e);
    EXPECT_EQ(input(e), "ab") << "an empty history changes nothing";
    EXPECT_EQ(e->history_index, -1);

    // This enters Command mode again and so wipes the "ab" typed above, which is why it is typed
    // anew below.
    push(e, "set nu");
    editor::_cmd_enter_command(e);
    type(e, "ab");
    editor::_cmd_history_up(e);
    EXPECT_EQ(input(e), "set nu");
    EXPECT_EQ(e->cmdline_cursor, 6);
    editor::_cmd_history_down(e);
    EXPECT_EQ(input(e), "ab");
    EXPECT_EQ(e->cmdline_cursor, 2);
    EXPECT_EQ(e->history_index, -1);
    editor::_cmd_history_down(e);
    EXPECT_EQ(input(e), "ab");
}

TEST(CmdlineInput, CancelKeepsTheTextAndEnterEmptiesIt) {
    Editor_Ptr e;
    e->mode = editor::Mode::Results;
    editor::enter_cmdline_with(e, "e src/");
    EXPECT_EQ(e->mode, editor::Mode::Command);
    EXPECT_TRUE(e->cmdline_from_results);
    EXPECT_EQ(input(e), "e src/");
    // Set by hand, as if a history line were being browsed; cancelling has to reset it.
    e->history_index = 3;
    editor::_cmd_command_cancel(e);
    EXPECT_EQ(e->mode, editor::Mode::Results);
    EXPECT_EQ(e->history_index, -1);
    EXPECT_EQ(input(e), "e src/");
    editor::_cmd_enter_command(e);
    EXPECT_EQ(input(e), "");
}
