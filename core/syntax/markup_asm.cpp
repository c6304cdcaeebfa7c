/*
 * Turns one line of assembly into coloured spans and answers whether a word names a register.
 * lex_asm builds an Assembly object for the line and runs it; run calls token until the content
 * ends, and token passes words to word and, in Gas, hash signs to gas_hash. They share
 * statement_start_, which decides whether a word is read as a label, directive or instruction, or
 * as an operand. What a line decides for the next is bit 0 of the Gas state, set while a block
 * comment is open.
 */
#include <array>

#include "core/syntax/markup.h"
#include "core/syntax/markup_internal.h"

// Assembly in two dialects: Gas (AT&T and the RISC register sets, '#' and '@' rules) and Asm
// (Intel syntax with its directive words).
namespace syntax {
namespace {

using namespace markup;

// Names without a number, tried for both dialects. That is why sp is not repeated in gas_names.
constexpr std::array<std::string_view, 45> x86_names = {
    "al", "ah",  "ax",  "eax", "rax", "bl",  "bh",  "bx",  "ebx", "rbx", "cl",  "ch",
    "cx", "ecx", "rcx", "dl",  "dh",  "dx",  "edx", "rdx", "si",  "sil", "esi", "rsi",
    "di", "dil", "edi", "rdi", "bp",  "bpl", "ebp", "rbp", "sp",  "spl", "esp", "rsp",
    "ip", "eip", "rip", "cs",  "ds",  "es",  "fs",  "gs",  "ss",
};

// Prefix and highest number, counted from 0: r15 matches and r16 does not. A bare prefix never
// matches, because asm_numbered_register wants at least one digit.
constexpr std::array<Register_Family, 9> x86_families = {{
    {"r", 15},
    {"xmm", 31},
    {"ymm", 31},
    {"zmm", 31},
    {"mm", 7},
    {"k", 7},
    {"st", 7},
    {"cr", 15},
    {"dr", 15},
}};

constexpr std::array<std::string_view, 10> gas_names = {
    "lr", "fp", "pc", "xzr", "wzr", "wsp", "ra", "gp", "tp", "zero",
};

// Consulted for Gas only, after the x86 tables have failed, so x1 or a0 as an operand in Intel
// code gets no colour. w ends at 30 while x goes on to 31.
constexpr std::array<Register_Family, 16> gas_families = {{
    {"x", 31},
    {"w", 30},
    {"v", 31},
    {"q", 31},
    {"d", 31},
    {"s", 31},
    {"h", 31},
    {"b", 31},
    {"z", 31},
    {"p", 15},
    {"a", 7},
    {"t", 6},
    {"f", 31},
    {"ft", 11},
    {"fa", 7},
    {"fs", 11},
}};

// Looked up for operands only, after the register test; at statement start word never consults
// this list.
constexpr std::array<std::string_view, 20> size_keywords = {
    "byte", "word",   "dword", "qword", "tbyte", "tword", "oword", "xmmword", "ymmword", "zmmword",
    "ptr",  "offset", "rel",   "abs",   "short", "near",  "far",   "seg",     "wrt",     "dup",
};

// These leave statement_start_ true, so the word after them is still read as an instruction or
// directive. In "lock cmpxchg" both words become Keyword, and in "times 4 db 0" the db becomes
// Macro.
constexpr std::array<std::string_view, 7> instruction_prefixes = {
    "lock", "rep", "repe", "repz", "repne", "repnz", "times",
};

// Looked for as the first word and also as the second, where they turn the word before them into a
// name, as in "msg db 0" or "main proc". The words of other_directives have no such effect.
constexpr std::array<std::string_view, 32> data_directives = {
    "db",   "dw",   "dd",   "dq",    "dt",   "do",    "dy",      "dz",   "du",    "dp",     "resb",
    "resw", "resd", "resq", "rest",  "reso", "resy",  "resz",    "rb",   "rw",    "rd",     "rq",
    "equ",  "proc", "endp", "macro", "endm", "label", "segment", "ends", "struc", "struct",
};

constexpr std::array<std::string_view, 29> other_directives = {
    "section", "global",     "extern",   "extrn",    "common", "static", "bits", "use16",
    "use32",   "use64",      "default",  "org",      "align",  "alignb", "cpu",  "incbin",
    "include", "includelib", "absolute", "endstruc", "istruc", "iend",   "at",   "public",
    "assume",  "end",        "option",   "format",   "entry",
};

constexpr std::array<std::string_view, 13> gas_preprocessor = {
    "include", "define", "undef", "if",      "ifdef",  "ifndef", "elif",
    "else",    "endif",  "error", "warning", "pragma", "line",
};

class Assembly {
  public:
    Assembly(std::span<Span> spans, int32_t* counter, std::string_view line, Lang lang)
        : out_{spans, counter}, line_(line), s_(reinterpret_cast<const uint8_t*>(line.data())),
          n_(content_length(line)), gas_(lang == Lang::Gas), lang_(lang) {}

    // Returns the state for the next line: Gas rewrites bit 0 and keeps the other bits, Asm hands
    // the state back as it came. The loop ends because each path through token returns a position
    // beyond i.
    uint8_t run(uint8_t state) {
        int32_t i = 0;
        bool comment = false;
        if (gas_ && (state & 1)) {
            // The comment was already open, so its closer may stand at offset 0. Without a closer
            // the whole line is comment, i becomes n_ and the token loop is skipped.
            int32_t p = find2(0, '*', '/');
            i = p < 0 ? n_ : p + 2;
            out_.add(0, i, Span_Kind::Comment);
            comment = p < 0;
        }
        while (i < n_) i = token(i, comment);
        return gas_ ? uint8_t((state & 0xFE) | (comment ? 1 : 0)) : state;
    }

  private:
    Out out_;
    std::string_view line_;
    const uint8_t* s_;
    int32_t n_;
    bool gas_;
    Lang lang_;
    // Labels, numbers, strings and punctuation leave this true, so an instruction can follow one
    // or more labels on the same line.
    bool statement_start_ = true;

    // Gives 0 outside the content, so callers can look ahead or behind without a bounds test of
    // their own.
    uint8_t at(int32_t i) const { return i >= 0 && i < n_ ? s_[i] : 0; }
    int32_t find2(int32_t from, uint8_t a, uint8_t b) const {
        for (int32_t p = from; p + 1 < n_; p++)
            if (s_[p] == a && s_[p + 1] == b) return p;
        return -1;
    }
    int32_t skip_blanks(int32_t p) const {
        while (p < n_ && is_blank(s_[p])) p++;
        return p;
    }
    int32_t word_bytes_end(int32_t p) const {
        while (p < n_ && is_word_byte(s_[p])) p++;
        return p;
    }
    std::string_view text(int32_t start, int32_t end) const {
        return line_.substr(size_t(start), size_t(end - start));
    }
    uint8_t previous_non_blank(int32_t i) const {
        int32_t p = i - 1;
        while (p >= 0 && is_blank(s_[p])) p--;
        return p >= 0 ? s_[p] : 0;
    }
    // Each byte accepted here must also be accepted by asm_word_end for the same dialect.
    // Otherwise word would return i unchanged and the loop in run would not end.
    bool word_start(uint8_t c) const {
        return is_word_start(c) || c == '.' || (!gas_ && (c == '?' || c == '@'));
    }

    int32_t to_end(int32_t i, Span_Kind kind) {
        out_.add(i, n_, kind);
        return n_;
    }

    int32_t token(int32_t i, bool& comment) {
        const uint8_t c = s_[i];
        const uint8_t c1 = at(i + 1);
        if (is_blank(c)) return i + 1;
        if (c == ';') return to_end(i, Span_Kind::Comment);
        if (gas_ && c == '/' && c1 == '/') return to_end(i, Span_Kind::Comment);
        if (gas_ && c == '/' && c1 == '*') {
            // The search starts behind the opener, so that its star cannot double as the star of
            // the closer.
            int32_t p = find2(i + 2, '*', '/');
            if (p < 0) {
                comment = true;
                return to_end(i, Span_Kind::Comment);
            }
            out_.add(i, p + 2, Span_Kind::Comment);
            return p + 2;
        }
        if (gas_ && c == '#') return gas_hash(i);
        if (gas_ && c == '@') {
            // Right behind a word, as in foo@PLT, or after a comma, as in ".type f, @function",
            // the sign opens a Macro span. Elsewhere it starts a comment.
            uint8_t before = at(i - 1);
            if (i > 0 && (is_word_byte(before) || before == '$' || before == '.' ||
                          previous_non_blank(i) == ',')) {
                int32_t end = word_bytes_end(i + 1);
                out_.add(i, end, Span_Kind::Macro);
                return end;
            }
            return to_end(i, Span_Kind::Comment);
        }
        if (c == '"') {
            int32_t p = i + 1;
            for (; p < n_; p++) {
                // Only Gas lets a backslash hide the next byte; in Asm the next quote ends the
                // string.
                if (gas_ && s_[p] == '\\') {
                    p++;
                } else if (s_[p] == '"') {
                    p++;
                    break;
                }
            }
            // A backslash as the last byte leaves p at n_ + 1.
            p = std::min(p, n_);
            out_.add(i, p, Span_Kind::String);
            return p;
        }
        if (c == '$') {
            // $-8 and $0x10 become one Number, sign included. In $foo only the dollar is coloured
            // here, and foo is left to the next call.
            int32_t p = c1 == '-' ? i + 2 : i + 1;
            if (is_digit(at(p))) {
                int32_t end = word_bytes_end(p);
                out_.add(i, end, Span_Kind::Number);
                return end;
            }
            out_.add(i, i + 1, Span_Kind::Operator);
            return i + 1;
        }
        // Takes in %define, %1 and %%loop. With a colon right behind it at statement start the
        // name is a label, and statement_start_ stays true for the instruction after it. A percent
        // sign before a blank falls through to the operators.
        if (!gas_ && c == '%' && (is_word_start(c1) || is_digit(c1) || c1 == '$' || c1 == '%')) {
            int32_t end = i + 1;
            while (end < n_ && (is_word_byte(s_[end]) || s_[end] == '$' || s_[end] == '%')) end++;
            if (statement_start_ && at(end) == ':') {
                out_.add(i, end, Span_Kind::Function);
            } else {
                out_.add(i, end, Span_Kind::Macro);
                statement_start_ = false;
            }
            return end;
        }
        if (gas_ && c == '%') {
            if (!is_word_start(c1)) {
                out_.add(i, i + 1, Span_Kind::Operator);
                return i + 1;
            }
            int32_t end = word_bytes_end(i + 1);
            // %hi(sym) applies a function to a symbol and becomes Macro, while %rax becomes Type
            // without a look at the register tables. %st(1) has a parenthesis too but names a
            // register.
            bool relocation = at(end) == '(' && !equal_nocase(text(i + 1, end), "st");
            out_.add(i, end, relocation ? Span_Kind::Macro : Span_Kind::Type);
            return end;
        }
        if (gas_ && c == '\'') {
            // The closing quote is optional in Gas: 'a takes 2 bytes, an escape takes 3, and a
            // quote right behind is added to the span.
            int32_t end = std::min(i + (c1 == '\\' ? 3 : 2), n_);
            if (at(end) == '\'') end++;
            out_.add(i, end, Span_Kind::String);
            return end;
        }
        if (!gas_ && (c == '\'' || c == '`')) {
            int32_t p = i + 1;
            for (; p < n_; p++) {
                // Backslash escapes count in backquoted strings only; between single quotes a
                // backslash is an ordinary byte.
                if (c == '`' && s_[p] == '\\') {
                    p++;
                } else if (s_[p] == c) {
                    p++;
                    break;
                }
            }
            p = std::min(p, n_);
            out_.add(i, p, Span_Kind::String);
            return p;
        }
        if (is_digit(c)) {
            int32_t end = i;
            while (end < n_ && (is_word_byte(s_[end]) || s_[end] == '.')) end++;
            // "1:" at statement start is a numeric label. Otherwise 0x1F, 10h and 1.5 are each one
            // Number.
            bool label = statement_start_ && at(end) == ':';
            out_.add(i, end, label ? Span_Kind::Function : Span_Kind::Number);
            return end;
        }
        if (word_start(c)) return word(i);
        if (c == '(' || c == ')' || c == ',' || c == ':' || c == '[' || c == ']' || c == '{' ||
            c == '}') {
            out_.add(i, i + 1, Span_Kind::Punct);
            return i + 1;
        }
        if (is_punctuation(c) && c != '\\') {
            out_.add(i, i + 1, Span_Kind::Operator);
            return i + 1;
        }
        // A backslash, a control byte or a byte of a non-ASCII character gets no span.
        return i + 1;
    }

    // At statement start the hash opens a preprocessor line or a comment; later in the statement,
    // an immediate operand or a comment.
    int32_t gas_hash(int32_t i) {
        const uint8_t c1 = at(i + 1);
        if (statement_start_) {
            int32_t end = word_bytes_end(i + 1);
            if (end > i + 1 && word_in_list(text(i + 1, end), gas_preprocessor)) {
                int32_t stop = n_;
                // The Macro span stops where a trailing comment begins, and token colours that
                // comment next. For "#define A 1" with a comment at offset 12 the span is 0 to 12.
                for (int32_t p = end; p + 1 < n_; p++) {
                    if (s_[p] == '/' && (s_[p + 1] == '*' || s_[p + 1] == '/')) {
                        stop = p;
                        break;
                    }
                }
                out_.add(i, stop, Span_Kind::Macro);
                statement_start_ = false;
                return stop;
            }
            return to_end(i, Span_Kind::Comment);
        }
        uint8_t before = previous_non_blank(i);
        // In "mov x0, #1" the comma before the sign marks an immediate, in "#:lo12:sym" the colon
        // after it does. In "ret # done" neither side fits, so the rest is comment.
        bool immediate = before == ',' || before == '[' || before == '{' || is_digit(c1) ||
                         c1 == '(' || c1 == '+' || c1 == '-' || c1 == ':';
        if (!immediate) return to_end(i, Span_Kind::Comment);
        statement_start_ = false;
        // #-16 becomes one Number with hash and sign. Before anything but a digit, the hash alone
        // is coloured.
        int32_t p = (c1 == '+' || c1 == '-') ? i + 2 : i + 1;
        if (is_digit(at(p))) {
            int32_t end = word_bytes_end(p);
            out_.add(i, end, Span_Kind::Number);
            return end;
        }
        out_.add(i, i + 1, Span_Kind::Operator);
        return i + 1;
    }

    // Colours the word at i by its place in the statement. At statement start a colon directly
    // behind it wins over the other tests, so ".L1:" is a label and not a directive.
    int32_t word(int32_t i) {
        int32_t end = asm_word_end(line_.substr(0, size_t(n_)), i, lang_);
        std::string_view w = text(i, end);
        // An operand that is neither a register nor a size word, such as a symbol, gets no span.
        if (!statement_start_) {
            if (is_asm_register(w, lang_))
                out_.add(i, end, Span_Kind::Type);
            else if (word_in_list_nocase(w, size_keywords))
                out_.add(i, end, Span_Kind::Keyword);
            return end;
        }
        const uint8_t next = at(end);
        if (next == ':') {
            out_.add(i, end, Span_Kind::Function);
            return end;
        }
        statement_start_ = false;
        if (s_[i] == '.' || next == '(') {
            out_.add(i, end, Span_Kind::Macro);
            return end;
        }
        if (!gas_) {
            if (word_in_list_nocase(w, data_directives) ||
                word_in_list_nocase(w, other_directives)) {
                out_.add(i, end, Span_Kind::Macro);
                return end;
            }
            // Looks one word ahead for lines such as "msg db 0". There msg becomes Function, and
            // statement_start_ goes back to true so that db, read next, is coloured as a directive
            // and not as an operand.
            int32_t p = skip_blanks(end);
            if (p > end && p < n_ && word_start(s_[p])) {
                int32_t next_end = asm_word_end(line_.substr(0, size_t(n_)), p, lang_);
                if (word_in_list_nocase(text(p, next_end), data_directives)) {
                    out_.add(i, end, Span_Kind::Function);
                    statement_start_ = true;
                    return end;
                }
            }
        }
        // "count = 5" defines a symbol, so count is coloured like a label.
        if (at(skip_blanks(end)) == '=') {
            out_.add(i, end, Span_Kind::Function);
            return end;
        }
        out_.add(i, end, Span_Kind::Keyword);
        statement_start_ = word_in_list_nocase(w, instruction_prefixes);
        return end;
    }
};

} // namespace

// Returns position itself if no word byte stands there; a negative position counts as 0. In Gas
// the at sign ends a word, which leaves it to the rule for it in token.
int32_t asm_word_end(std::string_view line, int32_t position, Lang lang) {
    const bool intel = lang != Lang::Gas;
    auto p = size_t(std::max(position, 0));
    while (p < line.size()) {
        auto c = uint8_t(line[p]);
        if (is_word_byte(c) || c == '$' || c == '.' || (intel && (c == '?' || c == '@')))
            p++;
        else
            break;
    }
    return int32_t(std::min<size_t>(p, INT32_MAX));
}

// Splits the word at its first digit and compares the prefix without regard to case: xmm12 gives
// xmm and 12, which is within 31. A word with no prefix, no digit or a letter after the number is
// refused.
bool asm_numbered_register(std::string_view word, std::span<const Register_Family> families) {
    size_t digit = 0;
    while (digit < word.size() && !is_digit(uint8_t(word[digit]))) digit++;
    if (digit == 0 || digit >= word.size()) return false;
    std::string_view tail = word.substr(digit);
    // Two digits cover each range in the tables and keep value at 99 or below.
    if (tail.size() > 2) return false;
    int32_t value = 0;
    for (char c : tail) {
        if (!is_digit(uint8_t(c))) return false;
        value = value * 10 + (c - '0');
    }
    std::string_view prefix = word.substr(0, digit);
    for (const Register_Family& f : families) {
        if (equal_nocase(f.prefix, prefix) && value <= f.highest) return true;
    }
    return false;
}

bool is_asm_register(std::string_view word, Lang lang) {
    const bool gas = lang == Lang::Gas;
    // Cuts off a vector arrangement, so v0.4s is tested as v0.
    if (gas) word = word.substr(0, word.find('.'));
    if (word_in_list_nocase(word, x86_names)) return true;
    if (asm_numbered_register(word, x86_families)) return true;
    // For r10b the tests above fail on the last letter, so the word is tried again as r10. The
    // first letter must be r, which leaves the r family as the only one that can match.
    if (word.size() > 2 && (word[0] == 'r' || word[0] == 'R')) {
        uint8_t last = ascii_lower(uint8_t(word.back()));
        if ((last == 'b' || last == 'd' || last == 'l' || last == 'w') &&
            asm_numbered_register(word.substr(0, word.size() - 1), x86_families))
            return true;
    }
    if (!gas) return false;
    return word_in_list_nocase(word, gas_names) || asm_numbered_register(word, gas_families);
}

namespace markup {

void lex_asm(std::span<Span> spans, int32_t* counter, std::string_view line, Lang lang,
             uint8_t* state) {
    // A new object for each line, so statement_start_ begins true again.
    Assembly assembly(spans, counter, line, lang);
    *state = assembly.run(*state);
}

} // namespace markup
} // namespace syntax
