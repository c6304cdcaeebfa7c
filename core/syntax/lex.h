#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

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

// A point a long line's lex can be taken up again from: a token start where nothing is open,
// with the number of spans the lex had emitted before it. The bytes before `at + 4` and the
// entry state decide it: the lex of the line before it reads no further. The lex from it reads
// the line from `reads_from` on (a few bytes before it: what its first token looks back at).
struct Lex_Resume {
    int32_t at = 0;
    int32_t spans = 0;
    int32_t reads_from = 0;

    friend bool operator==(const Lex_Resume&, const Lex_Resume&) = default;
};
constexpr int32_t lex_resume_reach = 4;

// The languages lex_line_from can take up: their lexer holds nothing open between tokens.
bool lex_resumable(Lang lang);

// lex_line taken up at `from` (a point a lex of the same line and entry state recorded, or {0, 0}),
// with spans[0, from.spans) already holding what that lex emitted before it; appends the points
// it passes about every `stride` bytes to *points. Spans, count and exit state are lex_line's.
int32_t lex_line_from(std::string_view line, Lang lang, std::span<Span> spans, uint8_t* state,
                      Lex_Resume from, std::vector<Lex_Resume>* points, int32_t stride);

// lex_line_from given only the line's bytes from `base` on (to its end) in `piece`, where base is
// at most from.reads_from: a long line's end is lexed again without the rest of it at hand.
// Returns 0 and lexes nothing when the language is not resumable or base lies past reads_from.
int32_t lex_piece_from(std::string_view piece, int32_t base, Lang lang, std::span<Span> spans,
                       uint8_t* state, Lex_Resume from, std::vector<Lex_Resume>* points,
                       int32_t stride);

// Keyword, Type or Text.
Span_Kind classify_word(std::string_view word, Lang lang);

bool word_in_list(std::string_view word, std::span<const std::string_view> list);
// The list holds lower-case words; the word is compared ASCII-lowercased.
bool word_in_list_nocase(std::string_view word, std::span<const std::string_view> list);

} // namespace syntax
