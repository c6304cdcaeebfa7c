#include "core/fuzzy/fuzzy.h"

#include <gtest/gtest.h>

#include "core/fuzzy/plain_rows_test.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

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

// The scorer's result against the plain rows' for one filter and text, within the bound that
// lists count their scores under.
::testing::AssertionResult as_plain_rows(const std::string& filter, const std::string& text,
                                         fuzzy::Score_Result got) {
    fuzzy::Score_Result want = fuzzy_test::plain_rows_score(filter, text);
    if (want.score > fuzzy::score_bound(filter.size()))
        return ::testing::AssertionFailure()
               << "'" << filter << "' in '" << text << "' scores " << want.score
               << ", above the bound " << fuzzy::score_bound(filter.size());
    if (got.matched == want.matched && got.score == want.score)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "'" << filter << "' in '" << text << "': matched " << got.matched << " score "
           << got.score << ", the plain rows say " << want.matched << " " << want.score;
}

// Random short texts over bytes that hit every bonus rule, filters of one to four bytes in both
// case modes.
TEST(FuzzyScore, AgreesWithThePlainRowsOnRandomTexts) {
    std::mt19937 rng(7);
    const char alphabet[] = "abAB_/.- x";
    std::uniform_int_distribution<int> letter(0, 9), text_length(0, 24), filter_length(1, 4);
    fuzzy::Scratch scratch;
    for (int round = 0; round < 20000; round++) {
        std::string text, filter;
        for (int n = text_length(rng); n > 0; n--) text += alphabet[letter(rng)];
        for (int n = filter_length(rng); n > 0; n--) filter += alphabet[letter(rng) % 4];
        ASSERT_TRUE(as_plain_rows(filter, text, fuzzy::score(filter, text, scratch)));
    }
}

// Texts up to 80 bytes, so that a byte is found in a whole block, in the last short stretch of a
// long text, or in a text shorter than a block; NUL and bytes above 0x7F in texts and filters. One
// prepared filter scores every text as the plain rows do.
TEST(FuzzyScore, APreparedFilterAgreesWithThePlainRowsOnLongTexts) {
    std::mt19937 rng(31);
    const std::string alphabet("abAB_/.- x\0\x80\xC3z", 14);
    std::uniform_int_distribution<int> letter(0, 13), text_length(0, 80), filter_length(1, 6);
    fuzzy::Scratch scratch;
    for (int round = 0; round < 400; round++) {
        std::string filter;
        for (int n = filter_length(rng); n > 0; n--) filter += alphabet[size_t(letter(rng) % 8)];
        if (round % 3 == 0) filter[0] = alphabet[size_t(letter(rng))];
        const fuzzy::Pattern pattern(filter);
        for (int text_round = 0; text_round < 100; text_round++) {
            std::string text;
            for (int n = text_length(rng); n > 0; n--) text += alphabet[size_t(letter(rng))];
            ASSERT_TRUE(as_plain_rows(filter, text, fuzzy::score(pattern, text, scratch)));
        }
    }
}

// Filters of more than 256 bytes, taken from the text so that they match, with stray bytes between.
TEST(FuzzyScore, FiltersBeyond256BytesAgreeWithThePlainRows) {
    std::mt19937 rng(41);
    const std::string alphabet = "abAB_/.- x";
    std::uniform_int_distribution<int> letter(0, 9), keep(0, 2);
    fuzzy::Scratch scratch;
    for (int round = 0; round < 40; round++) {
        std::string text, filter;
        while (filter.size() < 300) {
            text += alphabet[size_t(letter(rng))];
            if (keep(rng) != 0) filter += text.back();
        }
        if (round % 2 == 1) filter += 'z'; // one byte too many: no match
        ASSERT_TRUE(as_plain_rows(filter, text, fuzzy::score(filter, text, scratch)))
            << "round " << round;
    }
}

// A one-letter or one-digit filter scored from the text's marks agrees with the scorer, on random
// texts where every bonus rule and both cases occur, and on the table's texts.
TEST(FuzzyScore, LetterMarksGiveTheScoresOfOneByteFilters) {
    std::mt19937 rng(11);
    const char alphabet[] = "abAB09_/.- xZz\x80";
    std::uniform_int_distribution<int> letter(0, 15), text_length(0, 24);
    std::vector<std::string> texts;
    for (const Case& c : cases) texts.push_back(c.text);
    for (int round = 0; round < 5000; round++) {
        std::string text;
        for (int n = text_length(rng); n > 0; n--) text += alphabet[letter(rng)];
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        fuzzy::Letter_Marks marks = fuzzy::letter_marks(text);
        for (unsigned char byte : std::string("abz09x")) {
            ASSERT_TRUE(fuzzy::markable(byte));
            fuzzy::Score_Result want = fuzzy::score(std::string(1, char(byte)), text);
            fuzzy::Score_Result got = fuzzy::score_letter(marks, byte);
            ASSERT_EQ(got.matched, want.matched) << "'" << byte << "' in '" << text << "'";
            ASSERT_EQ(got.score, want.score) << "'" << byte << "' in '" << text << "'";
        }
    }
    for (unsigned char byte : std::string("AZ_/ .\x80"))
        EXPECT_FALSE(fuzzy::markable(byte)) << byte;
}

} // namespace
