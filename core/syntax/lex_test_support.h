#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/syntax/lex.h"

namespace syntax_test {

// A span as the tables write it: (start, length, kind).
struct Tok {
    int32_t start;
    int32_t length;
    syntax::Span_Kind kind;
    friend bool operator==(const Tok&, const Tok&) = default;
};

struct Fixture {
    std::string_view line;
    syntax::Lang lang;
    uint8_t entry;
    std::vector<Tok> spans;
    uint8_t exit;
};

namespace kinds {
constexpr syntax::Span_Kind T = syntax::Span_Kind::Text;
constexpr syntax::Span_Kind K = syntax::Span_Kind::Keyword;
constexpr syntax::Span_Kind Ty = syntax::Span_Kind::Type;
constexpr syntax::Span_Kind S = syntax::Span_Kind::String;
constexpr syntax::Span_Kind C = syntax::Span_Kind::Comment;
constexpr syntax::Span_Kind N = syntax::Span_Kind::Number;
constexpr syntax::Span_Kind O = syntax::Span_Kind::Operator;
constexpr syntax::Span_Kind P = syntax::Span_Kind::Punct;
constexpr syntax::Span_Kind F = syntax::Span_Kind::Function;
constexpr syntax::Span_Kind M = syntax::Span_Kind::Macro;
} // namespace kinds

std::vector<Tok> toks_of(const syntax::Span* spans, int32_t count);
// Lexes the fixture's line with room for 1024 spans and checks its spans and exit state.
void expect_fixture(const Fixture& f);

// The fixture table of lex_test.cpp, shared with the corpus checks.
const std::vector<Fixture>& fixtures();

std::string describe(const std::vector<Tok>& toks, std::string_view line);

} // namespace syntax_test
