/*
 * Turns one line into coloured spans by walking it left to right. Whatever the line before left
 * open is finished first, as the entry state byte tells; after that each step looks at the next
 * few bytes, finds where the token ends, records a span if the token has a colour, and hands back
 * the next position. A comment or string that reaches the line end unclosed sets a flag, and the
 * exit byte is built from these flags. The same walk can start at a recorded point inside a long
 * line, over the whole line or just its tail, with the span count already advanced.
 */
#include <algorithm>
#include <array>

#include "core/syntax/lex.h"

namespace syntax {
namespace {

bool is_blank(uint8_t c) {
    return c == ' ' || c == '\t';
}
bool is_digit(uint8_t c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(uint8_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_hex(uint8_t c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_word_start(uint8_t c) {
    return is_alpha(c) || c == '_';
}
// Bytes from 0x80 up are not word bytes, so a non-ASCII letter ends a word.
bool is_word_byte(uint8_t c) {
    return is_alpha(c) || is_digit(c) || c == '_';
}
bool is_punct(uint8_t c) {
    return c == '(' || c == ')' || c == ',' || c == '.' || c == ';' || c == '[' || c == ']' ||
           c == '{' || c == '}';
}

// The depth has six bits of the state byte, so 63 is the most that fits: 63 << 2 is 252. Deeper
// nesting leaves the line as 63.
constexpr int32_t max_depth = 63;

// Words that join an annotation across a colon, so that `@field:Inject` is one span. After another
// word the span stops before the colon.
constexpr std::array<std::string_view, 9> kotlin_use_site_targets = {
    "file", "property", "field", "get", "set", "receiver", "param", "setparam", "delegate",
};

struct Rules {
    bool nesting;          // block comments nest, depth kept in bits 2-7
    bool backtick;         // backtick strings that span lines
    bool backtick_escapes; // a backslash escapes inside them
    bool block_comments;
    bool line_comments;
};

// The comment flags work by exclusion: a language named nowhere here gets both slash forms.
// Nesting and backticks have to be granted by name.
Rules rules_for(Lang lang) {
    Rules r{};
    r.nesting =
        lang == Lang::Odin || lang == Lang::Swift || lang == Lang::Rust || lang == Lang::Kotlin;
    r.backtick = lang == Lang::Odin || lang == Lang::Js || lang == Lang::Ts;
    r.backtick_escapes = lang == Lang::Js || lang == Lang::Ts;
    r.block_comments = lang != Lang::Python && lang != Lang::Ada && lang != Lang::Zig;
    r.line_comments = lang != Lang::Lua && lang != Lang::Python && lang != Lang::Ada;
    return r;
}

// Serves one line and is then dropped. At most one of the open flags gets set, because open_to_end
// returns the line end and that stops the walk.
class Lexer {
  public:
    // Positions are int32_t, so the scan stops at INT32_MAX bytes. The counter belongs to the
    // caller, and new spans go after those it already counts.
    Lexer(std::span<Span> spans, int32_t* counter, std::string_view line, Lang lang)
        : spans_(spans), counter_(counter), s_(reinterpret_cast<const uint8_t*>(line.data())),
          n_(int32_t(std::min<size_t>(line.size(), INT32_MAX))), lang_(lang),
          rules_(rules_for(lang)) {}
    // Over the line's bytes from `base` on only: `piece` holds them, to the line's end.
    Lexer(std::span<Span> spans, int32_t* counter, std::string_view piece, int32_t base, Lang lang)
        : spans_(spans), counter_(counter),
          s_(reinterpret_cast<const uint8_t*>(piece.data()) - base),
          n_(base + int32_t(std::min<size_t>(piece.size(), size_t(INT32_MAX - base)))), lo_(base),
          lang_(lang), rules_(rules_for(lang)) {}

    uint8_t run(uint8_t entry) {
        // Yields 0 when nothing was carried in, and n_ when the whole line belongs to what was
        // open, in which case the loop below does not run.
        int32_t i = start_of_line(entry);
        while (i < n_) i = token(i);
        return exit_state(entry);
    }

    // From a token start where nothing is open; a blank is never a point, for the word before
    // it looks past the blanks for a parenthesis.
    uint8_t run_from(uint8_t entry, int32_t from, std::vector<Lex_Resume>* points, int32_t stride) {
        // Nothing is open at a point past 0, so the entry state was already used up by the bytes
        // before it. It is still needed at the end, for the bits exit_state passes on.
        int32_t i = from > 0 ? from : start_of_line(entry);
        // Counting from the start keeps the starting point from being recorded again. With a start
        // at 0, a stride of 100 and tokens at 98 and 103, the point is 103 and the next one lies
        // at 203 or later.
        int32_t next = from + stride;
        while (i < n_) {
            // A Rust `r` looks along a run of hashes of any length, so a byte far ahead may have
            // decided how it was read. Waiting until the walk is past far_ keeps the promise that
            // the lex before a point reads less than lex_resume_reach bytes beyond it.
            if (i >= next && i > far_ && !is_blank(s_[i])) {
                points->push_back({i, *counter_, reads_before(i)});
                next = i + stride;
            }
            i = token(i);
        }
        return exit_state(entry);
    }

  private:
    std::span<Span> spans_;
    int32_t* counter_;
    // Indexed by position in the whole line even when only the tail is held: with a base of 100
    // the first byte there is s_[100], and spans need no shifting.
    const uint8_t* s_; // s_[lo_, n_) are the line's bytes that are there
    int32_t n_;
    int32_t lo_ = 0;
    Lang lang_;
    Rules rules_;

    bool comment_open_ = false;
    int32_t depth_ = 0;
    bool backtick_open_ = false;
    bool kotlin_raw_open_ = false;
    bool python_dq_open_ = false;
    bool python_sq_open_ = false;
    // The furthest byte a token looked at past its own end, where that is not bounded.
    int32_t far_ = 0;

    // A full array drops the span but does not stop the walk, so flags and depth come out the same
    // for every capacity.
    void add(int32_t start, int32_t end, Span_Kind kind) {
        if (*counter_ < int32_t(spans_.size())) spans_[size_t((*counter_)++)] = {start, end, kind};
    }

    // Gives 0 outside the held bytes. No test asks for 0, so looking ahead or back at either end
    // just fails to match and callers need no bounds check.
    uint8_t at(int32_t i) const { return i >= lo_ && i < n_ ? s_[i] : 0; }

    // The first byte a lex taken up at token start i reads: a word there looks back over the
    // blanks before it for a dot and at the byte before that; a quote or an at sign at the byte
    // right before it. The tokens after it look back no further, for i is not a blank.
    int32_t reads_before(int32_t i) const {
        // In `a.  in` the word starts at 4. b backs up to 2, just past the dot, and the result 0
        // takes in the dot and the byte before it, which after_single_dot needs to tell one dot
        // from two.
        int32_t b = i;
        while (b > lo_ && is_blank(s_[b - 1])) b--;
        return std::max(lo_, b - 2);
    }

    // Position of the first occurrence of bytes a, b at or after `from`, or -1.
    int32_t find2(int32_t from, uint8_t a, uint8_t b) const {
        for (int32_t p = from; p + 1 < n_; p++) {
            if (s_[p] == a && s_[p + 1] == b) return p;
        }
        return -1;
    }

    int32_t find3(int32_t from, uint8_t q) const {
        for (int32_t p = from; p + 2 < n_; p++) {
            if (s_[p] == q && s_[p + 1] == q && s_[p + 2] == q) return p;
        }
        return -1;
    }

    int32_t word_end(int32_t from) const {
        while (from < n_ && is_word_byte(s_[from])) from++;
        return from;
    }

    // End of a block comment whose body starts at `from`, with depth_ holding the open depth;
    // -1 when it stays open.
    int32_t block_comment_end(int32_t from) {
        for (int32_t p = from; p + 1 < n_;) {
            if (rules_.nesting && s_[p] == '/' && s_[p + 1] == '*') {
                depth_++;
                p += 2;
            } else if (s_[p] == '*' && s_[p + 1] == '/') {
                // Without nesting the first closing marker ends the comment, whatever the depth.
                if (!rules_.nesting || depth_ <= 1) {
                    depth_ = 0;
                    return p + 2;
                }
                depth_--;
                p += 2;
            } else {
                p++;
            }
        }
        return -1;
    }

    // End just after the closing backtick of a string whose body starts at `from`, or -1.
    int32_t backtick_end(int32_t from) const {
        for (int32_t p = from; p < n_; p++) {
            // Skips the escaped byte, so an escaped backtick does not close the string. A
            // backslash as the last byte moves p past the end and the string stays open.
            if (rules_.backtick_escapes && s_[p] == '\\') {
                p++;
            } else if (s_[p] == '`') {
                return p + 1;
            }
        }
        return -1;
    }

    // Three quotes and any quotes directly after them close a Kotlin raw string.
    int32_t kotlin_raw_end(int32_t from) const {
        int32_t p = find3(from, '"');
        if (p < 0) return -1;
        // With `a"""""` the search finds 1, p becomes 4, and the two further quotes move it to 6.
        // Stopping at 4 would leave them to be read as a new string.
        p += 3;
        while (p < n_ && s_[p] == '"') p++;
        return p;
    }

    // Finishes what the entry state says is open and returns where ordinary tokens begin. Bit 1
    // means a backtick or Kotlin raw string, bit 0 a comment; Python uses bit 0 for triple double
    // quotes and bit 1 for triple single quotes.
    int32_t start_of_line(uint8_t entry) {
        if (rules_.backtick && (entry & 2)) {
            int32_t end = backtick_end(0);
            if (end < 0) return open_to_end(0, Span_Kind::String, backtick_open_);
            add(0, end, Span_Kind::String);
            return end;
        }
        if (lang_ == Lang::Kotlin && (entry & 2)) {
            int32_t end = kotlin_raw_end(0);
            if (end < 0) return open_to_end(0, Span_Kind::String, kotlin_raw_open_);
            add(0, end, Span_Kind::String);
            return end;
        }
        if (lang_ == Lang::Python) {
            if (!(entry & 3)) return 0;
            // If both bits are set, the double quotes win.
            bool dq = entry & 1;
            int32_t p = find3(0, dq ? '"' : '\'');
            if (p < 0)
                return open_to_end(0, Span_Kind::String, dq ? python_dq_open_ : python_sq_open_);
            add(0, p + 3, Span_Kind::String);
            return p + 3;
        }
        if (entry & 1) {
            int32_t end;
            if (lang_ == Lang::Lua) {
                int32_t p = find2(0, ']', ']');
                end = p < 0 ? -1 : p + 2;
            } else {
                // The depth comes from bits 2 to 7: an entry of 13 is an open comment at depth 3.
                // A set comment bit with a depth of 0 counts as depth 1.
                depth_ = rules_.nesting ? std::max(1, entry >> 2) : 1;
                end = block_comment_end(0);
            }
            if (end < 0) return open_to_end(0, Span_Kind::Comment, comment_open_);
            add(0, end, Span_Kind::Comment);
            return end;
        }
        // Reached only when no comment was carried in, so a `#` inside an open comment does not
        // turn the line into a macro.
        if (lang_ == Lang::C || lang_ == Lang::Cpp || lang_ == Lang::Swift) {
            int32_t p = 0;
            while (p < n_ && is_blank(s_[p])) p++;
            if (p < n_ && s_[p] == '#') {
                add(0, n_, Span_Kind::Macro);
                return n_;
            }
        }
        return 0;
    }

    // Closes off the line with a construct still open. The flag is passed by reference so that
    // exit_state can tell which kind it was.
    int32_t open_to_end(int32_t start, Span_Kind kind, bool& open_flag) {
        add(start, n_, kind);
        open_flag = true;
        return n_;
    }

    // For tokens that end with the line and carry nothing into the next, such as line comments.
    int32_t to_end(int32_t start, Span_Kind kind) {
        add(start, n_, kind);
        return n_;
    }

    // One token at i; returns the position after it.
    int32_t token(int32_t i) {
        // The order of the tests below matters: longer or language-specific openers come before
        // the general quote, word and operator cases that would take their first byte. Each path
        // returns a position past i, which is what ends the loops in run and run_from.
        const uint8_t c = s_[i];
        const uint8_t c1 = at(i + 1);
        if (is_blank(c)) return i + 1;

        if (lang_ == Lang::Python && c == '#') return to_end(i, Span_Kind::Comment);
        if (lang_ == Lang::Lua && c == '-' && c1 == '-') {
            // The body starts after the four opening bytes. If no `]]` follows, the comment stays
            // open and start_of_line looks for it on the next line.
            if (at(i + 2) == '[' && at(i + 3) == '[') {
                int32_t p = find2(i + 4, ']', ']');
                if (p < 0) return open_to_end(i, Span_Kind::Comment, comment_open_);
                add(i, p + 2, Span_Kind::Comment);
                return p + 2;
            }
            return to_end(i, Span_Kind::Comment);
        }
        if (lang_ == Lang::Lua && c == '[' && c1 == '[') {
            // A closing `]]` needs two bytes, so with at most one left only the brackets
            // themselves are coloured.
            if (n_ - (i + 2) <= 1) {
                add(i, i + 2, Span_Kind::String);
                return i + 2;
            }
            int32_t p = find2(i + 2, ']', ']');
            int32_t end = p < 0 ? n_ : p + 2;
            add(i, end, Span_Kind::String);
            return end;
        }
        if (lang_ == Lang::Ada && c == '-' && c1 == '-') return to_end(i, Span_Kind::Comment);
        // Has to come before the general quote case, which would read the first two quotes as an
        // empty string.
        if (lang_ == Lang::Python && (c == '"' || c == '\'') && c1 == c && at(i + 2) == c) {
            int32_t p = find3(i + 3, c);
            if (p < 0)
                return open_to_end(i, Span_Kind::String,
                                   c == '"' ? python_dq_open_ : python_sq_open_);
            add(i, p + 3, Span_Kind::String);
            return p + 3;
        }
        if (rules_.block_comments && c == '/' && c1 == '*') {
            depth_ = 1;
            int32_t end = block_comment_end(i + 2);
            if (end < 0) return open_to_end(i, Span_Kind::Comment, comment_open_);
            add(i, end, Span_Kind::Comment);
            return end;
        }
        if (rules_.line_comments && c == '/' && c1 == '/') return to_end(i, Span_Kind::Comment);
        // Two backslashes make the rest of the line a string; a single one gets no span.
        if (lang_ == Lang::Zig && c == '\\') {
            if (c1 == '\\') return to_end(i, Span_Kind::String);
            return i + 1;
        }
        if (lang_ == Lang::Zig && c == '@') {
            // A quoted identifier is coloured as text, not as a string. An at sign followed by
            // neither a quote nor a word falls through and becomes an operator.
            if (c1 == '"') {
                int32_t end = quoted_end(i + 2, '"', true);
                add(i, end, Span_Kind::Text);
                return end;
            }
            if (is_word_start(c1)) {
                int32_t end = word_end(i + 1);
                add(i, end, Span_Kind::Macro);
                return end;
            }
        }
        if (lang_ == Lang::Kotlin && c == '"' && c1 == '"' && at(i + 2) == '"') {
            int32_t end = kotlin_raw_end(i + 3);
            if (end < 0) return open_to_end(i, Span_Kind::String, kotlin_raw_open_);
            add(i, end, Span_Kind::String);
            return end;
        }
        // The byte before must not be a word byte: in `return@forEach` the at sign belongs to a
        // label and is coloured as an operator.
        if (lang_ == Lang::Kotlin && c == '@' && is_word_start(c1) &&
            !(i > lo_ && is_word_byte(s_[i - 1]))) {
            int32_t end = word_end(i + 1);
            std::string_view target(reinterpret_cast<const char*>(s_ + i + 1), size_t(end - i - 1));
            if (at(end) == ':' && is_word_start(at(end + 1)) &&
                word_in_list(target, kotlin_use_site_targets))
                end = word_end(end + 1);
            add(i, end, Span_Kind::Macro);
            return end;
        }
        if (lang_ == Lang::Rust && (c == 'r' || (c == 'b' && c1 == 'r'))) {
            // Steps over `r` or `br` and counts the hashes, for the closing quote must be followed
            // by as many. If no quote comes next, as in `r#type`, control falls through and `r` is
            // lexed as a word.
            int32_t p = i + (c == 'b' ? 2 : 1);
            int32_t hashes = 0;
            while (p < n_ && s_[p] == '#') p++, hashes++;
            far_ = std::max(far_, p);
            if (p < n_ && s_[p] == '"') {
                int32_t end = raw_string_end(p + 1, hashes);
                add(i, end, Span_Kind::String);
                return end;
            }
        }
        // Tells a lifetime from a character: `'a` with no quote after the word is coloured as a
        // type, while `'a'` goes on to the general quote case.
        if (lang_ == Lang::Rust && c == '\'' && is_word_start(c1)) {
            int32_t end = word_end(i + 1);
            if (at(end) != '\'') {
                add(i, end, Span_Kind::Type);
                return end;
            }
        }
        if (lang_ == Lang::Ada && c == '\'') {
            // A tick after a word or a closing parenthesis starts an attribute or a qualified
            // expression, not a character. In `Character'('a')` the first tick becomes an
            // operator, and the second, after `(`, begins a three-byte string.
            uint8_t before = at(i - 1);
            if (!(is_word_byte(before) || before == ')') && at(i + 2) == '\'') {
                add(i, i + 3, Span_Kind::String);
                return i + 3;
            }
            if (is_word_start(c1)) {
                int32_t end = word_end(i + 1);
                add(i, end, Span_Kind::Type);
                return end;
            }
            add(i, i + 1, Span_Kind::Operator);
            return i + 1;
        }
        if (c == '"' || c == '\'') {
            bool ada = lang_ == Lang::Ada;
            // An Ada tick has already returned above, so only a double quote gets to
            // ada_string_end.
            int32_t end = ada ? ada_string_end(i + 1) : quoted_end(i + 1, c, true);
            add(i, end, Span_Kind::String);
            return end;
        }
        if (rules_.backtick && c == '`') {
            int32_t end = backtick_end(i + 1);
            if (end < 0) return open_to_end(i, Span_Kind::String, backtick_open_);
            add(i, end, Span_Kind::String);
            return end;
        }
        if (is_digit(c)) {
            int32_t end = number_end(i);
            add(i, end, Span_Kind::Number);
            return end;
        }
        if (lang_ == Lang::Zig && c == '.') {
            // Ranges are taken whole, `...` before `..`, ahead of the punctuation case that would
            // split them into single dots.
            if (c1 == '.') {
                int32_t end = at(i + 2) == '.' ? i + 3 : i + 2;
                add(i, end, Span_Kind::Operator);
                return end;
            }
            add(i, i + 1, Span_Kind::Punct);
            return i + 1;
        }
        if (is_word_start(c)) return word(i);
        if (is_punct(c)) {
            add(i, i + 1, Span_Kind::Punct);
            return i + 1;
        }
        // Control bytes, non-ASCII bytes and these few signs get no span and are stepped over one
        // at a time. A backtick gets here only in languages without backtick strings.
        if (c < 0x20 || c == '$' || c == '\\' || c == '`' || c >= 0x7f) return i + 1;
        int32_t len = is_operator_pair(c, c1) ? 2 : 1;
        add(i, i + len, Span_Kind::Operator);
        return i + len;
    }

    // Decides only whether two bytes share a span. A longer operator comes out in pieces of the
    // same kind: `>>=` gives `>>` and `=`.
    static bool is_operator_pair(uint8_t a, uint8_t b) {
        switch (a) {
        case '=': return b == '=';
        case '!': return b == '=';
        case '<': return b == '=' || b == '<';
        case '>': return b == '=' || b == '>';
        case '&': return b == '&';
        case '|': return b == '|';
        case '-': return b == '>' || b == '-' || b == '=';
        case ':': return b == '=' || b == ':';
        case '+': return b == '+' || b == '=';
        case '*': return b == '=';
        default: return false;
        }
    }

    // End just after the closing quote of a string whose body starts at `from`, else the line end.
    int32_t quoted_end(int32_t from, uint8_t quote, bool escapes) const {
        for (int32_t p = from; p < n_; p++) {
            if (escapes && s_[p] == '\\') {
                // Skips the escaped byte, so `"a\"b"` ends at its last quote.
                p++;
            } else if (s_[p] == quote) {
                return p + 1;
            }
        }
        return n_;
    }

    // Ada strings have no escapes; a doubled quote stands for one.
    int32_t ada_string_end(int32_t from) const {
        for (int32_t p = from; p < n_; p++) {
            if (s_[p] != '"') continue;
            // In `"a""b"` the inner pair is stepped over as one quote and the string ends at the
            // last one.
            if (at(p + 1) == '"') {
                p++;
                continue;
            }
            return p + 1;
        }
        return n_;
    }

    int32_t raw_string_end(int32_t from, int32_t hashes) const {
        for (int32_t p = from; p < n_; p++) {
            if (s_[p] != '"') continue;
            // A quote with too few hashes is part of the string: with two hashes, `"#` does not
            // close but `"##` does.
            int32_t h = 0;
            while (h < hashes && at(p + 1 + h) == '#') h++;
            if (h == hashes) return p + 1 + hashes;
        }
        return n_;
    }

    int32_t number_end(int32_t i) const {
        if (lang_ == Lang::Zig) return zig_number_end(i);
        if (lang_ == Lang::Ada) return ada_number_end(i);
        // Needs a hex digit after the `x`; otherwise the general path below takes the zero and the
        // letters after it.
        if (s_[i] == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X') && is_hex(at(i + 2))) {
            int32_t p = i + 2;
            while (p < n_ && is_hex(s_[p])) p++;
            return p;
        }
        int32_t p = i;
        while (p < n_ && (is_digit(s_[p]) || s_[p] == '.' || s_[p] == '_')) p++;
        while (p < n_ && (is_alpha(s_[p]) || s_[p] == '_')) p++;
        return p;
    }

    int32_t zig_number_end(int32_t i) const {
        bool hex = s_[i] == '0' && (at(i + 1) == 'x' || at(i + 1) == 'X');
        int32_t p = i;
        while (p < n_) {
            uint8_t c = s_[p];
            if (is_word_byte(c)) {
                p++;
                // In hex an `e` is a digit, so just `p` marks an exponent there: `0x1p-3` is one
                // number, while `0x1e+3` stops before the plus.
                bool exponent = hex ? (c == 'p' || c == 'P') : (c == 'e' || c == 'E');
                if (exponent && (at(p) == '+' || at(p) == '-')) p++;
            } else if (c == '.' && (is_digit(at(p + 1)) || (hex && is_hex(at(p + 1))))) {
                p++;
            } else {
                break;
            }
        }
        return p;
    }

    int32_t ada_number_end(int32_t i) const {
        int32_t p = i;
        while (p < n_ && (is_digit(s_[p]) || s_[p] == '_')) p++;
        // A based number such as `16#FF#` keeps its base, its digits and both hashes in one span.
        if (at(p) == '#') {
            p++;
            while (p < n_ && (is_word_byte(s_[p]) || s_[p] == '.')) p++;
            if (at(p) == '#') p++;
        }
        if (at(p) == '.' && is_digit(at(p + 1))) {
            p++;
            while (p < n_ && (is_digit(s_[p]) || s_[p] == '_')) p++;
        }
        // The exponent is tried on a copy and taken only if a digit follows, so `5e+` ends after
        // the 5.
        if (at(p) == 'e' || at(p) == 'E') {
            int32_t q = p + 1;
            if (at(q) == '+' || at(q) == '-') q++;
            if (is_digit(at(q))) {
                p = q;
                while (p < n_ && (is_digit(s_[p]) || s_[p] == '_')) p++;
            }
        }
        return p;
    }

    // Classifies the word, then lets its surroundings correct the result. after_single_dot comes
    // before the parenthesis test so that a Kotlin keyword used as a member name can still become
    // a function.
    int32_t word(int32_t i) {
        int32_t end = word_end(i);
        std::string_view w(reinterpret_cast<const char*>(s_ + i), size_t(end - i));
        Span_Kind kind = classify_word(w, lang_);
        if (kind == Span_Kind::Keyword && lang_ == Lang::Kotlin && after_single_dot(i))
            kind = Span_Kind::Text;
        // Keywords and types keep their kind before a parenthesis, so `if (` is not coloured as a
        // call. Blanks may stand between a function's name and its parenthesis.
        if (kind == Span_Kind::Text) {
            int32_t p = end;
            while (p < n_ && is_blank(s_[p])) p++;
            if (at(p) == '(') kind = Span_Kind::Function;
        }
        add(i, end, kind);
        return end;
    }

    // True for `x.in` but not for `1..in`, where two dots form a range and the keyword stays one.
    bool after_single_dot(int32_t i) const {
        int32_t p = i - 1;
        while (p >= lo_ && is_blank(s_[p])) p--;
        return p >= lo_ && s_[p] == '.' && !(p > lo_ && s_[p - 1] == '.');
    }

    // Clears the bits this language uses and sets them again from the flags; the other bits of the
    // entry byte pass through unchanged. A comment open at depth 3 gives 1 | 3 << 2, which is 13,
    // and a closed one writes depth 0.
    uint8_t exit_state(uint8_t entry) const {
        if (lang_ == Lang::Python)
            return uint8_t((entry & 0xFC) | (python_dq_open_ ? 1 : 0) | (python_sq_open_ ? 2 : 0));
        uint8_t st = uint8_t((entry & 0xFE) | (comment_open_ ? 1 : 0));
        if (rules_.nesting) {
            int32_t depth = comment_open_ ? std::clamp(depth_, 1, max_depth) : 0;
            st = uint8_t((st & 0x03) | (depth << 2));
        }
        if (rules_.backtick) st = uint8_t((st & ~2) | (backtick_open_ ? 2 : 0));
        if (lang_ == Lang::Kotlin) st = uint8_t((st & ~2) | (kotlin_raw_open_ ? 2 : 0));
        return st;
    }
};

} // namespace

void lex_c_family(std::span<Span> spans, int32_t* counter, std::string_view line, Lang lang,
                  uint8_t* state) {
    Lexer lexer(spans, counter, line, lang);
    *state = lexer.run(*state);
}

// A language not listed here counts as resumable, and lex_piece_from then runs Lexer on it
// directly. One that is lexed in another way has to be added to the list.
bool lex_resumable(Lang lang) {
    switch (lang) {
    case Lang::None:
    case Lang::Debug:
    case Lang::Results:
    case Lang::Yaml:
    case Lang::Html:
    case Lang::Css:
    case Lang::Gas:
    case Lang::Asm:
    case Lang::Md:
    case Lang::Chat: return false;
    default: return true;
    }
}

int32_t lex_line_from(std::string_view line, Lang lang, std::span<Span> spans, uint8_t* state,
                      Lex_Resume from, std::vector<Lex_Resume>* points, int32_t stride) {
    // Here `from` is ignored and no points are recorded: the line is lexed whole.
    if (line.empty() || !lex_resumable(lang)) return lex_line(line, lang, spans, state);
    return lex_piece_from(line, 0, lang, spans, state, from, points, stride);
}

int32_t lex_piece_from(std::string_view piece, int32_t base, Lang lang, std::span<Span> spans,
                       uint8_t* state, Lex_Resume from, std::vector<Lex_Resume>* points,
                       int32_t stride) {
    // Returns before *state is touched, so the caller still has its entry state. A base past
    // reads_from would hide bytes that the first token looks back at.
    if (!lex_resumable(lang) || base < 0 || base > from.reads_from) return 0;
    if (base == 0 && piece.empty()) return lex_line(piece, lang, spans, state);
    // Starts after the spans already kept. The cap holds the count inside a smaller array, where
    // nothing more is added but the exit state still comes out right.
    int32_t count = std::min(from.spans, int32_t(spans.size()));
    // A stride below 1 is raised to 1, so the next point lies past the last.
    Lexer lexer(spans, &count, piece, base, lang);
    *state = lexer.run_from(*state, from.at, points, std::max(stride, 1));
    return count;
}

} // namespace syntax
