#pragma once
#include <cstdint>
#include <string_view>

#include <boost/json/fwd.hpp>
#include <boost/json/storage_ptr.hpp>

// A reader of JSON5 documents (comments, unquoted keys, single-quoted strings, trailing commas,
// hexadecimal numbers, Infinity and NaN) into a Boost.JSON value. A number written without a
// fraction or an exponent reads as a 64-bit integer (as the nearest double when it does not fit);
// every other number as a double. Of repeated keys the first is kept.
namespace api::json5 {

// JSON5 white space: the ASCII blanks and line ends, no-break space, the byte-order mark, the line
// and paragraph separators and the Unicode space separators.
bool is_white_space(int32_t cp);

// Nesting deeper than this is refused.
constexpr int max_depth = 256;

// One whole document; false when the text is not one JSON5 value (white space and comments around
// it are fine). Strings, arrays and objects are allocated from `storage`.
bool parse(std::string_view text, boost::json::value& out, boost::json::storage_ptr storage);

} // namespace api::json5
