/*
 * Gives the markup lexers one notion of byte classes and one way to write spans. They write
 * through Out, which holds the caller's buffer and counter, so several lexers can append to the
 * same line in turn. The classes cover ASCII only: bytes from 128 up belong to none of them.
 */
#pragma once
#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/syntax/lex.h"

// Byte classes and the span writer shared by the markup lexers.
namespace syntax::markup {

inline bool is_blank(uint8_t c) {
    return c == ' ' || c == '\t';
}
inline bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}
inline bool is_alpha(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
inline bool is_hex(uint8_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline bool is_word_start(uint8_t c) {
    return is_alpha(c) || c == '_';
}
inline bool is_word_byte(uint8_t c) {
    return is_alpha(c) || is_digit(c) || c == '_';
}
// The underscore lies in the third range, so it is punctuation here and a word byte as well. Where
// both are tested, the order decides.
inline bool is_punctuation(uint8_t c) {
    return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
           (c >= '{' && c <= '~');
}

inline uint8_t ascii_lower(uint8_t c) {
    return (c >= 'A' && c <= 'Z') ? uint8_t(c - 'A' + 'a') : c;
}
inline bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (ascii_lower(uint8_t(a[i])) != ascii_lower(uint8_t(b[i]))) return false;
    return true;
}

// Length of the line without its trailing CR and LF bytes.
inline int32_t content_length(std::string_view line) {
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) n--;
    return int32_t(std::min<size_t>(n, INT32_MAX));
}

struct Out {
    std::span<Span> spans;
    int32_t* counter;

    // Drops empty spans, and further spans once the buffer is full. The caller is not told and
    // lexes on, so lack of room costs colours but does not cut the scan short.
    void add(int32_t start, int32_t end, Span_Kind kind) const {
        if (end <= start) return;
        if (*counter < int32_t(spans.size())) spans[size_t((*counter)++)] = {start, end, kind};
    }
    // Moves the spans written since `from` right by `offset` bytes.
    void shift_since(int32_t from, int32_t offset) const {
        for (int32_t i = from; i < *counter; i++) {
            spans[size_t(i)].start += offset;
            spans[size_t(i)].end += offset;
        }
    }
};

// On entry *state is the exit state of the line before; it is overwritten with this line's own.
// lex_results takes none, as it judges each line by itself.
void lex_chat(std::span<Span> spans, int32_t* counter, std::string_view line, uint8_t* state);
void lex_results(std::span<Span> spans, int32_t* counter, std::string_view line);
void lex_html(std::span<Span> spans, int32_t* counter, std::string_view line, uint8_t* state);
void lex_asm(std::span<Span> spans, int32_t* counter, std::string_view line, Lang lang,
             uint8_t* state);

} // namespace syntax::markup
