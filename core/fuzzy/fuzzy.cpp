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

int64_t score_bound(size_t length) {
    return first_byte_bonus + int64_t(length) * (boundary_bonus + match_score + consecutive_bonus);
}

Scratch::Scratch()
    : prev_score(app_memory::pool_resource()), prev_run(app_memory::pool_resource()),
      cur_score(app_memory::pool_resource()), cur_run(app_memory::pool_resource()) {}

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

// A text of at most 64 bytes made ready to find each filter byte's places in it as the bits of
// one word: its sixteen-byte blocks read in place, the last one ending at the text's end.
struct Short_Text {
    const unsigned char* t;
    size_t n;
    uint64_t in_text;
#if defined(__SSE2__)
    __m128i blocks[4];
    size_t whole = 0;  // blocks wholly in the text, from its start
    size_t drop = 0;   // leading bits of the last block's hits that the whole blocks cover
    bool tail = false; // a last block after the whole ones
#endif
    Short_Text(const unsigned char* text, size_t length)
        : t(text), n(length), in_text(length == 64 ? ~uint64_t{0} : (uint64_t{1} << length) - 1) {
#if defined(__SSE2__)
        for (; 16 * (whole + 1) <= n; whole++)
            blocks[whole] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + 16 * whole));
        const size_t rest = n - 16 * whole;
        if (rest == 0) return;
        tail = true;
        if (n >= 16) {
            blocks[whole] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + n - 16));
            drop = 16 - rest;
        } else {
            // Shorter than one block: its bytes in one whose padding `in_text` drops.
            unsigned char block[16] = {};
            for (size_t q = 0; q < n; q++) block[q] = t[q];
            blocks[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
        }
#endif
    }
    // The places that hold `a` or `b`, as bits.
    uint64_t places_of(unsigned char a, unsigned char b) const {
        uint64_t bits = 0;
#if defined(__SSE2__)
        const __m128i want_a = _mm_set1_epi8(char(a));
        const __m128i want_b = _mm_set1_epi8(char(b));
        auto hits = [&](__m128i bytes) {
            return uint64_t(unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(bytes, want_a), _mm_cmpeq_epi8(bytes, want_b)))));
        };
        for (size_t k = 0; k < whole; k++) bits |= hits(blocks[k]) << (16 * k);
        if (tail) bits |= (hits(blocks[whole]) >> drop) << (16 * whole);
#else
        for (size_t q = 0; q < n; q++) {
            if (t[q] == a || t[q] == b) bits |= uint64_t{1} << q;
        }
#endif
        return bits & in_text;
    }
};

constexpr size_t kept_places = 256;

// The best score of the filter's alignments in the window text[first, first + w), which the
// subsequence test found: its first byte at `first`, byte j (j < kept_places) no earlier than
// earliest[j], its last byte last at first + w - 1. next(j, i) is the first place of the window
// from i on that holds filter byte j, w when there is none.
template <class Next>
int64_t best_alignment(std::string_view text, size_t m, size_t first, size_t w,
                       const size_t* earliest, const Next& next, Scratch& s) {
    // A row's cells are set by its matches alone: a cell where the match wins holds the match's
    // score, and every cell after it the score worn down by the gap (3, then 1 a byte) until the
    // next winning match or 0. So a row is kept as its winning matches only, (place, score) in
    // place order, and only the places where the row's filter byte occurs are visited: the cell
    // before one of them is read off the row before as the last winning match at or before it,
    // worn down by the gap since. A winning match is what leaves a consecutive count above 0.
    if (s.prev_score.size() < w) {
        s.prev_score.resize(w);
        s.prev_run.resize(w);
        s.cur_score.resize(w);
        s.cur_run.resize(w);
    }
    int64_t* prev_value = s.prev_score.data();
    int64_t* prev_place = s.prev_run.data();
    int64_t* cur_value = s.cur_score.data();
    int64_t* cur_place = s.cur_run.data();
    size_t prev_count = 0;
    // What a gap leaves `distance` cells after a winning match of `value`; 0 or less is no cell.
    auto worn = [](int64_t value, int64_t distance) {
        return value + gap_open + gap_extend * (distance - 1);
    };
    size_t row_start = 0;
    for (size_t j = 0; j < m; j++) {
        size_t count = 0;
        size_t from = 1;
        if (j == 0) {
            // The first filter byte occurs at `first`, the window's first cell.
            cur_place[0] = 0;
            cur_value[0] =
                bonus_at(text, first) + match_score + (first == 0 ? first_byte_bonus : 0);
            count = 1;
        } else {
            row_start = std::min(j < kept_places ? earliest[j] - first : row_start, w - 1);
            from = std::max<size_t>(row_start, 1);
        }
        size_t before = 0; // the row before's last winning match at or before the cell read
        for (size_t i = next(j, from); i < w; i = next(j, i + 1)) {
            int64_t match = 0;
            if (j == 0) {
                match = bonus_at(text, first + i) + match_score;
            } else {
                // Cells of the row before start no earlier than its first winning match.
                const int64_t cell = int64_t(i) - 1;
                while (before + 1 < prev_count && prev_place[before + 1] <= cell) before++;
                if (prev_count == 0 || prev_place[before] > cell) continue;
                const bool run = prev_place[before] == cell;
                const int64_t left =
                    run ? prev_value[before] : worn(prev_value[before], cell - prev_place[before]);
                if (left <= 0) continue;
                match =
                    left + bonus_at(text, first + i) + match_score + (run ? consecutive_bonus : 0);
            }
            if (count > 0) {
                const int64_t gap = worn(cur_value[count - 1], int64_t(i) - cur_place[count - 1]);
                if (gap > 0 && match < gap) continue;
            }
            cur_place[count] = int64_t(i);
            cur_value[count] = match;
            count++;
        }
        std::swap(prev_value, cur_value);
        std::swap(prev_place, cur_place);
        prev_count = count;
    }
    // Gaps can wear every alignment down to 0; the text still matched and ranks last.
    int64_t best = 0;
    for (size_t k = 0; k < prev_count; k++) best = std::max(best, prev_value[k]);
    return best;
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
    size_t earliest[kept_places];
    if (n <= 64) {
        // A text of at most 64 bytes: each filter byte's places in it as the bits of one word.
        if (m > n) return {0, false};
        uint64_t places[64];
        const Short_Text short_text(t, n);
        size_t at = 0;
        for (size_t j = 0; j < m; j++) {
            places[j] = short_text.places_of(lower[j], other[j]);
            const uint64_t ahead = at < 64 ? places[j] & (~uint64_t{0} << at) : 0;
            if (ahead == 0) return {0, false};
            earliest[j] = size_t(__builtin_ctzll(ahead));
            at = earliest[j] + 1;
        }
        const size_t first = earliest[0];
        const size_t end = size_t(64 - __builtin_clzll(places[m - 1]));
        const size_t w = end - first;
        const uint64_t in_window = w == 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1;
        for (size_t j = 0; j < m; j++) places[j] = (places[j] >> first) & in_window;
        auto next = [&](size_t j, size_t i) -> size_t {
            const uint64_t ahead = i < w ? places[j] & (~uint64_t{0} << i) : 0;
            return ahead != 0 ? size_t(__builtin_ctzll(ahead)) : w;
        };
        return {best_alignment(text, m, first, w, earliest, next, s), true};
    }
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
    const unsigned char* window = t + first;
    auto next = [&](size_t j, size_t i) { return find_either(window, i, w, lower[j], other[j]); };
    return {best_alignment(text, m, first, w, earliest, next, s), true};
}

Score_Result score(std::string_view filter, std::string_view text, Scratch& scratch) {
    return score(Pattern(filter), text, scratch);
}

Score_Result score(std::string_view filter, std::string_view text) {
    Scratch scratch;
    return score(filter, text, scratch);
}

} // namespace fuzzy
