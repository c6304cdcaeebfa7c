#pragma once
#include <string_view>

namespace editor {

constexpr std::string_view white_space = " \t\r\n\f\v";

// `s` without the leading and trailing bytes that are in `chars`.
constexpr std::string_view _trim(std::string_view s, std::string_view chars = white_space) {
    size_t a = s.find_first_not_of(chars);
    if (a == std::string_view::npos) return {};
    size_t b = s.find_last_not_of(chars);
    return s.substr(a, b - a + 1);
}

// Without the blanks (only ' ') at both ends.
constexpr std::string_view _trim_blanks(std::string_view s) {
    return _trim(s, " ");
}

} // namespace editor
