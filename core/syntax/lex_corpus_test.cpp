// Properties that hold for any bytes in any language: spans stay inside the line, ascend without
// overlapping, and the capacity of the span array changes nothing but how many are kept.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "core/syntax/lex.h"
#include "core/syntax/lex_test_support.h"

using syntax::Lang;
using syntax::Span;

namespace {

constexpr int lang_count = 23;

std::vector<std::string> random_corpus() {
    // Bytes that start or end tokens come up often so that comments, strings and their
    // escapes meet each other at line ends.
    static const std::string_view common = "/*\"'`\\#-[]@.:=<>{}()r b0x19eE_\t\r\n";
    std::mt19937 rng(20261216);
    std::vector<std::string> lines;
    for (int n = 0; n < 3000; n++) {
        size_t len = rng() % 96;
        std::string line;
        for (size_t i = 0; i < len; i++) {
            uint32_t r = rng();
            if (r % 3 == 0)
                line += char(r >> 8);
            else
                line += common[(r >> 8) % common.size()];
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

void check_spans(const std::string& line, Lang lang, uint8_t entry) {
    std::array<Span, 1024> big{};
    uint8_t big_state = entry;
    int32_t count = syntax::lex_line(line, lang, big, &big_state);
    ASSERT_GE(count, 0);
    ASSERT_LE(count, 1024);
    int32_t previous_end = 0;
    for (int32_t i = 0; i < count; i++) {
        const Span& s = big[size_t(i)];
        ASSERT_GE(s.start, previous_end) << "lang " << int(lang) << " span " << i;
        ASSERT_LT(s.start, s.end) << "lang " << int(lang) << " span " << i;
        ASSERT_LE(s.end, int32_t(line.size())) << "lang " << int(lang) << " span " << i;
        ASSERT_GE(int(s.kind), 0);
        ASSERT_LE(int(s.kind), 9);
        previous_end = s.end;
    }
    std::array<Span, 1> one{};
    uint8_t one_state = entry;
    int32_t one_count = syntax::lex_line(line, lang, one, &one_state);
    ASSERT_EQ(one_state, big_state) << "lang " << int(lang) << " entry " << int(entry);
    ASSERT_EQ(one_count, count > 0 ? 1 : 0);
    if (count > 0) {
        ASSERT_EQ(one[0], big[0]);
    }
}

} // namespace

TEST(LexCorpus, RandomBytesInEveryLanguage) {
    std::vector<std::string> corpus = random_corpus();
    std::mt19937 rng(7);
    for (int lang = 0; lang < lang_count; lang++) {
        for (const std::string& line : corpus) {
            uint8_t entry = uint8_t(rng());
            check_spans(line, Lang(lang), entry);
            check_spans(line, Lang(lang), 0);
            if (HasFatalFailure()) return;
        }
    }
}

TEST(LexCorpus, FixtureLinesFromEveryEntryState) {
    for (const syntax_test::Fixture& f : syntax_test::fixtures()) {
        std::string line(f.line);
        for (int entry = 0; entry < 256; entry++) {
            check_spans(line, f.lang, uint8_t(entry));
            if (HasFatalFailure()) return;
        }
    }
}

// A state is one byte the next line is entered with: lexing line after line of random text must
// give the same states whatever the capacity of each line's array.
TEST(LexCorpus, ChainedStatesDoNotDependOnCapacity) {
    std::vector<std::string> corpus = random_corpus();
    for (int lang = 0; lang < lang_count; lang++) {
        uint8_t small_state = 0, big_state = 0;
        for (const std::string& line : corpus) {
            std::array<Span, 1024> big{};
            std::array<Span, 1> small{};
            syntax::lex_line(line, Lang(lang), big, &big_state);
            syntax::lex_line(line, Lang(lang), small, &small_state);
            ASSERT_EQ(small_state, big_state) << "lang " << lang;
        }
    }
}
