/*
 * Checks puts and yanks on editors built from marked text, where | is the view cursor, ^ a further
 * cursor and @ the Visual anchor. After a put the editor is rendered back with its marks, so one
 * string compares both the text and the cursor positions. The register is shared by the whole
 * process, so the tests set it or yank into it before they rely on its content.
 */
#include "core/editor/register.h"

#include <string>

#include <gtest/gtest.h>

#include "core/editor/marked_text_test_support.h"
#include "core/editor/operators.h"

using editor::Mode;
using editor_test::batch;
using editor_test::Marked_Editor;
using editor_test::render_marked;
using editor_test::text_of;

namespace {

// start and expected carry cursor marks, while reg is the plain register text.
struct Put_Case {
    const char* name;
    const char* start;
    const char* reg;
    bool linewise;
    bool after;
    const char* expected;
};

void set_register(const char* text, bool linewise) {
    editor::_reg_set(text, linewise);
}

} // namespace

TEST(Put, AtOneAndAtSeveralCursors) {
    const Put_Case cases[] = {
        {"linewise p on the last line without a final newline", "a\n|b", "b", true, true,
         "a\nb\n|b\n"},
        {"linewise p in the middle", "|a\nb\n", "x\n", true, true, "a\n|x\nb\n"},
        {"linewise P lands on the put line", "a\n|b", "b", true, false, "a\n|b\nb"},
        {"charwise p steps over the character", "|abc", "xy", false, true, "ax|ybc"},
        {"charwise p steps over a whole two-byte character", "|\xC3\xA9z", "xy", false, true,
         "\xC3\xA9x|yz"},
        {"charwise p on an empty line inserts at the cursor", "a\n|\nb", "xy", false, true,
         "a\nx|y\nb"},
        {"charwise P", "a|bc", "xy", false, false, "ax|ybc"},
        {"linewise p at three cursors", "|a\n^b\n^c", "X\n", true, true, "a\n|X\nb\n^X\nc\n^X\n"},
        {"linewise P at two cursors", "|a\n^b\n", "X", true, false, "|X\na\n^X\nb\n"},
        {"linewise p keeps one cursor per line", "|ab^c\nd", "X\n", true, true, "abc\n|X\nd"},
        {"charwise p at two cursors of one line", "|ab ^cd", "xy", false, true, "ax|yb cx^yd"},
        {"charwise p of several lines at two cursors", "|ab ^cd", "1\n2", false, true,
         "a1\n|2b c1\n^2d"},
    };
    for (const Put_Case& c : cases) {
        Marked_Editor e(c.start);
        set_register(c.reg, c.linewise);
        // Compared as a difference of one, whatever the number of cursors: a single undo must take
        // back the whole put.
        size_t undo = e->undo.size();
        batch(e, [&] { editor::_cmd_paste(e, c.after); });
        EXPECT_EQ(render_marked(e), c.expected) << c.name;
        EXPECT_EQ(e->undo.size(), undo + 1) << c.name;
        EXPECT_TRUE(e->modified) << c.name;
    }
}

TEST(Put, EmptyRegister) {
    set_register("", false);
    Marked_Editor one("a|b");
    batch(one, [&] { editor::_cmd_paste(one, true); });
    EXPECT_EQ(render_marked(one), "a|b");
    EXPECT_EQ(one->undo.size(), 1u); // one cursor: the snapshot is still taken
    // With a second cursor the put goes through _put_at_cursors, which gives up on the empty
    // register before the snapshot.
    Marked_Editor two("a|b^c");
    batch(two, [&] { editor::_cmd_paste(two, true); });
    EXPECT_EQ(render_marked(two), "a|b^c");
    EXPECT_TRUE(two->undo.empty());
}

TEST(Put, ReadOnlyBufferRefuses) {
    set_register("x", false);
    Marked_Editor e("a|b");
    // The refusal must come ahead of the snapshot, hence the empty undo list below.
    e->read_only = true;
    batch(e, [&] { editor::_cmd_paste(e, true); });
    EXPECT_EQ(render_marked(e), "a|b");
    EXPECT_TRUE(e->undo.empty());
    EXPECT_EQ(e->status.view(), "read-only buffer");
}

TEST(Yank, LinesAndBytes) {
    Marked_Editor e("a\n|b\nc");
    editor::_cmd_yank_line(e);
    EXPECT_EQ(editor::the_register().text, "b\n");
    EXPECT_TRUE(editor::the_register().linewise);
    // The last line has no line feed to take; the linewise flag, not the text, tells a put to
    // treat it as a line.
    Marked_Editor last("a\n|b");
    editor::_cmd_yank_line(last);
    EXPECT_EQ(editor::the_register().text, "b");

    // Cleared by hand, so that a zero-length yank can be seen to write nothing; the "b" left from
    // the previous yank must survive too. Setting an empty text, in contrast, is a write.
    editor::the_register().changed = false;
    editor::_yank_bytes(e, 0, 0, false);
    EXPECT_EQ(editor::the_register().text, "b");
    EXPECT_FALSE(editor::the_register().changed);
    editor::_reg_set("", false);
    EXPECT_EQ(editor::the_register().text, "");
    EXPECT_TRUE(editor::the_register().changed);
}

TEST(Yank, VisualSelections) {
    struct Case {
        const char* name;
        const char* start;
        Mode mode;
        const char* expected;
        bool linewise;
    };
    // Marks take no bytes. In the first block case the columns are 2 to 3, which the middle line
    // "x" does not reach, so it adds an empty row. In the second they are 0 to 1, and the end is
    // widened from 2 to 3 to keep the two-byte character whole.
    const Case cases[] = {
        {"block over a short middle line", "ab@cd\nx\nefg|h", Mode::Visual_Block, "cd\n\ngh",
         false},
        {"block edge inside a two-byte character",
         "@a\xC3\xA9"
         "b\nc|de",
         Mode::Visual_Block, "a\xC3\xA9\ncd", false},
        {"block over wide characters",
         "x@\xE4\xB8\xAD"
         "y\nz|\xE4\xB8\xAD"
         "w",
         Mode::Visual_Block, "\xE4\xB8\xAD\n\xE4\xB8\xAD", false},
        {"charwise end on a line feed takes it", "@ab|\ncd", Mode::Visual, "ab\n", false},
        {"charwise backwards", "a|bc@d", Mode::Visual, "bcd", false},
        {"lines", "a\nb|c\n@d\ne", Mode::Visual_Line, "bc\nd\n", true},
    };
    for (const Case& c : cases) {
        Marked_Editor e(c.start, c.mode);
        // A yank may change neither the text nor the cursors, so the rendering is compared before
        // and after.
        std::string before = render_marked(e);
        editor::_yank_visual_block(e);
        EXPECT_EQ(editor::the_register().text, c.expected) << c.name;
        EXPECT_EQ(editor::the_register().linewise, c.linewise) << c.name;
        EXPECT_EQ(render_marked(e), before) << c.name;
    }
}

TEST(Yank, ColumnSpanWidensToWholeCharacters) {
    // The b has its own literal because a hex escape takes every hex digit that follows it;
    // "\xA9b" would be read as one escape.
    editor_test::Editor_Ptr e("a\xC3\xA9"
                              "b");
    editor::Column_Span s = editor::_column_span(e->rope, 0, 4, 2, 2);
    EXPECT_EQ(s.start, 1);
    EXPECT_EQ(s.end, 3);
    // Both columns lie behind the four bytes of the line. Just emptiness is promised then, not a
    // particular position.
    s = editor::_column_span(e->rope, 0, 4, 7, 9);
    EXPECT_GE(s.start, s.end);
}
