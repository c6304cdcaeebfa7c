#pragma once
#include <cstdint>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>

#include "core/buffer/cursor.h"
#include "core/buffer/rope.h"
#include "core/buffer/scratch.h"

// Visual rows: the row plan iterator that painting and the screen motions walk, and
// the movements of the cursor by visual rows.
namespace buffer {

constexpr int64_t display_line_cap = 8192; // bytes of a line fetched for display with wrap off

// The fields a painter keeps of a row come first, within one cache line.
struct Visual_Row {
    bool is_virtual = false; // a deleted line shown by the inline diff
    bool first = false;
    bool last = false;
    bool cut = false;  // the line was cut at the display cap and this is its last row
    int64_t line = 0;  // the buffer line (for a virtual row: the line it is shown before)
    int64_t sub = 0;   // segment index within the line (0 without wrap and for virtual rows)
    int64_t start = 0; // byte range of the segment within the line text
    int64_t end = 0;
    int64_t line_offset = 0; // offset of the line's first byte in the rope (text rows)
    int64_t vrow_index = 0;  // index of a virtual row within its block
    // The whole line's length: more than text.size() when a walk with a row limit fetched only
    // the first bytes of a long wrapped line (see rows_limit).
    int64_t line_len = 0;
    // The line byte that `text` begins at: above 0 only for a window of a long line (rows_window).
    int64_t text_from = 0;
    std::string_view text; // the fetched line; valid until the next rows_next or rows_end
};

struct Row_Plan {
    const Rope_Node* rope = nullptr;
    const Fold_List* folds = nullptr;
    const Vrows* vrows = nullptr;
    int64_t wrap_width = 0;
    int64_t tab_width = 0;
    int64_t cap = 0; // byte cap of a line fetch: 8192 with wrap off, 0 (none) with wrap on
    int64_t line_count = 0;
    int64_t line = 0;     // the current line
    int64_t next_sub = 0; // index of the next segment of the current line
    // The walk's progress.
    int64_t seg_start = 0;
    std::optional<std::pmr::string> text; // in `region`
    int64_t text_len = 0;
    bool truncated = false;
    int64_t vpending = 0;  // virtual rows still to emit before the current line
    int64_t vnext = 0;     // index of the next one
    bool vdealt = false;   // the current line's virtual rows have been dealt with
    bool loaded = false;   // the current line's text is loaded
    Scratch_Region region; // holds the line's text
    bool region_open = false;
    bool finished = false;
    // The current line's bytes: read in place from its leaf when it lies in one, else `text`.
    std::string_view view;
    int64_t line_offset = 0;
    // The start of line `known_line`, found by walking on from the line before it.
    int64_t known_line = -1;
    int64_t known_start = 0;
    // The leaf the last line was read from and its offset in the rope.
    Rope_Leaf leaf;
    // What rows_limit set: the rows the caller takes at most (0: no limit) and the bytes it wants
    // past the word its last row ends in (negative: whole lines).
    int64_t row_budget = 0;
    int64_t tail = -1;
    int64_t emitted = 0;
    // The current line's length, and, when only its first bytes were fetched, the end of the last
    // segment that is known to break as in the whole line.
    int64_t line_len = 0;
    bool partial = false;
    int64_t known_end = 0;
    // What rows_window set (0: none), and the line byte the current line's text begins at.
    int64_t window_rows = 0;
    int64_t window_margin = 0;
    int64_t text_from = 0;
};

// Starts a walk at a view position (normally top, top_sub, top_vrows of a cursor); returns how many
// virtual rows come first.
int64_t rows_begin(Row_Plan* plan, const Rope_Node* rope, const Fold_List* folds,
                   const Vrows* vrows, int64_t wrap_width, int64_t tab_width, int64_t line,
                   int64_t sub, int64_t vtop);
// Fills the next visual row; false (and an all-zero row) when the text is exhausted.
bool rows_next(Row_Plan* plan, Visual_Row* row);
// Closes the walk's scratch region.
void rows_end(Row_Plan* plan);
// After rows_begin: the caller takes at most `rows` rows. A wrapped line longer than those rows
// hold is then fetched from its start only to the end of the last of them, on to the end of the
// word there and of the blanks after a word, and `tail` bytes more (what a lexer or a search looks
// ahead); a negative tail keeps whole lines. Rows past the limit still come, at the cost of the
// whole line.
void rows_limit(Row_Plan* plan, int64_t rows, int64_t tail);

// After rows_begin: the caller takes at most `rows` rows and reads of a row's line only the bytes
// of its segment, `margin` bytes on either side of it (what a search match across its ends
// spans) and the line's length. A wrapped line of wrap_index_min_len bytes or more is then fetched
// only from `margin` bytes before the start of the first of those rows through `margin` bytes past
// the end of the last (row.text begins at line byte row.text_from); rows past them still come, at
// the cost of the whole line.
void rows_window(Row_Plan* plan, int64_t rows, int64_t margin = 0);

// The first byte of the run of blanks (spaces and tabs) that ends the row's line, or its length
// when the line does not end in one; the part the row did not fetch is read in place.
int64_t row_trailing_blank_start(const Rope_Node* rope, const Visual_Row& row);

// The wrap segment of line `line` (W > 0) that holds byte `col`, cut to the line's length, fetched
// alone: the line may be megabytes long. `segment` is its byte range in the line.
struct Segment_Text {
    std::pmr::string text;
    Segment segment;
    int64_t col = 0; // the cut column, in the line
};
Segment_Text rope_segment_at_col(const Rope_Node* rope, int64_t line, int64_t col,
                                 int64_t wrap_width, int64_t tab_width,
                                 std::pmr::memory_resource* allocator);

// editor.secondary_cursor_segment_col for one cursor: its column minus the start of the wrap
// segment that holds it (its column with wrap off).
int64_t cursor_segment_col(const Cursor* cursor, const Rope_Node* rope, int64_t wrap_width,
                           int64_t tab_width);

// MoveUp (k) and MoveDown (j): one visual row up or down.
void cursor_row_up(Cursor* cursor, const Rope_Node* rope);
void cursor_row_down(Cursor* cursor, const Rope_Node* rope);
// n visual rows down (n > 0) or up (n < 0); wrap on only.
void cursor_move_rows(Cursor* cursor, const Rope_Node* rope, int64_t n);
// Puts the cursor on the n-th row of the view (H, M, L).
void cursor_to_view_row(Cursor* cursor, const Rope_Node* rope, int64_t n);

} // namespace buffer
