#pragma once
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>
#include <vector>

// Ranks how well a typed filter matches a candidate text: the filter must be a subsequence of the
// text; the best alignment scores matches at word starts and runs of adjacent matches, and loses
// points over gaps. Bytes throughout, no Unicode folding; an upper-case ASCII letter in the filter
// makes the comparison exact, otherwise ASCII letters compare without case.
namespace fuzzy {

struct Score_Result {
    int64_t score = 0; // 0 or more; 0 when not matched
    bool matched = false;
};

// The scorer's rows (each row's winning matches: places and scores), in the editor memory pool.
// One set serves all the texts of one list rebuild, grown to the longest window.
struct Scratch {
    std::pmr::vector<int64_t> prev_score;
    std::pmr::vector<int64_t> prev_run;
    std::pmr::vector<int64_t> cur_score;
    std::pmr::vector<int64_t> cur_run;
    Scratch();
};

// A filter made ready once for scoring many texts: its case mode, and each of its bytes as the two
// text bytes that equal it (itself, and its other case when folding). Refers to the filter's
// bytes, which must outlive it.
struct Pattern {
    std::string_view filter;
    bool exact = false;
    std::pmr::string lower;
    std::pmr::string other;
    explicit Pattern(std::string_view filter);
};

// No text scores above this under a filter of `length` bytes: each byte adds at most its match,
// the best bonus and the run's, and the first byte the first-byte bonus besides.
int64_t score_bound(size_t length);

// An empty filter matches every text with score 0.
Score_Result score(const Pattern& pattern, std::string_view text, Scratch& scratch);
Score_Result score(std::string_view filter, std::string_view text, Scratch& scratch);
Score_Result score(std::string_view filter, std::string_view text);

// What the score of a one-byte filter that is a lower-case ASCII letter or a digit needs of a
// text, found in one pass: a bit per letter (either case) and digit for where it occurs, where it
// starts a word, where it is a camel hump, and the text's first byte folded.
struct Letter_Marks {
    uint64_t any = 0;
    uint64_t word_start = 0;
    uint64_t camel = 0;
    unsigned char first = 0;
};
Letter_Marks letter_marks(std::string_view text);
// A lower-case ASCII letter or a digit: a one-byte filter that score_letter can answer.
bool markable(unsigned char byte);
// The same result as `score` of that one byte over the text the marks were taken from.
Score_Result score_letter(const Letter_Marks& marks, unsigned char byte);

} // namespace fuzzy
