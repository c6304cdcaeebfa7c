#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace cmdline {

// The one integer syntax of arguments and stored numbers: an optional sign, an optional base
// prefix ("0b", "0o", "0d", "0z", "0x" for 2, 8, 10, 12, 16), digits of that base (letters in
// either case) with underscores between them. The whole text must be consumed; overflow fails.
std::optional<int64_t> parse_int(std::string_view text);
// The same without a minus sign, up to the largest unsigned 64-bit value.
std::optional<uint64_t> parse_uint(std::string_view text);

} // namespace cmdline
