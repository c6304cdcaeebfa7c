#include "core/jsonrpc/json_string.h"

namespace jsonrpc {

namespace {

template <typename S> void append_json_string(S& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            } else {
                out.push_back(ch);
            }
        }
    }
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
