#pragma once
// Test helper: matches a line against literal pieces with a run of hexadecimal digits (upper or
// lower case, at least one) between each two, so that tests check a formatted line without
// std::regex.
#include <string>
#include <string_view>
#include <vector>

namespace testsupport {

// True when `text` ends with pieces[0] H1 pieces[1] H2 ... pieces[n-1], each H a digit run; the
// runs go to `holes`.
inline bool ends_with_pattern(std::string_view text, const std::vector<std::string_view>& pieces,
                              std::vector<std::string>& holes) {
    holes.clear();
    if (pieces.empty()) return false;
    size_t at = text.rfind(pieces[0]);
    if (at == std::string_view::npos) return false;
    at += pieces[0].size();
    auto digit = [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    };
    for (size_t i = 1; i < pieces.size(); ++i) {
        size_t start = at;
        while (at < text.size() && digit(text[at])) ++at;
        if (at == start) return false;
        holes.emplace_back(text.substr(start, at - start));
        if (text.substr(at, pieces[i].size()) != pieces[i]) return false;
        at += pieces[i].size();
    }
    return at == text.size();
}

} // namespace testsupport
