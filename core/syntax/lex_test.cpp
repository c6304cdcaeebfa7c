/*
 * Pins down the exact spans and exit state the line lexer gives, from a table of lines in many
 * languages and from tests that build their own input. The state byte a line leaves is what the
 * next line enters with, so it is checked as closely as the spans. Further tests chain states
 * through short documents, shrink the span array, classify single words, and take a lex up again
 * from points recorded by an earlier one.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <sstream>

#include "core/syntax/keywords.h"
#include "core/syntax/lex.h"
#include "core/syntax/lex_test_support.h"

using syntax::Lang;
using syntax::Span;
using syntax::Span_Kind;
using syntax_test::Fixture;
using syntax_test::Tok;
using syntax_test::toks_of;

namespace {

using namespace syntax_test::kinds;

// clang-format off
const std::vector<Fixture> fixture_table = {
    // C: directives, comments that do not nest, operators, numbers, strings.
    {"#include <stdio.h>", Lang::C, 0, {{0, 18, M}}, 0},
    {"  #define X 1", Lang::C, 0, {{0, 13, M}}, 0},
    {"#include <a.h>", Lang::C, 1, {{0, 14, C}}, 1},
    {"#if X", Lang::C, 2, {{0, 5, M}}, 2},
    {"int main(void) {", Lang::C, 0, {{0, 3, Ty}, {4, 4, F}, {8, 1, P}, {9, 4, Ty}, {13, 1, P}, {15, 1, P}}, 0},
    {"return sizeof(x);", Lang::C, 0, {{0, 6, K}, {7, 6, K}, {13, 1, P}, {14, 1, T}, {15, 1, P}, {16, 1, P}}, 0},
    {"x->y", Lang::C, 0, {{0, 1, T}, {1, 2, O}, {3, 1, T}}, 0},
    {"a<<=b", Lang::C, 0, {{0, 1, T}, {1, 2, O}, {3, 1, O}, {4, 1, T}}, 0},
    {"a /= b", Lang::C, 0, {{0, 1, T}, {2, 1, O}, {3, 1, O}, {5, 1, T}}, 0},
    {"a==b!=c&&d||e::f", Lang::C, 0, {{0, 1, T}, {1, 2, O}, {3, 1, T}, {4, 2, O}, {6, 1, T}, {7, 2, O}, {9, 1, T}, {10, 2, O}, {12, 1, T}, {13, 2, O}, {15, 1, T}}, 0},
    {"i++ -= *= ? @ # ~", Lang::C, 0, {{0, 1, T}, {1, 2, O}, {4, 2, O}, {7, 2, O}, {10, 1, O}, {12, 1, O}, {14, 1, O}, {16, 1, O}}, 0},
    {"0x1F 1.5f 1e-5 1_000UL 0xg", Lang::C, 0, {{0, 4, N}, {5, 4, N}, {10, 2, N}, {12, 1, O}, {13, 1, N}, {15, 7, N}, {23, 3, N}}, 0},
    {"/* a */ b /* c", Lang::C, 0, {{0, 7, C}, {8, 1, T}, {10, 4, C}}, 1},
    {"end */ x", Lang::C, 1, {{0, 6, C}, {7, 1, T}}, 0},
    {"/*/ still", Lang::C, 0, {{0, 9, C}}, 1},
    {"/* a /* b */ c */", Lang::C, 0, {{0, 12, C}, {13, 1, T}, {15, 1, O}, {16, 1, O}}, 0},
    {"/", Lang::C, 1, {{0, 1, C}}, 1},
    {"*/", Lang::C, 0xF5, {{0, 2, C}}, 0xF4},
    {"s = \"a\\\"b\" + 'c';", Lang::C, 0, {{0, 1, T}, {2, 1, O}, {4, 6, S}, {11, 1, O}, {13, 3, S}, {16, 1, P}}, 0},
    {"\"unclosed \\", Lang::C, 0, {{0, 11, S}}, 0},
    {"x = 1; // note */", Lang::C, 0, {{0, 1, T}, {2, 1, O}, {4, 1, N}, {5, 1, P}, {7, 10, C}}, 0},
    {"string s; auto $x `y\\", Lang::C, 0, {{0, 6, T}, {7, 1, T}, {8, 1, P}, {10, 4, K}, {16, 1, T}, {19, 1, T}}, 0},
    {"a \xC3\xA9 b\r\n", Lang::C, 0, {{0, 1, T}, {5, 1, T}}, 0},
    {"f (x) g\t(", Lang::C, 0, {{0, 1, F}, {2, 1, P}, {3, 1, T}, {4, 1, P}, {6, 1, F}, {8, 1, P}}, 0},
    {"x", Lang::C, 0xFE, {{0, 1, T}}, 0xFE},
    // C++ adds its own words to C's.
    {"class Foo : public Bar {", Lang::Cpp, 0, {{0, 5, K}, {6, 3, T}, {10, 1, O}, {12, 6, K}, {19, 3, T}, {23, 1, P}}, 0},
    {"std::vector<int> v;", Lang::Cpp, 0, {{0, 3, T}, {3, 2, O}, {5, 6, Ty}, {11, 1, O}, {12, 3, Ty}, {15, 1, O}, {17, 1, T}, {18, 1, P}}, 0},
    {"auto p = nullptr; // x", Lang::Cpp, 0, {{0, 4, K}, {5, 1, T}, {7, 1, O}, {9, 7, K}, {16, 1, P}, {18, 4, C}}, 0},
    {"\t# pragma once", Lang::Cpp, 0, {{0, 14, M}}, 0},
    // Odin: '#' is an operator, backtick strings span lines without escapes, comments nest.
    {"#partial switch x {", Lang::Odin, 0, {{0, 1, O}, {1, 7, T}, {9, 6, K}, {16, 1, T}, {18, 1, P}}, 0},
    {"s := `a\\` + b", Lang::Odin, 0, {{0, 1, T}, {2, 2, O}, {5, 4, S}, {10, 1, O}, {12, 1, T}}, 0},
    {"x := `start", Lang::Odin, 0, {{0, 1, T}, {2, 2, O}, {5, 6, S}}, 2},
    {"middle \\", Lang::Odin, 2, {{0, 8, S}}, 2},
    {"end` y", Lang::Odin, 2, {{0, 4, S}, {5, 1, T}}, 0},
    {"/* a /* b */", Lang::Odin, 0, {{0, 12, C}}, 5},
    {"proc(a: int) -> string", Lang::Odin, 0, {{0, 4, K}, {4, 1, P}, {5, 1, T}, {6, 1, O}, {8, 3, Ty}, {11, 1, P}, {13, 2, O}, {16, 6, Ty}}, 0},
    // Dart.
    {"final List<int> xs = [];", Lang::Dart, 0, {{0, 5, K}, {6, 4, Ty}, {10, 1, O}, {11, 3, Ty}, {14, 1, O}, {16, 2, T}, {19, 1, O}, {21, 1, P}, {22, 1, P}, {23, 1, P}}, 0},
    {"print('hi'); #x", Lang::Dart, 0, {{0, 5, F}, {5, 1, P}, {6, 4, S}, {10, 1, P}, {11, 1, P}, {13, 1, O}, {14, 1, T}}, 0},
    {"/* a /* b */ c", Lang::Dart, 0x80, {{0, 12, C}, {13, 1, T}}, 0x80},
    {"`x`", Lang::Dart, 0, {{1, 1, T}}, 0},
    // Swift: directives, nesting comments, bit 1 kept.
    {"#if DEBUG", Lang::Swift, 0, {{0, 9, M}}, 0},
    {"func f() -> Int {", Lang::Swift, 0, {{0, 4, K}, {5, 1, F}, {6, 1, P}, {7, 1, P}, {9, 2, O}, {12, 3, Ty}, {16, 1, P}}, 0},
    {"/* a /* b */ c */ let", Lang::Swift, 0, {{0, 17, C}, {18, 3, K}}, 0},
    {"/* /*", Lang::Swift, 2, {{0, 5, C}}, 11},
    {"self", Lang::Swift, 2, {{0, 4, K}}, 2},
    // Kotlin: raw strings, annotations, keywords after a dot.
    {"fun x() {", Lang::Kotlin, 0, {{0, 3, K}, {4, 1, F}, {5, 1, P}, {6, 1, P}, {8, 1, P}}, 0},
    {"@file:JvmName(\"Foo\")", Lang::Kotlin, 0, {{0, 13, M}, {13, 1, P}, {14, 5, S}, {19, 1, P}}, 0},
    {"@Test fun", Lang::Kotlin, 0, {{0, 5, M}, {6, 3, K}}, 0},
    {"@other:Name", Lang::Kotlin, 0, {{0, 6, M}, {6, 1, O}, {7, 4, T}}, 0},
    {"user@host @ @1", Lang::Kotlin, 0, {{0, 4, T}, {4, 1, O}, {5, 4, T}, {10, 1, O}, {12, 1, O}, {13, 1, N}}, 0},
    {"a.in(b) . is x..in", Lang::Kotlin, 0, {{0, 1, T}, {1, 1, P}, {2, 2, F}, {4, 1, P}, {5, 1, T}, {6, 1, P}, {8, 1, P}, {10, 2, T}, {13, 1, T}, {14, 1, P}, {15, 1, P}, {16, 2, K}}, 0},
    {"x.String", Lang::Kotlin, 0, {{0, 1, T}, {1, 1, P}, {2, 6, Ty}}, 0},
    {"val s = \"\"\"raw", Lang::Kotlin, 0, {{0, 3, K}, {4, 1, T}, {6, 1, O}, {8, 6, S}}, 2},
    {"end\"\"\"\"x", Lang::Kotlin, 2, {{0, 7, S}, {7, 1, T}}, 0},
    {"\"\"\"a\"\"\" b", Lang::Kotlin, 0, {{0, 7, S}, {8, 1, T}}, 0},
    {"/* a /* b", Lang::Kotlin, 0, {{0, 9, C}}, 9},
    // Lua: long comments and strings, block comments that close only at "]]" on later lines.
    {"local x = 1 -- note", Lang::Lua, 0, {{0, 5, K}, {6, 1, T}, {8, 1, O}, {10, 1, N}, {12, 7, C}}, 0},
    {"--[[ c ]] foo print(x)", Lang::Lua, 0, {{0, 9, C}, {10, 3, T}, {14, 5, Ty}, {19, 1, P}, {20, 1, T}, {21, 1, P}}, 0},
    {"--[[ open", Lang::Lua, 0, {{0, 9, C}}, 1},
    {"still ]] x", Lang::Lua, 1, {{0, 8, C}, {9, 1, T}}, 0},
    {"/* c", Lang::Lua, 0, {{0, 4, C}}, 1},
    {"a */ b ]] c", Lang::Lua, 1, {{0, 9, C}, {10, 1, T}}, 0},
    {"/* c */ d", Lang::Lua, 0, {{0, 7, C}, {8, 1, T}}, 0},
    {"s = [[long]] .. x", Lang::Lua, 0, {{0, 1, T}, {2, 1, O}, {4, 8, S}, {13, 1, P}, {14, 1, P}, {16, 1, T}}, 0},
    {"[[x", Lang::Lua, 0, {{0, 2, S}, {2, 1, T}}, 0},
    {"[[xy", Lang::Lua, 0, {{0, 4, S}}, 0},
    {"a // b", Lang::Lua, 0, {{0, 1, T}, {2, 1, O}, {3, 1, O}, {5, 1, T}}, 0},
    // Python: '#' comments, triple quotes carried in bits 0 and 1.
    {"def f(x): # c", Lang::Python, 0, {{0, 3, K}, {4, 1, F}, {5, 1, P}, {6, 1, T}, {7, 1, P}, {8, 1, O}, {10, 3, C}}, 0},
    {"s = \"\"\"doc", Lang::Python, 0, {{0, 1, T}, {2, 1, O}, {4, 6, S}}, 1},
    {"end\"\"\" + x", Lang::Python, 1, {{0, 6, S}, {7, 1, O}, {9, 1, T}}, 0},
    {"t = '''a", Lang::Python, 0x80, {{0, 1, T}, {2, 1, O}, {4, 4, S}}, 0x82},
    {"a ''' b", Lang::Python, 1, {{0, 7, S}}, 1},
    {"b''' \"\"\"", Lang::Python, 2, {{0, 4, S}, {5, 3, S}}, 1},
    {"\"# not comment\" # yes", Lang::Python, 0, {{0, 15, S}, {16, 5, C}}, 0},
    {"print(len(xs), True, None)", Lang::Python, 0, {{0, 5, Ty}, {5, 1, P}, {6, 3, Ty}, {9, 1, P}, {10, 2, T}, {12, 1, P}, {13, 1, P}, {15, 4, Ty}, {19, 1, P}, {21, 4, Ty}, {25, 1, P}}, 0},
    {"x = '' // 2 /* y", Lang::Python, 0, {{0, 1, T}, {2, 1, O}, {4, 2, S}, {7, 1, O}, {8, 1, O}, {10, 1, N}, {12, 1, O}, {13, 1, O}, {15, 1, T}}, 0},
    // Rust: raw strings, lifetimes, character literals, nesting comments.
    {"let s = r#\"a \"quoted\" b\"#;", Lang::Rust, 0, {{0, 3, K}, {4, 1, T}, {6, 1, O}, {8, 17, S}, {25, 1, P}}, 0},
    {"fn f<'a>(x: &'a str) -> char { 'x' }", Lang::Rust, 0, {{0, 2, K}, {3, 1, T}, {4, 1, O}, {5, 2, Ty}, {7, 1, O}, {8, 1, P}, {9, 1, T}, {10, 1, O}, {12, 1, O}, {13, 2, Ty}, {16, 3, Ty}, {19, 1, P}, {21, 2, O}, {24, 4, Ty}, {29, 1, P}, {31, 3, S}, {35, 1, P}}, 0},
    {"Some('\\n') br\"x\" b\"y\" r", Lang::Rust, 0, {{0, 4, Ty}, {4, 1, P}, {5, 4, S}, {9, 1, P}, {11, 5, S}, {17, 1, T}, {18, 3, S}, {22, 1, T}}, 0},
    {"r##\"a\"# b", Lang::Rust, 0, {{0, 9, S}}, 0},
    {"/* a /* b */ c */ x", Lang::Rust, 0, {{0, 17, C}, {18, 1, T}}, 0},
    {"/* /* x", Lang::Rust, 0, {{0, 7, C}}, 9},
    {"*/ y", Lang::Rust, 9, {{0, 4, C}}, 5},
    {"*/ still */ y", Lang::Rust, 9, {{0, 11, C}, {12, 1, T}}, 0},
    {"/*/ x */", Lang::Rust, 0, {{0, 8, C}}, 0},
    {"0..10", Lang::Rust, 0, {{0, 5, N}}, 0},
    // Ada: case-insensitive words, attributes, character literals, no string escapes.
    {"Put_Line (X'Image);", Lang::Ada, 0, {{0, 8, F}, {9, 1, P}, {10, 1, T}, {11, 6, Ty}, {17, 1, P}, {18, 1, P}}, 0},
    {"BEGIN -- start", Lang::Ada, 0, {{0, 5, K}, {6, 8, C}}, 0},
    {"C := 'x'; S := \"a\"\"b\";", Lang::Ada, 0, {{0, 1, T}, {2, 2, O}, {5, 3, S}, {8, 1, P}, {10, 1, T}, {12, 2, O}, {15, 6, S}, {21, 1, P}}, 0},
    {"X : Integer := 16#FF#;", Lang::Ada, 0, {{0, 1, T}, {2, 1, O}, {4, 7, Ty}, {12, 2, O}, {15, 6, N}, {21, 1, P}}, 0},
    {"\"a\\\" b", Lang::Ada, 0, {{0, 4, S}, {5, 1, T}}, 0},
    {"1.5E-3 1..10 2E 3e+x", Lang::Ada, 0, {{0, 6, N}, {7, 1, N}, {8, 1, P}, {9, 1, P}, {10, 2, N}, {13, 1, N}, {14, 1, T}, {16, 1, N}, {17, 1, T}, {18, 1, O}, {19, 1, T}}, 0},
    {"f(x)'Last ' ''' /* #", Lang::Ada, 0, {{0, 1, F}, {1, 1, P}, {2, 1, T}, {3, 1, P}, {4, 5, Ty}, {10, 3, S}, {13, 1, O}, {14, 1, O}, {16, 1, O}, {17, 1, O}, {19, 1, O}}, 0},
    // JavaScript: backtick strings with escapes, spanning lines.
    {"const s = `a ${x}`;", Lang::Js, 0, {{0, 5, K}, {6, 1, T}, {8, 1, O}, {10, 8, S}, {18, 1, P}}, 0},
    {"x = `esc \\` still", Lang::Js, 0, {{0, 1, T}, {2, 1, O}, {4, 13, S}}, 2},
    {"a\\` b` c", Lang::Js, 2, {{0, 6, S}, {7, 1, T}}, 0},
    {"console.log(typeof x)", Lang::Js, 0, {{0, 7, Ty}, {7, 1, P}, {8, 3, F}, {11, 1, P}, {12, 6, K}, {19, 1, T}, {20, 1, P}}, 0},
    {"interface /* c", Lang::Js, 0, {{0, 9, T}, {10, 4, C}}, 1},
    {"*/ `", Lang::Js, 1, {{0, 2, C}, {3, 1, S}}, 2},
    {"/* a /* b */ c", Lang::Js, 0x40, {{0, 12, C}, {13, 1, T}}, 0x40},
    // TypeScript adds its words to JavaScript's.
    {"interface A { x: number }", Lang::Ts, 0, {{0, 9, K}, {10, 1, T}, {12, 1, P}, {14, 1, T}, {15, 1, O}, {17, 6, Ty}, {24, 1, P}}, 0},
    {"let v = null as unknown", Lang::Ts, 0, {{0, 3, K}, {4, 1, T}, {6, 1, O}, {8, 4, Ty}, {13, 2, K}, {16, 7, Ty}}, 0},
    // Zig: multi-line string lines, builtins, quoted identifiers, its number and range rules.
    {"const a = 0..9;", Lang::Zig, 0, {{0, 5, K}, {6, 1, T}, {8, 1, O}, {10, 1, N}, {11, 2, O}, {13, 1, N}, {14, 1, P}}, 0},
    {"x = 1e-5 + 0x1p-3 + 0xE-1;", Lang::Zig, 0, {{0, 1, T}, {2, 1, O}, {4, 4, N}, {9, 1, O}, {11, 6, N}, {18, 1, O}, {20, 3, N}, {23, 1, O}, {24, 1, N}, {25, 1, P}}, 0},
    {"1.5 1.e 0x1.F ...", Lang::Zig, 0, {{0, 3, N}, {4, 1, N}, {5, 1, P}, {6, 1, T}, {8, 5, N}, {14, 3, O}}, 0},
    {"@import(\"std\")", Lang::Zig, 0, {{0, 7, M}, {7, 1, P}, {8, 5, S}, {13, 1, P}}, 0},
    {"@\"weird name\" = \\\\multi", Lang::Zig, 0, {{0, 13, T}, {14, 1, O}, {16, 7, S}}, 0},
    {"var y: u32 = x.*; i64 u i", Lang::Zig, 0, {{0, 3, K}, {4, 1, T}, {5, 1, O}, {7, 3, Ty}, {11, 1, O}, {13, 1, T}, {14, 1, P}, {15, 1, O}, {16, 1, P}, {18, 3, Ty}, {22, 1, T}, {24, 1, T}}, 0},
    {"/* no \\ x // c", Lang::Zig, 0, {{0, 1, O}, {1, 1, O}, {3, 2, T}, {8, 1, T}, {10, 4, C}}, 0},
    {"@ @\"a\\\"b", Lang::Zig, 0, {{0, 1, O}, {2, 6, T}}, 0},
    // More of each language's corners.
    {"c = '\\''; // \"q\"", Lang::C, 0, {{0, 1, T}, {2, 1, O}, {4, 4, S}, {8, 1, P}, {10, 6, C}}, 0},
    {"x = 1; // c", Lang::Dart, 0, {{0, 1, T}, {2, 1, O}, {4, 1, N}, {5, 1, P}, {7, 4, C}}, 0},
    {"/* a /* b */ c */ // d", Lang::Odin, 0, {{0, 17, C}, {18, 4, C}}, 0},
    {"`tpl", Lang::Ts, 0, {{0, 4, S}}, 2},
    {"x\\`` y", Lang::Ts, 2, {{0, 4, S}, {5, 1, T}}, 0},
    {"&'static b'a'", Lang::Rust, 0, {{0, 1, O}, {1, 7, Ty}, {9, 1, T}, {10, 3, S}}, 0},
    {"x = '''a''' + f\"{y}\"", Lang::Python, 0, {{0, 1, T}, {2, 1, O}, {4, 7, S}, {12, 1, O}, {14, 1, T}, {15, 5, S}}, 0},
    {"--[[]] n = #t .. \"a\\\"b\"", Lang::Lua, 0, {{0, 6, C}, {7, 1, T}, {9, 1, O}, {11, 1, O}, {12, 1, T}, {14, 1, P}, {15, 1, P}, {17, 6, S}}, 0},
    {"end if; Ada.Text_IO.Put", Lang::Ada, 0, {{0, 3, K}, {4, 2, K}, {6, 1, P}, {8, 3, T}, {11, 1, P}, {12, 7, T}, {19, 1, P}, {20, 3, T}}, 0},
    {"a. in b?.is", Lang::Kotlin, 0, {{0, 1, T}, {1, 1, P}, {3, 2, T}, {6, 1, T}, {7, 1, O}, {8, 1, P}, {9, 2, T}}, 0},
    // None lexes like C without words or directives.
    {"int x // c", Lang::None, 0, {{0, 3, T}, {4, 1, T}, {6, 4, C}}, 0},
    {"#x /* y", Lang::None, 0, {{0, 1, O}, {1, 1, T}, {3, 4, C}}, 1},
};
// clang-format on

} // namespace

namespace syntax_test {

// Changes the lexer's start and end into the start and length the fixtures use, so a span from 4
// to 8 becomes {4, 4}. The array must hold at least count elements.
std::vector<Tok> toks_of(const syntax::Span* spans, int32_t count) {
    std::vector<Tok> out;
    for (int32_t i = 0; i < count; i++)
        out.push_back({spans[i].start, spans[i].end - spans[i].start, spans[i].kind});
    return out;
}

// Runs one row and reports a mismatch without stopping, so later rows are still tried. For
// example, "x->y" in C enters with 0 and must give text at 0, an operator of length 2 at 1, text
// at 3, and leave 0.
void expect_fixture(const Fixture& f) {
    std::array<syntax::Span, 1024> spans{};
    uint8_t state = f.entry;
    int32_t count = syntax::lex_line(f.line, f.lang, spans, &state);
    std::vector<Tok> got = toks_of(spans.data(), count);
    EXPECT_EQ(got, f.spans) << "line \"" << f.line << "\" lang " << int(f.lang)
                            << "\n got:  " << describe(got, f.line)
                            << "\n want: " << describe(f.spans, f.line);
    EXPECT_EQ(int(state), int(f.exit)) << "line \"" << f.line << "\" lang " << int(f.lang);
}

// Hands out the table by reference. The table is filled during dynamic initialisation, so a static
// initialiser in another source file must not count on finding it ready.
const std::vector<Fixture>& fixtures() {
    return fixture_table;
}

// Writes spans for a failure message, each as its numbers and then the text it covers: {0, 3, Ty}
// on "int x" comes out as {0, 3, Ty}="int".
std::string describe(const std::vector<Tok>& toks, std::string_view line) {
    // Indexed by the numeric value of Span_Kind, so the order must follow the enum; a kind added
    // at its end needs a name here, or the lookup reads past the array.
    static const char* names[] = {"T", "K", "Ty", "S", "C", "N", "O", "P", "F", "M"};
    std::ostringstream out;
    for (const Tok& t : toks) {
        out << "{" << t.start << ", " << t.length << ", " << names[int(t.kind)] << "}";
        // A span outside the line is printed by its numbers alone: substr throws when the start
        // lies past the end, which would hide the mismatch being reported.
        if (t.start >= 0 && t.length >= 0 && size_t(t.start + t.length) <= line.size())
            out << "=\"" << line.substr(size_t(t.start), size_t(t.length)) << "\"";
        out << " ";
    }
    return out.str();
}

} // namespace syntax_test

TEST(Lex, FixtureLinesGiveTheirSpansAndExitStates) {
    for (const Fixture& f : fixture_table) syntax_test::expect_fixture(f);
}

// Whole documents lexed line by line, each line entered with the state the one before left.
TEST(Lex, StatesCarryAcrossLines) {
    // exits and first_kinds run parallel to lines and are read by index without a bounds check, so
    // each needs one entry per line.
    struct Doc {
        Lang lang;
        std::vector<std::string_view> lines;
        std::vector<uint8_t> exits;
        std::vector<Span_Kind> first_kinds; // kind of each line's first span
    } docs[] = {
        {Lang::C, {"/* one", "two", "three */ int x;", "y"}, {1, 1, 0, 0}, {C, C, C, T}},
        {Lang::Rust,
         {"/* outer /* inner", "still */ in outer", "*/ done", "/* /* /*", "*/ */ */ fn"},
         {9, 5, 0, 13, 0},
         {C, C, C, C, C}},
        {Lang::Odin, {"s := `one", "two \\`", "three", "x"}, {2, 0, 0, 0}, {T, S, T, T}},
        {Lang::Js, {"`a", "b \\` c", "d` e"}, {2, 2, 0}, {S, S, S}},
        {Lang::Python,
         {"x = \"\"\"", "# not a comment '''", "\"\"\" # done", "y = '''", "'''"},
         {1, 1, 0, 2, 0},
         {T, S, S, T, S}},
        {Lang::Lua,
         {"--[[ long", "-- still", "]] print", "/* c", "*/ still", "]]"},
         {1, 1, 0, 1, 1, 0},
         {C, C, C, C, C, C}},
        {Lang::Kotlin,
         {"val s = \"\"\"", "/* not a comment", "\"\"\"\"\" /* c /* d", "*/ */ x"},
         {2, 2, 9, 0},
         {K, S, S, C}},
        {Lang::Swift, {"/* a", "#if X", "*/", "#if X"}, {5, 5, 0, 0}, {C, C, C, M}},
    };
    // The Rust document shows how nesting depth travels: its first line opens two comments and
    // leaves 9, which is 1 | (2 << 2); one closer brings that to 5, the next to 0, and three
    // openers on the fourth line leave 13.
    for (const Doc& d : docs) {
        uint8_t state = 0;
        for (size_t i = 0; i < d.lines.size(); i++) {
            std::array<Span, 64> spans{};
            int32_t count = syntax::lex_line(d.lines[i], d.lang, spans, &state);
            EXPECT_EQ(int(state), int(d.exits[i])) << "line " << i << " \"" << d.lines[i] << "\"";
            // Stops the test when nothing was written, since spans[0] would then be a default
            // value. A line without spans therefore cannot be used in these documents.
            ASSERT_GT(count, 0) << d.lines[i];
            EXPECT_EQ(spans[0].kind, d.first_kinds[i])
                << "line " << i << " \"" << d.lines[i] << "\"";
        }
    }
}

// Opens more comments than the state byte can count. The depth has to stop at its largest value,
// and closers then count down from there, not from the true number opened.
TEST(Lex, DeepNestingIsCappedAt63) {
    std::string line;
    for (int i = 0; i < 70; i++) line += "/*";
    uint8_t state = 0;
    std::array<Span, 4> spans{};
    EXPECT_EQ(syntax::lex_line(line, Lang::Rust, spans, &state), 1);
    // Bit 0 says a comment is open and bits 2 to 7 hold the depth, so 63 is the most that fits and
    // the byte is 253. One more level would carry out of the byte and leave a depth of 0.
    EXPECT_EQ(int(state), 1 | (63 << 2));
    uint8_t closing = state;
    std::string close62;
    for (int i = 0; i < 62; i++) close62 += "*/";
    syntax::lex_line(close62, Lang::Rust, spans, &closing);
    EXPECT_EQ(int(closing), 1 | (1 << 2));
    // The 63rd closer ends the comment although 70 were opened, because the seven openers past the
    // cap were not counted.
    syntax::lex_line("*/", Lang::Rust, spans, &closing);
    EXPECT_EQ(int(closing), 0);
}

TEST(Lex, EmptyLines) {
    std::array<Span, 4> spans{};
    struct Case {
        Lang lang;
        // Markdown and chat are cleared unless the bit of value 4 is set: 3 and 0x23 lack it and
        // become 0, while 0x87 and 0x04 have it and come out whole. The other languages carry an
        // open comment or string across the blank line, as Python does with 2.
        uint8_t entry;
        uint8_t exit;
    } cases[] = {
        {Lang::Md, 3, 0},         {Lang::Chat, 0x23, 0},    {Lang::Md, 0x87, 0x87},
        {Lang::Chat, 0x04, 0x04}, {Lang::C, 1, 1},          {Lang::Python, 2, 2},
        {Lang::Rust, 9, 9},       {Lang::Html, 0x10, 0x10}, {Lang::Debug, 7, 7},
    };
    for (const Case& c : cases) {
        uint8_t state = c.entry;
        EXPECT_EQ(syntax::lex_line("", c.lang, spans, &state), 0);
        EXPECT_EQ(int(state), int(c.exit)) << int(c.lang);
    }
}

TEST(Lex, DebugPaneLineIsOneTextSpan) {
    std::array<Span, 4> spans{};
    uint8_t state = 5;
    EXPECT_EQ(syntax::lex_line("frame #1 /* x", Lang::Debug, spans, &state), 1);
    EXPECT_EQ(spans[0], (Span{0, 13, T}));
    EXPECT_EQ(state, 5);
    // With no room for the span the count must be 0, since 1 would point the caller at an element
    // that does not exist.
    EXPECT_EQ(syntax::lex_line("x", Lang::Debug, std::span<Span>(), &state), 0);
}

TEST(Lex, FullArrayDropsSpansButKeepsScanning) {
    for (const Fixture& f : fixture_table) {
        std::array<Span, 1024> big{};
        uint8_t big_state = f.entry;
        int32_t big_count = syntax::lex_line(f.line, f.lang, big, &big_state);
        for (size_t cap : {size_t(0), size_t(1), size_t(2)}) {
            std::array<Span, 2> small{};
            uint8_t state = f.entry;
            int32_t count =
                syntax::lex_line(f.line, f.lang, std::span<Span>(small.data(), cap), &state);
            EXPECT_EQ(state, big_state) << f.line << " cap " << cap;
            // Fatal on a mismatch, because a count above the cap could send the loop below past
            // the end of small.
            ASSERT_EQ(count, std::min<int32_t>(big_count, int32_t(cap)))
                << f.line << " cap " << cap;
            for (int32_t i = 0; i < count; i++)
                EXPECT_EQ(small[size_t(i)], big[size_t(i)]) << f.line;
        }
    }
}

TEST(Classify, WordsByLanguage) {
    // The same word can differ by language: "class" is text in C and a keyword in C++, "true" a
    // keyword in Swift and a type in Dart. Zig takes u or i followed by digits as a type, so "u7"
    // is one while "u", "u7x" and "U7" are text. Even the cast value 99 must give text.
    struct Case {
        std::string_view word;
        Lang lang;
        Span_Kind kind;
    } cases[] = {
        {"auto", Lang::C, K},
        {"auto", Lang::Cpp, K},
        {"class", Lang::C, T},
        {"class", Lang::Cpp, K},
        {"vector", Lang::Cpp, Ty},
        {"NULL", Lang::C, Ty},
        {"null", Lang::C, T},
        {"BEGIN", Lang::Ada, K},
        {"Begin", Lang::Ada, K},
        {"Wide_String", Lang::Ada, Ty},
        {"begin", Lang::Lua, T},
        {"u7", Lang::Zig, Ty},
        {"i128", Lang::Zig, Ty},
        {"u", Lang::Zig, T},
        {"u7x", Lang::Zig, T},
        {"U7", Lang::Zig, T},
        {"u7", Lang::Rust, T},
        {"usize", Lang::Zig, Ty},
        {"true", Lang::Swift, K},
        {"true", Lang::Dart, Ty},
        {"type", Lang::Ts, K},
        {"type", Lang::Js, T},
        {"string", Lang::Ts, Ty},
        {"string", Lang::Js, T},
        {"self", Lang::Rust, K},
        {"Self", Lang::Swift, K},
        {"print", Lang::Python, Ty},
        {"Print", Lang::Python, T},
        {"int", Lang::None, T},
        {"if", Lang::Md, T},
        {"", Lang::C, T},
        {"macro_rules", Lang::Rust, K},
        {"c_longdouble", Lang::Zig, Ty},
        {"willSet", Lang::Swift, K},
        {"Exception", Lang::Kotlin, Ty},
        {"accessor", Lang::Ts, K},
        // Words that share a first byte or a length with listed ones.
        {"i", Lang::C, T},
        {"ig", Lang::C, T},
        {"iff", Lang::C, T},
        {"inline", Lang::C, K},
        {"int", Lang::Cpp, Ty},
        {"uint64_t", Lang::C, Ty},
        {"uint64", Lang::C, T},
        {"While", Lang::C, T},
        {"\xC3\xA9t\xC3\xA9", Lang::C, T},
        {"END", Lang::Ada, K},
        {"wIDE_sTRING", Lang::Ada, Ty},
        {"Wide_Strings", Lang::Ada, T},
        {"if", Lang::Chat, T},
        {"if", static_cast<Lang>(99), T},
    };
    for (const Case& c : cases)
        EXPECT_EQ(syntax::classify_word(c.word, c.lang), c.kind)
            << c.word << " lang " << int(c.lang);
}

// Both lookups match whole words: "els" is only a prefix of "else" and fails, and "ELIFS" is one
// letter too long. The plain lookup respects case, so "Else" is absent, while the other finds
// "ELIF" in the lower-case list.
TEST(Classify, ListLookups) {
    const std::string_view list[] = {"if", "else", "elif"};
    EXPECT_TRUE(syntax::word_in_list("else", list));
    EXPECT_FALSE(syntax::word_in_list("els", list));
    EXPECT_FALSE(syntax::word_in_list("Else", list));
    EXPECT_FALSE(syntax::word_in_list("", list));
    EXPECT_TRUE(syntax::word_in_list_nocase("ELIF", list));
    EXPECT_FALSE(syntax::word_in_list_nocase("ELIFS", list));
}

// Checks the word lists as data, apart from any lookup. The lengths come from the lists
// themselves, so words added later are covered without a change here.
TEST(Classify, WordListsAreWhole) {
    struct List {
        const char* name;
        std::span<const std::string_view> words;
    } lists[] = {
        {"c_keywords", syntax::c_keywords},           {"c_types", syntax::c_types},
        {"cpp_keywords", syntax::cpp_keywords},       {"cpp_types", syntax::cpp_types},
        {"odin_keywords", syntax::odin_keywords},     {"odin_types", syntax::odin_types},
        {"rust_keywords", syntax::rust_keywords},     {"rust_types", syntax::rust_types},
        {"zig_keywords", syntax::zig_keywords},       {"zig_types", syntax::zig_types},
        {"dart_keywords", syntax::dart_keywords},     {"dart_types", syntax::dart_types},
        {"swift_keywords", syntax::swift_keywords},   {"swift_types", syntax::swift_types},
        {"kotlin_keywords", syntax::kotlin_keywords}, {"kotlin_types", syntax::kotlin_types},
        {"js_keywords", syntax::js_keywords},         {"js_types", syntax::js_types},
        {"ts_keywords", syntax::ts_keywords},         {"ts_types", syntax::ts_types},
        {"lua_keywords", syntax::lua_keywords},       {"lua_types", syntax::lua_types},
        {"python_keywords", syntax::python_keywords}, {"python_types", syntax::python_types},
        {"ada_keywords", syntax::ada_keywords},       {"ada_types", syntax::ada_types},
    };
    for (const List& l : lists) {
        for (size_t i = 0; i < l.words.size(); i++) {
            std::string_view w = l.words[i];
            // An array declared longer than its initialisers is filled up with empty views, which
            // this catches. A failure ends the test, leaving later lists unchecked.
            ASSERT_FALSE(w.empty()) << l.name << " entry " << i;
            // The cast is needed because isalnum is undefined for most negative values, and a byte
            // of a non-ASCII letter can be negative as a char.
            for (char c : w)
                EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '_')
                    << l.name << " " << w;
            // Looks at earlier entries only, so each pair is compared once. A word shared by two
            // different lists is not reported.
            for (size_t j = 0; j < i; j++) EXPECT_NE(w, l.words[j]) << l.name;
        }
    }
    // Ada keywords are recognised in any case, as BEGIN and Begin show above, but the list itself
    // has to be in lower case. ada_types is not tested for this.
    for (std::string_view w : syntax::ada_keywords)
        for (char c : w) EXPECT_FALSE(c >= 'A' && c <= 'Z') << w;
}

// Embedding lexers hand the C-family lexer an array they have already written into.
TEST(Lex, CFamilyAppendsAfterTheCounterAndStopsAtCapacity) {
    // Three slots with two already taken leave room for one span, so a single call shows both the
    // appending and the stop at capacity.
    std::array<Span, 3> spans{};
    spans[0] = {0, 1, M};
    spans[1] = {1, 2, M};
    int32_t counter = 2;
    uint8_t state = 0;
    // The line has three spans and only the first fits: int goes to index 2, with positions
    // counted from the start of this line. The name x and the comment are dropped, but the open
    // comment still sets the state to 1.
    syntax::lex_c_family(spans, &counter, "int x /* y", Lang::C, &state);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(spans[0], (Span{0, 1, M}));
    EXPECT_EQ(spans[1], (Span{1, 2, M}));
    EXPECT_EQ(spans[2], (Span{0, 3, Ty}));
    EXPECT_EQ(state, 1);
    // The array is full on entry, so nothing is stored, yet the closer must still be seen and
    // bring the state from 1 to 0.
    syntax::lex_c_family(spans, &counter, "*/ x", Lang::C, &state);
    EXPECT_EQ(counter, 3);
    EXPECT_EQ(state, 0);
}

namespace {

struct Whole_Lex {
    std::vector<Span> spans;
    uint8_t exit = 0;
    // Filled by lex_from and left empty by whole_lex, so it can be compared only between two runs
    // of lex_from.
    std::vector<syntax::Lex_Resume> points;
};

Whole_Lex whole_lex(std::string_view line, Lang lang, uint8_t entry, int32_t room) {
    Whole_Lex w;
    w.spans.resize(size_t(room));
    w.exit = entry;
    // The lexer runs before the outer resize, while the vector still has its full room; the count
    // it returns then cuts off the unused tail.
    w.spans.resize(size_t(syntax::lex_line(line, lang, w.spans, &w.exit)));
    return w;
}

// The line taken up at `from` with the spans before it from `before`, recording its points
// every 7 bytes; with `piece`, given only the line's bytes from the point's reads_from on, the
// bytes before them replaced by ones that would change the lex if read.
Whole_Lex lex_from(std::string_view line, Lang lang, uint8_t entry, int32_t room,
                   const std::vector<Span>& before, syntax::Lex_Resume from, bool piece = false) {
    Whole_Lex w;
    w.spans.resize(size_t(room));
    // A lex taken up midway does not produce the earlier spans again. from.spans says how many
    // there were, so before must hold at least that many, and room must not be smaller.
    std::copy_n(before.begin(), from.spans, w.spans.begin());
    w.exit = entry;
    int32_t n = 0;
    if (piece) {
        std::string held(size_t(from.reads_from), '.');
        held.append(line.substr(size_t(from.reads_from)));
        // The view begins after the dots, but they stay in memory just before it, so a read to the
        // left of the piece meets a dot instead of the real byte. Taking substr of a string_view
        // keeps pointing into held; substr of the string itself would give a temporary that is
        // gone before the call.
        std::string_view bytes = std::string_view(held).substr(size_t(from.reads_from));
        // The piece's offset goes along with it, so spans come out in positions of the whole line
        // and can be compared with a full lex.
        n = syntax::lex_piece_from(bytes, from.reads_from, lang, w.spans, &w.exit, from, &w.points,
                                   7);
    } else {
        n = syntax::lex_line_from(line, lang, w.spans, &w.exit, from, &w.points, 7);
    }
    w.spans.resize(size_t(n));
    return w;
}

} // namespace

// A lex taken up at any point an earlier lex of the line recorded, after an edit past the
// bytes that placed the point, gives the spans and exit state of a lex of the whole new line.
TEST(Lex, ALineTakenUpAtAPointBeforeAnEditLexesAsTheWholeLine) {
    struct Case {
        Lang lang;
        // Lets a line begin inside something still open: 2 starts JavaScript in a backtick string,
        // 1 starts C in a block comment, and 4 << 2 | 1, which is 17, starts Rust four comments
        // deep.
        uint8_t entry;
        std::string_view piece; // repeated into the line
        size_t step = 11;       // between the edits
        size_t size = 240;      // of the line
    };
    // The work multiplies: a 240-byte line with a step of 11 is edited at 22 places, with 13
    // strings, by insertion and erasure, for two array sizes, which makes 1144 edits, each tried
    // from every point that still holds. A smaller step raises this in proportion.
    const Case cases[] = {
        {Lang::Js, 0, "let a = `t ${b}` + 'q\\'s' /* c */ x\n"},
        {Lang::Js, 0, "x = 1 + \"a\" // `"},
        {Lang::Js, 2, "x` + f(1.5e3) ; `y"},
        {Lang::C, 1, "*/ int f (x) { return \"s\\\"\" ; } /* z "},
        {Lang::Cpp, 0, "a<<=b; /* c */ 0x1F 'c' foo   ( 1 ) "},
        {Lang::Rust, 0, "r##\"raw\"## r###x /* a /* b */ c */ 'a x 'lt b\"r\" "},
        // The hashes after an r are read past the r: a quote after them makes a raw string.
        {Lang::Rust, 0, " r#########x ", 1, 60},
        {Lang::Rust, 4 << 2 | 1, "/* in */ */ */ */ k "},
        {Lang::Python, 0, "'''doc''' \"\"\"d\"\"\" # c x = 'a' "},
        {Lang::Kotlin, 0, "a .  if x.if \"\"\"raw\"\"\"\" @file:Foo @Bar /* /* n */ */ "},
        {Lang::Lua, 0, "--[[ c ]] [[s]] x = 1 -- t [[ "},
        {Lang::Ada, 0, "X'First 'a' \"q\"\"q\" 16#FF# 1.0e+5 -- c "},
        {Lang::Zig, 0, "@\"q\" @import .. ... .x \\\\ s 0x1p+3 "},
        {Lang::Swift, 0, "/* a /* b */ */ #if x let y = \"z\" "},
        {Lang::Odin, 0, "`raw` /* n /* m */ */ x :: 1 "},
    };
    // Many of these open or close a comment or string in some language, so one edit can change the
    // meaning of all that follows. Their lengths, 1 to 4 bytes, also set how much is erased.
    const std::string_view inserts[] = {"\"", "/*", "*/", "`",    "'''", "\"\"\"", "#",
                                        "x",  "(",  " ",  "--[[", "]]",  "'"};
    for (const Case& c : cases) {
        std::string line;
        for (int i = 0; line.size() < c.size; ++i) {
            line += c.piece;
            line += std::to_string(i);
        }
        // The lexer works on a single line, so the newline in the first row's piece becomes a
        // space, which still keeps x apart from the number after it.
        std::replace(line.begin(), line.end(), '\n', ' ');
        SCOPED_TRACE("lang " + std::to_string(int(c.lang)) + ": " + line.substr(0, 60));
        // Room for 16 can run out midway, which also tries points that lie beyond the last stored
        // span; 4096 is more than these lines have bytes.
        for (int32_t room : {16, 4096}) {
            // The points of a lex of the line, and what a lex from each of them gives.
            Whole_Lex old = whole_lex(line, c.lang, c.entry, room);
            // A default point with no earlier spans means the start of the line. Recording points
            // must not alter the result, hence the comparison with the plain lex.
            Whole_Lex first = lex_from(line, c.lang, c.entry, room, {}, {});
            ASSERT_EQ(first.spans, old.spans);
            ASSERT_EQ(first.exit, old.exit);
            // Without points the loops below would check nothing and still pass.
            ASSERT_FALSE(first.points.empty());
            // Each edit at every few bytes: the points placed before it still hold.
            auto expect_points_hold = [&](const std::string& edited, size_t at) {
                // The result the edited line must give, worked out afresh. A failed ASSERT here
                // returns from the lambda only, so the edits after it are still tried.
                Whole_Lex now = whole_lex(edited, c.lang, c.entry, room);
                for (const syntax::Lex_Resume& r : first.points) {
                    // A point can depend on bytes up to lex_resume_reach past it. One at 70 is
                    // therefore tried for an edit at 70 + lex_resume_reach, but not for an edit
                    // one byte nearer. Ending the loop here, instead of skipping one point, relies
                    // on the points being in rising order.
                    if (size_t(r.at) + syntax::lex_resume_reach > at) break;
                    // The spans before the point come from the line as it was before the edit;
                    // joined to those lexed from the edited text, they must equal a full lex.
                    Whole_Lex w = lex_from(edited, c.lang, c.entry, room, old.spans, r);
                    ASSERT_EQ(w.spans, now.spans) << "edited at " << at << " from " << r.at;
                    ASSERT_EQ(w.exit, now.exit) << "edited at " << at << " from " << r.at;
                    // The same from the bytes the point reads on only, the rest of the line
                    // out of reach (poisoned here).
                    ASSERT_LE(r.reads_from, r.at);
                    Whole_Lex p = lex_from(edited, c.lang, c.entry, room, old.spans, r, true);
                    ASSERT_EQ(p.spans, now.spans) << "edited at " << at << " piece from " << r.at;
                    ASSERT_EQ(p.exit, now.exit) << "edited at " << at << " piece from " << r.at;
                    // The newly recorded points must agree too, so those from a piece can serve a
                    // later lex as well as those from the full line.
                    ASSERT_EQ(p.points, w.points);
                }
            };
            // First with no edit: the end of the line stands in for the edit's place, so points
            // too close to the end are left out.
            expect_points_hold(line, line.size());
            // The end itself is a valid place: an insertion there appends, and erase accepts a
            // position equal to the size and removes nothing, though a larger one would throw.
            for (size_t at = 0; at <= line.size(); at += c.step) {
                for (std::string_view ins : inserts) {
                    std::string edited = line;
                    // insert changes edited in place and returns a reference to it, so it has to
                    // be restored from line before the erasure.
                    expect_points_hold(edited.insert(at, ins), at);
                    edited = line;
                    // Erases as many bytes as the string is long, or fewer when the line ends
                    // first, since erase stops at the end.
                    expect_points_hold(edited.erase(at, ins.size()), at);
                }
            }
        }
    }
}
