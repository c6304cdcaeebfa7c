#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/syntax/lang.h"

// Per-line lexing: one line in, coloured spans out, one state byte carried to the next line.
namespace syntax {

// The values are the theme's syntax colour slots.
enum class Span_Kind : int32_t {
    Text = 0,
    Keyword = 1,
    Type = 2,
    String = 3,
    Comment = 4,
    Number = 5,
    Operator = 6,
    Punct = 7,
    Function = 8,
    Macro = 9,
};

// [start, end) in bytes of the line. The spans of a line ascend and do not overlap.
struct Span {
    int32_t start = 0;
    int32_t end = 0;
    Span_Kind kind = Span_Kind::Text;

    friend bool operator==(const Span&, const Span&) = default;
};

// Lexes one line with the entry state in *state and leaves the exit state there. Spans past the
// capacity of `spans` are dropped, but the whole line is always scanned so the exit state does
// not depend on the capacity. Returns the number of spans written. Never allocates.
int32_t lex_line(std::string_view line, Lang lang, std::span<Span> spans, uint8_t* state);

// Appends to spans[*counter ...] while there is room, advancing *counter.
void lex_c_family(std::span<Span> spans, int32_t* counter, std::string_view line, Lang lang,
                  uint8_t* state);

// Keyword, Type or Text.
Span_Kind classify_word(std::string_view word, Lang lang);

bool word_in_list(std::string_view word, std::span<const std::string_view> list);
// The list holds lower-case words; the word is compared ASCII-lowercased.
bool word_in_list_nocase(std::string_view word, std::span<const std::string_view> list);

} // namespace syntax
