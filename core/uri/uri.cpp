/*
 * Turns local paths into "file:" URIs and back. Going out, separators are made "/" first, then a
 * prefix is chosen from the first two characters and the bytes are encoded; coming in, the prefix
 * decides how many slashes the decoded path keeps.
 */
#include "core/uri/uri.h"

namespace uri {

namespace {

bool kept(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '/' || c == ':' || c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "/C:/x" names a drive: the leading "/" goes.
void drop_slash_before_drive(std::pmr::string& path) {
    // Runs on decoded text, so "/c%3A/x" is recognised too and becomes "c:/x".
    if (path.size() >= 3 && path[0] == '/' && path[2] == ':') path.erase(0, 1);
}

} // namespace

std::string _pct_encode(std::string_view bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (kept(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    return out;
}

std::pmr::string _pct_decode(std::string_view s, std::pmr::memory_resource* memory) {
    std::pmr::string out(memory);
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
            // A bad pair gives up only the "%"; the next characters are read afresh, so "%%41"
            // becomes "%A". Output is not decoded again: "%2541" yields "%41".
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

std::pmr::string to_uri(std::string_view path, std::pmr::memory_resource* memory) {
    std::pmr::string out(memory);
    if (path.empty()) {
        out = "file:///";
        return out;
    }
    std::string copy(path);
    for (char& c : copy)
        if (c == '\\') c = '/';
    const char* prefix = "file://";
    if (copy.size() == 1)
        prefix = copy[0] == '/' ? "file://" : "file:///";
    else if (copy[1] == ':' || copy[0] != '/')
        prefix = "file:///";
    else if (copy[1] == '/')
        prefix = "file:";
    out = prefix;
    out += _pct_encode(copy);
    return out;
}

std::pmr::string from_uri(std::string_view text, std::pmr::memory_resource* memory) {
    if (text.size() < 5) return std::pmr::string(memory);
    // The longest prefix is tested first, since the shorter ones match it too. Cutting 7
    // characters keeps the third slash as the path's root.
    if (text.starts_with("file:///")) {
        std::pmr::string path = _pct_decode(text.substr(7), memory);
        drop_slash_before_drive(path);
        return path;
    }
    if (text.starts_with("file://")) {
        std::pmr::string path("//", memory);
        path += _pct_decode(text.substr(7), memory);
        return path;
    }
    if (text.starts_with("file:")) {
        std::pmr::string path = _pct_decode(text.substr(5), memory);
        drop_slash_before_drive(path);
        return path;
    }
    return std::pmr::string(memory);
}

} // namespace uri
