/*
 * Keeps a text position inside the buffer and scrolls the viewport that shows it. Changes of
 * position end in cursor_follow, which picks whole-line scrolling in cursor_keep_visible or, with
 * soft wrap or virtual rows, row scrolling in cursor_keep_visible_wrapped. Row scrolling measures
 * with display_row and moves with cursor_scroll_rows. The fields top, top_sub and top_vrows
 * together name the first row on screen, so they have to agree; cursor_clamp_scroll repairs them
 * and must run before rows are measured from a top that may be stale.
 */
#include "core/buffer/cursor.h"

#include <new>

#include "core/buffer/scratch.h"
#include "core/buffer/utf8.h"

namespace buffer {

namespace {

// An index, one less than line_count: "ab\ncd" has one newline, so its last line is 1 and its
// count is 2.
int64_t last_line(const Rope_Node* rope) {
    return rope_newlines(rope);
}
int64_t line_count(const Rope_Node* rope) {
    return rope_newlines(rope) + 1;
}

bool hidden(const Cursor* c, int64_t line) {
    return folds_is_hidden(c->folds, line);
}

// Segment index of a column of a line (0 without wrap).
int64_t seg_of(const Cursor* c, const Rope_Node* rope, int64_t line, int64_t col) {
    if (c->wrap_width <= 0) return 0;
    return rope_wrap_segment_of(rope, line, col, c->wrap_width, c->tab_width);
}

int64_t rows_of(const Cursor* c, const Rope_Node* rope, int64_t line) {
    return rope_line_rows(rope, line, c->wrap_width, c->tab_width);
}

// The first visible line at or after `line`.
int64_t visible_from(const Cursor* c, int64_t line) {
    return hidden(c, line) ? folds_next_visible(c->folds, line - 1) : line;
}

int64_t prev_visible(const Cursor* c, int64_t line) {
    return folds_step_line(c->folds, line, -1, 0);
}

// Visible lines in [a, b), counting no further than `cap`.
int64_t count_visible(const Cursor* c, int64_t a, int64_t b, int64_t cap) {
    // The cap keeps a far jump cheap: callers pass the view height, since they need to know no
    // more than whether that many lines lie above the cursor.
    int64_t count = 0;
    for (int64_t l = visible_from(c, a); l < b && count < cap; l = folds_next_visible(c->folds, l))
        ++count;
    return count;
}

bool scroll_active(const Cursor* c) {
    return c->wrap_width > 0 || cursor_has_vrows(c);
}

// The display row of (line, col) with the given top_sub; for a line below `top` the sum of rows
// stops as soon as the row is known to be at least `limit` (the value returned is then ≥ limit).
int64_t display_row(const Cursor* c, const Rope_Node* rope, int64_t line, int64_t col,
                    int64_t top_sub, int64_t limit) {
    int64_t s = seg_of(c, rope, line, col);
    int64_t top = c->top;
    // Negative when the position is in a segment above the first shown one: segment 0 with top_sub
    // 2 gives row -2.
    if (line == top) return c->top_vrows + s - top_sub;
    if (line > top) {
        // The virtual rows of top itself come from top_vrows, because possibly not all of them are
        // shown. The loop then adds the wrap rows of the visible lines from top up to, but not
        // including, line.
        int64_t acc = c->top_vrows + vrows_between(c->vrows, top, line) + s - top_sub;
        for (int64_t l = visible_from(c, top); l < line; l = folds_next_visible(c->folds, l)) {
            acc += rows_of(c, rope, l);
            // Further lines can only add rows, so the answer to "at least limit" is settled here.
            if (acc >= limit) return acc;
        }
        return acc;
    }
    // Above top the same sum runs backwards: the rows of the lines from line up to top are taken
    // away, which gives a negative row for a position above the view.
    int64_t acc = c->top_vrows - vrows_between(c->vrows, line, top) + s - top_sub;
    for (int64_t l = visible_from(c, line); l < top; l = folds_next_visible(c->folds, l))
        acc -= rows_of(c, rope, l);
    return acc;
}

// The first byte of the character holding column c of the line that starts at s (the motions'
// boundary rule, read from the few bytes around c).
int64_t char_start(const Rope_Node* rope, int64_t s, int64_t line_len, int64_t c) {
    // Column line_len is a legal place in Insert mode and has no character to search, so it is
    // returned as it is.
    if (c <= 0 || c >= line_len) return c;
    // A UTF-8 character has at most 4 bytes, so its lead byte is at most 3 before c. The window
    // spans c - 3 to c + 3, at most 7 bytes, and fits the array. For column 7 in a 9-byte line it
    // covers bytes 4 to 8.
    int64_t w0 = c - 3 > 0 ? c - 3 : 0;
    int64_t w1 = c + 4 < line_len ? c + 4 : line_len;
    char window[8];
    int64_t got = _copy_range(rope, s + w0, w1 - w0, window, int64_t(sizeof window));
    return w0 + utf8::prev_char_start(std::string_view(window, size_t(got)), c - w0);
}

} // namespace

Cursor* cursor_create(Allocator alloc, Fold_List* folds) {
    void* p = alloc_bytes(alloc, sizeof(Cursor), alignof(Cursor), true);
    if (!p) return nullptr;
    Cursor* c = new (p) Cursor{};
    c->height = 24;
    c->folds = folds;
    return c;
}

// Takes the allocator that cursor_create was given. The fold list and the virtual rows are not
// freed here; the cursor just points to them.
void cursor_destroy(Cursor* cursor, Allocator alloc) {
    if (!cursor) return;
    cursor->~Cursor();
    free_bytes(alloc, cursor, sizeof(Cursor));
}

void cursor_set_view_geometry(Cursor* c, int64_t text_rows, int64_t text_cols, bool wrap) {
    c->height = text_rows > 1 ? text_rows : 1;
    int64_t w = wrap ? (text_cols > 1 ? text_cols : 1) : 0;
    // Compares on against off, not the widths: going from 80 to 90 columns keeps top_sub, and
    // cursor_clamp_scroll later cuts it if the line now has fewer segments.
    if ((c->wrap_width > 0) != (w > 0)) c->top_sub = 0;
    c->wrap_width = w;
    c->tab_width = 4;
}

bool cursor_has_vrows(const Cursor* c) {
    return c->vrows && vrows_total(c->vrows) > 0;
}

void cursor_follow(Cursor* c, const Rope_Node* rope) {
    if (c->height <= 0) return;
    if (scroll_active(c))
        cursor_keep_visible_wrapped(c, rope);
    else
        cursor_keep_visible(c, rope);
}

void cursor_clamp_col(Cursor* c, const Rope_Node* rope, bool normal) {
    auto [s, e] = rope_line_range(rope, c->line);
    int64_t n = e - s;
    // Normal mode stands on a character, the other mode may stand after the last one: for "abc"
    // the limit is 2 or 3. An empty line leaves column 0 in both.
    int64_t last = normal && n > 0 ? n - 1 : n;
    if (c->col > last) c->col = last;
    if (c->col < 0) c->col = 0;
    if (normal && n > 0 && c->keep_out_of_indent) {
        int64_t k = line_indent_len(rope, c->line);
        if (k > n) k = n;
        // On a line of nothing but indentation k equals n, and the column stays, as there is no
        // text to move to.
        if (k < n && c->col < k) c->col = k;
    }
    // Comes last because the limits above count bytes: in "aé" the Normal limit is 2, the second
    // byte of é, and this step moves it back to 1.
    c->col = char_start(rope, s, n, c->col);
}

void cursor_set(Cursor* c, const Rope_Node* rope, int64_t line, int64_t col, bool normal) {
    int64_t last = last_line(rope);
    c->line = line < 0 ? 0 : line > last ? last : line;
    // Done before the view follows, since a line inside a closed fold has no row to scroll to.
    if (c->folds && hidden(c, c->line)) folds_open_hiding(c->folds, c->line);
    c->col = col;
    cursor_clamp_col(c, rope, normal);
    cursor_follow(c, rope);
}

int64_t cursor_offset(const Cursor* c, const Rope_Node* rope) {
    if (!rope) return c->col;
    return rope_line_start(rope, c->line) + c->col;
}

void cursor_move_col(Cursor* c, const Rope_Node* rope, int64_t n) {
    c->col += n;
    cursor_follow(c, rope);
}

// Unlike cursor_set this leaves the folds closed and does not touch the column.
void cursor_clamp_to_buffer(Cursor* c, const Rope_Node* rope) {
    int64_t last = last_line(rope);
    c->line = c->line < 0 ? 0 : c->line > last ? last : c->line;
    if (hidden(c, c->line)) c->line = folds_closed_start(c->folds, c->line);
    cursor_follow(c, rope);
}

void cursor_keep_visible(Cursor* c, const Rope_Node* rope) {
    if (c->height <= 0) return;
    // cursor_follow has already sorted this out, but a direct caller may arrive here with virtual
    // rows, which counting lines would miss.
    if (cursor_has_vrows(c)) {
        cursor_keep_visible_wrapped(c, rope);
        return;
    }
    if (hidden(c, c->top)) {
        c->top = folds_closed_start(c->folds, c->top);
        c->top_sub = 0;
    }
    if (c->line < c->top) {
        c->top = c->line;
        c->top_sub = 0;
        return;
    }
    if (count_visible(c, c->top, c->line, c->height) >= c->height) {
        c->top = folds_step_line(c->folds, c->line, -(c->height - 1), 0);
        c->top_sub = 0;
    }
}

void cursor_keep_visible_wrapped(Cursor* c, const Rope_Node* rope) {
    if (c->height <= 0) return;
    if (hidden(c, c->top)) {
        c->top = folds_closed_start(c->folds, c->top);
        c->top_sub = 0;
        c->top_vrows = 0;
    }
    // display_row trusts top, top_sub and top_vrows, so they are repaired before anything is
    // measured.
    cursor_clamp_scroll(c, rope);
    int64_t h = c->height;
    int64_t line = c->line;
    if (scroll_active(c) && line >= 0 && line < line_count(rope) && !hidden(c, line)) {
        // The rows form one sequence and scrolling moves along it, so the outcome of "scroll until
        // the cursor's row is the first (last) row" is that row itself (the row h − 1 above it):
        // reached from the cursor directly, without summing the rows in between.
        if (line < c->top) { // the cursor's row is above the first row
            c->top = line;
            c->top_sub = seg_of(c, rope, line, c->col);
            c->top_vrows = 0;
            return;
        }
        // With h as the limit the sum stops early; a row of h or more is handled the same way
        // however far down it is.
        int64_t r = display_row(c, rope, line, c->col, c->top_sub, h);
        if (r < 0) { // on the top line, above the first shown segment (top_vrows is 0 then)
            c->top_sub = seg_of(c, rope, line, c->col);
            c->top_vrows = 0;
            return;
        }
        if (r < h) return;
        // Makes the cursor's row the first row, then scrolls up h - 1 rows so that it ends as the
        // last. With height 2 and the cursor in segment 2, top_sub goes to 2 and then back to 1.
        c->top = line;
        c->top_sub = seg_of(c, rope, line, c->col);
        c->top_vrows = 0;
        cursor_scroll_rows(c, rope, -(h - 1));
        return;
    }
    // For a cursor line that is hidden or outside the text. The distance itself is needed to
    // scroll by, so the sum runs without a limit.
    int64_t r = display_row(c, rope, line, c->col, c->top_sub, INT64_MAX);
    if (r >= 0 && r < h) return;
    if (r >= h)
        cursor_scroll_rows(c, rope, r - h + 1);
    else
        cursor_scroll_rows(c, rope, r);
}

void cursor_scroll_rows(Cursor* c, const Rope_Node* rope, int64_t n) {
    if (n == 0 || !scroll_active(c)) return;
    int64_t lines = line_count(rope);
    if (n > 0) {
        // A pass uses up the virtual rows of top, then its remaining segments, then moves to the
        // next visible line with whatever is left of n.
        for (;;) {
            if (c->top_vrows > 0) {
                if (c->top >= lines) { // only deleted lines after the end: keep one of them
                    int64_t keep = c->top_vrows - n;
                    c->top_vrows = keep > 1 ? keep : 1;
                    return;
                }
                int64_t d = n < c->top_vrows ? n : c->top_vrows;
                c->top_vrows -= d;
                n -= d;
                if (n == 0) return;
            }
            int64_t rows = rows_of(c, rope, c->top);
            int64_t after = rows - 1 - c->top_sub;
            if (after >= n) {
                c->top_sub += n;
                return;
            }
            int64_t next = folds_next_visible(c->folds, c->top);
            // Nothing follows the last line, not even virtual rows after the end, so the view
            // stops on the last segment.
            if (next >= lines && vrows_at(c->vrows, next) == 0) {
                c->top_sub = rows - 1;
                return;
            }
            // The extra 1 is the step from the last segment onto the first row of the next line,
            // which is its first virtual row if it has some.
            n -= after + 1;
            c->top = next;
            c->top_sub = 0;
            c->top_vrows = vrows_at(c->vrows, next);
            if (n <= 0) return;
        }
    }
    int64_t k = -n;
    for (;;) {
        if (c->top_vrows == 0) {
            if (c->top_sub >= k) {
                c->top_sub -= k;
                return;
            }
            // Uses up the segments above plus the step to the row before segment 0. If k is now 0,
            // the next pass returns without moving further.
            k -= c->top_sub + 1;
            c->top_sub = 0;
            if (vrows_at(c->vrows, c->top) > 0) {
                // The row just above segment 0 is the last virtual row of the same line.
                c->top_vrows = 1;
                continue;
            }
            if (c->top <= 0) return;
            c->top = prev_visible(c, c->top);
            c->top_sub = rows_of(c, rope, c->top) - 1;
            continue;
        }
        int64_t g = vrows_at(c->vrows, c->top);
        if (g - c->top_vrows >= k || c->top <= 0) {
            int64_t v = c->top_vrows + k;
            c->top_vrows = v < g ? v : g;
            return;
        }
        k -= g - c->top_vrows + 1;
        c->top_vrows = 0;
        c->top = prev_visible(c, c->top);
        c->top_sub = rows_of(c, rope, c->top) - 1;
    }
}

void cursor_clamp_scroll(Cursor* c, const Rope_Node* rope) {
    int64_t lines = line_count(rope);
    if (!c->vrows || c->vrows->entries.empty()) {
        // The virtual rows are repaired before top, because whether top may equal lines depends on
        // top_vrows being right.
        c->top_vrows = 0;
    } else if (c->top_vrows > 0) {
        int64_t g = vrows_has_entry(c->vrows, c->top) ? vrows_at(c->vrows, c->top) : -1;
        if (g < 0) {
            c->top_vrows = 0;
        } else {
            if (g < c->top_vrows) c->top_vrows = g;
            // With a virtual row first, the whole line follows below it, so the view cannot also
            // start in a later segment.
            if (c->top_vrows > 0) c->top_sub = 0;
        }
    }
    if (c->top < 0) {
        c->top = 0;
        c->top_sub = 0;
    }
    if (c->top >= lines) {
        // One line past the end is legal while virtual rows after the last line are shown.
        if (c->top == lines && c->top_vrows > 0) {
            c->top_sub = 0;
            return;
        }
        c->top = lines - 1 > 0 ? lines - 1 : 0;
        c->top_sub = 0;
        c->top_vrows = 0;
    }
    if (c->wrap_width > 0) {
        int64_t last = rows_of(c, rope, c->top) - 1;
        if (c->top_sub > last) c->top_sub = last;
        if (c->top_sub < 0) c->top_sub = 0;
    } else {
        c->top_sub = 0;
    }
}

void cursor_center_view(Cursor* c) {
    if (c->height <= 0) return;
    c->top = folds_step_line(c->folds, c->line, -(c->height / 2), 0);
    c->top_sub = 0;
    c->top_vrows = 0;
}

void cursor_center_on_line(Cursor* c, const Rope_Node* rope, int64_t n) {
    int64_t h = c->height < 1 ? 24 : c->height;
    int64_t last = last_line(rope);
    int64_t n2 = n < 0 ? 0 : n > last ? last : n;
    if (scroll_active(c)) {
        c->top = n2;
        c->top_sub = 0;
        c->top_vrows = 0;
        cursor_clamp_scroll(c, rope);
        // The line was made the first row, so going up h / 2 rows centers it by display rows
        // rather than by lines.
        cursor_scroll_rows(c, rope, -(h / 2));
        return;
    }
    if (!c->folds || c->folds->folds.empty()) {
        int64_t t = n - h / 2;
        c->top = t < 0 ? 0 : t > last ? last : t;
    } else {
        n2 = folds_closed_start(c->folds, n2);
        c->top = folds_step_line(c->folds, n2, -(h / 2), 0);
    }
    c->top_sub = 0;
}

int64_t cursor_display_row(const Cursor* c, const Rope_Node* rope, int64_t line, int64_t col) {
    return display_row(c, rope, line, col, c->top_sub, INT64_MAX);
}

View_Row view_row_of_line(const Cursor* c, const Rope_Node* rope, int64_t line, int64_t col) {
    if (!c || !rope || hidden(c, line)) return {};
    int64_t top_sub = c->top_sub;
    if (c->wrap_width > 0) {
        int64_t last = rows_of(c, rope, c->top) - 1;
        // The cursor is const here, so a top_sub left too large by an edit or a new width is cut
        // in a copy.
        if (top_sub > last) top_sub = last;
    }
    return {true, display_row(c, rope, line, col, top_sub, INT64_MAX)};
}

bool cursor_in_view(const Cursor* c, const Rope_Node* rope) {
    if (c->height <= 0) return true;
    if (c->line < c->top) return false;
    // A visible line takes at least one row, so height lines above the cursor already put it off
    // screen; the costlier row sum runs only when this does not decide.
    if (count_visible(c, c->top, c->line, c->height) >= c->height) return false;
    View_Row v = view_row_of_line(c, rope, c->line, c->col);
    return v.ok && v.row >= 0 && v.row < c->height;
}

} // namespace buffer
