#pragma once
#include <string>
#include <string_view>

// Lexical path forms shared by the API and the MCP tools. Separators are "/" on this system.
namespace api {

// "." segments and doubled separators removed, ".." folded into its parent (never above the root;
// kept at the start of a relative path). Backslashes count as separators. An empty path stays
// empty.
std::string clean_path(std::string_view path);

// Absolute when it starts with "/" or "\", or is at least three bytes with ':' second and a
// separator third.
bool is_absolute(std::string_view path);

// The process's working directory, or empty when it cannot be read.
std::string working_dir();

} // namespace api
