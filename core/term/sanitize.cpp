#include "core/term/sanitize.h"

namespace term {

namespace {

constexpr char esc = 0x1B;

// Where the escape sequence starting at `i` (an ESC) ends: the index after it.
size_t skip_escape(std::string_view s, size_t i) {
    size_t n = s.size();
    if (i + 1 >= n) return n; // a trailing ESC
    char k = s[i + 1];
    if (k == '(' || k == ')' || k == '*' || k == '+') return i + 3 < n ? i + 3 : n;
    if (k == '[') {
        for (size_t j = i + 2; j < n; ++j) {
            unsigned char c = static_cast<unsigned char>(s[j]);
            if (c >= 0x40 && c <= 0x7E) return j + 1;
        }
        return n;
    }
    if (k == ']') {
        for (size_t j = i + 2; j < n; ++j) {
            if (s[j] == '\a') return j + 1;
            if (s[j] == esc && j + 1 < n && s[j + 1] == '\\') return j + 2;
        }
        return n;
    }
    return i + 2;
}

} // namespace

Cut_Point sanitize_into(std::string_view s, std::pmr::string& out) {
    Cut_Point cut{0, out.size()};
    size_t line_start = out.size();
    size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        // Plain text runs are copied whole.
        size_t j = i;
        while (j < n) {
            unsigned char c = static_cast<unsigned char>(s[j]);
            if ((c < 0x20 && c != '\t') || c == 0x7F) break;
            ++j;
        }
        if (j > i) out.append(s.data() + i, j - i);
        if (j >= n) break;
        char c = s[j];
        if (c == '\n') {
            out.push_back('\n');
            i = j + 1;
            line_start = out.size();
            cut = {i, out.size()};
        } else if (c == '\r') {
            i = j + 1;
            if (i < n && s[i] == '\n') continue; // the line end's LF follows
            out.resize(line_start);
            // Only a carriage return known not to start a CR LF may be cut after.
            if (i < n) cut = {i, out.size()};
        } else if (c == esc) {
            i = skip_escape(s, j);
        } else {
            i = j + 1;
        }
    }
    return cut;
}

std::pmr::string sanitize(std::string_view bytes, std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    out.reserve(bytes.size());
    sanitize_into(bytes, out);
    return out;
}

} // namespace term
