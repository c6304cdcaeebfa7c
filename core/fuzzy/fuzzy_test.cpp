#include "core/fuzzy/fuzzy.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
    const char* name;
    std::string filter;
    std::string text;
    bool matched;
    int64_t score;
};

const std::string long_gap = "a" + std::string(40, 'x') + "b";

const Case cases[] = {
    {"word start beats inner byte", "fb", "foo_bar", true, 51},
    {"inner byte", "fb", "fob", true, 45},
    {"run from position 0", "fo", "foo", true, 52},
    {"one byte at position 0", "f", "foo", true, 32},
    {"one byte inside", "o", "foo", true, 16},
    {"run inside a word", "bar", "foobar", true, 56},
    {"camel hump", "gs", "getString", true, 48},
    {"gap opens then extends", "ab", "xaxxb", true, 28},
    {"upper case filter is exact", "BAR", "foobar", false, 0},
    {"lower case filter folds", "bar", "FooBar", true, 60},
    {"best occurrence of one byte", "b", "abxb_b", true, 24},
    {"no first-byte bonus after 0", "f", "xfoo", true, 16},
    {"boundary after underscore", "f", "x_foo", true, 24},
    {"camel bonus on raw bytes with folding", "f", "xFoo", true, 20},
    {"gaps wear the alignment to 0", "ab", long_gap, true, 0},
    {"bytes beyond ASCII compare raw", "\xC3\xA9", "caf\xC3\xA9", true, 36},
    {"not a subsequence", "ba", "ab", false, 0},
    {"filter longer than text", "abc", "ab", false, 0},
    {"empty text", "a", "", false, 0},
    {"empty filter", "", "anything", true, 0},
};

TEST(FuzzyScore, Table) {
    for (const Case& c : cases) {
        fuzzy::Score_Result r = fuzzy::score(c.filter, c.text);
        EXPECT_EQ(r.matched, c.matched) << c.name;
        EXPECT_EQ(r.score, c.score) << c.name;
    }
}

// One scratch serves a whole list rebuild: rows left by a longer text must not leak into the next.
TEST(FuzzyScore, SharedScratchGivesTheSameScores) {
    fuzzy::Scratch scratch;
    for (int round = 0; round < 2; round++) {
        for (const Case& c : cases) {
            fuzzy::Score_Result r = fuzzy::score(c.filter, c.text, scratch);
            EXPECT_EQ(r.matched, c.matched) << c.name;
            EXPECT_EQ(r.score, c.score) << c.name;
        }
    }
}

} // namespace
