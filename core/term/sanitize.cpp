#include "core/term/sanitize.h"

namespace term {

namespace {

constexpr char esc = 0x1B;

bool plain(unsigned char c) {
    return (c >= 0x20 || c == '\t') && c != 0x7F;
}

// Cleans `s` from the cleaner's state, appending to `out`. `cut`, when given, follows the last
// point after which the rest could be cleaned alone; `at_end`: the stream ends with `s`, so that
// a waiting carriage return rewinds its line.
Cleaned_Piece clean(Stream_Cleaner& c, std::string_view s, std::pmr::string& out, Cut_Point* cut,
                    bool at_end) {
    using State = Stream_Cleaner::State;
    constexpr size_t before_piece = std::string_view::npos;
    Cleaned_Piece result;
    const size_t base = out.size();
    size_t line_start = before_piece;
    auto rewind = [&] {
        if (line_start == before_piece) {
            out.resize(base);
            result.line_rewound = true;
        } else {
            out.resize(line_start);
        }
    };
    const size_t n = s.size();
    size_t i = 0;
    while (i < n) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        switch (c.state) {
        case State::Text: {
            // Plain text runs are copied whole.
            size_t j = i;
            while (j < n && plain(static_cast<unsigned char>(s[j]))) ++j;
            if (j > i) out.append(s.data() + i, j - i);
            i = j;
            if (j >= n) break;
            char k = s[j];
            i = j + 1;
            if (k == '\n') {
                out.push_back('\n');
                line_start = out.size();
                if (cut) *cut = {i, out.size()};
            } else if (k == '\r') {
                c.state = State::Cr;
            } else if (k == esc) {
                c.state = State::Esc;
            }
            break;
        }
        case State::Cr:
            // Not consumed: the text state takes the line feed or whatever follows.
            c.state = State::Text;
            if (b == '\n') break;
            rewind();
            // Only a carriage return known not to start a CR LF may be cut after.
            if (cut) *cut = {i, out.size()};
            break;
        case State::Esc:
            ++i;
            c.state = b == '(' || b == ')' || b == '*' || b == '+' ? State::Charset
                      : b == '['                                   ? State::Csi
                      : b == ']'                                   ? State::Osc
                                                                   : State::Text;
            break;
        case State::Charset:
            ++i;
            c.state = State::Text;
            break;
        case State::Csi:
            while (i < n) {
                unsigned char d = static_cast<unsigned char>(s[i++]);
                if (d >= 0x40 && d <= 0x7E) {
                    c.state = State::Text;
                    break;
                }
            }
            break;
        case State::Osc:
            while (i < n) {
                char d = s[i++];
                if (d == '\a') {
                    c.state = State::Text;
                    break;
                }
                if (d == esc) {
                    c.state = State::Osc_Esc;
                    break;
                }
            }
            break;
        case State::Osc_Esc:
            // An ESC inside a title ends it only before a backslash; otherwise the byte after it
            // is read as title text again.
            c.state = State::Osc;
            if (b == '\\') {
                ++i;
                c.state = State::Text;
            }
            break;
        }
    }
    if (at_end) {
        if (c.state == State::Cr) rewind();
        c.state = State::Text;
    }
    return result;
}

} // namespace

Cut_Point sanitize_into(std::string_view s, std::pmr::string& out) {
    Stream_Cleaner c;
    Cut_Point cut{0, out.size()};
    clean(c, s, out, &cut, true);
    return cut;
}

std::pmr::string sanitize(std::string_view bytes, std::pmr::memory_resource* allocator) {
    std::pmr::string out(allocator);
    out.reserve(bytes.size());
    sanitize_into(bytes, out);
    return out;
}

Cleaned_Piece sanitize_stream(Stream_Cleaner& c, std::string_view s, std::pmr::string& out) {
    return clean(c, s, out, nullptr, false);
}

void sanitize_stream_end(Stream_Cleaner& c, std::pmr::string& out) {
    if (c.state == Stream_Cleaner::State::Cr) {
        size_t nl = out.rfind('\n');
        out.resize(nl == std::pmr::string::npos ? 0 : nl + 1);
    }
    c.state = Stream_Cleaner::State::Text;
}

} // namespace term
