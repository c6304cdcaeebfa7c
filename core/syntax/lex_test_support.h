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

// The fixture table of lex_test.cpp, shared with the corpus checks.
const std::vector<Fixture>& fixtures();

std::string describe(const std::vector<Tok>& toks, std::string_view line);

} // namespace syntax_test
