#pragma once
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"

// Soft wrap and virtual rows (what the cursor needs): the wrap rule, the segments
// of a line, and the table of virtual rows an inline diff shows before buffer lines.
namespace buffer {

// End of the wrap segment that begins at byte s of a line: a hard break at the wrap width W,
// tabs advancing to the next multiple of T (1 when T < 2) counted from the segment start, other
// characters by their display width; a segment always holds at least one character, even one
// wider than W. A start at or past the end returns the text length.
int64_t wrap_next_break(std::string_view text, int64_t s, int64_t wrap_width, int64_t tab_width);

// Segments of a line's text: 1 when W ≤ 0 or for an empty text.
int64_t wrap_segment_count(std::string_view text, int64_t wrap_width, int64_t tab_width);
// Index of the segment that holds byte column c (0 when W ≤ 0); a column at the very end of the
// line belongs to the last segment.
int64_t wrap_segment_of(std::string_view text, int64_t c, int64_t wrap_width, int64_t tab_width);

struct Segment {
    int64_t start = 0;
    int64_t end = 0;
};
// Byte range of segment i (the last segment when i is past it; [0, len) when W ≤ 0).
Segment wrap_segment(std::string_view text, int64_t i, int64_t wrap_width, int64_t tab_width);

// Rows of a rope line: 1 when W ≤ 0, else its number of segments (at least 1).
int64_t rope_line_rows(const Rope_Node* rope, int64_t line, int64_t wrap_width, int64_t tab_width);
// wrap_segment_of and wrap_segment on line `line` of a rope, with the same answers.
//
// A line of wrap_index_min_len bytes or more is not walked from its start each time: the starts
// of some of its segments (about one every wrap_index_stride bytes) are remembered with the rope's
// tag, for a few lines and widths at once, and a question walks on from the nearest one, reading
// only the bytes it passes. A break depends only on the bytes from its segment's start through
// the character it falls on, so an edit of the line keeps the starts before it; the edit journal
// tells which lines and bytes the edits since changed. Any other text (a rope built afresh, an
// undo snapshot, another buffer) is indexed anew.
int64_t rope_wrap_segment_of(const Rope_Node* rope, int64_t line, int64_t c, int64_t wrap_width,
                             int64_t tab_width);
Segment rope_wrap_segment(const Rope_Node* rope, int64_t line, int64_t i, int64_t wrap_width,
                          int64_t tab_width);

constexpr int64_t wrap_index_min_len = 16384;
constexpr int64_t wrap_index_stride = 4096;
// Forgets every remembered line (tests).
void _wrap_index_clear();
// Bytes the remembered lines walked since the last clear: a line indexed anew walks all of it, an
// edit only what follows the kept starts (tests).
extern int64_t _wrap_index_walked;

// The deleted lines an inline diff shows before buffer lines (the editor's `vrows` field).
struct Vrows_Entry {
    int32_t line = 0;      // the buffer line the rows are shown before (may be the line count)
    int32_t rows = 0;      // how many virtual rows
    int32_t base_line = 0; // the first of those lines in the diff base
};
struct Vrows {
    std::pmr::vector<Vrows_Entry> entries; // sorted by line
    std::pmr::vector<int32_t> prefix;      // prefix[0] = 0, prefix[k+1] = prefix[k] + rows of k

    explicit Vrows(std::pmr::memory_resource* r = app_memory::pool_resource())
        : entries(r), prefix(r) {}
};

// Both arrays empty (their memory comes from the resource the record was made with).
void vrows_init(Vrows* v);
void vrows_destroy(Vrows* v);
void vrows_push(Vrows* v, int32_t line, int32_t rows, int32_t base_line);
void vrows_finish(Vrows* v);
// `rows` of the entry of exactly this line, 0 when none.
int64_t vrows_at(const Vrows* v, int64_t line);
// Virtual rows of the lines a+1 .. b.
int64_t vrows_between(const Vrows* v, int64_t a, int64_t b);
// The total; the editor has virtual rows when it is above 0.
int64_t vrows_total(const Vrows* v);
// Whether the entry of this line exists.
bool vrows_has_entry(const Vrows* v, int64_t line);

} // namespace buffer
