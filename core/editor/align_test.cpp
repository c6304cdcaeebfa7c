/*
 * Checks alignment both through the commands and by calling _align_lines directly. The table test
 * enters Align mode from marked text, gives a delimiter, compares the result and then undoes it.
 * The tests after it cover the selected range, a tab delimiter and out-of-range arguments. In
 * marked text '|' stands for the cursor and '@' for the other end of the selection.
 */
#include "core/editor/align.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/execute.h"
#include "core/editor/marked_text_test_support.h"

using editor::Command;
using editor::Mode;

namespace {

void exec(editor::Editor* e, Command c, char32_t rune = 0) {
    editor_test::batch(e, [&] { editor::_execute_command(e, c, rune); });
}

struct Case {
    const char* name;
    const char* start; // marked text, in Visual_Line mode
    char32_t delimiter;
    const char* expect; // marked text
};

} // namespace

// Columns count bytes: in the row about byte columns the text ends are 2 and 3, so the line with
// the two-byte character gets 3 - 2 + 1 = 2 spaces. In the row about the clamped cursor, the line
// shrinks to "a = 1" and the cursor falls from column 7 to 4, the last byte.
TEST(Align, LinesAlignOneSpaceAfterTheLongestText) {
    const Case cases[] = {
        {"equals signs", "@a = 1\n|bbb = 2\n", U'=', "a   = 1\n|bbb = 2\n"},
        {"no space before the delimiter", "@x:1\n|yy:2\n", U':', "x  :1\n|yy :2\n"},
        {"lines without the delimiter stay", "@a = 1\nno equals\n|bbb = 2\n", U'=',
         "a   = 1\nno equals\n|bbb = 2\n"},
        {"only the first delimiter of a line counts", "@a = b = c\n|long = d\n", U'=',
         "a    = b = c\n|long = d\n"},
        {"extra spaces before the delimiter shrink", "@a      = 1\n|bb = 2\n", U'=',
         "a  = 1\n|bb = 2\n"},
        {"a tab before the delimiter is text", "@a\t= 1\n|bb = 2\n", U'=', "a\t = 1\n|bb = 2\n"},
        {"indentation before the delimiter is text", "@  a=1\n|b=2\n", U'=', "  a =1\n|b   =2\n"},
        {"columns are bytes before the delimiter", "@\xC3\xA9=1\n|abc=2\n", U'=',
         "\xC3\xA9  =1\n|abc =2\n"},
        {"multi-byte text after the delimiter", "@a=\xE2\x86\x92\n|bb=\xE2\x86\x92\n", U'=',
         "a  =\xE2\x86\x92\n|bb =\xE2\x86\x92\n"},
        {"a multi-byte delimiter",
         "@a\xE2\x86\x92"
         "b\n|ccc\xE2\x86\x92"
         "d\n",
         U'\u2192',
         "a   \xE2\x86\x92"
         "b\n|ccc \xE2\x86\x92"
         "d\n"},
        // U+0141 ends in the byte of 'A', U+00A9 in a byte inside U+00E9: neither may match there.
        {"a multi-byte delimiter is not matched by its low byte", "@xxA\n|y\xC5\x81z\n", U'\u0141',
         "xxA\n|y \xC5\x81z\n"},
        {"nor inside another character", "@\xC3\xA9=1\nab\xC2\xA9x\n|c\xC2\xA9y\n", U'\u00A9',
         "\xC3\xA9=1\nab \xC2\xA9x\n|c  \xC2\xA9y\n"},
        {"a space aligns the text after the first blank run", "@a b\n|ccc    d\n", U' ',
         "a   b\n|ccc d\n"},
        {"a space skips the indentation", "@  a b\n|ccc   d\n", U' ', "  a b\n|ccc d\n"},
        {"a space passes over lines of blanks", "@a b\n   \n|cc d\n", U' ', "a  b\n   \n|cc d\n"},
        {"delimiters at column 0 change nothing", "@=a\n|=b\n", U'=', "=a\n|=b\n"},
        {"no line holds the delimiter", "@a\n|b\n", U'=', "a\n|b\n"},
        {"the cursor column is clamped into a shorter line", "@b = 2\na    = |1\n", U'=',
         "b = 2\na = |1\n"},
        {"the anchor below the cursor", "|x:1\n@yy:2\n", U':', "|x  :1\nyy :2\n"},
    };
    for (const Case& c : cases) {
        editor_test::Marked_Editor e(c.start, Mode::Visual_Line);
        exec(e, Command::EnterAlign);
        ASSERT_EQ(e->mode, Mode::Align) << c.name;
        exec(e, Command::AlignChar, c.delimiter);
        EXPECT_EQ(editor_test::render_marked(e), c.expect) << c.name;
        EXPECT_EQ(e->mode, Mode::Normal) << c.name;
        // One undo entry is expected even in rows where no text changes, since _cmd_align_char
        // pushes it before aligning; `modified` follows the text alone.
        EXPECT_EQ(e->undo.size(), 1u) << c.name;
        bool changed = editor_test::parse_marked(c.start).text != editor_test::text_of(e);
        EXPECT_EQ(e->modified, changed) << c.name;
        exec(e, Command::Undo);
        EXPECT_EQ(editor_test::text_of(e), editor_test::parse_marked(c.start).text) << c.name;
    }
}

TEST(Align, OnlyTheSelectedLinesAreAligned) {
    editor_test::Marked_Editor e("a = 1\n@bb = 2\n|c = 3\ndddd = 4\n", Mode::Visual);
    exec(e, Command::EnterAlign);
    EXPECT_EQ(e->align_first, 1);
    EXPECT_EQ(e->align_last, 2);
    exec(e, Command::AlignChar, U'=');
    EXPECT_EQ(editor_test::text_of(e), "a = 1\nbb = 2\nc  = 3\ndddd = 4\n");
}

// A typed tab never reaches the aligner (AlignChar ignores control characters); other callers may
// still pass one.
TEST(Align, ATabDelimiterAlignsTheTextAfterTheBlankRun) {
    // The longest text is "ccc", so d is 3. Its line already has text at column 4 and keeps the
    // tab, the line of blanks is skipped, and the four blanks after "ee" give way to 3 - 2 + 1 = 2
    // spaces.
    editor_test::Marked_Editor e("|a\tb\nccc\td\n  \t \nee  \t f\n");
    editor_test::batch(e, [&] { editor::_align_lines(e, 0, 3, "\t"); });
    EXPECT_EQ(editor_test::text_of(e), "a   b\nccc\td\n  \t \nee  f\n");
}

TEST(Align, RangesAreClampedToTheBuffer) {
    editor_test::Marked_Editor e("|a=1\nbb=2");
    // -3 becomes 0 and 40 becomes 1, as the text has one newline; the last line counts though no
    // newline ends it.
    editor_test::batch(e, [&] { editor::_align_lines(e, -3, 40, "="); });
    EXPECT_EQ(editor_test::text_of(e), "a  =1\nbb =2");
    // A reversed range and an empty delimiter return before any edit.
    editor_test::batch(e, [&] { editor::_align_lines(e, 1, 0, "="); });
    EXPECT_EQ(editor_test::text_of(e), "a  =1\nbb =2");
    editor_test::batch(e, [&] { editor::_align_lines(e, 0, 1, ""); });
    EXPECT_EQ(editor_test::text_of(e), "a  =1\nbb =2");
}
