#include "core/uri/uri.h"

namespace uri {

namespace {

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::pmr::string decode(std::string_view s, std::pmr::memory_resource* memory) {
    std::pmr::string out(memory);
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); i++) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(char(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

// "/C:/x" names a drive: the leading "/" goes.
void drop_slash_before_drive(std::pmr::string& path) {
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
}

} // namespace

std::pmr::string to_uri(std::string_view path, std::pmr::memory_resource* memory) {
    static const char digits[] = "0123456789ABCDEF";
    std::pmr::string out(memory);
    out.reserve(path.size() + 8);
    out += !path.empty() && (path[0] == '/' || path[0] == '\\') ? "file://" : "file:///";
    for (char ch : path) {
        unsigned char c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
        if (unreserved(c)) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::pmr::string from_uri(std::string_view text, std::pmr::memory_resource* memory) {
    if (text.size() <= 4 || text.substr(0, 5) != "file:") return std::pmr::string(memory);
    if (text.substr(0, 8) == "file:///") {
        std::pmr::string path = decode(text.substr(7), memory);
        drop_slash_before_drive(path);
        return path;
    }
    if (text.substr(0, 7) == "file://") {
        std::pmr::string path("//", memory);
        path += decode(text.substr(7), memory);
        return path;
    }
    std::pmr::string path = decode(text.substr(5), memory);
    drop_slash_before_drive(path);
    return path;
}

} // namespace uri
