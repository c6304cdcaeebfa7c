#pragma once
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

// Reading members out of agent JSON text without a full parse, and writing JSON strings the way
// the agent's stdin expects them.
namespace chat {

// The decoded string value of the first member named `key` anywhere in the text; empty when the
// member is missing, not followed by a colon and a string, or the string is not terminated.
std::string pluck_json_str(std::string_view text, std::string_view key);
// The raw text of the value of the first member named `key` whose name is quoted and followed by
// a colon: an object or array with its brackets, a string with its quotes, any other value up to
// the next ",", "]" or "}". Empty when there is none or the value is not closed.
std::string_view _pluck_json_raw(std::string_view text, std::string_view key);
// The member's string value; empty when `value` is not an object, the key is missing or the
// member is not a string.
std::string_view _json_str(const boost::json::value& value, std::string_view key);
// The member as a number (integer or float); 0 when it is missing or not a number.
double _json_num(const boost::json::value& value, std::string_view key);
// The member when `value` is an object holding it, else nullptr.
const boost::json::value* _json_member(const boost::json::value& value, std::string_view key);

// The index of the quote that closes the JSON string opening at `open` (escapes skipped), or npos.
size_t _json_string_end(std::string_view text, size_t open);
// Index of the first byte at or after i that is not a blank, tab, CR or LF.
size_t _skip_json_ws(std::string_view text, size_t i);
// The text without white space at either end.
std::string_view _trim_space(std::string_view text);

// Appends the text as a JSON string: bytes that do not start valid UTF-8 become U+FFFD, control
// characters are escaped, everything else is written as it is.
void _write_json_string(std::string& out, std::string_view text);
// A comma, the quoted key, a colon and the value as a JSON string.
std::string _json_field(std::string_view key, std::string_view value);

} // namespace chat
