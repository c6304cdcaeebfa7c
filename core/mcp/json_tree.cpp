/*
 * Turns JSON text into a boost::json value in one forward pass, with a heap-held list of open
 * containers in place of recursion. Each string, number and literal goes onto the library's
 * value_stack as it is met, and a closing bracket folds the top entries into one array or object.
 * The library still decodes escapes and numbers, but it is handed single tokens, so its nesting
 * limit does not come into play. A refusal at any point gives an empty result.
 */
#include "core/mcp/json_tree.h"

#include <cmath>

#include <cstdint>
#include <vector>

#include <boost/json/parse.hpp>
#include <boost/json/value_stack.hpp>

namespace mcp {

namespace {

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The position never passes text.size(), so next_is and substr may be used at the very end.
struct Reader {
    std::string_view text;
    size_t at = 0;
    void skip_blanks() {
        while (at < text.size() && is_blank(text[at])) ++at;
    }
    bool next_is(char c) const { return at < text.size() && text[at] == c; }
};

// A string token (the reader at its opening quote): plain ASCII as it stands, anything with an
// escape or a byte from 0x80 up decoded and checked by the library.
bool push_string(Reader& r, boost::json::value_stack& st, bool key) {
    if (!r.next_is('"')) return false;
    const size_t open = r.at;
    bool plain = true;
    size_t j = open + 1;
    for (;; ++j) {
        if (j >= r.text.size()) return false;
        const unsigned char c = static_cast<unsigned char>(r.text[j]);
        if (c == '"') break;
        if (c < 0x20) return false;
        // The byte after a backslash is skipped, so an escaped quote does not end the token.
        // Whether the escape is a valid one is left to the library below.
        if (c == '\\') {
            plain = false;
            ++j;
        } else if (c >= 0x80) {
            plain = false;
        }
    }
    r.at = j + 1;
    std::string_view token = r.text.substr(open, j + 1 - open);
    std::string_view bytes = token.substr(1, token.size() - 2);
    // Declared outside the branch because bytes may point into it until the push.
    boost::json::value decoded;
    if (!plain) {
        boost::system::error_code ec;
        decoded = boost::json::parse(token, ec);
        if (ec || !decoded.is_string()) return false;
        bytes = {decoded.get_string().data(), decoded.get_string().size()};
    }
    if (key)
        st.push_key(bytes);
    else
        st.push_string(bytes);
    return true;
}

bool push_scalar(Reader& r, boost::json::value_stack& st) {
    if (r.next_is('"')) return push_string(r, st, false);
    for (auto [word, kind] :
         {std::pair{std::string_view("true"), 1}, std::pair{std::string_view("false"), 0},
          std::pair{std::string_view("null"), -1}}) {
        // substr clips at the end of the text, so a cut word such as tru fails to match. A longer
        // one, truex, matches here and is refused by the caller at the x.
        if (r.text.substr(r.at, word.size()) != word) continue;
        r.at += word.size();
        if (kind < 0)
            st.push_null();
        else
            st.push_bool(kind == 1);
        return true;
    }
    size_t end = r.at;
    auto number_byte = [](char c) {
        return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
    };
    while (end < r.text.size() && number_byte(r.text[end])) ++end;
    // A missing value ends up here, such as the ] in [1,] where a number was the last thing left
    // to try.
    if (end == r.at) return false;
    boost::system::error_code ec;
    // The span is gathered loosely and the library judges it whole, so 01, 1. and 1-2 are refused
    // here.
    boost::json::value n = boost::json::parse(r.text.substr(r.at, end - r.at), ec);
    if (ec) return false;
    r.at = end;
    if (n.is_int64())
        st.push_int64(n.get_int64());
    else if (n.is_uint64())
        st.push_uint64(n.get_uint64());
    else if (n.is_double())
        // The library reads a zero with an exponent past the double's range ("0e1010") as NaN;
        // the number is zero.
        st.push_double(std::isnan(n.get_double()) ? 0.0 : n.get_double());
    else
        return false;
    return true;
}

// A key, its colon and the blanks around them.
bool push_key(Reader& r, boost::json::value_stack& st) {
    if (!push_string(r, st, true)) return false;
    r.skip_blanks();
    if (!r.next_is(':')) return false;
    ++r.at;
    r.skip_blanks();
    return true;
}

// A container not yet closed; count is its finished values, which for an object are key and value
// pairs.
struct Open_Container {
    size_t count = 0;
    bool object = false;
};

} // namespace

std::optional<boost::json::value> parse_json(std::string_view text,
                                             boost::json::storage_ptr storage) {
    try {
        boost::json::value_stack st(storage);
        st.reset(storage);
        std::vector<Open_Container> open;
        Reader r{text};
        r.skip_blanks();
        for (;;) {
            // A value starts here.
            if (r.next_is('{') || r.next_is('[')) {
                const bool object = r.next_is('{');
                ++r.at;
                r.skip_blanks();
                // An empty container is finished on the spot. Past this test a value must follow.
                if (!r.next_is(object ? '}' : ']')) {
                    open.push_back({0, object});
                    if (object && !push_key(r, st)) return std::nullopt;
                    continue;
                }
                ++r.at;
                if (object)
                    st.push_object(0);
                else
                    st.push_array(0);
            } else if (!push_scalar(r, st)) {
                return std::nullopt;
            }
            // A value ended: it may end the containers around it.
            for (;;) {
                r.skip_blanks();
                if (open.empty()) {
                    if (r.at != text.size()) return std::nullopt;
                    return st.release();
                }
                Open_Container& c = open.back();
                // Trace of [1,[2]]: 1 makes the outer count 1 and the comma leaves this loop; 2
                // makes the inner count 1 and ] folds it; the loop goes round with that array as
                // the outer's second value, and the last ] folds 2.
                ++c.count;
                if (r.next_is(',')) {
                    ++r.at;
                    r.skip_blanks();
                    if (c.object && !push_key(r, st)) return std::nullopt;
                    break;
                }
                if (!r.next_is(c.object ? '}' : ']')) return std::nullopt;
                ++r.at;
                // Copied because pop_back ends the life of what c refers to.
                const Open_Container done = c;
                open.pop_back();
                if (done.object)
                    st.push_object(done.count);
                else
                    st.push_array(done.count);
            }
        }
    } catch (...) {
        // Out of memory inside the library: the message is refused like any it cannot read.
        return std::nullopt;
    }
}

} // namespace mcp
