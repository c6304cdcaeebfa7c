/*
 * Scores a filter against a text by dynamic programming, one row per filter byte and one column
 * per text byte. A first scan settles whether the filter is a subsequence and where its first byte
 * first occurs, and the rows cover the text from there on. Each row is built from the one before
 * it, and the highest cell of the last row is the score.
 */
#pragma once
// Tests only: the scorer's rules as plain rows, for checking the scorer and its users against.
#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/fuzzy/fuzzy.h"

namespace fuzzy_test {

// The scoring rows written out plainly over the whole text, every cell of every row visited.
inline fuzzy::Score_Result plain_rows_score(std::string_view p, std::string_view t) {
    if (p.empty()) return {0, true};
    bool exact = false;
    for (char c : p) exact = exact || (c >= 'A' && c <= 'Z');
    auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
    auto eq = [&](unsigned char a, unsigned char b) { return exact ? a == b : fold(a) == fold(b); };
    size_t j = 0, first = 0;
    for (size_t i = 0; i < t.size() && j < p.size(); i++) {
        if (!eq(t[i], p[j])) continue;
        if (j == 0) first = i;
        j++;
    }
    if (j < p.size()) return {0, false};
    auto bonus = [&](size_t q) -> int64_t {
        if (q == 0 || std::string_view(" -./\\_").find(t[q - 1]) != std::string_view::npos)
            return 8;
        unsigned char before = t[q - 1], at = t[q];
        return before >= 'a' && before <= 'z' && at >= 'A' && at <= 'Z' ? 4 : 0;
    };
    // The scan found every filter byte, so first lies inside the text and w is at least 1. Cell 0
    // and the maximum at the end rely on that.
    const size_t w = t.size() - first;
    // Rows kept from call to call: a test scores many texts.
    thread_local std::vector<int64_t> hp, cp, hc, cc;
    for (std::vector<int64_t>* row : {&hp, &cp, &hc, &cc}) row->assign(w, 0);
    for (j = 0; j < p.size(); j++) {
        bool start = j == 0 && eq(t[first], p[j]);
        // Only the first filter byte can sit in column 0. An 'f' at text position 0 gets 8 + 16 +
        // 8 = 32.
        hc[0] = start ? bonus(first) + 16 + (first == 0 ? 8 : 0) : 0;
        cc[0] = start ? 1 : 0;
        bool gap = false;
        for (size_t i = 1; i < w; i++) {
            bool has_m = false, has_g = false;
            int64_t m = 0, g = 0;
            if (eq(t[first + i], p[j])) {
                if (j == 0) {
                    m = bonus(first + i) + 16, has_m = true;
                } else if (hp[i - 1] > 0) {
                    // A cell worn down to 0 cannot be extended. "fo" in "foo" gives 32 + 0 + 16 +
                    // 4 = 52, the 4 being for a run.
                    m = hp[i - 1] + bonus(first + i) + 16 + (cp[i - 1] > 0 ? 4 : 0), has_m = true;
                }
            }
            if (hc[i - 1] > 0) {
                // The first skipped byte costs 3 and later ones 1: "fb" in "fob" gives 32 - 3 + 16
                // = 45.
                g = hc[i - 1] + (gap ? -1 : -3);
                has_g = g > 0;
            }
            if (has_m && m > 0 && (!has_g || m >= g)) {
                hc[i] = m, cc[i] = j == 0 ? 1 : cp[i - 1] + 1, gap = false;
            } else if (has_g) {
                hc[i] = g, cc[i] = 0, gap = true;
            } else {
                hc[i] = 0, cc[i] = 0, gap = false;
            }
        }
        std::swap(hp, hc);
        std::swap(cp, cc);
    }
    return {*std::max_element(hp.begin(), hp.end()), true};
}

} // namespace fuzzy_test
