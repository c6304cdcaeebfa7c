#include "core/fuzzy/fuzzy.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

Pattern::Pattern(std::string_view p)
    : filter(p), lower(p.size(), '\0', app_memory::pool_resource()),
      other(p.size(), '\0', app_memory::pool_resource()) {
    exact = std::any_of(p.begin(), p.end(), [](char c) { return is_upper(c); });
    for (size_t k = 0; k < p.size(); k++) {
        const unsigned char low = exact ? p[k] : fold(p[k]);
        lower[k] = char(low);
        other[k] = char(!exact && is_lower(low) ? low - ('a' - 'A') : low);
    }
}

namespace {

// The first position from `from` on where the text holds `a` or `b`; `n` when there is none.
// Most texts a palette scores are turned down here, so it goes sixteen bytes at a time.
size_t find_either(const unsigned char* t, size_t from, size_t n, unsigned char a,
                   unsigned char b) {
#if defined(__SSE2__)
    const __m128i want_a = _mm_set1_epi8(char(a));
    const __m128i want_b = _mm_set1_epi8(char(b));
    auto hits = [&](const unsigned char* at) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, want_a), _mm_cmpeq_epi8(bytes, want_b))));
    };
    for (; from + 16 <= n; from += 16) {
        if (unsigned found = hits(t + from)) return from + size_t(__builtin_ctz(found));
    }
    if (from >= n) return n;
    if (n >= 16) {
        // The last sixteen bytes, less those already searched.
        const unsigned found = hits(t + n - 16) >> (16 - (n - from));
        return found != 0 ? from + size_t(__builtin_ctz(found)) : n;
    }
    // A text shorter than one block: its bytes in a block whose padding cannot be taken for a hit.
    unsigned char block[16] = {};
    std::memcpy(block, t, n);
    const unsigned found = (hits(block) & ((1u << n) - 1)) >> from;
    return found != 0 ? from + size_t(__builtin_ctz(found)) : n;
#else
    for (; from < n; from++) {
        if (t[from] == a || t[from] == b) return from;
    }
    return n;
#endif
}

} // namespace

Score_Result score(const Pattern& pat, std::string_view text, Scratch& s) {
    std::string_view p = pat.filter;
    if (p.empty()) return {0, true};
    const auto* t = reinterpret_cast<const unsigned char*>(text.data());
    const auto* lower = reinterpret_cast<const unsigned char*>(pat.lower.data());
    const auto* other = reinterpret_cast<const unsigned char*>(pat.other.data());
    auto eq_at = [&](unsigned char c, size_t k) { return c == lower[k] || c == other[k]; };
    const size_t m = p.size();
    const size_t n = text.size();

    // With one filter byte every alignment is a single match and gaps only lower it, so the best
    // row cell is the best match: no rows needed.
    if (m == 1) {
        bool matched = false;
        int64_t best = 0;
        for (size_t q = find_either(t, 0, n, lower[0], other[0]); q < n;
             q = find_either(t, q + 1, n, lower[0], other[0])) {
            int64_t here = bonus_at(text, q) + match_score + (q == 0 ? first_byte_bonus : 0);
            matched = true;
            best = std::max(best, here);
            // Nothing later can beat a word start.
            if (best >= boundary_bonus + match_score + (q == 0 ? first_byte_bonus : 0)) break;
        }
        return {best, matched};
    }

    // The subsequence test takes each filter byte at its earliest place after the one before; no
    // alignment places it earlier, so its row is 0 before that place. The places of the first
    // bytes are kept to start their rows there.
    constexpr size_t kept_places = 256;
    size_t earliest[kept_places];
    size_t first = 0;
    size_t at = 0;
    for (size_t j = 0; j < m; j++) {
        const size_t q = find_either(t, at, n, lower[j], other[j]);
        if (q >= n) return {0, false};
        if (j == 0) first = q;
        if (j < kept_places) earliest[j] = q;
        at = q + 1;
    }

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
    for (size_t i = 0; i < w; i++) s.bonus[i] = bonus_at(text, first + i);

    int64_t* hp = s.prev_score.data();
    int64_t* cp = s.prev_run.data();
    int64_t* hc = s.cur_score.data();
    int64_t* cc = s.cur_run.data();
    const int64_t* bonus = s.bonus.data();
    const unsigned char* window = t + first;
    size_t row_start = 0;
    for (size_t j = 0; j < m; j++) {
        // Cells before the row's start are 0 and are never read: the next row starts no earlier.
        size_t from = 1;
        if (j == 0) {
            if (eq_at(window[0], 0)) {
                hc[0] = bonus[0] + match_score + (first == 0 ? first_byte_bonus : 0);
                cc[0] = 1;
            } else {
                hc[0] = 0;
                cc[0] = 0;
            }
        } else {
            row_start = std::min(j < kept_places ? earliest[j] - first : row_start, w - 1);
            from = std::max<size_t>(row_start, 1);
            hc[from - 1] = 0;
            cc[from - 1] = 0;
        }
        const unsigned char want_a = lower[j];
        const unsigned char want_b = other[j];
        bool gap = false;
        for (size_t i = from; i < w; i++) {
            bool has_match = false;
            int64_t match = 0;
            const unsigned char c = window[i];
            if (c == want_a || c == want_b) {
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
    return {*std::max_element(hp + (row_start - 1), hp + w), true};
}

Score_Result score(std::string_view filter, std::string_view text, Scratch& scratch) {
    return score(Pattern(filter), text, scratch);
}

Score_Result score(std::string_view filter, std::string_view text) {
    Scratch scratch;
    return score(filter, text, scratch);
}

} // namespace fuzzy
