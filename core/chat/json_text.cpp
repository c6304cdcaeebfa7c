/*
 * Finds members in JSON text by searching for the quoted name, without building a tree, and writes
 * text back out as JSON strings. The searches share one string scanner, which lets them step over
 * quotes, brackets and escapes inside values. The raw pluckers return views into the caller's
 * text, while the string plucker decodes into a new string. A second group of readers works on
 * values already parsed by Boost.JSON and gives null, empty or zero for a member that is missing
 * or of another type.
 */
#include "core/chat/json_text.h"

#include <cstdint>

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>

namespace chat {

namespace {

bool is_ws(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Unlike is_ws this stops at CR and LF, so for _pluck_json_raw a line break between a name and its
// colon makes that occurrence no match.
size_t skip_blanks(std::string_view t, size_t i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t')) ++i;
    return i;
}

// The lead byte holds the top bits and each following byte six more: 0x20AC becomes E2 82 AC.
// Surrogates must be replaced by the caller, as nothing here rejects them.
void put_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

constexpr uint32_t replacement = 0xFFFD;

// Four hex digits at i, or -1.
int32_t hex4(std::string_view t, size_t i) {
    if (i + 4 > t.size()) return -1;
    int32_t v = 0;
    for (size_t k = i; k < i + 4; ++k) {
        char c = t[k];
        int d = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (d < 0) return -1;
        // Four digits reach at most 0xFFFF, so a valid result cannot be mistaken for -1.
        v = v * 16 + d;
    }
    return v;
}

// Decodes the body of a JSON string (the bytes between its quotes).
std::string decode_escapes(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    for (size_t i = 0; i < body.size(); ++i) {
        char c = body[i];
        // A backslash that ends the body has nothing to escape and is copied as it is.
        if (c != '\\' || i + 1 >= body.size()) {
            out += c;
            continue;
        }
        char e = body[++i];
        switch (e) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            int32_t hi = hex4(body, i + 1);
            if (hi < 0) {
                put_utf8(out, replacement);
                break;
            }
            // Leaves i on the last hex digit, since the loop's own increment moves past it.
            i += 4;
            uint32_t cp = uint32_t(hi);
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                int32_t lo = i + 2 < body.size() && body[i + 1] == '\\' && body[i + 2] == 'u'
                                 ? hex4(body, i + 3)
                                 : -1;
                if (lo >= 0xDC00 && lo <= 0xDFFF) {
                    // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) +
                    // 0x200 = 0x1F600.
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (uint32_t(lo) - 0xDC00);
                    i += 6;
                } else {
                    cp = replacement;
                }
            } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                cp = replacement;
            }
            put_utf8(out, cp);
            break;
        }
        default: out += e; break; // \" \\ \/ and anything a sender made up
        }
    }
    return out;
}

// One past the bracket that closes the one at i, or npos.
size_t container_end(std::string_view t, size_t i) {
    // One counter serves braces and square brackets alike; their kinds are not matched against
    // each other.
    int64_t depth = 0;
    for (size_t k = i; k < t.size(); ++k) {
        char c = t[k];
        if (c == '"') {
            k = _json_string_end(t, k);
            if (k == std::string_view::npos) return k;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) return k + 1;
        }
    }
    return std::string_view::npos;
}

// Length of the valid UTF-8 sequence at i, or 0.
size_t utf8_len(std::string_view t, size_t i) {
    auto b = [&](size_t k) { return uint8_t(t[k]); };
    uint8_t c = b(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80) return 1;
    // Leads C0 and C1 could start nothing but overlong forms, and those above F4 would pass
    // U+10FFFF, so both fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > t.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects longer forms of a smaller code point, such as E0 80 80 for zero. Two-byte forms need
    // no check because their lead starts at C2.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

} // namespace

// `open` must be the index of the opening quote. A backslash takes the next byte with it, so in
// \\" the pair is skipped and the quote closes the string.
size_t _json_string_end(std::string_view t, size_t open) {
    for (size_t k = open + 1; k < t.size(); ++k) {
        if (t[k] == '\\')
            ++k;
        else if (t[k] == '"')
            return k;
    }
    return std::string_view::npos;
}

size_t _skip_json_ws(std::string_view t, size_t i) {
    while (i < t.size() && is_ws(t[i])) ++i;
    return i;
}

std::string_view _trim_space(std::string_view t) {
    constexpr std::string_view ws = " \t\r\n\f\v";
    size_t a = t.find_first_not_of(ws);
    if (a == std::string_view::npos) return {};
    return t.substr(a, t.find_last_not_of(ws) - a + 1);
}

std::string pluck_json_str(std::string_view text, std::string_view key) {
    std::string quoted;
    quoted.reserve(key.size() + 2);
    quoted += '"';
    quoted += key;
    quoted += '"';
    // The first quoted occurrence decides, even when it is a value and not a name; later ones are
    // not tried, unlike in _pluck_json_raw.
    size_t at = text.find(quoted);
    if (at == std::string_view::npos) return {};
    size_t i = _skip_json_ws(text, at + quoted.size());
    if (i >= text.size() || text[i] != ':') return {};
    i = _skip_json_ws(text, i + 1);
    if (i >= text.size() || text[i] != '"') return {};
    size_t end = _json_string_end(text, i);
    if (end == std::string_view::npos) return {};
    return decode_escapes(text.substr(i + 1, end - i - 1));
}

std::string_view _pluck_json_raw(std::string_view text, std::string_view key) {
    if (key.empty()) return {};
    for (size_t at = text.find(key); at != std::string_view::npos; at = text.find(key, at + 1)) {
        size_t after = at + key.size();
        // The quotes on both sides keep "input" from matching inside "xinput".
        if (at == 0 || text[at - 1] != '"' || after >= text.size() || text[after] != '"') continue;
        size_t i = skip_blanks(text, after + 1);
        if (i >= text.size() || text[i] != ':') continue;
        i = skip_blanks(text, i + 1);
        if (i >= text.size()) return {};
        size_t end;
        if (text[i] == '{' || text[i] == '[') {
            end = container_end(text, i);
        } else if (text[i] == '"') {
            end = _json_string_end(text, i);
            // Moves past the closing quote, to agree with container_end, so that the slice below
            // keeps it.
            if (end != std::string_view::npos) ++end;
        } else {
            // A number or literal runs up to the delimiter, including any blanks before it; with
            // no delimiter it counts as unfinished and gives empty.
            end = text.find_first_of(",]}", i);
        }
        if (end == std::string_view::npos) return {};
        return text.substr(i, end - i);
    }
    return {};
}

// The pointer leads into `value` and is good only while that value lives unchanged; the same holds
// for the view _json_str returns.
const boost::json::value* _json_member(const boost::json::value& value, std::string_view key) {
    const boost::json::object* o = value.if_object();
    return o ? o->if_contains(key) : nullptr;
}

std::string_view _json_str(const boost::json::value& value, std::string_view key) {
    const boost::json::value* m = _json_member(value, key);
    const boost::json::string* s = m ? m->if_string() : nullptr;
    return s ? std::string_view(*s) : std::string_view();
}

// Integers beyond 2^53 may be rounded by the conversion to double.
double _json_num(const boost::json::value& value, std::string_view key) {
    const boost::json::value* m = _json_member(value, key);
    if (!m) return 0;
    if (m->is_int64()) return double(m->get_int64());
    if (m->is_uint64()) return double(m->get_uint64());
    if (m->is_double()) return m->get_double();
    return 0;
}

void _write_json_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    for (size_t i = 0; i < text.size();) {
        size_t n = utf8_len(text, i);
        if (n == 0) {
            // One replacement for each bad byte: the encoded surrogate ED A0 80 yields three.
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        char c = text[i++];
        switch (c) {
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (uint8_t(c) < 0x20) {
                out += "\\u00";
                out += hex[uint8_t(c) >> 4];
                out += hex[uint8_t(c) & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// The leading comma means that another member must already stand before this one. The key is
// written unescaped, so it must need no escaping.
std::string _json_field(std::string_view key, std::string_view value) {
    std::string out = ",\"";
    out += key;
    out += "\":";
    _write_json_string(out, value);
    return out;
}

} // namespace chat
