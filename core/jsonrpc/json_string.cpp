/*
 * Appends text to a string as a JSON literal in a single pass, with one template behind both the
 * std::pmr::string and the std::string overload.
 */
#include "core/jsonrpc/json_string.h"

namespace jsonrpc {

namespace {

template <typename S> void append_json_string(S& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    // Runs of bytes that need no escape are copied whole: a document is mostly such bytes.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); i++) {
        // Unsigned, since UTF-8 bytes from 0x80 up would be negative in a signed char and pass for
        // control characters.
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    // Copies what follows the last escape, or the whole text if there was none.
    out.append(text.data() + run, text.size() - run);
    out.push_back('"');
}

} // namespace

void write_json_string(std::pmr::string& out, std::string_view text) {
    append_json_string(out, text);
}

void write_json_string(std::string& out, std::string_view text) {
    append_json_string(out, text);
}

} // namespace jsonrpc
