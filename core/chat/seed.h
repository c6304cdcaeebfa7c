#pragma once
#include <string>
#include <string_view>

// The text a new chat pane starts with: what the user was looking at, as a fenced block, above an
// empty user heading.
namespace chat {

constexpr size_t seed_capture_max = 204800;

// Empty text gives an empty seed.
std::string format_seed_context(std::string_view text, std::string_view path);
// The fence's language word: the path's extension, else "text".
std::string_view _seed_language(std::string_view path);
// How much of the text is kept: all of it up to the cap, else up to the last line break at or
// before the cap (the break itself left out).
size_t _seed_cut(std::string_view text, size_t cap);

} // namespace chat
