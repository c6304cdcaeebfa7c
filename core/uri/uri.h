#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

// "file:" URIs and local paths, as language servers and debug adapters exchange them.
namespace uri {

// "/" paths get "file://", others "file:///"; every byte outside A-Z a-z 0-9 - . _ ~ and the
// separator "/" is percent-encoded with upper-case digits. Backslashes become "/".
std::pmr::string to_uri(std::string_view path, std::pmr::memory_resource* memory);
// Percent-decodes a "file:" URI into a path; anything else (or at most 4 bytes) gives "".
std::pmr::string from_uri(std::string_view text, std::pmr::memory_resource* memory);

} // namespace uri
