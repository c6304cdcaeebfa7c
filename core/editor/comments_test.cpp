/*
 * Checks comment toggling by running the command on small marked texts and comparing text and
 * cursor positions afterwards. In these texts '|' is the view cursor, '@' the Visual anchor and
 * '^' a secondary cursor. Most cases are table rows that build a fresh editor, toggle once and
 * also check mode, undo count and the modified flag. Range clamping and the quote test call their
 * functions directly, without going through the command.
 */
#include "core/editor/comments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/editor/execute.h"
#include "core/editor/marked_text_test_support.h"

using editor::Command;
using editor::Mode;

namespace {

// An editor named `path` holding the marked text, its cursors and anchor where the marks are.
struct Doc : editor_test::Editor_Ptr {
    // The text is parsed twice because the base class needs it without marks before the body can
    // place the cursors.
    Doc(std::string_view marked, std::string_view path, Mode mode)
        : Editor_Ptr(editor_test::parse_marked(marked).text, path) {
        editor_test::Marked m = editor_test::parse_marked(marked);
        editor_test::place(e, e->cursor, m.cursor);
        // Marks are offsets in the stripped text, while cursors are kept as line and column, so
        // each one is converted through the rope.
        for (int64_t off : m.secondaries) {
            buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, off);
            e->cursors.push_back(editor::_new_secondary(e, lc.line, lc.col));
        }
        // A negative anchor means the text had no '@', and the editor's own anchor is then left
        // alone.
        if (m.anchor >= 0) {
            buffer::Line_Col lc = buffer::line_col_of_offset(e->rope, m.anchor);
            e->visual_anchor_line = lc.line;
            e->visual_anchor_col = lc.col;
        }
        e->mode = mode;
    }
};

// Goes through the command dispatcher, so the undo snapshot and the mode change are tested along
// with the edit.
void gc(editor::Editor* e) {
    editor_test::batch(e, [&] { editor::_execute_command(e, Command::ToggleComment, 0); });
}

struct Case {
    const char* name;
    const char* path;
    const char* start; // marked text
    Mode mode;
    const char* expect; // marked text after one gc
};

// Each row must end in Normal mode with exactly one undo entry, even when nothing was edited. The
// modified flag is expected to be set just when the text differs from the start, which catches a
// toggle that marks an untouched buffer.
void run_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        Doc e(c.start, c.path, c.mode);
        gc(e);
        EXPECT_EQ(editor_test::render_marked(e), c.expect) << c.name;
        EXPECT_EQ(e->mode, Mode::Normal) << c.name;
        EXPECT_EQ(e->undo.size(), 1u) << c.name;
        EXPECT_EQ(e->modified, editor_test::parse_marked(c.start).text != editor_test::text_of(e))
            << c.name;
    }
}

} // namespace

// The file name alone picks the tokens; note that ".s" and ".asm" give different ones. The cursor
// starts at column 0, equal to the insertion column, so each row also checks that it moves with
// the text: by 3 for "// ", 2 for "# " and 5 for "<!-- ".
TEST(Comments, EachLanguageGetsItsOwnLeader) {
    run_cases({
        {"C", "a.c", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"C++ header", "a.hpp", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"Odin", "a.odin", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"Dart", "a.dart", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"Swift", "a.swift", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"Rust", "a.rs", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"JavaScript", "a.js", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"TypeScript", "a.tsx", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"Kotlin", "a.kt", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"Zig", "a.zig", "|x = 1\n", Mode::Normal, "// |x = 1\n"},
        {"Lua", "a.lua", "|x = 1\n", Mode::Normal, "-- |x = 1\n"},
        {"Ada", "a.adb", "|x = 1\n", Mode::Normal, "-- |x = 1\n"},
        {"YAML", "a.yml", "|x = 1\n", Mode::Normal, "# |x = 1\n"},
        {"Python", "a.py", "|x = 1\n", Mode::Normal, "# |x = 1\n"},
        {"GNU assembler", "a.s", "|x = 1\n", Mode::Normal, "# |x = 1\n"},
        {"assembler", "a.asm", "|x = 1\n", Mode::Normal, "; |x = 1\n"},
        {"HTML", "a.html", "|x = 1\n", Mode::Normal, "<!-- |x = 1 -->\n"},
        {"CSS", "a.css", "|x = 1\n", Mode::Normal, "/* |x = 1 */\n"},
    });
}

// The undo count is 1 although the text stays the same, since the command takes its snapshot
// before the tokens are looked up. An empty path and bracketed names take the same route as a file
// type without comments.
TEST(Comments, LanguagesWithoutCommentSyntaxAreReportedAndLeftAlone) {
    for (const char* path : {"notes.md", "", "[chat]", "[debug]", "a.txt"}) {
        Doc e("a|b\n", path, Mode::Normal);
        gc(e);
        EXPECT_EQ(editor_test::render_marked(e), "a|b\n") << path;
        EXPECT_EQ(e->status.view(), "no comment syntax for this filetype") << path;
        EXPECT_EQ(e->undo.size(), 1u) << path;
        EXPECT_FALSE(e->modified) << path;
    }
}

TEST(Comments, CommentingPutsTheTokenAtTheSmallestIndentation) {
    run_cases({
        {"indented by four", "a.c", "    |int x;\n", Mode::Normal, "    // |int x;\n"},
        {"tab indentation", "a.c", "\t|x\n", Mode::Normal, "\t// |x\n"},
        {"tokens in one column under deeper indentation", "a.c", "@  a\n    |b\n",
         Mode::Visual_Line, "  // a\n  //   |b\n"},
        {"a cursor in the indentation before the column stays", "a.c", "@  a\n |   b\n",
         Mode::Visual, "  // a\n | //   b\n"},
        {"a cursor after the column moves with its text", "a.c", "ab|c\n", Mode::Normal,
         "// ab|c\n"},
        {"one commented line among three gets a second token", "a.c", "@a\n// b\n|c\n",
         Mode::Visual, "// a\n// // b\n// |c\n"},
        {"the anchor below the cursor", "a.py", "|a\n@b\n", Mode::Visual_Line, "# |a\n# b\n"},
        {"blank lines in the range are untouched", "a.c", "@a\n\n  \t\n|b\n", Mode::Visual_Line,
         "// a\n\n  \t\n// |b\n"},
        {"only blank lines change nothing", "a.c", "@\n  \n|\t\n", Mode::Visual_Line,
         "\n  \n|\t\n"},
        {"multi-byte text", "a.py", "|\xC3\xA9 = 1\n", Mode::Normal, "# |\xC3\xA9 = 1\n"},
        {"secondary cursors move with their text", "a.c", "|x y^z\n", Mode::Normal, "// |x y^z\n"},
        {"the last line without a line feed", "a.lua", "a\n|b", Mode::Normal, "a\n-- |b"},
        {"block tokens go around the text, not the trailing blanks", "a.css", "|a {}  \n",
         Mode::Normal, "/* |a {} */  \n"},
        {"an open token without its close is not a comment", "a.css", "@/* a\n|/* b */\n",
         Mode::Visual_Line, "/* /* a */\n/* |/* b */ */\n"},
        {"HTML lines", "a.html", "@<p>\n|  <b>\n", Mode::Visual_Line,
         "<!-- <p> -->\n<!-- |  <b> -->\n"},
    });
}

TEST(Comments, UncommentingRemovesOneTokenAndOneSpace) {
    run_cases({
        {"indented by four", "a.c", "    // |int x;\n", Mode::Normal, "    |int x;\n"},
        {"no space after the token", "a.c", "|//x\n", Mode::Normal, "|x\n"},
        {"two spaces keep one", "a.c", "|//  x\n", Mode::Normal, "| x\n"},
        {"a cursor inside the token goes to its start", "a.c", "  /|/ x\n", Mode::Normal, "  |x\n"},
        {"a cursor past the token moves left", "a.c", "// ab|c\n", Mode::Normal, "ab|c\n"},
        {"every line commented", "a.c", "@// a\n// b\n|// c\n", Mode::Visual, "a\nb\n|c\n"},
        {"a doubled token loses one", "a.c", "|// // b\n", Mode::Normal, "|// b\n"},
        {"tokens at different indentations", "a.py", "@  # a\n    #   |b\n", Mode::Visual_Line,
         "  a\n      |b\n"},
        {"blank lines in the range are untouched", "a.c", "@// a\n\n  \t\n|// b\n",
         Mode::Visual_Line, "a\n\n  \t\n|b\n"},
        {"one-byte token", "a.asm", ";|x\n", Mode::Normal, "|x\n"},
        {"CSS", "a.css", "/* |a {} */\n", Mode::Normal, "|a {}\n"},
        {"CSS with trailing blanks", "a.css", "/* a {} */ |\t\n", Mode::Normal, "a {} |\t\n"},
        {"HTML", "a.html", "  <!-- <p|> -->\n", Mode::Normal, "  <p|>\n"},
        {"an empty block comment", "a.css", "|/* */\n", Mode::Normal, "|\n"},
        {"block tokens touching", "a.html", "|<!---->\n", Mode::Normal, "|\n"},
        {"block without a space before the close", "a.css", "/* a|*/\n", Mode::Normal, "|a\n"},
        {"a cursor on the close token goes to the text end", "a.css", "/* ab *|/\n", Mode::Normal,
         "a|b\n"},
    });
}

// The second start mixes plain and commented lines, so the first toggle doubles the token on "//
// c" and the second takes one off again.
TEST(Comments, ToggleTwiceRestoresTheText) {
    const char* starts[] = {"    |int x;\n", "@  a\n    b\n\n|  // c\n", "|a {}\n"};
    const char* paths[] = {"a.c", "a.c", "a.css"};
    for (int i = 0; i < 3; ++i) {
        Doc e(starts[i], paths[i], Mode::Visual_Line);
        std::string before = editor_test::text_of(e);
        gc(e);
        EXPECT_NE(editor_test::text_of(e), before) << starts[i];
        // The first toggle left Normal mode, in which the second would reach only the cursor line.
        e->mode = Mode::Visual_Line;
        gc(e);
        EXPECT_EQ(editor_test::text_of(e), before) << starts[i];
        EXPECT_EQ(e->undo.size(), 2u) << starts[i];
    }
}

TEST(Comments, RangesAreClampedToTheBuffer) {
    Doc e("|a\nb\n", "a.c", Mode::Normal);
    editor_test::batch(e, [&] { editor::_toggle_comment_lines(e, -5, 99); });
    EXPECT_EQ(editor_test::text_of(e), "// a\n// b\n");
    editor_test::batch(e, [&] { editor::_toggle_comment_lines(e, 3, 1); });
    EXPECT_EQ(editor_test::text_of(e), "// a\n// b\n");
}

TEST(Comments, QuoteTest) {
    struct Q {
        int64_t line;
        bool answered;
        bool quote;
    } rows[] = {{0, true, true},  {1, true, false},  {2, false, false},
                {3, true, false}, {4, false, false}, {-1, false, false}};
    Doc e("> a\n >b\n\nx\n", "a.md", Mode::Normal); // line 4 is the empty last line
    for (const Q& q : rows) {
        editor::Quote_Answer a = editor::_line_starts_with_quote(e, q.line);
        EXPECT_EQ(a.answered, q.answered) << q.line;
        EXPECT_EQ(a.quote, q.quote) << q.line;
    }
    EXPECT_FALSE(editor::_line_starts_with_quote(e, 5).answered);
}
