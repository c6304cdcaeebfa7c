#include "core/fuzzy/fuzzy.h"

#include <algorithm>

#include "core/app_memory/app_memory.h"

namespace fuzzy {

namespace {

constexpr int64_t match_score = 16;
constexpr int64_t boundary_bonus = 8;
constexpr int64_t camel_bonus = 4;
constexpr int64_t first_byte_bonus = 8;
constexpr int64_t consecutive_bonus = 4;
constexpr int64_t gap_open = -3;
constexpr int64_t gap_extend = -1;

unsigned char fold(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}
bool is_upper(unsigned char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(unsigned char c) {
    return c >= 'a' && c <= 'z';
}

bool is_boundary_byte(unsigned char c) {
    return c == ' ' || c == '-' || c == '.' || c == '/' || c == '\\' || c == '_';
}

// On the raw bytes, whatever the case mode.
int64_t bonus_at(std::string_view t, size_t q) {
    if (q == 0) return boundary_bonus;
    unsigned char before = t[q - 1];
    unsigned char at = t[q];
    if (is_boundary_byte(before)) return boundary_bonus;
    if (is_lower(before) && is_upper(at)) return camel_bonus;
    return 0;
}

// Bits 0 to 25 for the letters, 26 to 35 for the digits; 0 for every other byte.
uint64_t letter_bit(unsigned char c) {
    c = fold(c);
    if (is_lower(c)) return uint64_t{1} << (c - 'a');
    if (c >= '0' && c <= '9') return uint64_t{1} << (26 + c - '0');
    return 0;
}

} // namespace

Letter_Marks letter_marks(std::string_view t) {
    Letter_Marks m;
    if (t.empty()) return m;
    m.first = fold(t[0]);
    for (size_t q = 0; q < t.size(); q++) {
        uint64_t bit = letter_bit(t[q]);
        if (bit == 0) continue;
        m.any |= bit;
        int64_t bonus = bonus_at(t, q);
        if (bonus == boundary_bonus)
            m.word_start |= bit;
        else if (bonus == camel_bonus)
            m.camel |= bit;
    }
    return m;
}

bool markable(unsigned char byte) {
    return is_lower(byte) || (byte >= '0' && byte <= '9');
}

Score_Result score_letter(const Letter_Marks& marks, unsigned char byte) {
    uint64_t bit = letter_bit(byte);
    if ((marks.any & bit) == 0) return {0, false};
    if (marks.first == byte) return {boundary_bonus + match_score + first_byte_bonus, true};
    if (marks.word_start & bit) return {boundary_bonus + match_score, true};
    if (marks.camel & bit) return {camel_bonus + match_score, true};
    return {match_score, true};
}

Scratch::Scratch()
    : bonus(app_memory::pool_resource()), prev_score(app_memory::pool_resource()),
      prev_run(app_memory::pool_resource()), cur_score(app_memory::pool_resource()),
      cur_run(app_memory::pool_resource()) {}

Score_Result score(std::string_view p, std::string_view t, Scratch& s) {
    if (p.empty()) return {0, true};
    const bool exact = std::any_of(p.begin(), p.end(), [](char c) { return is_upper(c); });
    auto eq = [exact](unsigned char a, unsigned char b) {
        return exact ? a == b : fold(a) == fold(b);
    };
    const size_t m = p.size();
    const size_t n = t.size();

    // With one filter byte every alignment is a single match and gaps only lower it, so the best
    // row cell is the best match: no rows needed.
    if (m == 1) {
        // The text bytes equal to the filter byte: itself, and its other case when folding.
        const unsigned char lower = exact ? p[0] : fold(p[0]);
        const unsigned char other = !exact && is_lower(lower) ? lower - ('a' - 'A') : lower;
        bool matched = false;
        int64_t best = 0;
        for (size_t q = 0; q < n; q++) {
            const unsigned char c = t[q];
            if (c != lower && c != other) continue;
            int64_t here = bonus_at(t, q) + match_score + (q == 0 ? first_byte_bonus : 0);
            matched = true;
            best = std::max(best, here);
            // Nothing later can beat a word start.
            if (best >= boundary_bonus + match_score + (q == 0 ? first_byte_bonus : 0)) break;
        }
        return {best, matched};
    }

    // Each filter byte as the text bytes that equal it: itself, and its other case when folding.
    unsigned char lower[256], other[256];
    const size_t cased = std::min<size_t>(m, sizeof lower);
    for (size_t k = 0; k < cased; k++) {
        lower[k] = exact ? p[k] : fold(p[k]);
        other[k] = !exact && is_lower(lower[k]) ? lower[k] - ('a' - 'A') : lower[k];
    }
    auto eq_at = [&](unsigned char c, size_t k) {
        return k < cased ? c == lower[k] || c == other[k] : eq(c, p[k]);
    };

    size_t j = 0;
    size_t first = 0;
    for (size_t i = 0; i < n && j < m; i++) {
        if (!eq_at(t[i], j)) continue;
        if (j == 0) first = i;
        j++;
    }
    if (j < m) return {0, false};

    // The subsequence test found the last filter byte at or after `first`, so this finds one too.
    size_t end = first + 1;
    for (size_t i = n; i > first; i--) {
        if (eq_at(t[i - 1], m - 1)) {
            end = i;
            break;
        }
    }
    const size_t w = end - first;
    s.bonus.resize(w);
    s.prev_score.resize(w);
    s.prev_run.resize(w);
    s.cur_score.resize(w);
    s.cur_run.resize(w);
    for (size_t i = 0; i < w; i++) s.bonus[i] = bonus_at(t, first + i);

    int64_t* hp = s.prev_score.data();
    int64_t* cp = s.prev_run.data();
    int64_t* hc = s.cur_score.data();
    int64_t* cc = s.cur_run.data();
    const int64_t* bonus = s.bonus.data();
    for (j = 0; j < m; j++) {
        if (j == 0 && eq_at(t[first], j)) {
            hc[0] = bonus[0] + match_score + (first == 0 ? first_byte_bonus : 0);
            cc[0] = 1;
        } else {
            hc[0] = 0;
            cc[0] = 0;
        }
        bool gap = false;
        for (size_t i = 1; i < w; i++) {
            bool has_match = false;
            int64_t match = 0;
            if (eq_at(t[first + i], j)) {
                if (j == 0) {
                    match = bonus[i] + match_score;
                    has_match = true;
                } else if (hp[i - 1] > 0) {
                    match = hp[i - 1] + bonus[i] + match_score +
                            (cp[i - 1] > 0 ? consecutive_bonus : 0);
                    has_match = true;
                }
            }
            bool has_gap = false;
            int64_t gap_score = 0;
            if (hc[i - 1] > 0) {
                gap_score = hc[i - 1] + (gap ? gap_extend : gap_open);
                has_gap = gap_score > 0;
            }
            if (has_match && match > 0 && (!has_gap || match >= gap_score)) {
                hc[i] = match;
                cc[i] = j == 0 ? 1 : cp[i - 1] + 1;
                gap = false;
            } else if (has_gap) {
                hc[i] = gap_score;
                cc[i] = 0;
                gap = true;
            } else {
                hc[i] = 0;
                cc[i] = 0;
                gap = false;
            }
        }
        std::swap(hp, hc);
        std::swap(cp, cc);
    }
    // Gaps can wear every alignment down to 0; the text still matched and ranks last.
    return {*std::max_element(hp, hp + w), true};
}

Score_Result score(std::string_view filter, std::string_view text) {
    Scratch scratch;
    return score(filter, text, scratch);
}

} // namespace fuzzy
