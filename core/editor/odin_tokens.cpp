/*
 * Splits Odin source into tokens in one pass over the bytes, without copying text: each token is a
 * slice of the source, which must outlive the result. The loop picks a branch by the byte at i,
 * moves i past the token and records it with the line it started on. One flag, pending_semicolon,
 * remembers whether the last token other than a comment could end a statement; a line break or the
 * end of the text then turns it into an implicit semicolon. Branches that consume line feeds
 * themselves must also advance the line count.
 */
#include "core/editor/odin_tokens.h"

#include <array>

namespace editor {

namespace {

using K = Odin_Token_Kind;

// Bytes from 0x80 up count as letters, so a name with multi-byte UTF-8 characters stays one token
// without being decoded.
bool is_ident_start(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
bool is_digit(unsigned char c) {
    return c >= '0' && c <= '9';
}
bool is_ident_byte(unsigned char c) {
    return is_ident_start(c) || is_digit(c);
}

// Keywords after which a line break does not end the statement.
constexpr std::array<std::string_view, 29> continuing_keywords = {
    "proc",    "struct", "union",     "enum",    "bit_field", "bit_set", "if",     "else",
    "for",     "when",   "switch",    "do",      "in",        "not_in",  "import", "foreign",
    "package", "defer",  "using",     "where",   "case",      "map",     "matrix", "distinct",
    "dynamic", "cast",   "transmute", "or_else", "auto_cast",
};

// Tells whether a line break after t ends the statement. Keywords arrive as Ident, so they are
// told apart by text: "x" gives true and "struct" false, while a word missing from the list, such
// as "return", ends the statement like a name.
bool ends_statement(const Odin_Token& t) {
    switch (t.kind) {
    case K::Number:
    case K::String:
    case K::Rune: return true;
    case K::Ident:
        for (std::string_view k : continuing_keywords)
            if (t.text == k) return false;
        return true;
    case K::Punct:
        return t.text == ")" || t.text == "]" || t.text == "}" || t.text == "^" || t.text == "?" ||
               t.text == "---";
    default: return false;
    }
}

// Operators that are one token of more than one byte, longest first.
constexpr std::array<std::string_view, 10> multi_byte_puncts = {
    "---", "..<", "..=", "::", ":=", "->", "..", "==", "!=", "<=",
};

} // namespace

std::pmr::vector<Odin_Token> odin_tokenize(std::string_view src,
                                           std::pmr::memory_resource* allocator) {
    std::pmr::vector<Odin_Token> out(allocator ? allocator : std::pmr::get_default_resource());
    size_t i = 0;
    int32_t line = 1;
    bool pending_semicolon = false;
    // at_line is passed in because a raw string has already advanced line by the time it is
    // emitted.
    auto emit = [&](K kind, size_t start, size_t end, int32_t at_line) {
        out.push_back({kind, src.substr(start, end - start), at_line});
        // A comment leaves the flag alone, so in "x // two" the line break after the comment still
        // ends the statement begun by x.
        if (kind != K::Comment) pending_semicolon = ends_statement(out.back());
    };
    auto line_break = [&](size_t at) {
        if (pending_semicolon) {
            // An empty slice at the line feed keeps token positions in source order; it is pushed
            // before line is advanced, so it carries the number of the line it ends.
            out.push_back({K::Implicit_Semicolon, src.substr(at, 0), line});
            pending_semicolon = false;
        }
        ++line;
    };
    // Each branch consumes at least one byte, which is what makes the loop end on arbitrary input.
    while (i < src.size()) {
        unsigned char c = static_cast<unsigned char>(src[i]);
        if (c == '\n') {
            line_break(i);
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        size_t start = i;
        int32_t start_line = line;
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '/') {
            while (i < src.size() && src[i] != '\n') ++i;
            // The line feed is left for the next round, where line_break handles it.
            emit(K::Comment, start, i, start_line);
            continue;
        }
        if (c == '/' && i + 1 < src.size() && src[i + 1] == '*') {
            // Nested: every "/*" needs its own "*/".
            int depth = 0;
            bool spans_lines = false;
            while (i < src.size()) {
                if (src[i] == '/' && i + 1 < src.size() && src[i + 1] == '*') {
                    ++depth;
                    i += 2;
                } else if (src[i] == '*' && i + 1 < src.size() && src[i + 1] == '/') {
                    i += 2;
                    if (--depth == 0) break;
                } else {
                    if (src[i] == '\n') {
                        spans_lines = true;
                        ++line;
                    }
                    ++i;
                }
            }
            // A block comment that contains a line feed acts as a line break. The semicolon goes
            // before the comment token, at its start and on its first line, so that positions and
            // lines do not run backwards.
            if (spans_lines && pending_semicolon) {
                out.push_back({K::Implicit_Semicolon, src.substr(start, 0), start_line});
                pending_semicolon = false;
            }
            out.push_back({K::Comment, src.substr(start, i - start), start_line});
            continue;
        }
        if (is_ident_start(c)) {
            while (i < src.size() && is_ident_byte(static_cast<unsigned char>(src[i]))) ++i;
            emit(K::Ident, start, i, start_line);
            continue;
        }
        if (is_digit(c)) {
            ++i;
            while (i < src.size()) {
                unsigned char d = static_cast<unsigned char>(src[i]);
                // Letters are accepted too, which keeps "0x1F" whole. A dot joins only when a
                // digit follows, so "1.5" is one number while "1..<3" stops after "1" and leaves
                // "..<" as an operator.
                if (is_ident_byte(d)) {
                    ++i;
                } else if (d == '.' && i + 1 < src.size() &&
                           is_digit(static_cast<unsigned char>(src[i + 1]))) {
                    i += 2;
                } else {
                    break;
                }
            }
            emit(K::Number, start, i, start_line);
            continue;
        }
        if (c == '"' || c == '\'') {
            ++i;
            while (i < src.size() && src[i] != '\n') {
                // A backslash right before a line feed is not taken as an escape; skipping both
                // bytes would carry the string onto the next line without counting it.
                if (src[i] == '\\' && i + 1 < src.size() && src[i + 1] != '\n') {
                    i += 2;
                    continue;
                }
                if (src[i] == static_cast<char>(c)) {
                    ++i;
                    break;
                }
                ++i;
            }
            emit(c == '"' ? K::String : K::Rune, start, i, start_line);
            continue;
        }
        if (c == '`') {
            ++i;
            while (i < src.size() && src[i] != '`') {
                // Raw strings have no escapes and may span lines, so their line feeds are counted
                // here; line_break does not see them.
                if (src[i] == '\n') ++line;
                ++i;
            }
            if (i < src.size()) ++i;
            emit(K::String, start, i, start_line);
            continue;
        }
        if (c == ';') {
            ++i;
            out.push_back({K::Semicolon, src.substr(start, 1), start_line});
            // With the flag cleared, the line break after "x;" does not add a second semicolon.
            pending_semicolon = false;
            continue;
        }
        size_t len = 1;
        // The first match wins, so the order of the table matters: with ".." ahead of "..<" the
        // latter would be split in two. Bytes that match no entry become one-byte Punct tokens.
        for (std::string_view p : multi_byte_puncts)
            if (src.substr(i, p.size()) == p) {
                len = p.size();
                break;
            }
        i += len;
        emit(K::Punct, start, i, start_line);
    }
    // The end of the text ends a statement just like a line break, so a last line without a line
    // feed still gets its semicolon.
    if (pending_semicolon) out.push_back({K::Implicit_Semicolon, src.substr(src.size(), 0), line});
    return out;
}

} // namespace editor
