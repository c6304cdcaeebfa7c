/*
 * Splits one line of YAML or CSS into coloured spans, which are appended to the caller's buffer
 * through a shared counter. Both lexers walk the line from left to right over a small
 * bounds-checked view of the text, and each branch has to move the position forward or the loop
 * would not end. The YAML entry point handles what can only stand at the front of a line, such as
 * document markers, list dashes and the key, then hands the rest to the value lexer. YAML keeps
 * nothing between lines, while CSS carries an open comment and an open brace in the two low bits
 * of the state byte.
 */
#include <array>

#include "core/syntax/markup.h"
#include "core/syntax/markup_internal.h"

// YAML (no line state) and CSS.
namespace syntax {
namespace {

using namespace markup;

constexpr std::array<std::string_view, 21> yaml_constants = {
    "true", "false", "null", "yes",  "no",    "on",   "off", "True", "False", "Null", "Yes",
    "No",   "On",    "Off",  "TRUE", "FALSE", "NULL", "YES", "NO",   "ON",    "OFF",
};

// Offsets are limited by n, which comes from content_length and not from the size of the line, so
// loops must test against n.
struct Text {
    const uint8_t* s;
    int32_t n;
    explicit Text(std::string_view line)
        : s(reinterpret_cast<const uint8_t*>(line.data())), n(content_length(line)) {}
    // Gives 0 outside the line, which equals none of the characters the lexers look for, so they
    // can peek ahead without a bounds check. Direct reads through s still need one.
    uint8_t at(int32_t i) const { return i >= 0 && i < n ? s[i] : 0; }
    int32_t skip_blanks(int32_t p) const {
        while (p < n && is_blank(s[p])) p++;
        return p;
    }
    template <typename Pred> int32_t run(int32_t p, Pred pred) const {
        while (p < n && pred(s[p])) p++;
        return p;
    }
    // After the closing quote, else the end; `doubled` for '' inside single quotes.
    int32_t quoted_end(int32_t from, uint8_t quote, bool backslash, bool doubled) const {
        // A backslash skips the byte after it; as the last byte it just ends the loop, and n is
        // returned. With `doubled`, the line 'it''s' searched from 1 meets a pair at 3 and 4,
        // steps over both and returns 7.
        for (int32_t p = from; p < n; p++) {
            if (backslash && s[p] == '\\') {
                p++;
            } else if (s[p] == quote) {
                if (doubled && at(p + 1) == quote) {
                    p++;
                    continue;
                }
                return p + 1;
            }
        }
        return n;
    }
    int32_t find2(int32_t from, uint8_t a, uint8_t b) const {
        for (int32_t p = from; p + 1 < n; p++)
            if (s[p] == a && s[p + 1] == b) return p;
        return -1;
    }
};

bool yaml_tag_byte(uint8_t c) {
    return is_word_byte(c) || c == '+' || c == '-' || c == '.' || c == '/' || c == ':';
}
// Has no ':', unlike the tag bytes, so an anchor or alias name stops before a colon while a tag
// such as !a:b stays in one piece.
bool yaml_anchor_byte(uint8_t c) {
    return is_word_byte(c) || c == '-' || c == '.' || c == '/' || c == '+';
}
bool css_name_byte(uint8_t c) {
    return is_word_byte(c) || c == '-';
}

// A ':' at p that ends a key: followed by a blank or the end.
bool key_colon(const Text& t, int32_t p) {
    return t.at(p) == ':' && (p + 1 >= t.n || is_blank(t.s[p + 1]));
}

// The end of the key (where its ':' is), or -1.
int32_t yaml_key_colon(const Text& t, int32_t i) {
    uint8_t c = t.s[i];
    if (c == '"' || c == '\'') {
        int32_t end = t.quoted_end(i + 1, c, c == '"', c == '\'');
        int32_t p = t.skip_blanks(end);
        return key_colon(t, p) ? p : -1;
    }
    for (int32_t p = i; p < t.n; p++) {
        uint8_t b = t.s[p];
        if (b == '#' || b == ',' || b == '[' || b == ']' || b == '{' || b == '}') return -1;
        if (key_colon(t, p)) return p;
    }
    return -1;
}

} // namespace

void lex_yaml(std::span<Span> spans, int32_t* counter, std::string_view line) {
    Out out{spans, counter};
    Text t(line);
    int32_t i = t.skip_blanks(0);
    if (i >= t.n) return;
    if (t.s[i] == '#') return out.add(i, t.n, Span_Kind::Comment);
    if (i == 0 && t.n >= 3 &&
        ((t.s[0] == '-' && t.s[1] == '-' && t.s[2] == '-') ||
         (t.s[0] == '.' && t.s[1] == '.' && t.s[2] == '.'))) {
        int32_t p = t.skip_blanks(3);
        // Only a comment may follow the marker, and only after a blank. "--- x" fails this test
        // and goes on as ordinary text. Starting the value lexer at 3 lets it find that comment.
        if (p == t.n || (p > 3 && t.s[p] == '#')) {
            out.add(0, 3, Span_Kind::Operator);
            return lex_yaml_value(spans, counter, line, 3);
        }
    }
    // Takes nested list dashes one by one, as in "- - x". The blank is required so that in "- -1"
    // the second dash is left for the value lexer, which reads -1 as a number.
    while (t.s[i] == '-' && (i + 1 >= t.n || is_blank(t.s[i + 1]))) {
        out.add(i, i + 1, Span_Kind::Operator);
        i = t.skip_blanks(i + 1);
        if (i >= t.n) return;
        if (t.s[i] == '#') return out.add(i, t.n, Span_Kind::Comment);
    }
    int32_t colon = yaml_key_colon(t, i);
    if (colon >= 0) {
        // Trims the blanks between key and colon out of the key span: "a:b" : 1 gives a key from 0
        // to 5 and the colon at 6.
        int32_t key_end = colon;
        while (key_end > i && is_blank(t.s[key_end - 1])) key_end--;
        out.add(i, key_end, Span_Kind::Type);
        out.add(colon, colon + 1, Span_Kind::Punct);
        i = t.skip_blanks(colon + 1);
    }
    lex_yaml_value(spans, counter, line, i);
}

void lex_yaml_value(std::span<Span> spans, int32_t* counter, std::string_view line, int32_t start) {
    Out out{spans, counter};
    Text t(line);
    int32_t i = std::max(start, 0);
    while (i < t.n) {
        uint8_t c = t.s[i];
        uint8_t c1 = t.at(i + 1);
        if (c == '!') {
            int32_t p = c1 == '!' ? i + 2 : i + 1;
            int32_t end = t.run(p, yaml_tag_byte);
            out.add(i, end, Span_Kind::Macro);
            i = end;
        } else if (c == '"' || c == '\'') {
            int32_t end = t.quoted_end(i + 1, c, c == '"', c == '\'');
            out.add(i, end, Span_Kind::String);
            i = end;
        } else if (c == '#') {
            // A '#' inside a word, as in b#c, does not start a comment; it is stepped over and the
            // rest is lexed as usual.
            if (i == 0 || is_blank(t.s[i - 1])) return out.add(i, t.n, Span_Kind::Comment);
            i++;
        } else if ((c == '&' || c == '*') && yaml_anchor_byte(c1)) {
            int32_t end = t.run(i + 1, yaml_anchor_byte);
            out.add(i, end, Span_Kind::Function);
            i = end;
        } else if (c == ',' || c == '[' || c == ']' || c == '{' || c == '}') {
            out.add(i, i + 1, Span_Kind::Punct);
            i++;
        } else if (is_digit(c) || (c == '-' && is_digit(c1))) {
            int32_t digits_end = t.run(i + 1, [](uint8_t b) { return is_digit(b) || b == '.'; });
            int32_t end = digits_end;
            if (t.at(end) == 'e' || t.at(end) == 'E') {
                int32_t p = end + 1;
                if (t.at(p) == '+' || t.at(p) == '-') p++;
                // The exponent is taken only if a digit follows it. -1.5e3 becomes one number,
                // while in "1e" the end stays before the 'e', and the letter check below then
                // rejects the number.
                if (is_digit(t.at(p))) end = t.run(p, is_digit);
            }
            if (is_alpha(t.at(end)) || t.at(end) == '_') {
                // Every start inside the leading digit run fails the same way, so skip it whole.
                i = digits_end;
            } else {
                out.add(i, end, Span_Kind::Number);
                i = end;
            }
        } else if (c == '>' || c == '|') {
            int32_t end =
                t.run(i + 1, [](uint8_t b) { return b == '+' || b == '-' || is_digit(b); });
            out.add(i, end, Span_Kind::Operator);
            i = end;
        } else if (c == '~') {
            out.add(i, i + 1, Span_Kind::Keyword);
            i++;
        } else if (is_word_start(c)) {
            int32_t end = t.run(i, is_word_byte);
            std::string_view w(line.data() + i, size_t(end - i));
            // Other plain words get no span. The word is read to its end first, so a constant at
            // the start of a longer word does not match.
            if (word_in_list(w, yaml_constants)) out.add(i, end, Span_Kind::Keyword);
            i = end;
        } else {
            i++;
        }
    }
}

// Bit 1 of the state is an open comment and bit 2 means inside braces. The upper six bits pass
// through unchanged, so 0x81 with the comment closed leaves 0x80.
void lex_css(std::span<Span> spans, int32_t* counter, std::string_view line, uint8_t* state) {
    Out out{spans, counter};
    Text t(line);
    bool comment = *state & 1;
    bool inside = *state & 2;
    int32_t i = 0;
    if (comment) {
        int32_t p = t.find2(0, '*', '/');
        // Without a closer the whole line is comment and i lands on n, so the main loop is skipped
        // and the comment stays open.
        i = p < 0 ? t.n : p + 2;
        out.add(0, i, Span_Kind::Comment);
        comment = p < 0;
    }
    // Captures `inside` by reference, so it follows braces met earlier on the same line. In
    // "color: red;" within braces, color is followed by ':' and becomes a Type, while red gets no
    // span. Outside braces a name is a selector and becomes a Keyword.
    auto word = [&](int32_t from) {
        int32_t end = t.run(from, css_name_byte);
        if (t.at(end) == '(') {
            out.add(from, end, Span_Kind::Function);
        } else if (inside) {
            if (t.at(t.skip_blanks(end)) == ':') out.add(from, end, Span_Kind::Type);
        } else {
            out.add(from, end, Span_Kind::Keyword);
        }
        return end;
    };
    // A number from `from` whose digits start at `digits` (after a sign).
    auto number = [&](int32_t from, int32_t digits) {
        int32_t end = t.run(digits, [](uint8_t b) { return is_digit(b) || b == '.'; });
        end = t.run(end, [](uint8_t b) { return is_alpha(b) || b == '_' || b == '%'; });
        out.add(from, end, Span_Kind::Number);
        return end;
    };
    while (i < t.n) {
        uint8_t c = t.s[i];
        uint8_t c1 = t.at(i + 1);
        if (is_blank(c)) {
            i++;
        } else if (c == '!') {
            int32_t p = t.skip_blanks(i + 1);
            int32_t end = t.run(p, is_word_byte);
            // Blanks after the '!' are allowed and become part of the span. For another word only
            // the '!' is skipped, and the word is lexed on its own.
            if (std::string_view(line.data() + p, size_t(end - p)) == "important") {
                out.add(i, end, Span_Kind::Macro);
                i = end;
            } else {
                i++;
            }
        } else if (c == '"' || c == '\'') {
            int32_t end = t.quoted_end(i + 1, c, true, false);
            out.add(i, end, Span_Kind::String);
            i = end;
        } else if (c == '#') {
            int32_t end = t.run(i + 1, css_name_byte);
            int32_t len = end - i - 1;
            if (len == 0) {
                out.add(i, i + 1, Span_Kind::Punct);
                i++;
                continue;
            }
            bool hex = true;
            for (int32_t p = i + 1; p < end; p++) hex = hex && is_hex(t.s[p]);
            // Only these lengths make a colour: #abcd is a Number, while #abcde, though all hex,
            // is a Function like #main.
            bool colour = hex && (len == 3 || len == 4 || len == 6 || len == 8);
            out.add(i, end, colour ? Span_Kind::Number : Span_Kind::Function);
            i = end;
        } else if (c == '-' && c1 == '-' && css_name_byte(t.at(i + 2))) {
            int32_t end = t.run(i + 2, css_name_byte);
            out.add(i, end, Span_Kind::Type);
            i = end;
        } else if (c == '-') {
            if (is_digit(c1))
                i = number(i, i + 1);
            else if (is_word_start(c1))
                i = word(i);
            else
                i++;
        } else if (is_digit(c) || (c == '.' && is_digit(c1))) {
            i = number(i, i);
        } else if (c == '.') {
            // Numbers such as .5 were taken by the branch above, so this dot starts a class name,
            // which is only looked for outside braces.
            if (inside) {
                i++;
                continue;
            }
            int32_t end = t.run(i + 1, css_name_byte);
            out.add(i, end, end > i + 1 ? Span_Kind::Function : Span_Kind::Punct);
            i = end;
        } else if (c == '/' && c1 == '*') {
            int32_t p = t.find2(i + 2, '*', '/');
            int32_t end = p < 0 ? t.n : p + 2;
            out.add(i, end, Span_Kind::Comment);
            comment = p < 0;
            i = end;
        } else if (c == '@' && (is_word_start(c1) || c1 == '-')) {
            int32_t end = t.run(i + 1, css_name_byte);
            out.add(i, end, Span_Kind::Macro);
            i = end;
        } else if (is_word_start(c)) {
            i = word(i);
        } else if (c == ':' && !inside) {
            int32_t p = c1 == ':' ? i + 2 : i + 1;
            int32_t end = t.run(p, css_name_byte);
            out.add(i, end, end > p ? Span_Kind::Function : Span_Kind::Punct);
            i = end;
        } else if (c == '(' || c == ')' || c == ',' || c == ':' || c == ';' || c == '[' ||
                   c == ']' || c == '{' || c == '}') {
            out.add(i, i + 1, Span_Kind::Punct);
            if (c == '{') inside = true;
            if (c == '}') inside = false;
            i++;
        } else if (c == '*' || c == '+' || c == '=' || c == '>' || c == '~') {
            out.add(i, i + 1, Span_Kind::Operator);
            i++;
        } else {
            i++;
        }
    }
    *state = uint8_t((*state & 0xFC) | (comment ? 1 : 0) | (inside ? 2 : 0));
}

} // namespace syntax
