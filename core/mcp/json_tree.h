#pragma once
#include <optional>
#include <string_view>

#include <boost/json/storage_ptr.hpp>
#include <boost/json/value.hpp>

// JSON text to a document without recursion: nesting costs heap, never stack, so any depth a
// message can hold is taken. Strict JSON as the library's own parser reads it (no comments, no
// trailing commas, UTF-8 checked in strings).
namespace mcp {

// The document, its memory from `storage`; nothing when the text is not one JSON value (white
// space around it allowed).
std::optional<boost::json::value> parse_json(std::string_view text,
                                             boost::json::storage_ptr storage);

} // namespace mcp
