#pragma once
#include <cstddef>
#include <memory_resource>
#include <string>
#include <string_view>

// Terminal output made into plain text for a pane: escape sequences removed, a carriage return
// that is not part of a line end rewinds to the start of its line, other control bytes dropped.
namespace term {

std::pmr::string sanitize(std::string_view bytes, std::pmr::memory_resource* allocator);

// The same, appended to `out`, and where the text can be cut so that cleaning the rest alone
// gives the same result: a point after a line end or a line-rewinding carriage return, outside
// any escape sequence. `raw_cut` is that point in `bytes` (0 when there is none) and `out_cut`
// the length `out` had there.
struct Cut_Point {
    size_t raw_cut = 0;
    size_t out_cut = 0;
};
Cut_Point sanitize_into(std::string_view bytes, std::pmr::string& out);

} // namespace term
