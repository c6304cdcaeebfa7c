/*
 * Reads JSON5 text by recursive descent. The parse function starts a Reader at byte 0; value picks
 * a branch from the first character of the token, and arrays and objects call back into value one
 * level deeper. The methods share one cursor, pos, which each moves past what it has read, and
 * they report failure by returning false without a message or position. A false from value is
 * passed straight up, so partly built strings and containers are dropped on the way and the
 * caller's result is written only once the whole text has been accepted.
 */
#include "core/api/json5.h"

#include <boost/json.hpp>

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "core/buffer/utf8.h"

namespace api::json5 {

namespace {

namespace json = boost::json;

bool is_line_terminator(int32_t cp) {
    return cp == '\n' || cp == '\r' || cp == 0x2028 || cp == 0x2029;
}

// The -1 for a character that is no hex digit also covers the end of the text, since peek gives
// '\0' there; the digit loops rely on this to stop.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A code point that encode refuses by returning 0 is written as U+FFFD, so callers may pass a lone
// surrogate without checking it first.
void append_utf8(json::string& out, int32_t cp) {
    char buf[4];
    int n = buffer::utf8::encode(static_cast<char32_t>(cp), buf);
    if (n == 0) n = buffer::utf8::encode(0xFFFD, buf);
    out.append(std::string_view(buf, static_cast<size_t>(n)));
}

// Cursor over the text. The text is only viewed, so its bytes must outlive the Reader; pos counts
// bytes, not characters, and sp is the storage given to each string, array and object built here.
struct Reader {
    std::string_view text;
    size_t pos = 0;
    json::storage_ptr sp;

    bool at_end() const { return pos >= text.size(); }
    // Past the end this gives '\0', which matches none of the characters it is compared with, so
    // callers can look ahead without a bounds check of their own.
    char peek(size_t ahead = 0) const {
        return pos + ahead < text.size() ? text[pos + ahead] : '\0';
    }
    buffer::utf8::Decoded decode_here() const {
        return buffer::utf8::decode(text, static_cast<int64_t>(pos));
    }

    // White space and comments; false for a comment that never ends.
    bool skip_space() {
        while (!at_end()) {
            char c = text[pos];
            if (c == '/' && peek(1) == '/') {
                // The line terminator is left in place: it counts as white space, so the next turn
                // of the outer loop takes it. A comment that runs to the end of the text is fine.
                pos += 2;
                while (!at_end()) {
                    auto d = decode_here();
                    if (is_line_terminator(d.cp)) break;
                    pos += static_cast<size_t>(d.len);
                }
                continue;
            }
            if (c == '/' && peek(1) == '*') {
                size_t close = text.find("*/", pos + 2);
                if (close == std::string_view::npos) return false;
                pos = close + 2;
                continue;
            }
            auto d = decode_here();
            if (!is_white_space(d.cp)) return true;
            pos += static_cast<size_t>(d.len);
        }
        return true;
    }

    // Needs exactly four digits and moves pos only on success, so a caller that fails here still
    // stands at the first digit.
    bool read_hex4(int32_t& v) {
        if (pos + 4 > text.size()) return false;
        v = 0;
        for (int k = 0; k < 4; ++k) {
            int h = hex_digit(text[pos + static_cast<size_t>(k)]);
            if (h < 0) return false;
            v = v * 16 + h;
        }
        pos += 4;
        return true;
    }

    // After "\u" and its four digits: joins a following low surrogate escape to a high one.
    bool unicode_escape(json::string& out) {
        int32_t v;
        if (!read_hex4(v)) return false;
        if (v >= 0xD800 && v <= 0xDBFF && peek() == '\\' && peek(1) == 'u') {
            size_t save = pos;
            pos += 2;
            int32_t lo;
            if (read_hex4(lo) && lo >= 0xDC00 && lo <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((v - 0xD800) << 10) + (lo - 0xDC00));
                return true;
            }
            pos = save;
        }
        append_utf8(out, v); // a lone surrogate becomes U+FFFD
        return true;
    }

    // Entered on the opening quote, which also decides the closing one; the other kind of quote is
    // then plain text. On failure `out` may hold the part read so far.
    bool string_literal(json::string& out) {
        char quote = text[pos++];
        for (;;) {
            if (at_end()) return false;
            char c = text[pos];
            if (c == quote) {
                ++pos;
                return true;
            }
            // A bare line feed or carriage return ends the string in failure. U+2028 and U+2029
            // are not tested here and pass into the string as text.
            if (c == '\n' || c == '\r') return false;
            if (c != '\\') {
                size_t run = pos;
                // Plain text is copied in one run. Comparing single bytes is enough, as all the
                // stop characters are ASCII and no byte of a multi-byte UTF-8 sequence is below
                // 0x80.
                while (run < text.size() && text[run] != quote && text[run] != '\\' &&
                       text[run] != '\n' && text[run] != '\r')
                    ++run;
                out.append(text.substr(pos, run - pos));
                pos = run;
                continue;
            }
            ++pos;
            if (at_end()) return false;
            char e = text[pos];
            switch (e) {
            case 'b':
                out.push_back('\b');
                ++pos;
                continue;
            case 'f':
                out.push_back('\f');
                ++pos;
                continue;
            case 'n':
                out.push_back('\n');
                ++pos;
                continue;
            case 'r':
                out.push_back('\r');
                ++pos;
                continue;
            case 't':
                out.push_back('\t');
                ++pos;
                continue;
            case 'v':
                out.push_back('\v');
                ++pos;
                continue;
            case '0':
                // \0 is the NUL character only when no digit follows, so \01 is refused and not
                // taken for an octal escape.
                if (peek(1) >= '0' && peek(1) <= '9') return false;
                out.push_back('\0');
                ++pos;
                continue;
            case 'x': {
                // The two digits name a code point, not a raw byte: \xE9 becomes U+00E9, which
                // takes two bytes in UTF-8.
                int hi = hex_digit(peek(1)), lo = hex_digit(peek(2));
                if (hi < 0 || lo < 0) return false;
                append_utf8(out, hi * 16 + lo);
                pos += 3;
                continue;
            }
            case 'u':
                ++pos;
                if (!unicode_escape(out)) return false;
                continue;
            // A backslash before a line end continues the string and adds nothing to it; "\r\n" is
            // taken as one line end, or its line feed would then fail as a bare one.
            case '\r':
                ++pos;
                if (peek() == '\n') ++pos;
                continue;
            case '\n': ++pos; continue;
            default: break;
            }
            if (e >= '1' && e <= '9') return false;
            auto d = decode_here();
            if (d.cp == 0x2028 || d.cp == 0x2029) {
                pos += static_cast<size_t>(d.len);
                continue;
            }
            // Any other escaped character stands for itself.
            out.append(text.substr(pos, static_cast<size_t>(d.len)));
            pos += static_cast<size_t>(d.len);
        }
    }

    static bool ident_start_ascii(char c) {
        return c == '$' || c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }

    // One identifier character (start or part) appended to `out`; false when none is here.
    bool ident_char(json::string& out, bool start) {
        if (at_end()) return false;
        char c = text[pos];
        if (ident_start_ascii(c) || (!start && c >= '0' && c <= '9')) {
            out.push_back(c);
            ++pos;
            return true;
        }
        if (c == '\\') {
            if (peek(1) != 'u') return false;
            size_t save = pos;
            pos += 2;
            int32_t v;
            if (!read_hex4(v)) {
                pos = save;
                return false;
            }
            bool ok = v < 0x80 ? (ident_start_ascii(static_cast<char>(v)) ||
                                  (!start && v >= '0' && v <= '9'))
                               : !is_white_space(v) && !(v >= 0xD800 && v <= 0xDFFF);
            if (!ok) {
                pos = save;
                return false;
            }
            append_utf8(out, v);
            return true;
        }
        if (static_cast<unsigned char>(c) < 0x80) return false;
        auto d = decode_here();
        // The length tells a decoding failure from a real U+FFFD in the text, which takes three
        // bytes and is accepted.
        if (d.cp == 0xFFFD && d.len == 1) return false; // not a valid sequence
        if (is_white_space(d.cp)) return false;
        out.append(text.substr(pos, static_cast<size_t>(d.len)));
        pos += static_cast<size_t>(d.len);
        return true;
    }

    bool identifier(json::string& out) {
        if (!ident_char(out, true)) return false;
        // A character that does not fit just ends the name; object then refuses it unless white
        // space, a comment or a colon follows.
        while (ident_char(out, false)) {
        }
        return true;
    }

    // Matches a prefix and does not look at what comes next: in "nullx" the word is taken and the
    // caller fails on the 'x'.
    bool word(std::string_view w) {
        if (text.substr(pos, w.size()) != w) return false;
        pos += w.size();
        return true;
    }

    // Takes the longest number found at pos and leaves anything after it to the caller. It is also
    // the last branch of value, so text that starts no known token, such as "tru", is refused
    // here.
    bool number(json::value& out) {
        bool negative = false;
        if (peek() == '+' || peek() == '-') {
            negative = peek() == '-';
            ++pos;
        }
        if (word("Infinity")) {
            out = negative ? -std::numeric_limits<double>::infinity()
                           : std::numeric_limits<double>::infinity();
            return true;
        }
        if (word("NaN")) {
            out = std::numeric_limits<double>::quiet_NaN();
            return true;
        }
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X')) {
            pos += 2;
            if (hex_digit(peek()) < 0) return false;
            uint64_t v = 0;
            double d = 0;
            bool big = false;
            while (hex_digit(peek()) >= 0) {
                int h = hex_digit(text[pos++]);
                // Tested before the shift: if any of the top four bits is set, shifting would lose
                // them, so the integer is given up and the sum kept in d is used.
                if (v > (std::numeric_limits<uint64_t>::max() >> 4)) big = true;
                v = (v << 4) | static_cast<uint64_t>(h);
                d = d * 16 + h;
            }
            // Negative numbers reach one further, to 2^63. For -0x1F the unsigned 0 - 31 wraps and
            // the cast gives -31; the same path yields the lowest int64 without overflowing a
            // signed value.
            const uint64_t limit =
                uint64_t(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
            if (!big && v <= limit) {
                out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
            } else {
                out = negative ? -d : d;
            }
            return true;
        }
        // Decimal: digits with an optional fraction and exponent; a lone leading or trailing dot
        // is allowed; no leading zeros.
        std::string digits;
        // Only the minus is kept, because from_chars does not accept a leading plus. With the sign
        // in the text, -9223372036854775808 parses directly as an integer.
        if (negative) digits.push_back('-');
        bool integral = true, any = false;
        if (peek() == '0' && peek(1) >= '0' && peek(1) <= '9') return false;
        while (peek() >= '0' && peek() <= '9') digits.push_back(text[pos++]), any = true;
        if (peek() == '.') {
            integral = false;
            ++pos;
            // Zeros fill the missing side of the dot: ".5" is collected as "0.5" and "5." as
            // "5.0". A dot with no digit on either side is refused.
            if (!any) digits.push_back('0');
            digits.push_back('.');
            bool frac = false;
            while (peek() >= '0' && peek() <= '9') digits.push_back(text[pos++]), frac = true;
            if (!frac && !any) return false;
            if (!frac) digits.push_back('0');
            any = true;
        }
        if (!any) return false;
        if (peek() == 'e' || peek() == 'E') {
            integral = false;
            digits.push_back('e');
            ++pos;
            if (peek() == '+' || peek() == '-') digits.push_back(text[pos++]);
            if (!(peek() >= '0' && peek() <= '9')) return false;
            while (peek() >= '0' && peek() <= '9') digits.push_back(text[pos++]);
        }
        const char* b = digits.data();
        const char* e = digits.data() + digits.size();
        // An integer too large for 64 bits falls through and is parsed again as a double, as
        // 9223372036854775808 is.
        if (integral) {
            int64_t v = 0;
            auto r = std::from_chars(b, e, v);
            if (r.ec == std::errc() && r.ptr == e) {
                out = v;
                return true;
            }
        }
        double d = 0;
        auto r = std::from_chars(b, e, d);
        if (r.ec == std::errc::result_out_of_range) {
            bool tiny = digits.find("e-") != std::string::npos;
            d = tiny ? 0.0 : std::numeric_limits<double>::infinity();
            if (negative) d = -d;
        } else if (r.ec != std::errc() || r.ptr != e) {
            return false;
        }
        out = d;
        return true;
    }

    bool value(json::value& out, int depth) {
        // The outermost value has depth 0 and each container adds one. The limit bounds the
        // recursion, and with it the stack that nested brackets can use.
        if (depth > max_depth) return false;
        if (!skip_space() || at_end()) return false;
        char c = text[pos];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"' || c == '\'') {
            json::string s(sp);
            if (!string_literal(s)) return false;
            out = std::move(s);
            return true;
        }
        if (word("null")) {
            out = nullptr;
            return true;
        }
        if (word("true")) {
            out = true;
            return true;
        }
        if (word("false")) {
            out = false;
            return true;
        }
        return number(out);
    }

    // Entered on the '['. After a comma the loop starts over and may meet ']', which allows a
    // trailing comma; in "[1,,]" the second comma reaches value and fails. Without a comma the ']'
    // is only checked at the bottom and consumed at the top of the next turn.
    bool array(json::value& out, int depth) {
        ++pos;
        json::array arr(sp);
        for (;;) {
            if (!skip_space() || at_end()) return false;
            if (text[pos] == ']') {
                ++pos;
                break;
            }
            json::value item(sp);
            if (!value(item, depth + 1)) return false;
            arr.push_back(std::move(item));
            if (!skip_space() || at_end()) return false;
            if (text[pos] == ',') {
                ++pos;
                continue;
            }
            if (text[pos] != ']') return false;
        }
        out = std::move(arr);
        return true;
    }

    bool object(json::value& out, int depth) {
        ++pos;
        json::object obj(sp);
        for (;;) {
            if (!skip_space() || at_end()) return false;
            if (text[pos] == '}') {
                ++pos;
                break;
            }
            json::string key(sp);
            if (text[pos] == '"' || text[pos] == '\'') {
                if (!string_literal(key)) return false;
            } else if (!identifier(key)) {
                return false;
            }
            if (!skip_space() || peek() != ':') return false;
            ++pos;
            json::value item(sp);
            if (!value(item, depth + 1)) return false;
            obj.emplace(key, std::move(item)); // keeps the first of repeated keys
            if (!skip_space() || at_end()) return false;
            if (text[pos] == ',') {
                ++pos;
                continue;
            }
            if (text[pos] != '}') return false;
        }
        out = std::move(obj);
        return true;
    }
};

} // namespace

// Code points are compared after decoding, so a byte-order mark at the start of a document is
// skipped like a blank. Identifiers use this test too: a character added here can no longer appear
// in an unquoted key.
bool is_white_space(int32_t cp) {
    switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0xA0:
    case 0xFEFF:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

bool parse(std::string_view text, boost::json::value& out, boost::json::storage_ptr storage) {
    Reader r{text, 0, storage};
    json::value v(storage);
    if (!r.value(v, 0)) return false;
    // Anything but white space and comments after the value fails the whole text, as in "[1] [2]";
    // `out` is then left as it was.
    if (!r.skip_space() || !r.at_end()) return false;
    out = std::move(v);
    return true;
}

} // namespace api::json5
