#pragma once
#include <memory_resource>
#include <string>
#include <string_view>

// File URIs of local paths.
namespace uri {

// "file:///", "file://" and "file:" forms, percent-decoded. "file:///C:/x" keeps no slash before
// a drive letter; on this system "file:///home/x" is "/home/x". Text without the scheme is
// returned as it is.
std::pmr::string from_uri(std::string_view text, std::pmr::memory_resource* allocator);

// Backslashes become "/"; the prefix is "file://" for a path starting with "/", else "file:///";
// every byte outside the unreserved set and "/" is percent-encoded in upper-case hexadecimal.
std::pmr::string to_uri(std::string_view path, std::pmr::memory_resource* allocator);

} // namespace uri
