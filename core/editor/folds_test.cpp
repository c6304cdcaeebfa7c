/*
 * Checks fold markers, gutter clicks and the moving of cursors onto a fold's head. The first tests
 * are tables that compare rendered text and folds with expected strings. The later ones check the
 * kept bracket results: an editor that has lived through edits, undos, renames or a half-painted
 * frame must show the same markers as an editor just created on the same text. That fresh editor
 * serves as the reference, because its memo starts empty and can't hold a stale value.
 */
#include "core/editor/folds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/editor/editor_test_support.h"
#include "core/editor/fold_test_support.h"

using buffer::Fold_Kind;
using editor::Mode;
using editor_test::Fold_Editor;
using editor_test::render_folds;
using editor_test::render_marked;

TEST(Folds, GutterMarkers) {
    struct Case {
        const char* name;
        const char* path;
        const char* text;
        std::vector<buffer::Fold> folds;
        const char* markers; // one digit per line
    } cases[] = {
        {"a block opens on its first line", "a.c", "void f() {\n  a;\n}\n", {}, "1000"},
        {"a closed head, its hidden lines", "a.c", "void f() {\n  a;\n}\n", {{0, 2}}, "2000"},
        {"a block closed on its own line", "a.c", "f() { g(); }\nx", {}, "00"},
        {"a block comment opens", "a.c", "x\n/* a\n b */\ny", {}, "0100"},
        {"a one-line comment", "a.c", "/* a */\ny", {}, "00"},
        {"the first line of a quote", "n.md", "> a\n> b\nc\n> d\n", {}, "10000"},
        {"a quote of three lines", "[chat]", "x\n> a\n> b\n> c", {}, "0100"},
        {"a quote on the last line", "n.md", "x\n> a", {}, "00"},
        {"no comments in Markdown", "n.md", "/* a\n b */", {}, "00"},
        {"a manual fold's head", "a.txt", "a\nb\nc", {{0, 1, Fold_Kind::Manual}}, "200"},
    };
    for (const Case& c : cases) {
        Fold_Editor e(c.text, c.path, Mode::Normal, c.folds);
        std::string got;
        // The loop includes the line after the last newline, so "void f() {\n  a;\n}\n" has three
        // newlines but gives four digits, "1000".
        for (int64_t l = 0; l <= buffer::rope_newlines(e->rope); ++l)
            got += static_cast<char>('0' + editor::fold_marker_at(e, l));
        EXPECT_EQ(got, c.markers) << c.name;
        // Lines before the start and past the end are asked for as well, and have to answer 0.
        EXPECT_EQ(editor::fold_marker_at(e, -1), 0) << c.name;
        EXPECT_EQ(editor::fold_marker_at(e, 99), 0) << c.name;
    }
}

// A case checks three things together: the returned flag, the cursor and the list of folds. When a
// block closes, a cursor at column 2 of its second line keeps that column on the head, giving
// "vo|id". Where the result is false, neither the text nor the folds may differ from the start.
TEST(Folds, GutterClick) {
    struct Case {
        const char* name;
        const char* path;
        const char* start;
        std::vector<buffer::Fold> folds;
        int64_t line;
        bool result;
        const char* expected;
        const char* after;
    } cases[] = {
        {"closes the block that starts on the line",
         "a.c",
         "void f() {\n  |a;\n}\n",
         {},
         0,
         true,
         "vo|id f() {\n  a;\n}\n",
         "0-2 bracket"},
        {"opens a closed head",
         "a.c",
         "|void f() {\n  a;\n}\n",
         {{0, 2}},
         0,
         true,
         "|void f() {\n  a;\n}\n",
         ""},
        {"a hidden line",
         "a.c",
         "|void f() {\n  a;\n}\n",
         {{0, 2}},
         1,
         false,
         "|void f() {\n  a;\n}\n",
         "0-2 bracket"},
        {"a line inside a comment",
         "a.c",
         "|/* a\n b\n c */\n",
         {},
         1,
         false,
         "|/* a\n b\n c */\n",
         ""},
        {"the comment's first line",
         "a.c",
         "/* a\n b\n |c */\n",
         {},
         0,
         true,
         "/|* a\n b\n c */\n",
         "0-2 comment"},
        {"a line with nothing to fold", "a.c", "|x\ny\n", {}, 0, false, "|x\ny\n", ""},
        {"a line past the end", "a.c", "|x\n", {}, 4, false, "|x\n", ""},
    };
    for (const Case& c : cases) {
        Fold_Editor e(c.start, c.path, Mode::Normal, c.folds);
        EXPECT_EQ(editor::fold_toggle_at_line(e, c.line), c.result) << c.name;
        EXPECT_EQ(render_marked(e), c.expected) << c.name;
        EXPECT_EQ(render_folds(e), c.after) << c.name;
    }
}

TEST(Folds, GutterClickMovesAHiddenTopOntoTheHead) {
    Fold_Editor e("a {\n  b\n  c\n}\n|d\n", "a.c");
    e->cursor->top = 2;
    e->cursor->top_sub = 1;
    EXPECT_TRUE(editor::fold_toggle_at_line(e, 0));
    EXPECT_EQ(e->cursor->top, 0);
    EXPECT_EQ(e->cursor->top_sub, 0);
    // The click gives back all the scratch memory it used to find the region.
    EXPECT_EQ(e->arena.offset, 0u);
}

// "|" is the main cursor, "^" an extra one and "@" the Visual anchor. The two clamps differ: a
// cursor from column 3 lands on the last character of "a", column 0, while an anchor from column 3
// lands after the last character of "ab", column 2.
TEST(Folds, CursorsAndAnchorOntoTheHead) {
    struct Case {
        const char* name;
        const char* start;
        Mode mode;
        int64_t first, last;
        const char* expected;
    } cases[] = {
        {"cursors inside move, others stay", "ab|cd\nx^yz\n^w\nv\n", Mode::Normal, 0, 1,
         "a^b|cd\nxyz\n^w\nv\n"},
        {"the column is clamped to the head", "a\nxyz|w\n", Mode::Normal, 0, 1, "|a\nxyzw\n"},
        {"the head line itself does not move", "a|b\nc\n", Mode::Normal, 0, 1, "a|b\nc\n"},
        {"the anchor is cut to the head's length", "ab\nxyz@w\n|c", Mode::Visual, 0, 2,
         "|ab@\nxyzw\nc"},
        {"the anchor outside stays", "@ab\nx|y\n", Mode::Visual_Line, 0, 1, "@a|b\nxy\n"},
    };
    for (const Case& c : cases) {
        Fold_Editor e(c.start, "a.txt", c.mode);
        editor::_cursors_to_fold_head(e, c.first, c.last);
        EXPECT_EQ(render_marked(e), c.expected) << c.name;
    }
}

// The gutter keeps what it found on each line through edits. After every step of a random series
// of edits above, inside and below the rows shown, of scrolls and jumps and undos, the marks are
// those an editor opened afresh on the same text shows.
TEST(Folds, GutterMarkersFollowEditsAsAFreshEditorShowsThem) {
    // The lines mix brackets that close on a later line with ones that close on their own. The
    // last line holds a brace inside a comment and a parenthesis inside a string, which an edit
    // nearby can turn into real brackets or back.
    const char* block[] = {"static int f(int n) {",
                           "    if (n > 0 && g(n,",
                           "            2)) {",
                           "        return [n];",
                           "    }",
                           "    return 0;",
                           "}",
                           "/* { */ x = \"(\";"};
    std::string text;
    // 9000 lines are more than twice the memo's window of 4096, so jumps can leave the window and
    // force a new one.
    for (int i = 0; i < 9000; ++i) text += std::string(block[i % std::size(block)]) + "\n";
    // Besides brackets there are quotes and comment marks, because one of these can change how the
    // text after it is read.
    const char* pieces[] = {"{", "}", "(", ")", "\n", "{\n", "x", "\"", "'('", "/*", "*/"};
    editor_test::Editor_Ptr e(text, "m.c");
    // The fixed seed repeats the same series on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(11);
    auto pick = [&](int64_t n) { return static_cast<int64_t>(rng() % static_cast<uint64_t>(n)); };
    int64_t top = 4000;
    for (int step = 0; step < 150; ++step) {
        int64_t lines = buffer::rope_newlines(e->rope) + 1;
        int where = static_cast<int>(pick(4));
        // Half of the edits fall on or near the rows shown, a quarter within the 50 lines above
        // them, where they shift the kept values, and a quarter anywhere.
        int64_t line = where == 0   ? pick(lines)                              // anywhere
                       : where == 1 ? std::max<int64_t>(0, top - 1 - pick(50)) // just above
                                    : std::min(lines - 1, top + pick(45));     // on screen
        // The column is not held to the line's length, so on a short line the edit can fall in a
        // following one. Only the end of the buffer limits it.
        int64_t at = buffer::rope_line_start(e->rope, line) + pick(6);
        at = std::min(at, buffer::rope_len(e->rope));
        int kind = static_cast<int>(pick(10));
        // Of ten draws, six insert a piece, two delete, one undoes and one jumps.
        if (kind < 6) {
            editor_test::change(e, at, pieces[pick(std::ssize(pieces))]);
        } else if (kind < 8) {
            // A deletion runs to the start of a line up to 59 further down. That start can lie
            // before the edit's own position, so an empty or negative length is skipped.
            int64_t end = buffer::rope_line_start(e->rope, std::min(lines - 1, line + pick(60)));
            if (end > at) editor_test::change(e, at, "", end - at);
        } else if (kind < 9) {
            editor::_undo(e);
        } else {
            top = pick(lines); // a jump; scrolls otherwise
        }
        // Each step also scrolls by -3 to 3 lines, so the rows checked overlap with those of the
        // step before unless there was a jump.
        top = std::clamp<int64_t>(top + pick(7) - 3, 0, buffer::rope_newlines(e->rope));
        editor_test::Editor_Ptr fresh(editor_test::text_of(e), "m.c");
        // Near the end of the buffer some of the 40 rows don't exist; both editors must answer 0
        // for them.
        for (int64_t l = top; l < top + 40; ++l)
            ASSERT_EQ(editor::fold_marker_at(e, l), editor::fold_marker_at(fresh, l))
                << "step " << step << " line " << l;
    }
}

// What the gutter found on a line holds for its language only.
TEST(Folds, GutterMarkersFollowARenameToAnotherLanguage) {
    editor_test::Editor_Ptr e("x // {\ny\n", "r.c");
    // The text is never edited here, so only the change of path can make the kept answer invalid.
    // The brace after "//" counts under r.c and not under r.zig, and going back must not reuse the
    // 0 found in between.
    EXPECT_EQ(editor::fold_marker_at(e, 0), 1);
    editor_test::set_path(e, "r.zig");
    EXPECT_EQ(editor::fold_marker_at(e, 0), 0);
    editor_test::set_path(e, "r.c");
    EXPECT_EQ(editor::fold_marker_at(e, 0), 1);
}

// The markers of a frame are the markers of a buffer whose memo starts empty, frame after frame,
// when the buffer is edited between frames or while one is painted.
TEST(Folds, FrameMarkersMatchAFreshBuffer) {
    // Removes del characters at the given line and column and puts text in their place. {0, 8, "",
    // 1} takes the brace from "int f() {".
    struct Edit {
        int64_t line, col;
        const char* text;
        int64_t del;
    };
    struct Case {
        const char* name;
        const char* path;
        const char* text;
        std::vector<buffer::Fold> folds;
        std::vector<Edit> edits; // one before each frame after the first
    } cases[] = {
        {"braces and block comments",
         "a.c",
         "int f() {\n  /* a\n   b */\n  if (x) {\n    y;\n  }\n}\n/* c */\nz\n",
         {},
         {{0, 8, "", 1}, {1, 0, "{\n", 0}, {6, 0, "/*\n*/\n", 0}, {2, 2, "", 3}}},
        {"quotes in Markdown",
         "n.md",
         "# t\n> a\n> b\ntext {\n> c\n\n> d\n> e\n",
         {},
         {{3, 0, "> ", 0}, {1, 0, "", 2}, {6, 0, "x\n", 0}}},
        {"a closed fold",
         "a.c",
         "void f() {\n  a;\n}\nvoid g() {\n  /* b\n  c */\n}\n",
         {{0, 2}, {4, 5, Fold_Kind::Comment}},
         {{3, 9, "", 1}, {3, 0, "x\n", 0}}},
    };
    for (const Case& c : cases) {
        editor_test::Editor_Ptr e(c.text, c.path);
        for (const buffer::Fold& f : c.folds)
            buffer::folds_close(&e->folds, f.start, f.end, f.kind);
        auto expect_frame = [&](editor::Fold_Markers& frame, const std::string& when) {
            editor_test::Editor_Ptr fresh(editor_test::text_of(e), c.path);
            // The folds are copied from the edited editor as they stand now, since the edits may
            // have moved or opened them since the case began.
            for (const buffer::Fold& f : e->folds.folds)
                buffer::folds_close(&fresh->folds, f.start, f.end, f.kind);
            int64_t last = buffer::rope_newlines(e->rope);
            // Starts one line before the buffer and ends one line after it, so the frame's own
            // range check is covered after each edit too.
            for (int64_t l = -1; l <= last + 1; ++l)
                ASSERT_EQ(editor::fold_marker(frame, l), editor::fold_marker_at(fresh, l))
                    << c.name << ", " << when << ", line " << l;
        };
        editor::Fold_Markers frame = editor::fold_markers_begin(e);
        expect_frame(frame, "first frame");
        for (size_t i = 0; i < c.edits.size(); ++i) {
            const Edit& ed = c.edits[i];
            auto edit = [&] {
                // Position and length are both limited to the buffer, because the edit is applied
                // twice and the second time meets a changed text. The brace deletion at column 8
                // then removes the newline and joins two lines.
                int64_t at = std::min(buffer::rope_line_start(e->rope, ed.line) + ed.col,
                                      buffer::rope_len(e->rope));
                editor_test::change(e, at, ed.text,
                                    std::min(ed.del, buffer::rope_len(e->rope) - at));
            };
            edit();
            // The first application is caught up with by beginning a new frame. The second, below,
            // has no such call, so fold_marker itself has to notice the changed rope and renew the
            // frame it was given.
            frame = editor::fold_markers_begin(e);
            expect_frame(frame, "frame after edit " + std::to_string(i));
            edit(); // the same again while the frame is painted
            expect_frame(frame, "edit " + std::to_string(i) + " inside a frame");
        }
    }
}
