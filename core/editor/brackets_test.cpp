/*
 * Checks the partner search, the cursor match, the Zig scanner, the fold region lookup and the
 * closing of all regions against small texts. A text carries its own cursor as "|", which
 * Fold_Editor takes out and turns into a position, so offsets and columns in the tables count
 * without the marker. The path given beside the text matters as much as the text, because its
 * ending picks the language rules. Results are rendered back into marked text or fold lists and
 * compared as strings, or read field by field from the returned struct.
 */
#include "core/editor/brackets.h"

#include <gtest/gtest.h>

#include <string>

#include "core/editor/fold_test_support.h"

using buffer::Fold_Kind;
using editor_test::Fold_Editor;
using editor_test::render_folds;
using editor_test::render_marked;

namespace {

// The text with "|" at the partner of the bracket marked in `start`, or "none".
std::string partner(const char* start, const char* path) {
    // The offset asked about is that of the cursor, so the byte right after "|" in `start` is the
    // bracket under test.
    Fold_Editor e(start, path);
    int64_t q = editor::_zig_matching_bracket(e, buffer::cursor_offset(e->cursor, e->rope));
    // A rendered text contains the "|" marker, so "none" cannot be mistaken for a position.
    if (q < 0) return "none";
    editor_test::place(e, e->cursor, q);
    return render_marked(e);
}

} // namespace

TEST(Brackets, MatchingBracket) {
    struct Case {
        const char* name;
        // The same kind of text can have different answers by path: a.zig skips line comments and
        // `\\` lines, a.c does not skip comments.
        const char* path;
        const char* start;
        const char* expected;
    } cases[] = {
        {"a string's parenthesis is skipped", "a.c", "f|(a, \")\", b)", "f(a, \")\", b|)"},
        {"and backwards", "a.c", "f(a, \")\", b|)", "f|(a, \")\", b)"},
        {"an escaped quote stays in the string", "a.c", "|(\"a\\\")\")", "(\"a\\\")\"|)"},
        {"kinds do not interact", "a.c", "|([)", "([|)"},
        {"nesting of the same kind", "a.c", "|(a(b)c)", "(a(b)c|)"},
        {"a character literal is skipped", "a.c", "f|(')')", "f(')'|)"},
        {"and backwards", "a.c", "f(')'|)", "f|(')')"},
        {"an escaped quote in a literal", "a.c", "|('\\'', ')')", "('\\'', ')'|)"},
        {"a lifetime is an ordinary byte", "a.rs", "|(x: &'a str)", "(x: &'a str|)"},
        {"comments are not skipped outside Zig", "a.c", "|{ /* } */ }", "{ /* |} */ }"},
        {"an unterminated string fails", "a.c", "|( \"abc )", "none"},
        {"backwards with no opening quote fails", "a.c", "( abc \" |)", "none"},
        {"no partner", "a.c", "|(a", "none"},
        {"not a bracket", "a.c", "|f(a)", "none"},
        {"Zig skips line comments", "a.zig", "|{ // }\n}", "{ // }\n|}"},
        {"a Zig bracket in a comment has no partner", "a.zig", "{ // |}\n}", "none"},
        {"Zig skips multi-line string lines", "a.zig", "|{\n\\\\ }\n}", "{\n\\\\ }\n|}"},
        {"Zig skips strings", "a.zig", "f|(\"(\")", "f(\"(\"|)"},
        {"a Zig closer finds its opener", "a.zig", "f(\"(\"|)", "f|(\"(\")"},
        {"a Zig bracket in a string has no partner", "a.zig", "\"|(\" ()", "none"},
        {"a Zig literal stops at its line end", "a.zig", "|( \"x\n)", "( \"x\n|)"},
    };
    // The case name is printed on a failure, since the compared strings alone do not tell which
    // rule broke.
    for (const Case& c : cases) EXPECT_EQ(partner(c.start, c.path), c.expected) << c.name;
}

TEST(Brackets, PartnerUnderTheCursor) {
    Fold_Editor e("a\n  |{ x }\n", "a.c");
    editor::Bracket_Match m = editor::bracket_match_at_cursor(e);
    EXPECT_TRUE(m.found);
    EXPECT_EQ(m.line, 1);
    EXPECT_EQ(m.col, 6);
    Fold_Editor none("a\n  {| x }\n", "a.c");
    EXPECT_FALSE(editor::bracket_match_at_cursor(none).found);
}

// The smallest window that holds both brackets is [1, 14). Taking one byte off either end, as in
// [2, 14) or [0, 13), loses one of them, and the answer is then not found even though the partner
// exists.
TEST(Brackets, PartnerWithinAWindow) {
    // "f(a, \")\", [b]) x" with the cursor on the '(' at offset 1; its partner is at 13.
    struct Case {
        const char* text;
        int64_t lo, hi;
        bool found;
        // Compared for found cases alone; the 0 in the other rows is a filler.
        int64_t col;
    } cases[] = {
        {"f|(a, \")\", [b]) x", 0, 99, true, 13},
        {"f|(a, \")\", [b]) x", 1, 14, true, 13},
        {"f|(a, \")\", [b]) x", 0, 13, false, 0},
        {"f|(a, \")\", [b]) x", 2, 99, false, 0}, // the cursor outside the window
        {"f(a, \")\", [b]|) x", 1, 14, true, 1},
        {"f(a, \")\", [b]|) x", 2, 14, false, 0},
        {"|x", 0, 99, false, 0},
    };
    for (const Case& c : cases) {
        Fold_Editor e(c.text, "a.c");
        editor::Bracket_Match m = editor::bracket_match_at_cursor_within(e, c.lo, c.hi);
        EXPECT_EQ(m.found, c.found) << c.text << " " << c.lo << ".." << c.hi;
        if (c.found) {
            EXPECT_EQ(m.col, c.col) << c.text;
        }
    }
}

TEST(Brackets, ZigScannerReportsLinesAndKinds) {
    Fold_Editor e("a('x', \"]\")\n// {\n[\n", "a.zig");
    editor::Zig_Scanner s{e, 0, buffer::rope_len(e->rope), 0, {}};
    std::string seen;
    for (editor::Zig_Token t = editor::_zig_scan_next(&s); t.found; t = editor::_zig_scan_next(&s))
        seen += std::to_string(t.offset) + ":" + std::to_string(t.line) + ":" +
                std::to_string(t.kind) + (t.closing ? "c " : "o ");
    EXPECT_EQ(seen, "1:0:2o 10:0:2c 17:2:1o ");
}

// Rows without `enclosing` ask what the line itself offers, so a body line of a block gives
// nothing; with it, the block around the marked cursor is found too. Comments and quotes are found
// from lines inside them even without it.
TEST(Brackets, FoldableRegions) {
    const char* comment = "int a;\n\n\n/* x\n y\n z\n w\n*/\nint b;\n";
    struct Case {
        const char* name;
        const char* path;
        const char* text;
        int64_t line;
        bool enclosing;
        bool found;
        // The defaults let a row without a region stop after `found`, and a bracket region leave
        // out its kind.
        int64_t first = 0, last = 0;
        Fold_Kind kind = Fold_Kind::Bracket;
    } cases[] = {
        {"a one-line quote is not a region", "n.md", "> a\nb\n", 0, false, false},
        {"a three-line quote", "n.md", "x\n> a\n> b\n> c\n", 1, false, true, 1, 3,
         Fold_Kind::Manual},
        {"asked inside the quote", "n.md", "> a\n> b\n> c\n", 1, false, true, 0, 2,
         Fold_Kind::Manual},
        {"quotes in a chat transcript", "[chat]", "> a\n> b\n", 0, false, true, 0, 1,
         Fold_Kind::Manual},
        {"a quote is no region outside Markdown", "a.txt", "> a\n> b\n", 0, false, false},
        {"brackets in Markdown", "n.md", "x [\n]\n", 0, false, true, 0, 1},
        {"a comment from its first line", "a.c", comment, 3, false, true, 3, 7, Fold_Kind::Comment},
        {"a comment from inside", "a.c", comment, 5, false, true, 3, 7, Fold_Kind::Comment},
        {"a comment from its last line", "a.c", comment, 7, false, true, 3, 7, Fold_Kind::Comment},
        {"not the line after it", "a.c", comment, 8, false, false},
        {"a brace block", "a.c", "void f() {\n  a;\n}\n", 0, false, true, 0, 2},
        {"a block closed on its own line", "a.c", "f() { g(); }\nx\n", 0, false, false},
        {"an unclosed block", "a.c", "f() {\nx\n", 0, false, false},
        {"a body line without enclosing", "a.c", "void f() {\n  |a;\n}\n", 1, false, false},
        {"a body line with enclosing", "a.c", "void f() {\n  |a;\n}\n", 1, true, true, 0, 2},
        {"inside a call's parentheses", "a.c", "void f() {\n  b(|x);\n}\n", 1, true, true, 0, 2},
        {"past a closed inner block", "a.c", "f() {\n  if (x) {\n  }\n  |y;\n}\n", 3, true, true, 0,
         4},
        {"a brace in a string before the cursor", "a.c", "f() {\n  s = \"{\";\n  |y;\n}\n", 2, true,
         true, 0, 3},
        {"outside every block", "a.c", "f() {\n}\n|x\n", 2, true, false},
        {"Zig enclosing skips comments", "a.zig", "fn f() void {\n    // {\n    |a();\n}\n", 2,
         true, true, 0, 3},
        {"a line past the end", "a.c", "a\n", 5, true, false},
    };
    for (const Case& c : cases) {
        Fold_Editor e(c.text, c.path);
        editor::Fold_Region r = editor::_zig_enclosing_open(e, c.line, c.enclosing);
        EXPECT_EQ(r.found, c.found) << c.name;
        // A mismatch in `found` has been reported by now, and an unfound region has no lines worth
        // comparing.
        if (!r.found || !c.found) continue;
        EXPECT_EQ(r.first, c.first) << c.name;
        EXPECT_EQ(r.last, c.last) << c.name;
        EXPECT_EQ(r.kind, c.kind) << c.name;
    }
}

TEST(Brackets, CloseAllRegions) {
    struct Case {
        const char* name;
        const char* path;
        const char* start;
        const char* expected;
        // The folds as start-end and kind, joined by commas; empty when nothing may be folded.
        const char* folds;
    } cases[] = {
        {"blocks and comments; the cursor goes to the outermost head", "a.c",
         "int f() {\n  if (x) {\n    |a;\n  }\n  /* c\n     d */\n  return \"}\";\n}\n",
         "int |f() {\n  if (x) {\n    a;\n  }\n  /* c\n     d */\n  return \"}\";\n}\n",
         "0-7 bracket, 1-3 bracket, 4-5 comment"},
        {"single-line blocks and literals make nothing", "a.c", "|f(a) { '{' }\n[x]\n",
         "|f(a) { '{' }\n[x]\n", ""},
        {"a string ends at its line", "a.c", "|f(\"\n) {\n}\n", "|f(\"\n) {\n}\n",
         "0-1 bracket, 1-2 bracket"},
        {"secondary cursors move too", "a.c", "|a {\n  ^b\n}\n", "|a ^{\n  b\n}\n", "0-2 bracket"},
        {"Zig: comments and strings are skipped, no comment regions", "a.zig",
         "|fn f() void {\n    // }\n    const s = \"}\";\n}\n",
         "|fn f() void {\n    // }\n    const s = \"}\";\n}\n", "0-3 bracket"},
    };
    for (const Case& c : cases) {
        Fold_Editor e(c.start, c.path);
        editor::_zig_fold_all_close(e);
        EXPECT_EQ(render_marked(e), c.expected) << c.name;
        EXPECT_EQ(render_folds(e), c.folds) << c.name;
    }
}

TEST(Brackets, CloseAllPairsClosersPastAFullStack) {
    std::string text;
    for (int i = 0; i < 130; ++i) text += "(\n";
    for (int i = 0; i < 130; ++i) text += ")\n";
    Fold_Editor e(text, "a.c");
    editor::_zig_fold_all_close(e);
    // An assertion that ends the test, because `back()` below needs a list that is not empty.
    ASSERT_EQ(e->folds.folds.size(), 128u);
    for (const buffer::Fold& f : e->folds.folds) EXPECT_EQ(f.end, 259 - f.start) << f.start;
    EXPECT_EQ(e->folds.folds.back().start, 127);
}
