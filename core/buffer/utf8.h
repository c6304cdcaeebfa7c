#pragma once
#include <cstdint>
#include <string_view>

// The one place for UTF-8 questions of the engine: character lengths and boundaries, code points,
// display widths, and conversions between byte columns, code-point columns and display columns.
// Text is taken as it is: invalid sequences never fail, they count as U+FFFD where a code point is
// needed. Display widths come from utf8proc.
namespace buffer::utf8 {

constexpr int32_t replacement = 0xFFFD;

// 10xxxxxx.
constexpr bool is_continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// The byte length a lead byte announces when walking text forward (the wrap break):
// 1 below 0xC0 (ASCII and stray continuation bytes), 2 below 0xE0, 3 below 0xF0, else 4.
constexpr int lead_len(uint8_t b) {
    return b < 0xC0 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

// The sequence length used when cutting text on a boundary (the capped line fetch): 1 below 0x80,
// 2 below 0xE0, 3 below 0xF0, else 4.
constexpr int cut_len(uint8_t b) {
    return b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
}

struct Decoded {
    int32_t cp = 0;  // U+FFFD for an invalid sequence
    int32_t len = 0; // bytes of a valid sequence; 1 for an invalid one; 0 at the end
};

// The UTF-8 bytes of a code point in `out`, and their count; 0 for a surrogate half or a value
// above U+10FFFF.
int encode(char32_t cp, char out[4]);

// Decodes the character that starts at text[pos] (strictly: no overlong forms, surrogates or values
// above U+10FFFF). At or past the end: {0, 0}.
Decoded decode(std::string_view text, int64_t pos);

// Length of the valid UTF-8 sequence that starts at text[pos], read from at most 4 bytes that
// exist; an invalid sequence counts 1; 0 when pos is negative or at or past the end
// (editor._utf8_len_at).
int utf8_len_at(std::string_view text, int64_t pos);

// The end of the run of one-column ASCII bytes (anything below 0x80 but a tab) of bytes[k, stop),
// found eight bytes at a time: the first tab or byte of a character past ASCII, else stop.
int64_t plain_run_end(const char* bytes, int64_t k, int64_t stop);

// Display columns of a code point: 1 below U+0300 and for U+FFFD; otherwise utf8proc's width,
// 0 for zero-width marks, 2 for East Asian wide characters and emoji, 1 for everything else.
int cp_width(int32_t cp);

// Display columns of the character that starts at text[pos] (tabs are the caller's business: this
// gives 1 for a tab like any byte below 0x80). 0 at or past the end.
int char_width_at(std::string_view text, int64_t pos);

// The column of the first byte of the character that contains byte c (editor._prev_char_start):
// c itself when c − 1 < 0 or text[c] is not a continuation byte; otherwise the closest
// of c − 1, c − 2, c − 3 whose valid sequence reaches over c; else c. Looks back at most 3 bytes.
int64_t prev_char_start(std::string_view text, int64_t c);

// The offset of the character after the one at pos: pos + 1, then past continuation bytes, never
// beyond the end (editor.next_char_offset on a line's text).
int64_t next_char_start(std::string_view text, int64_t pos);

// Display column reached after the bytes [from, byte_col) of text, counting from display column 0
// at `from`: tabs advance to the next multiple of tab_width (1 when below 2) counted from `from`,
// other characters by their width. A byte_col inside a character counts that character whole; a
// byte_col past the end counts to the end.
int64_t display_col(std::string_view text, int64_t from, int64_t byte_col, int64_t tab_width);

// The byte column of the character covering display column `col` of the text laid out from `from`
// (the inverse of display_col): the first character whose columns end past `col`; the text length
// when `col` lies past the end. A zero-width character belongs to the character before it.
int64_t byte_col_at_display(std::string_view text, int64_t from, int64_t col, int64_t tab_width);

// Code points in the bytes [0, byte_col) (each invalid sequence counts one), and the inverse: the
// byte column of code point `index` (the text length when past the end).
int64_t cp_count(std::string_view text, int64_t byte_col);
int64_t byte_col_of_cp(std::string_view text, int64_t index);

} // namespace buffer::utf8
