#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

// "file:" URIs and local paths, as language servers, debug adapters and agents exchange them.
// Drive paths ("C:/src/a.c") and two-slash paths ("//server/share") round-trip.
namespace uri {

// "/" separators; "file://" before a "/"-rooted path, "file:" before a "//" path, "file:///"
// before anything else; bytes outside A-Z a-z 0-9 - . / : _ ~ are percent-encoded (upper case).
std::pmr::string to_uri(std::string_view path, std::pmr::memory_resource* memory);
// The path of a "file:" URI, percent-decoded; empty for any other text.
std::pmr::string from_uri(std::string_view text, std::pmr::memory_resource* memory);

std::string _pct_encode(std::string_view bytes);
// A "%" followed by two hex digits becomes their byte; any other "%" stays as it is.
std::pmr::string _pct_decode(std::string_view text, std::pmr::memory_resource* memory);

} // namespace uri
