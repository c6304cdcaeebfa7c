/*
 * Checks the span merge through `merge`, which gives the call an array with room to grow and
 * returns just the spans written. A table covers which kind wins, gaps, splits and clamping, using
 * short lines. The other two tests feed hundreds of separate tokens to reach each of the limits on
 * the output: the capacity, the scratch size and the fixed buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/syntax/lex_test_support.h"
#include "core/syntax/semantic.h"

using syntax::Span;
using syntax::Span_Kind;
using namespace syntax_test::kinds;

namespace {

// `want` is compared whole, so the order, the bounds and the joining of spans all count; `what`
// names the failing row.
struct Case {
    const char* what;
    std::vector<Span> lexer;
    std::vector<Span> semantic;
    int32_t line_length;
    std::vector<Span> want;
};

// `scratch` is taken by value, so the merge writes into a private copy. The array is sized to the
// larger of `capacity` and `count`, since the input has to fit even when the capacity under test
// is 0.
std::vector<Span> merge(std::vector<Span> spans, int32_t capacity,
                        const std::vector<Span>& semantic, int32_t line_length,
                        std::vector<Span> scratch = {}) {
    auto count = int32_t(spans.size());
    spans.resize(size_t(std::max(capacity, count)));
    int32_t n = syntax::apply_semantic_tokens(spans.data(), count, capacity, semantic, line_length,
                                              scratch);
    spans.resize(size_t(n));
    return spans;
}

} // namespace

TEST(Semantic, MergeTable) {
    const Case cases[] = {
        {"no tokens joins touching equal kinds",
         {{0, 2, T}, {2, 4, T}, {5, 6, K}},
         {},
         6,
         {{0, 4, T}, {5, 6, K}}},
        {"Text becomes Function", {{0, 3, K}, {4, 7, T}}, {{4, 7, F}}, 7, {{0, 3, K}, {4, 7, F}}},
        {"Keyword stays under Type", {{0, 3, K}}, {{0, 3, Ty}}, 3, {{0, 3, K}}},
        {"uncovered stretch takes the token kind", {}, {{2, 5, F}}, 9, {{2, 5, F}}},
        {"a Text span is split", {{0, 10, T}}, {{3, 6, F}}, 10, {{0, 3, T}, {3, 6, F}, {6, 10, T}}},
        {"positions clamped to the line",
         {{0, 10, T}},
         {{-5, 2, F}, {8, 50, Ty}},
         10,
         {{0, 2, F}, {2, 8, T}, {8, 10, Ty}}},
        {"zero width changes nothing", {{0, 4, T}}, {{2, 2, F}, {3, 1, F}}, 4, {{0, 4, T}}},
        {"a gap takes the kind of the lexer span after it",
         {{0, 2, T}, {4, 6, S}},
         {{0, 6, F}},
         6,
         {{0, 2, F}, {2, 6, S}}},
        {"a gap before a Text span takes the token kind",
         {{0, 2, K}, {4, 6, T}, {7, 9, T}},
         {{0, 6, F}},
         9,
         {{0, 2, K}, {2, 6, F}, {7, 9, T}}},
        {"a lexer span past the token is kept for the next token",
         {{0, 10, T}},
         {{2, 4, F}, {6, 8, Ty}},
         10,
         {{0, 2, T}, {2, 4, F}, {4, 6, T}, {6, 8, Ty}, {8, 10, T}}},
        {"past the line end: token dropped, lexer spans kept",
         {{0, 3, T}},
         {{5, 9, F}},
         4,
         {{0, 3, T}}},
    };
    for (const Case& c : cases) {
        std::vector<Span> got = merge(c.lexer, 64, c.semantic, c.line_length);
        EXPECT_EQ(got, c.want) << c.what;
    }
}

TEST(Semantic, CapacityCutsTheOutput) {
    std::vector<Span> semantic;
    // Tokens are one column wide with one column between them (0-1, 2-3, 4-5), so none touch and
    // none are joined: 600 tokens would give 600 spans without the limit.
    for (int32_t i = 0; i < 600; i++) semantic.push_back({i * 2, i * 2 + 1, i % 2 ? F : Ty});
    std::vector<Span> got = merge({}, 512, semantic, 2000);
    ASSERT_EQ(got.size(), 512u);
    EXPECT_EQ(got[511], semantic[511]);
    // Zero capacity returns 0 before anything is merged, even with a lexer span present.
    EXPECT_TRUE(merge({{0, 1, T}}, 0, semantic, 2000).empty());
}

// Without a scratch slice of more than 1024 spans the merge writes through its own 1024.
TEST(Semantic, FallbackBufferHolds1024) {
    std::vector<Span> semantic;
    for (int32_t i = 0; i < 1500; i++) semantic.push_back({i * 2, i * 2 + 1, F});
    // A scratch of exactly 1024 is not used, while 1025 is and sets the limit itself.
    EXPECT_EQ(merge({}, 2000, semantic, 4000, std::vector<Span>(1024)).size(), 1024u);
    EXPECT_EQ(merge({}, 2000, semantic, 4000, std::vector<Span>(1025)).size(), 1025u);
    std::vector<Span> got = merge({}, 2000, semantic, 4000, std::vector<Span>(2000));
    ASSERT_EQ(got.size(), 1500u);
    EXPECT_EQ(got.back(), semantic.back());
    // With ample scratch the capacity of 1200 is the smaller bound and cuts the 1500 tokens.
    EXPECT_EQ(merge({}, 1200, semantic, 4000, std::vector<Span>(2000)).size(), 1200u);
}
