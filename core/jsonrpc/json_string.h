#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

// JSON string literals for the messages the protocol clients write by hand.
namespace jsonrpc {

// Appends the text as a quoted JSON string: \t \n \r \" \\ escaped, other bytes below 0x20 as
// \u00XX, everything else (DEL, UTF-8) unchanged.
void write_json_string(std::pmr::string& out, std::string_view text);
void write_json_string(std::string& out, std::string_view text);

} // namespace jsonrpc
