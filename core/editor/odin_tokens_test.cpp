/*
 * Checks the tokenizer and the queries on Odin source that find test procedures, declaration spans
 * and the package name. Token lists and found tests are flattened into short strings with an
 * "@line" suffix, so a table row can state kind, text and line at once and a mismatch is readable
 * in the failure output. Most rows are small sources aimed at one boundary: nesting, line
 * counting, unterminated text or a marker in a place where it must not count.
 */
#include "core/editor/odin_tokens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/editor/dbg_test.h"
#include "core/editor/dbg_test_internal.h"

using editor::Odin_Token_Kind;

namespace {

// The tokens as "kind:text@line", comments and implicit semicolons included.
std::vector<std::string> tokens(std::string_view src) {
    std::vector<std::string> out;
    // Passing a null allocator also exercises the fallback to the default memory resource.
    for (const editor::Odin_Token& t : editor::odin_tokenize(src, nullptr)) {
        // Stays "?" for a kind the switch does not handle, so a new kind shows up as a mismatch in
        // the rows that produce it.
        const char* kind = "?";
        switch (t.kind) {
        case Odin_Token_Kind::Ident: kind = "id"; break;
        case Odin_Token_Kind::Number: kind = "num"; break;
        case Odin_Token_Kind::String: kind = "str"; break;
        case Odin_Token_Kind::Rune: kind = "rune"; break;
        case Odin_Token_Kind::Comment: kind = "cmt"; break;
        case Odin_Token_Kind::Punct: kind = "p"; break;
        case Odin_Token_Kind::Semicolon: kind = "semi"; break;
        case Odin_Token_Kind::Implicit_Semicolon: kind = "nl"; break;
        }
        out.push_back(std::string(kind) + ":" + std::string(t.text) + "@" + std::to_string(t.line));
    }
    return out;
}

using V = std::vector<std::string>;

} // namespace

TEST(OdinTokens, KindsTextsAndLines) {
    struct Case {
        const char* src;
        V want;
    } cases[] = {
        {"package foo\n", {"id:package@1", "id:foo@1", "nl:@1"}},
        // Operators that are one token.
        {"a :: b := c --- ..< ->",
         {"id:a@1", "p:::@1", "id:b@1", "p::=@1", "id:c@1", "p:---@1", "p:..<@1", "p:->@1"}},
        // Nested block comments end at their own "*/"; the lines inside are counted.
        {"/* a /* b */ c\n*/ x", {"cmt:/* a /* b */ c\n*/@1", "id:x@2", "nl:@2"}},
        {"// one\nx // two\n", {"cmt:// one@1", "id:x@2", "cmt:// two@2", "nl:@2"}},
        // Escapes do not end a string or rune; a raw string spans lines and keeps its
        // backslashes.
        {"\"a\\\"b\" '\\'' `x\\\ny` z",
         {"str:\"a\\\"b\"@1", "rune:'\\''@1", "str:`x\\\ny`@1", "id:z@2", "nl:@2"}},
        {"1.5 0x1F 1..<3", {"num:1.5@1", "num:0x1F@1", "num:1@1", "p:..<@1", "num:3@1", "nl:@1"}},
        // A line break ends a statement only after an operand or a closing bracket.
        {"f(a,\nb)\n{\n}",
         {"id:f@1", "p:(@1", "id:a@1", "p:,@1", "id:b@2", "p:)@2", "nl:@2", "p:{@3", "p:}@4",
          "nl:@4"}},
        {"proc\nstruct\nx", {"id:proc@1", "id:struct@2", "id:x@3", "nl:@3"}},
        // A block comment over a line break after an operand ends the statement too.
        {"x /*\n*/ y", {"id:x@1", "nl:@1", "cmt:/*\n*/@1", "id:y@2", "nl:@2"}},
        {"x; y", {"id:x@1", "semi:;@1", "id:y@1", "nl:@1"}},
        // Unterminated forms stop at the end of their line or of the text.
        {"\"open\nx", {"str:\"open@1", "nl:@1", "id:x@2", "nl:@2"}},
        {"/* open", {"cmt:/* open@1"}},
    };
    // Whole lists are compared, so an extra or absent implicit semicolon fails a row too. In
    // "f(a,\nb)\n{\n}" the comma and the opening brace allow the statement to go on, while ")"
    // gives "nl:@2" and the final "}" gives "nl:@4" at the end of the text.
    for (const Case& c : cases) EXPECT_EQ(tokens(c.src), c.want) << c.src;
}

namespace {

// Joins the tests found as "name@line" with single spaces, in the order they are returned, so one
// string checks names, lines, count and order.
std::string tests_of(std::string_view src) {
    std::string out;
    for (const editor::Dbg_Test& t : editor::_odin_tests_in_src("/p/x.odin", src, nullptr)) {
        if (!out.empty()) out += ' ';
        out += std::string(t.name) + "@" + std::to_string(t.line);
    }
    return out;
}

} // namespace

TEST(OdinTests, FindsTestProceduresAndTheirFirstLine) {
    // The rows fall into three groups. The first varies the attribute: `test` counts as an entry
    // of its own, wherever it stands in the list and however many lists there are. The second puts
    // markers where they are only text or values. The third puts bodies, signatures and body-less
    // procedures before another test, since misjudging where one declaration ends would lose or
    // misplace the next.
    struct Case {
        const char* what;
        const char* src;
        const char* want;
    } cases[] = {
        {"attribute list", "package p\n\n@(test)\nbasic :: proc(t: ^testing.T) {\n}\n", "basic@3"},
        {"bare attribute", "package p\n@test\nbare :: proc(t: ^testing.T) {}\n", "bare@2"},
        {"same line", "@(test) one :: proc(t: ^testing.T) {}", "one@1"},
        {"test then another entry", "@(test, private)\na :: proc() {}\n", "a@1"},
        {"another entry then test", "@(private=\"file\", test)\nb :: proc() {}\n", "b@1"},
        {"list over lines", "@(\n  private,\n  test\n)\nc :: proc() {}\n", "c@1"},
        {"test only as a value", "@(deferred_in = test)\nd :: proc() {}\n", ""},
        {"test as a value among others", "@(tag = test, private)\ne :: proc() {}\n", ""},
        {"test inside nested parentheses", "@(x = f(test), y)\nf2 :: proc() {}\n", ""},
        {"nested parentheses before test", "@(link_name = g(h(1), 2), test)\nnested :: proc() {}\n",
         "nested@1"},
        {"two attribute lists: the first line counts",
         "\n@(test)\n@(private = \"file\")\ntwo :: proc(t: ^testing.T) {}\n", "two@2"},
        {"two lists, test in the second", "@(private)\n@test\nsecond :: proc() {}\n", "second@1"},
        {"directive", "@(test)\ninl :: #force_inline proc() {}\n", "inl@1"},
        {"markers in comments and strings",
         "// @(test)\nc1 :: proc() {}\n/* @(test) /* @test */ @(test) */\nc2 :: proc() {}\n"
         "s := \"@(test)\"\nc3 :: proc() {}\nr := `\n@(test)\n`\nc4 :: proc() {}\n",
         ""},
        {"a token between the attribute and the name forgets it",
         "@(test)\nx := 1\nnot_test :: proc() {}\n", ""},
        {"test procedures used as values are not declarations",
         "@(test)\nreal :: proc(t: ^testing.T) {}\nall := []proc(^testing.T){real}\n"
         "alias :: real\n",
         "real@1"},
        {"body on the next line, then another test",
         "@(test)\nnl :: proc(t: ^testing.T)\n{\n\tx := 1\n}\n@(test)\nafter :: proc() {}\n",
         "nl@1 after@6"},
        {"body-less procedure before a test",
         "ext :: proc() ---\n@(test)\nafter_ext :: proc() {}\n", "after_ext@2"},
        {"struct in the signature before the body",
         "@(test)\nst :: proc() -> struct{a: int} { return {} }\n@(test)\nst2 :: proc() {}\n",
         "st@1 st2@3"},
        {"brackets in strings and runes of a body",
         "@(test)\nq :: proc() { r := '{'; s := \"}\"; u := `}` }\n@(test)\nq2 :: proc() {}\n",
         "q@1 q2@3"},
        {"procedures nested in a test are not separate tests",
         "@(test)\nouter :: proc() {\n\t@(test)\n\tinner :: proc() {}\n}\n", "outer@1"},
        {"procedure group and literal are skipped",
         "grp :: proc{a, b}\nv := proc() { }\n@(test)\nlast :: proc() {}\n", "last@3"},
        {"raw string lines are counted", "s := `a\nb\nc`\n@(test)\nt3 :: proc() {}\n", "t3@4"},
    };
    for (const Case& c : cases) EXPECT_EQ(tests_of(c.src), c.want) << c.what;
}

TEST(OdinTests, DeclarationSpans) {
    // Each declaration knows the line before it and its last line: the cursor search uses both.
    const char* src = "package p\n"         // 1
                      "\n"                  // 2
                      "// about a\n"        // 3
                      "@(test)\n"           // 4
                      "a :: proc() {\n"     // 5
                      "}\n"                 // 6
                      "b :: proc() ---\n"   // 7
                      "c :: proc(x: int)\n" // 8
                      "{\n"                 // 9
                      "}\n";                // 10
    auto decls = editor::_odin_decls(src, nullptr);
    // Must be an ASSERT: it leaves the test on a wrong count, before the loop indexes three
    // elements.
    ASSERT_EQ(decls.size(), 3u);
    struct Want {
        const char* name;
        bool test;
        // prev is the last line of the code before the declaration, so b has 6, the closing brace
        // of a, and c has 7, the line of b.
        int32_t prev, first, last;
    } want[] = {{"a", true, 1, 4, 6}, {"b", false, 6, 7, 7}, {"c", false, 7, 8, 10}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(decls[i].name, want[i].name);
        EXPECT_EQ(decls[i].is_test, want[i].test) << want[i].name;
        EXPECT_EQ(decls[i].prev_line, want[i].prev) << want[i].name;
        EXPECT_EQ(decls[i].first_line, want[i].first) << want[i].name;
        EXPECT_EQ(decls[i].last_line, want[i].last) << want[i].name;
    }
}

// The package clause has to come first, with only comments and semicolons allowed ahead of it, and
// an identifier has to follow. Comments may also stand between the two. An import or a `#+build`
// line in front gives no name, and neither does a string after the keyword or a clause that exists
// only inside a comment.
TEST(OdinTests, PackageName) {
    struct Case {
        const char* src;
        // A null pointer keeps "no name expected" apart from any text a row could expect.
        const char* want; // nullptr: none
    } cases[] = {
        {"package foo\n", "foo"},
        {"// header\n/* block\n */\npackage bar\n", "bar"},
        {";\n\npackage baz;", "baz"},
        {"package /* c */ qux", "qux"},
        {"package main_test\nimport \"core:testing\"", "main_test"},
        {"package\n", nullptr},
        {"package \"str\"", nullptr},
        {"import \"x\"\npackage foo", nullptr},
        {"#+build linux\npackage foo", nullptr},
        {"", nullptr},
        {"// package foo\n", nullptr},
    };
    // value_or puts a visible placeholder in the failure output when a name was expected but none
    // came back. In the other branch the message is evaluated only when the expectation fails,
    // which is exactly when got holds a value, so reading *got there is valid.
    for (const Case& c : cases) {
        std::optional<std::string_view> got = editor::_odin_package_name(c.src);
        if (c.want)
            EXPECT_EQ(got.value_or("<none>"), c.want) << c.src;
        else
            EXPECT_FALSE(got.has_value()) << c.src << " gave " << *got;
    }
}
