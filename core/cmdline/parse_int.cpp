/*
 * Turns text into signed or unsigned 64-bit integers and gives nullopt unless the whole text is a
 * number in range. Both parsers take off the sign, then the base prefix, then add up the digits,
 * testing the range before each step so that the arithmetic cannot overflow.
 */
#include "core/cmdline/parse_int.h"

namespace cmdline {

namespace {
int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // Above every base, so the parsers' `d >= base` test refuses the character.
    return 99;
}
// Takes the base prefix off `s`; 10 without one.
int take_base(std::string_view& s) {
    int base = 10;
    if (s.size() >= 2 && s[0] == '0') {
        switch (s[1]) {
        case 'b': base = 2; break;
        case 'o': base = 8; break;
        case 'd': base = 10; break;
        case 'z': base = 12; break;
        case 'x': base = 16; break;
        // 0 means that no prefix letter follows: "007" keeps its zeros and is read in base 10.
        default: base = 0; break;
        }
        if (base)
            s.remove_prefix(2);
        else
            base = 10;
    }
    return base;
}
} // namespace

std::optional<uint64_t> parse_uint(std::string_view s) {
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    int base = take_base(s);
    // Tested after the prefix is gone, so "0x" and "0x_ff" fail like "" and "_1".
    if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
    uint64_t value = 0;
    for (char c : s) {
        if (c == '_') continue;
        int d = digit_value(c);
        if (d >= base) return std::nullopt;
        if (value > (UINT64_MAX - uint64_t(d)) / uint64_t(base)) return std::nullopt;
        value = value * uint64_t(base) + uint64_t(d);
    }
    return value;
}

std::optional<int64_t> parse_int(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = take_base(s);
    if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
    // Accumulate as a negative number so that INT64_MIN parses.
    constexpr int64_t min = INT64_MIN;
    int64_t value = 0;
    for (char c : s) {
        if (c == '_') continue;
        int d = digit_value(c);
        if (d >= base) return std::nullopt;
        // Division truncates toward zero, which makes the bound exact: in base 10 with d = 8 it is
        // -922337203685477580, and that value may still take the 8 to reach INT64_MIN, while d = 9
        // is refused.
        if (value < (min + d) / base) return std::nullopt;
        value = value * base - d;
    }
    if (!negative) {
        // INT64_MIN has no positive counterpart, so negating it would overflow.
        if (value == min) return std::nullopt;
        value = -value;
    }
    return value;
}

} // namespace cmdline
