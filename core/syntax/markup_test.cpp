/*
 * Drives syntax::lex_line over a table of single lines and checks the coloured spans that come
 * back and the state byte each line leaves for the next. A fixture holds the line, its language,
 * the entry state, the expected spans and the exit state. Spans in the table are written as start
 * and length, while a Span built in the later tests holds start and end. The table is run twice,
 * the second time to compare a large span buffer with a buffer of one. Another test threads one
 * state byte through a whole document, and the last ones call the assembly and HTML helpers
 * directly.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "core/syntax/lex.h"
#include "core/syntax/lex_test_support.h"
#include "core/syntax/markup.h"

using syntax::Lang;
using syntax::Span;
using syntax::Span_Kind;
using syntax_test::Fixture;
using syntax_test::Tok;

namespace {

using namespace syntax_test::kinds;

// Fence states: 4 inside, 8 tilde, the fence code in bits 4-7.
constexpr uint8_t yaml_tilde_fence = 4 | 8 | (7 << 4);
// Comes to 244, with code 15 filling the upper four bits. In the fixtures the lines inside such a
// fence are plain String spans, and a run of three backticks leaves it open while a run of four
// closes it.
constexpr uint8_t long_fence = 4 | (15 << 4);
// Comes to 132. The low two bits stay free for the line state of the embedded language, so an open
// ''' string turns it into 134, and the closing ''' brings it back to 132.
constexpr uint8_t python_fence = 4 | (8 << 4);

// clang-format off
const std::vector<Fixture> markup_fixtures = {
    // Markdown blocks.
    {"###### Title", Lang::Md, 0, {{0, 12, K}}, 0},
    {"####### x", Lang::Md, 0, {}, 0},
    {" # x", Lang::Md, 0, {}, 0},
    {"> quote", Lang::Md, 0, {{0, 7, C}}, 0},
    {"---", Lang::Md, 0, {{0, 3, O}}, 0},
    {"= = =", Lang::Md, 0, {{0, 5, O}}, 0},
    {"|---|:-:|", Lang::Md, 0, {{0, 9, P}}, 0},
    {"1. one", Lang::Md, 0, {{0, 3, O}}, 0},
    {"- item `code` [a](b) | c", Lang::Md, 0, {{0, 2, O}, {7, 6, S}, {14, 6, F}, {21, 1, P}}, 0},
    {"``a` b``", Lang::Md, 0, {{0, 8, S}}, 0},
    {"`a`` b", Lang::Md, 0, {}, 0},
    // Emphasis opened, carried to the next line, closed there, dropped by a block.
    {"a **bold", Lang::Md, 0, {{2, 6, Ty}}, 1},
    {"still** x *y*", Lang::Md, 1, {{0, 7, Ty}, {10, 3, Ty}}, 0},
    {"all bold", Lang::Md, 1, {{0, 8, Ty}}, 1},
    {"a *b", Lang::Md, 0, {{2, 2, Ty}}, 2},
    {"end* x", Lang::Md, 2, {{0, 4, Ty}}, 0},
    {"x** y", Lang::Md, 3, {{0, 3, Ty}}, 2},
    {"# heading", Lang::Md, 1, {{0, 9, K}}, 0},
    {"* item", Lang::Md, 2, {{0, 2, O}}, 0},
    {"a * b ** c", Lang::Md, 0, {}, 0},
    {"\r\n", Lang::Md, 3, {}, 0},
    // Fences: tilde with YAML inside, a long fence that only a long run closes, Python bits.
    {"~~~ yaml", Lang::Md, 0, {{0, 8, S}}, yaml_tilde_fence},
    {"key: 1", Lang::Md, yaml_tilde_fence, {{0, 3, Ty}, {3, 1, P}, {5, 1, N}}, yaml_tilde_fence},
    {"```", Lang::Md, yaml_tilde_fence, {}, yaml_tilde_fence},
    {"  ~~~  ", Lang::Md, yaml_tilde_fence, {{0, 7, S}}, 0},
    {"```` python", Lang::Md, 0, {{0, 11, S}}, long_fence},
    {"x = 1", Lang::Md, long_fence, {{0, 5, S}}, long_fence},
    {"```", Lang::Md, long_fence, {{0, 3, S}}, long_fence},
    {"````", Lang::Md, long_fence, {{0, 4, S}}, 0},
    {"```python", Lang::Md, 0, {{0, 9, S}}, python_fence},
    {"s = '''", Lang::Md, python_fence, {{0, 1, T}, {2, 1, O}, {4, 3, S}}, python_fence | 2},
    {"# text", Lang::Md, python_fence | 2, {{0, 6, S}}, python_fence | 2},
    {"''' x", Lang::Md, python_fence | 2, {{0, 3, S}, {4, 1, T}}, python_fence},
    {"\r", Lang::Md, python_fence | 2, {}, python_fence | 2},
    {"```", Lang::Md, python_fence | 2, {{0, 3, S}}, 0},
    {"```", Lang::Md, 0, {{0, 3, S}}, 4},
    {"plain", Lang::Md, 4, {{0, 5, S}}, 4},
    {"``` a ` b", Lang::Md, 0, {}, 0},
    // Chat transcript line types, then Markdown.
    {"### User", Lang::Chat, 3, {{0, 8, K}}, 0},
    {"### Assistant", Lang::Chat, 0, {{0, 13, F}}, 0},
    {"[tool: Read x]", Lang::Chat, 0, {{0, 14, M}}, 0},
    {"[?] allow?\r\n", Lang::Chat, 0, {{0, 10, N}}, 0},
    {"    :answer 2", Lang::Chat, 0, {{0, 13, N}}, 0},
    {"[agent exited 1]", Lang::Chat, 0, {{0, 16, O}}, 0},
    {"### User x", Lang::Chat, 0, {{0, 10, K}}, 0},
    {"a **b", Lang::Chat, 0, {{2, 3, Ty}}, 1},
    {"[tool: x]", Lang::Chat, 4, {{0, 9, S}}, 4},
    // Results panes.
    {"Grep: \"foo\" (3)", Lang::Results, 0, {{0, 15, K}}, 0},
    {"Marks  (2)", Lang::Results, 9, {{0, 10, K}}, 9},
    {"Marks (2)", Lang::Results, 0, {}, 0},
    {"Search: \"x\"", Lang::Results, 0, {{0, 11, K}}, 0},
    {"Breakpoints  (1)", Lang::Results, 0, {{0, 16, K}}, 0},
    {"Diagnostics  (0)", Lang::Results, 0, {{0, 16, K}}, 0},
    {"Search: foo", Lang::Results, 0, {}, 0},
    {"\xE2\x94\x80\xE2\x94\x80", Lang::Results, 0, {{0, 6, C}}, 0},
    {"src/a.c:12:5: error", Lang::Results, 0, {{0, 11, C}, {11, 8, T}}, 0},
    {"a.c:12x: y", Lang::Results, 0, {}, 0},
    {"a::b", Lang::Results, 0, {{0, 3, C}, {3, 1, T}}, 0},
    {"a:1:", Lang::Results, 0, {{0, 4, C}}, 0},
    {":1:x", Lang::Results, 0, {}, 0},
    // YAML.
    {"key: word # c", Lang::Yaml, 0, {{0, 3, Ty}, {3, 1, P}, {10, 3, C}}, 0},
    {"a: b#c", Lang::Yaml, 0, {{0, 1, Ty}, {1, 1, P}}, 0},
    {"v: [yes, Yes, YES, yEs]", Lang::Yaml, 0, {{0, 1, Ty}, {1, 1, P}, {3, 1, P}, {4, 3, K}, {7, 1, P}, {9, 3, K}, {12, 1, P}, {14, 3, K}, {17, 1, P}, {22, 1, P}}, 0},
    {"--- # doc", Lang::Yaml, 0, {{0, 3, O}, {4, 5, C}}, 0},
    {"--- x", Lang::Yaml, 0, {}, 0},
    {"- &a !!str 'it''s' *b ~", Lang::Yaml, 0, {{0, 1, O}, {2, 2, F}, {5, 5, M}, {11, 7, S}, {19, 2, F}, {22, 1, K}}, 0},
    {"n: -1.5e3 12ab | >-", Lang::Yaml, 0, {{0, 1, Ty}, {1, 1, P}, {3, 6, N}, {15, 1, O}, {17, 2, O}}, 0},
    {"\"a:b\" : 1", Lang::Yaml, 0, {{0, 5, Ty}, {6, 1, P}, {8, 1, N}}, 0},
    {"url: http://x", Lang::Yaml, 0, {{0, 3, Ty}, {3, 1, P}}, 0},
    {"  - - # c", Lang::Yaml, 0x41, {{2, 1, O}, {4, 1, O}, {6, 3, C}}, 0x41},
    {"[a, b]: c", Lang::Yaml, 0, {{0, 1, P}, {2, 1, P}, {5, 1, P}}, 0},
    // CSS.
    {"a:hover {", Lang::Css, 0, {{0, 1, K}, {1, 6, F}, {8, 1, P}}, 2},
    {"color: red;", Lang::Css, 2, {{0, 5, Ty}, {5, 1, P}, {10, 1, P}}, 2},
    {"#abc #abcd #abcde #aabbcc #aabbccdd #main", Lang::Css, 0, {{0, 4, N}, {5, 5, N}, {11, 6, F}, {18, 7, N}, {26, 9, N}, {36, 5, F}}, 0},
    {"} .x > p { --w: -2px !important; /* c", Lang::Css, 2, {{0, 1, P}, {2, 2, F}, {5, 1, O}, {7, 1, K}, {9, 1, P}, {11, 3, Ty}, {14, 1, P}, {16, 4, N}, {21, 10, M}, {31, 1, P}, {33, 4, C}}, 3},
    {"end */ @media", Lang::Css, 0x81, {{0, 6, C}, {7, 6, M}}, 0x80},
    {"width: calc(1px) 'a\\'b'", Lang::Css, 2, {{0, 5, Ty}, {5, 1, P}, {7, 4, F}, {11, 1, P}, {12, 3, N}, {15, 1, P}, {17, 6, S}}, 2},
    {"/*/ x", Lang::Css, 0, {{0, 5, C}}, 1},
    // HTML tags, references, comments, script and style elements.
    {"<p class=\"x\">a &amp; b</p>", Lang::Html, 0, {{0, 1, P}, {1, 1, K}, {3, 5, Ty}, {8, 1, P}, {9, 3, S}, {12, 1, P}, {15, 5, N}, {22, 2, P}, {24, 1, K}, {25, 1, P}}, 0},
    {"<script", Lang::Html, 0, {{0, 1, P}, {1, 6, K}}, 20},
    {"  type=\"module\">let x = 1;", Lang::Html, 20, {{2, 4, Ty}, {6, 1, P}, {7, 8, S}, {15, 1, P}, {16, 3, K}, {20, 1, T}, {22, 1, O}, {24, 1, N}, {25, 1, P}}, 4},
    {"/* a", Lang::Html, 4, {{0, 4, C}}, 5},
    {"b */ x</SCRIPT>", Lang::Html, 5, {{0, 4, C}, {5, 1, T}, {6, 2, P}, {8, 6, K}, {14, 1, P}}, 0},
    {"<SCRIPT>x", Lang::Html, 0, {{0, 1, P}, {1, 6, K}, {7, 1, P}, {8, 1, T}}, 4},
    {"<script src=a />x", Lang::Html, 0, {{0, 1, P}, {1, 6, K}, {8, 3, Ty}, {11, 1, P}, {12, 1, S}, {14, 2, P}}, 0},
    {"<style>a{color:red}</style>", Lang::Html, 0, {{0, 1, P}, {1, 5, K}, {6, 1, P}, {7, 1, K}, {8, 1, P}, {9, 5, Ty}, {14, 1, P}, {18, 1, P}, {19, 2, P}, {21, 5, K}, {26, 1, P}}, 0},
    {"<style>a {", Lang::Html, 0, {{0, 1, P}, {1, 5, K}, {6, 1, P}, {7, 1, K}, {9, 1, P}}, 10},
    {"<!-- c --> <!DOCTYPE html>", Lang::Html, 0, {{0, 10, C}, {11, 9, M}, {21, 4, Ty}, {25, 1, P}}, 0},
    {"<!--", Lang::Html, 0, {{0, 4, C}}, 1},
    {"x --> <b>", Lang::Html, 1, {{0, 5, C}, {6, 1, P}, {7, 1, K}, {8, 1, P}}, 0},
    {"<!-->", Lang::Html, 0, {{0, 5, C}}, 1},
    {"a < b &x <", Lang::Html, 0, {{2, 1, P}, {9, 1, P}}, 0},
    {"\r\n", Lang::Html, 6, {}, 6},
    {"</script>", Lang::Html, 6, {{0, 2, P}, {2, 6, K}, {8, 1, P}}, 0},
    {"<a href=", Lang::Html, 0, {{0, 1, P}, {1, 1, K}, {3, 4, Ty}, {7, 1, P}}, 16},
    // Gas.
    {"movq %rax, 8(%rsp)", Lang::Gas, 0, {{0, 4, K}, {5, 4, Ty}, {9, 1, P}, {11, 1, N}, {12, 1, P}, {13, 4, Ty}, {17, 1, P}}, 0},
    {"1: jmp 1b", Lang::Gas, 0, {{0, 1, F}, {1, 1, P}, {3, 3, K}, {7, 2, N}}, 0},
    {"# comment", Lang::Gas, 0, {{0, 9, C}}, 0},
    {"#define X 1 // c", Lang::Gas, 0, {{0, 12, M}, {12, 4, C}}, 0},
    {"mov x0, #-4 // a", Lang::Gas, 0, {{0, 3, K}, {4, 2, Ty}, {6, 1, P}, {8, 3, N}, {12, 4, C}}, 0},
    {"ld v0.4s, [x1] @ c", Lang::Gas, 0, {{0, 2, K}, {3, 5, Ty}, {8, 1, P}, {10, 1, P}, {11, 2, Ty}, {13, 1, P}, {15, 3, C}}, 0},
    {"call foo@PLT", Lang::Gas, 0, {{0, 4, K}, {8, 4, M}}, 0},
    {"addi a0, %lo(x)", Lang::Gas, 0, {{0, 4, K}, {5, 2, Ty}, {7, 1, P}, {9, 3, M}, {12, 1, P}, {14, 1, P}}, 0},
    {"fld %st(1) # c", Lang::Gas, 0, {{0, 3, K}, {4, 3, Ty}, {7, 1, P}, {8, 1, N}, {9, 1, P}, {11, 3, C}}, 0},
    {"/* a", Lang::Gas, 0x40, {{0, 4, C}}, 0x41},
    {"b */ nop", Lang::Gas, 1, {{0, 4, C}, {5, 3, K}}, 0},
    {".globl main", Lang::Gas, 0, {{0, 6, M}}, 0},
    // A backslash outside a string gets no span (a macro argument such as \\arg).
    {"add \\arg, 1", Lang::Gas, 0, {{0, 3, K}, {8, 1, P}, {10, 1, N}}, 0},
    {"a \\ b", Lang::Asm, 0, {{0, 1, K}}, 0},
    // Asm.
    {"msg db 'hi', 0", Lang::Asm, 0, {{0, 3, F}, {4, 2, M}, {7, 4, S}, {11, 1, P}, {13, 1, N}}, 0},
    {"rep movsb", Lang::Asm, 0, {{0, 3, K}, {4, 5, K}}, 0},
    {"mov eax, [ebx+4]", Lang::Asm, 0, {{0, 3, K}, {4, 3, Ty}, {7, 1, P}, {9, 1, P}, {10, 3, Ty}, {13, 1, O}, {14, 1, N}, {15, 1, P}}, 0},
    {"mov r8d, qword ptr [rsp] ; x", Lang::Asm, 0, {{0, 3, K}, {4, 3, Ty}, {7, 1, P}, {9, 5, K}, {15, 3, K}, {19, 1, P}, {20, 3, Ty}, {23, 1, P}, {25, 3, C}}, 0},
    {"section .text", Lang::Asm, 0, {{0, 7, M}}, 0},
    {"%macro x 1", Lang::Asm, 0, {{0, 6, M}, {9, 1, N}}, 0},
    {"X = 5", Lang::Asm, 0, {{0, 1, F}, {2, 1, O}, {4, 1, N}}, 0},
    {"start: xor eax, eax", Lang::Asm, 7, {{0, 5, F}, {5, 1, P}, {7, 3, K}, {11, 3, Ty}, {14, 1, P}, {16, 3, Ty}}, 7},
    {"/* not # a comment", Lang::Asm, 0, {{0, 1, O}, {1, 1, O}, {3, 3, K}, {7, 1, O}}, 0},
};
// clang-format on

} // namespace

// Each row brings its own entry state and takes nothing from the row before it: "still** x *y*" is
// given 1 directly, not the result of "a **bold". A new row must therefore state the entry it
// needs, even when it reads as the next line of a document.
TEST(Markup, FixtureLinesGiveTheirSpansAndExitStates) {
    for (const Fixture& f : markup_fixtures) syntax_test::expect_fixture(f);
}

// The large run is the reference here, not the exit state in the fixture, so the test shows that
// both runs agree even for entry states the table has no expectation for. A state that depended on
// the buffer size would colour the following lines from a wrong start.
TEST(Markup, CapacityOfOneLeavesTheSameState) {
    for (const Fixture& f : markup_fixtures) {
        // Besides its own entry, every line is tried from a clean start, from all bits set, and
        // from two states that mean something to several lexers: 0x14 is an open C fence in
        // Markdown, and 0x05 is a block comment inside a script in HTML.
        for (int entry : {int(f.entry), 0, 0xFF, 0x14, 0x05}) {
            std::array<Span, 1024> big{};
            std::array<Span, 1> one{};
            // Two copies are needed because lex_line overwrites the state it is given; sharing one
            // would start the second run from the exit state of the first.
            uint8_t big_state = uint8_t(entry), one_state = uint8_t(entry);
            int32_t count = syntax::lex_line(f.line, f.lang, big, &big_state);
            int32_t kept = syntax::lex_line(f.line, f.lang, one, &one_state);
            EXPECT_EQ(int(one_state), int(big_state)) << f.line << " entry " << entry;
            // The return value counts the spans stored, not those found: twelve spans in the large
            // buffer become 1 here, and a line without spans stays at 0.
            EXPECT_EQ(kept, count > 0 ? 1 : 0) << f.line;
            if (count > 0) {
                // Compared only when something was stored, since one[0] is otherwise just the
                // zeroed default. The span kept has to be the first on the line, not the last one
                // written.
                EXPECT_EQ(one[0], big[0]) << f.line;
            }
        }
    }
}

// A whole document through the fence, with the states each line hands on.
TEST(Markup, MarkdownDocumentCarriesFenceAndEmphasis) {
    const std::vector<std::pair<std::string_view, uint8_t>> lines = {
        {"Some **bold", 1},
        {"text", 1},
        {"", 0},
        {"```c", 4 | (1 << 4)},
        {"/* open", 5 | (1 << 4)},
        {"", 5 | (1 << 4)},
        {"*/ int x;", 4 | (1 << 4)},
        {"```", 0},
        {"*x", 2},
        {"y*", 0},
    };
    // Declared outside the loop so that the exit state of one line is the entry state of the next;
    // resetting it per line would lose the open fence and the open emphasis.
    uint8_t state = 0;
    for (auto [line, exit] : lines) {
        std::array<Span, 64> spans{};
        syntax::lex_line(line, Lang::Md, spans, &state);
        // The loop carries on with the state the lexer produced, not the expected one, so a single
        // wrong line can make the lines after it fail too. The first failure is the one to look
        // at.
        EXPECT_EQ(int(state), int(exit)) << "\"" << line << "\"";
    }
}

TEST(Markup, YamlConstantsAreExactWords) {
    // Repeats the words of the lexer's table instead of sharing it, so that a word lost or
    // misspelt there fails here. A word added to the lexer has to be added to this list as well to
    // be covered.
    const std::string_view constants[] = {
        "true", "false", "null", "yes",  "no",    "on",   "off", "True", "False", "Null", "Yes",
        "No",   "On",    "Off",  "TRUE", "FALSE", "NULL", "YES", "NO",   "ON",    "OFF",
    };
    for (std::string_view c : constants) {
        std::string line = "k: " + std::string(c);
        std::array<Span, 8> spans{};
        uint8_t state = 0;
        int32_t n = syntax::lex_line(line, Lang::Yaml, spans, &state);
        // Stops the test when the count is off, because spans[2] would then hold a default Span
        // and the next check would say nothing useful. The three spans are the key, the colon and
        // the constant.
        ASSERT_EQ(n, 3) << c;
        // The second number is an end offset: "k: true" is seven bytes long, so the constant must
        // be {3, 7}.
        EXPECT_EQ(spans[2], (Span{3, int32_t(line.size()), K})) << c;
    }
    // Near misses in letter case or with an extra letter give two spans, the key and the colon,
    // because the lexer reads the whole word before comparing. A prefix match would wrongly accept
    // "truex" and "Yess".
    for (std::string_view w : {"yEs", "nULL", "truex", "Yess", "oN"}) {
        std::string line = "k: " + std::string(w);
        std::array<Span, 8> spans{};
        uint8_t state = 0;
        EXPECT_EQ(syntax::lex_line(line, Lang::Yaml, spans, &state), 2) << w;
    }
}

// Many rows sit in pairs on both sides of a limit, such as xmm31 and xmm32 or ft11 and ft12.
// Limits differ between families, as x31 passes where w31 does not, and some names count in one
// dialect only: "zero" and v0 are registers for Gas but not for Asm. Letter case is ignored, so
// EAX and R15W pass. In Gas a dotted suffix does not stop a match, as in v0.4s and eax.x.
TEST(Markup, AssemblyRegisters) {
    struct Case {
        std::string_view word;
        Lang lang;
        bool reg;
    } cases[] = {
        {"r8d", Lang::Asm, true},   {"R15W", Lang::Asm, true},   {"r15b", Lang::Gas, true},
        {"r16", Lang::Asm, false},  {"r16d", Lang::Asm, false},  {"r8", Lang::Asm, true},
        {"r8x", Lang::Asm, false},  {"xmm31", Lang::Asm, true},  {"xmm32", Lang::Asm, false},
        {"EAX", Lang::Asm, true},   {"sil", Lang::Gas, true},    {"st7", Lang::Asm, true},
        {"st8", Lang::Asm, false},  {"v0", Lang::Gas, true},     {"v0", Lang::Asm, false},
        {"v0.4s", Lang::Gas, true}, {"v0.4s", Lang::Asm, false}, {"x31", Lang::Gas, true},
        {"w31", Lang::Gas, false},  {"w30", Lang::Gas, true},    {"zero", Lang::Gas, true},
        {"zero", Lang::Asm, false}, {"ft11", Lang::Gas, true},   {"ft12", Lang::Gas, false},
        {"x001", Lang::Gas, false}, {"rd", Lang::Asm, false},    {"r", Lang::Asm, false},
        {"k7", Lang::Asm, true},    {"a8", Lang::Gas, false},    {"", Lang::Gas, false},
        {"eax.x", Lang::Gas, true}, {"mm7", Lang::Asm, true},    {"dr15", Lang::Asm, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syntax::is_asm_register(c.word, c.lang), c.reg)
            << c.word << " lang " << int(c.lang);
    // A family is a prefix and its highest number, so this one covers q0 to q3. A match needs the
    // prefix, a number within the limit and nothing after it: "q" has no number, "3" has no prefix
    // and "q1a" has a tail.
    const syntax::Register_Family families[] = {{"q", 3}};
    EXPECT_TRUE(syntax::asm_numbered_register("Q3", families));
    EXPECT_FALSE(syntax::asm_numbered_register("q4", families));
    EXPECT_FALSE(syntax::asm_numbered_register("q", families));
    EXPECT_FALSE(syntax::asm_numbered_register("3", families));
    EXPECT_FALSE(syntax::asm_numbered_register("q1a", families));
}

// Both dialects take '.' and '$' into a word, but Gas stops at '?', offset 5, while Asm also takes
// '?' and '@' and runs on to the blank at offset 9.
TEST(Markup, AsmWordEnd) {
    EXPECT_EQ(syntax::asm_word_end("a.b$c?d@e x", 0, Lang::Asm), 9);
    EXPECT_EQ(syntax::asm_word_end("a.b$c?d@e x", 0, Lang::Gas), 5);
    // Starting at the very end of the text is allowed and returns that same offset.
    EXPECT_EQ(syntax::asm_word_end("abc", 3, Lang::Gas), 3);
}

TEST(Markup, HtmlTagReportsWhereItEnds) {
    std::array<Span, 8> spans{};
    int32_t counter = 0;
    // Starts after the tag name, at the first attribute. The four spans are the name, the '=', the
    // quoted value and the "/>" as one piece.
    syntax::Html_Tag_End end = syntax::lex_html_tag(spans, &counter, "a='x' /> b", 0);
    EXPECT_TRUE(end.ended);
    EXPECT_TRUE(end.self_closing);
    // The offset just past the '>', where the caller goes on with the text; the " b" after it gets
    // no span from this call.
    EXPECT_EQ(end.position, 8);
    EXPECT_EQ(counter, 4);
    // Spans are appended at the counter, so without this reset the second tag would land behind
    // the first and spans[2] would still show the old value.
    counter = 0;
    end = syntax::lex_html_tag(spans, &counter, "x=\"open", 0);
    // A quote left open runs to the end of the line, and the tag counts as not ended, with the
    // position at the line length of 7.
    EXPECT_FALSE(end.ended);
    EXPECT_EQ(end.position, 7);
    EXPECT_EQ(spans[2], (Span{2, 7, S}));
}
