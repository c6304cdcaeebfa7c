#pragma once
#include <cstddef>
#include <string>
#include <string_view>

// Helpers the HTTP and WebSocket parsers share.
namespace netproto {

// Without the spaces and tabs at either end.
inline std::string_view _trim_blanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// Drops the consumed bytes before `pos` once they are the larger part of the buffer, so that each
// byte moves a bounded number of times.
inline void _compact(std::string& buffer, size_t& pos) {
    if (pos == 0) return;
    if (pos >= buffer.size()) {
        buffer.clear();
        pos = 0;
    } else if (pos > buffer.size() / 2) {
        buffer.erase(0, pos);
        pos = 0;
    }
}

} // namespace netproto
