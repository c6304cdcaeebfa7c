#include "core/uri/uri.h"

namespace uri {

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_drive(std::string_view s) {
    return s.size() >= 2 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) &&
           s[1] == ':';
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~' || c == '/';
}

} // namespace

std::pmr::string from_uri(std::string_view text, std::pmr::memory_resource* allocator) {
    std::string_view rest = text;
    if (rest.starts_with("file:///")) {
        rest.remove_prefix(7); // keeps the slash of an absolute path
        if (is_drive(rest.substr(1))) rest.remove_prefix(1);
    } else if (rest.starts_with("file://")) {
        rest.remove_prefix(7);
    } else if (rest.starts_with("file:")) {
        rest.remove_prefix(5);
    }
    std::pmr::string out(allocator);
    out.reserve(rest.size());
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size()) {
            int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(rest[i]);
    }
    return out;
}

std::pmr::string to_uri(std::string_view path, std::pmr::memory_resource* allocator) {
    static const char digits[] = "0123456789ABCDEF";
    std::pmr::string out(allocator);
    out.reserve(path.size() + 8);
    out.append(!path.empty() && (path[0] == '/' || path[0] == '\\') ? "file://" : "file:///");
    for (char ch : path) {
        auto c = static_cast<unsigned char>(ch == '\\' ? '/' : ch);
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

} // namespace uri
