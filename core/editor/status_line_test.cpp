#include "core/editor/status_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/editor/editor_test_support.h"
#include "core/editor/run_command.h"
#include "core/update/update.h"

namespace {

using editor::Mode;
using editor_test::Editor_Ptr;

std::string left(editor::Editor* e, int form) {
    return std::string(editor::status_line_left(e, form, std::pmr::get_default_resource()));
}
std::string right(editor::Editor* e) {
    return std::string(editor::status_line_right(e, std::pmr::get_default_resource()));
}

TEST(StatusLine, LeftTextByModeNameFormAndMark) {
    struct Case {
        const char* path;
        Mode mode;
        bool modified, backup, read_only;
        int form;
        const char* want;
    } cases[] = {
        {"", Mode::Normal, false, false, false, 0, "-- NORMAL --  [No Name]"},
        {"", Mode::Normal, false, false, false, 1, "-- NORMAL --  [No Name]"},
        {"/w/src/main.c", Mode::Insert, false, false, false, 0, "-- INSERT --  /w/src/main.c"},
        {"/w/src/main.c", Mode::Insert, false, false, false, 1, "-- INSERT --  main.c"},
        {"/w/src/main.c", Mode::Visual, false, false, false, 2, "-- VISUAL --"},
        {"C:\\w\\a.txt", Mode::Visual_Line, false, false, false, 1, "-- VISUAL LINE --  a.txt"},
        {"/w/dir/", Mode::Visual_Block, false, false, false, 1, "-- VISUAL BLOCK --  "},
        {"plain", Mode::Results, false, false, false, 1, "-- RESULTS --  plain"},
        {"/a/b", Mode::Normal, true, true, true, 1, "-- NORMAL --  b [+]"},
        {"/a/b", Mode::Normal, false, true, true, 1, "-- NORMAL --  b [bak]"},
        {"/a/b", Mode::Normal, false, false, true, 2, "-- NORMAL -- [RO]"},
        {"/a/b", Mode::Align, true, false, false, 0, "Align on: "},
    };
    for (const Case& c : cases) {
        Editor_Ptr e("x\n", c.path);
        e->mode = c.mode;
        e->modified = c.modified;
        e->backup_pending = c.backup;
        e->read_only = c.read_only;
        EXPECT_EQ(left(e, c.form), c.want) << c.path << " form " << c.form;
    }
}

TEST(StatusLine, CommandAndSearchShowTheInputAndNoPosition) {
    Editor_Ptr e("abc\n", "/a/b");
    e->cmdline.set("w");
    e->mode = Mode::Command;
    EXPECT_EQ(left(e, 0), ":w");
    EXPECT_EQ(right(e), "");
    e->mode = Mode::Search;
    EXPECT_EQ(left(e, 2), "/w");
    EXPECT_EQ(right(e), "");
    e->mode = Mode::Align;
    EXPECT_EQ(right(e), "");
}

TEST(StatusLine, RightTextCountsCharacters) {
    // "é" takes two bytes: byte column 3 is the third character.
    Editor_Ptr e("first\n\xC3\xA9"
                 "bcd\nxy",
                 "");
    struct Case {
        int64_t line, col;
        const char* want;
    } cases[] = {
        {0, 0, "1:1"},
        {0, 4, "1:5"},
        {1, 3, "2:3"},
        {1, 2, "2:2"},
        // A column past the end counts the whole line.
        {2, 40, "3:3"},
    };
    for (const Case& c : cases) {
        e->cursor->line = c.line;
        e->cursor->col = c.col;
        EXPECT_EQ(right(e), c.want) << c.line << ":" << c.col;
    }
}

// The setting is the one ":set updatecheck" and ":set noupdatecheck" change.
TEST(StatusLine, HeldReleaseOnlyWithTheSettingOn) {
    Editor_Ptr e("a\n", "");
    update::available_version = "v1.2.3";
    editor::_run_command_no_action(e, "set updatecheck");
    EXPECT_EQ(right(e), "v1.2.3 available  1:1");
    editor::_run_command_no_action(e, "set noupdatecheck");
    EXPECT_EQ(right(e), "1:1");
    editor::_run_command_no_action(e, "set updatecheck");
    update::available_version.clear();
    EXPECT_EQ(right(e), "1:1");
}

TEST(StatusLine, LongLineColumnWithoutCopyingTheLine) {
    std::string line(300000, 'a');
    line[1000] = '\xC3';
    line[1001] = '\xA9';
    Editor_Ptr e(line, "");
    e->cursor->col = 250000;
    EXPECT_EQ(right(e), "1:250000");
    // Moving along the line counts from the last answer, in either direction.
    struct Step {
        int64_t col;
        const char* want;
    } steps[] = {{250001, "1:250001"}, {999, "1:1000"}, {1002, "1:1002"},    {1001, "1:1002"},
                 {1000, "1:1001"},     {0, "1:1"},      {400000, "1:300000"}};
    for (const Step& s : steps) {
        e->cursor->col = s.col;
        EXPECT_EQ(right(e), s.want) << s.col;
    }
    // An edit before the cursor is seen although the cursor did not move.
    e->cursor->col = 2000;
    EXPECT_EQ(right(e), "1:2000");
    editor_test::change(e, 0, "\xE2\x82\xAC"); // three bytes, one character
    EXPECT_EQ(right(e), "1:1998");
}

// Edits after the counted column (characters typed at the end of a long line) leave the count of
// the bytes before it as it was; edits before it, a line added above and the text of another
// editor at the same point of the journal are each seen.
TEST(StatusLine, ALongLineColumnStaysRightAcrossEdits) {
    std::string line(300000, 'a');
    line[1000] = '\xC3';
    line[1001] = '\xA9';
    Editor_Ptr e(line, "");
    struct Step {
        int64_t offset; // where the edit goes (-1: none)
        const char* insert;
        int64_t del;
        int64_t line, col;
        const char* want;
    } steps[] = {
        {-1, "", 0, 0, 299999, "1:299999"},
        {299999, "\xC3\xA9", 0, 0, 300001, "1:300000"}, // typed at the cursor
        {300001, "b", 0, 0, 300002, "1:300001"},
        {300002, "", 1, 0, 300001, "1:300000"},         // a character after it removed
        {10, "\xE2\x82\xAC", 0, 0, 300004, "1:300001"}, // three bytes, one character, before
        {0, "top\n", 0, 1, 300004, "2:300001"},         // a line above
        {4 + 300004, "c", 0, 1, 300005, "2:300002"},
        {4 + 10, "", 3, 1, 300002, "2:300001"}, // the three-byte character before it removed
    };
    for (const Step& st : steps) {
        if (st.offset >= 0) editor_test::change(e, st.offset, st.insert, st.del);
        e->cursor->line = st.line;
        e->cursor->col = st.col;
        EXPECT_EQ(right(e), st.want) << st.offset;
    }
    // Another editor's line at the same point of the journal is counted afresh.
    Editor_Ptr other(std::string(300010, 'b'), "");
    other->cursor->col = 300005;
    EXPECT_EQ(right(other), "1:300006");
    EXPECT_EQ(right(e), "2:300001");
}

// The column counts characters of every width wherever they fall among the bytes before it.
TEST(StatusLine, ALongLineColumnCountsCharactersOfEveryLength) {
    const std::string pieces[] = {"a",    "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                  "\x80", "bcdefgh"};
    std::mt19937 rng(3);
    std::string line;
    while (line.size() < 40000) line += pieces[rng() % std::size(pieces)];
    Editor_Ptr e(line, "");
    for (int64_t col : {int64_t(0), int64_t(1), int64_t(7), int64_t(9), int64_t(4097),
                        int64_t(39993), int64_t(line.size() / 2), int64_t(line.size() - 1)}) {
        int64_t chars = 0;
        for (int64_t i = 0; i < col; ++i) chars += (uint8_t(line[size_t(i)]) & 0xC0) != 0x80;
        e->cursor->col = col;
        EXPECT_EQ(right(e), "1:" + std::to_string(chars + 1)) << col;
    }
}

} // namespace
