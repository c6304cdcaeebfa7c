/*
 * Answers byte, code point and display column questions about UTF-8 text by walking it a character
 * at a time. decode is the strict reader behind lengths, widths and counts; inside the text it
 * yields at least one byte, which keeps the counting loops moving through invalid input. The two
 * display column functions advance by the lead byte's announced length instead, so both cut the
 * text at the same places.
 */
#include "core/buffer/utf8.h"

#include <utf8proc.h>

#include <cstring>

namespace buffer::utf8 {

namespace {

uint8_t at(std::string_view text, int64_t pos) {
    return static_cast<uint8_t>(text[size_t(pos)]);
}

// The forward step of display layout: the lead byte's length, never past the end, at least 1.
int64_t step(std::string_view text, int64_t pos) {
    int64_t n = lead_len(at(text, pos));
    int64_t left = int64_t(text.size()) - pos;
    // 0xE4 announces 3 bytes; with 2 left the step is 2, so a walk stops exactly at the end.
    return n < left ? n : (left > 0 ? left : 1);
}

} // namespace

Decoded decode(std::string_view text, int64_t pos) {
    if (pos < 0 || pos >= int64_t(text.size())) return {0, 0};
    uint8_t b = at(text, pos);
    if (b < 0x80) return {b, 1};
    utf8proc_int32_t cp = 0;
    int64_t left = int64_t(text.size()) - pos;
    utf8proc_ssize_t n = utf8proc_iterate(
        reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos), left < 4 ? left : 4, &cp);
    if (n <= 0) return {replacement, 1};
    return {cp, int32_t(n)};
}

int utf8_len_at(std::string_view text, int64_t pos) {
    if (pos < 0 || pos >= int64_t(text.size())) return 0;
    return decode(text, pos).len;
}

int cp_width(int32_t cp) {
    if (cp < 0x300 || cp == replacement) return 1;
    int w = utf8proc_charwidth(cp);
    if (w <= 0) return 0;
    return w >= 2 ? 2 : 1;
}

int char_width_at(std::string_view text, int64_t pos) {
    if (pos < 0 || pos >= int64_t(text.size())) return 0;
    if (at(text, pos) < 0x80) return 1;
    return cp_width(decode(text, pos).cp);
}

int64_t prev_char_start(std::string_view text, int64_t c) {
    if (c - 1 < 0) return c;
    if (c >= int64_t(text.size()) || !is_continuation(at(text, c))) return c;
    // A sequence starting k bytes back covers c only when it is longer than k. In a lone 3-byte
    // character with c = 2, the byte at 1 has length 1 and the one at 0 has length 3, so 0 is
    // returned.
    if (utf8_len_at(text, c - 1) >= 2) return c - 1;
    if (c == 1) return c;
    if (utf8_len_at(text, c - 2) >= 3) return c - 2;
    if (c == 2) return c;
    if (utf8_len_at(text, c - 3) == 4) return c - 3;
    return c;
}

int64_t next_char_start(std::string_view text, int64_t pos) {
    int64_t n = int64_t(text.size());
    // Any negative pos starts the search at byte 0.
    if (pos < 0) pos = -1;
    int64_t p = pos + 1;
    while (p < n && is_continuation(at(text, p))) ++p;
    return p < n ? p : n;
}

int64_t display_col(std::string_view text, int64_t from, int64_t byte_col, int64_t tab_width) {
    // At least 1, so the modulo below never divides by zero.
    int64_t t = tab_width < 2 ? 1 : tab_width;
    int64_t n = int64_t(text.size());
    if (from < 0) from = 0;
    if (byte_col > n) byte_col = n;
    int64_t w = 0;
    for (int64_t p = from; p < byte_col; p += step(text, p)) {
        // With w = 1 and t = 4 a tab adds 4 - 1 = 3; already on a stop, it adds a full 4.
        if (at(text, p) == '\t')
            w += t - w % t;
        else
            w += char_width_at(text, p);
    }
    return w;
}

int64_t byte_col_at_display(std::string_view text, int64_t from, int64_t col, int64_t tab_width) {
    int64_t t = tab_width < 2 ? 1 : tab_width;
    int64_t n = int64_t(text.size());
    if (from < 0) from = 0;
    int64_t w = 0;
    for (int64_t p = from; p < n; p += step(text, p)) {
        int64_t cw = at(text, p) == '\t' ? t - w % t : char_width_at(text, p);
        if (cw == 0) continue; // a zero-width mark belongs to the character before it
        // The first character to end past col covers it: a tab at w = 1 with t = 4 ends at 4, so
        // columns 1 to 3 all return the tab.
        if (w + cw > col) return p;
        w += cw;
    }
    return n;
}

int64_t plain_run_end(const char* bytes, int64_t k, int64_t stop) {
    constexpr uint64_t high = 0x8080808080808080ull, ones = 0x0101010101010101ull;
    while (k + 8 <= stop) {
        uint64_t v;
        // Copied because bytes + k need not be aligned for a uint64_t.
        std::memcpy(&v, bytes + k, 8);
        uint64_t t = v ^ (ones * '\t'); // a tab byte becomes zero
        // The first test finds a byte past ASCII. In the second a tab, now 0, borrows to 0xFF and
        // shows its high bit, while 'a' becomes 0x68, then 0x67, and does not. A hit only says
        // that one of the eight stops the run; the byte loop below finds which.
        if ((v & high) || ((t - ones) & ~t & high)) break;
        k += 8;
    }
    while (k < stop && static_cast<uint8_t>(bytes[k]) < 0x80 && bytes[k] != '\t') ++k;
    return k;
}

int64_t cp_count(std::string_view text, int64_t byte_col) {
    int64_t n = int64_t(text.size());
    if (byte_col > n) byte_col = n;
    int64_t count = 0;
    // A byte_col inside a character counts it whole.
    for (int64_t p = 0; p < byte_col; p += decode(text, p).len) ++count;
    return count;
}

int64_t byte_col_of_cp(std::string_view text, int64_t index) {
    int64_t n = int64_t(text.size());
    int64_t p = 0;
    for (int64_t i = 0; i < index && p < n; ++i) p += decode(text, p).len;
    return p;
}

int encode(char32_t r, char out[4]) {
    uint32_t cp = static_cast<uint32_t>(r);
    // Refused before out is touched.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    if (cp < 0x80) {
        out[0] = static_cast<char>(cp);
        return 1;
    }
    if (cp < 0x800) {
        // U+00E9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
        out[0] = static_cast<char>(0xC0 | (cp >> 6));
        out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (cp >> 12));
        out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (cp >> 18));
    out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    return 4;
}

} // namespace buffer::utf8
