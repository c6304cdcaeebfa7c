#pragma once
#include <cstddef>
#include <cstdint>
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

// The same cleaning of a stream that arrives in pieces, each byte looked at once: the state
// carries an escape sequence or a carriage return that a piece ends inside.
struct Stream_Cleaner {
    enum class State : uint8_t { Text, Cr, Esc, Charset, Csi, Osc, Osc_Esc };
    State state = State::Text;
};
struct Cleaned_Piece {
    // A carriage return emptied the line that was under way when the piece began (text shown
    // before this piece), before the piece's first line end.
    bool line_rewound = false;
};
// Appends the cleaning of the next piece to `out`; what `out` held before counts as shown text.
// A carriage return at the end of a piece waits for the next one: it may start a CR LF.
Cleaned_Piece sanitize_stream(Stream_Cleaner& c, std::string_view bytes, std::pmr::string& out);
// The stream ended: a waiting carriage return empties the last line of `out`.
void sanitize_stream_end(Stream_Cleaner& c, std::pmr::string& out);

} // namespace term
