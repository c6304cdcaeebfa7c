#include "core/buffer/rows.h"

#include <algorithm>
#include <cstring>

#include "core/buffer/utf8.h"
#include "core/elog/elog.h"

namespace buffer {

namespace {

void close_region(Row_Plan* p) {
    p->text.reset();
    if (p->region_open) {
        scratch_end(p->region);
        p->region_open = false;
    }
}

void load_whole_line(Row_Plan* p) {
    close_region(p);
    p->region = scratch_begin();
    p->region_open = true;
    p->text.emplace(rope_get_line(p->rope, p->line, p->region.resource()));
    p->view = *p->text;
    p->text_len = int64_t(p->view.size());
    p->line_len = p->text_len;
    p->partial = false;
    p->text_from = 0;
}

bool emit_segment(Row_Plan* p, Visual_Row* row) {
    // A row past those the caller said it takes: past what is known of a partly fetched line.
    if (p->partial && p->seg_start >= p->known_end) load_whole_line(p);
    std::string_view text = p->view;
    int64_t from = p->text_from;
    int64_t n = p->text_len;
    int64_t s = p->seg_start;
    int64_t e = from + n;
    if (p->wrap_width > 0 && n > 0 && s < from + n)
        e = from + wrap_next_break(text, s - from, p->wrap_width, p->tab_width);
    bool last = e >= p->line_len;
    row->is_virtual = false;
    row->line = p->line;
    row->sub = p->next_sub;
    row->vrow_index = 0;
    row->start = s;
    row->end = e;
    row->first = p->next_sub == 0;
    row->last = last;
    row->cut = last && p->truncated;
    row->text = text;
    row->line_offset = p->line_offset;
    row->line_len = p->line_len;
    row->text_from = from;
    ++p->emitted;
    ++p->next_sub;
    p->seg_start = e;
    if (last) {
        ++p->line;
        p->next_sub = 0;
        p->loaded = false;
        p->vdealt = false;
    }
    return true;
}

// The column for offset o into a target segment of a line: start + min(max(o, 0), its length),
// moved back off continuation bytes (not before the segment start).
int64_t place_in(const Rope_Node* rope, int64_t line, Segment seg, int64_t o) {
    auto [line_start, line_end] = rope_line_range(rope, line);
    int64_t len = seg.end - seg.start;
    int64_t col = seg.start + (o < 0 ? 0 : o > len ? len : o);
    while (col > seg.start && col < line_end - line_start &&
           utf8::is_continuation(static_cast<uint8_t>(rope_byte_at(rope, line_start + col))))
        --col;
    return col;
}

int64_t line_count(const Rope_Node* rope) {
    return rope_newlines(rope) + 1;
}

// The line starting at offset `start` when it lies whole in one leaf and within the cap: its
// bytes are then read where they are, without a copy. The walk remembers the leaf, so the rows of
// a screen mostly descend the rope once.
std::optional<std::string_view> line_in_leaf(Row_Plan* p, int64_t start) {
    const Rope_Node* root = p->rope;
    if (start >= root->len) return std::string_view();
    if (!p->leaf.text || start < p->leaf.start || start >= p->leaf.start + p->leaf.len) {
        p->leaf = rope_leaf_at(root, start);
        if (!p->leaf.text) return std::nullopt;
    }
    const Rope_Leaf& leaf = p->leaf;
    int64_t off = leaf.start;
    const char* first = leaf.text + (start - off);
    size_t room = size_t(off + leaf.len - start);
    const void* nl = std::memchr(first, '\n', room);
    // A line running past its leaf ends in another one, unless this leaf ends the text.
    if (!nl && off + leaf.len < root->len) return std::nullopt;
    size_t n = nl ? size_t(static_cast<const char*>(nl) - first) : room;
    if (p->cap > 0 && int64_t(n) > p->cap) return std::nullopt;
    return std::string_view(first, n);
}

bool is_blank(char c) {
    return c == ' ' || c == '\t';
}

bool is_word_byte(char c) {
    auto b = static_cast<unsigned char>(c);
    return b >= 0x80 || b == '_' || (b >= '0' && b <= '9') ||
           ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
}

// How far the first bytes of a line with wrap width W > 0 have to reach: through the segment with
// index `segments` - 1 or the first that ends past byte `col`, whichever comes first, then (with
// `past_word`) past the word there and the blanks after a word, then `tail` bytes more. `mark`
// names a segment whose start is wanted on the way.
struct Reach {
    int64_t segments = INT64_MAX;
    int64_t col = INT64_MAX;
    bool past_word = false;
    int64_t tail = 0;
    int64_t mark = -1;
};

// Where the first bytes of a line can be cut (`end`, -1 when they do not reach so far short of the
// line's end), the last segment asked for, and the start of the marked one. A break counts as the
// whole line's once the character it falls on is there whole.
struct Cut {
    int64_t end = -1;
    Segment last;
    int64_t mark_start = 0;
};

Cut cut_for(std::string_view t, const Reach& r, int64_t wrap_width, int64_t tab_width) {
    Cut cut;
    int64_t n = int64_t(t.size());
    int64_t s = 0;
    for (int64_t k = 0;; ++k) {
        if (k == r.mark) cut.mark_start = s;
        int64_t e = wrap_next_break(t, s, wrap_width, tab_width);
        if (e + 4 > n) return cut;
        cut.last = {s, e};
        s = e;
        if (k + 1 >= r.segments || e > r.col) break;
    }
    int64_t f = s;
    if (r.past_word) {
        // No keyword or call is longer than this: a longer word or run of blanks (a minified or
        // generated line) is not followed to its end, so the fetch stays near the rows shown.
        constexpr int64_t reach_max = 256;
        int64_t stop = std::min(n, f + reach_max);
        while (f < stop && is_word_byte(t[size_t(f)])) ++f;
        // Blanks after a word: what follows them may still tell what the word is.
        int64_t g = f;
        while (g > 0 && is_blank(t[size_t(g - 1)])) --g;
        stop = std::min(n, f + reach_max);
        if (g > 0 && is_word_byte(t[size_t(g - 1)]))
            while (f < stop && is_blank(t[size_t(f)])) ++f;
    }
    if (f >= n || r.tail > n - f) return cut;
    f += r.tail;
    while (f < n && utf8::is_continuation(static_cast<uint8_t>(t[size_t(f)]))) ++f;
    if (f < n) cut.end = f;
    return cut;
}

struct Prefix {
    Capped_Line line; // truncated: the line goes on past it
    Cut cut;          // of a truncated line
};

// The first bytes of line `line` (of `len` bytes) that `r` needs, or the whole line when that is
// all of it. ASCII takes a byte a column; wider text doubles the fetch until it reaches.
Prefix fetch_prefix(const Rope_Node* rope, int64_t line, int64_t len, int64_t wrap_width,
                    int64_t tab_width, Reach r, std::pmr::memory_resource* allocator) {
    // A segment holds at least a byte: past `len` segments or columns the line is whole anyway.
    int64_t w = std::min(wrap_width, len + 1);
    int64_t segments = std::min(r.segments, len + 1);
    int64_t through = segments > (len + 1) / w ? len + 1 : segments * w;
    int64_t guess = std::min(through, std::min(r.col, len) + w) + (r.past_word ? 64 : 0) +
                    std::clamp<int64_t>(r.tail, 0, len) + 64;
    while (guess < len) {
        Capped_Line cl = rope_get_line_capped(rope, line, guess, allocator);
        if (!cl.truncated) return {std::move(cl), {}};
        Cut cut = cut_for(cl.text, r, wrap_width, tab_width);
        if (cut.end >= 0) {
            cl.text.resize(size_t(cut.end));
            return {std::move(cl), cut};
        }
        guess = guess > len / 2 ? len : guess * 2;
    }
    return {{false, rope_get_line(rope, line, allocator)}, {}};
}

} // namespace

int64_t rows_begin(Row_Plan* plan, const Rope_Node* rope, const Fold_List* folds,
                   const Vrows* vrows, int64_t wrap_width, int64_t tab_width, int64_t line,
                   int64_t sub, int64_t vtop) {
    if (plan->region_open) {
        elog::write(elog::Level::Error, "buffer/rowplan",
                    "rows_begin on an iterator whose previous walk never called rows_end");
        close_region(plan);
    }
    plan->rope = rope;
    plan->folds = folds;
    plan->vrows = vrows;
    plan->wrap_width = wrap_width;
    plan->tab_width = tab_width;
    plan->cap = wrap_width <= 0 ? display_line_cap : 0;
    plan->line_count = rope ? rope->newlines + 1 : 0;
    plan->line = line > 0 ? line : 0;
    plan->next_sub = sub > 0 ? sub : 0;
    plan->seg_start = 0;
    plan->text.reset();
    plan->text_len = 0;
    plan->truncated = false;
    plan->vpending = 0;
    plan->vnext = 0;
    plan->vdealt = false;
    plan->loaded = false;
    plan->finished = false;
    plan->view = {};
    plan->line_offset = 0;
    plan->known_line = -1;
    plan->known_start = 0;
    plan->leaf = {};
    plan->row_budget = 0;
    plan->tail = -1;
    plan->emitted = 0;
    plan->line_len = 0;
    plan->partial = false;
    plan->known_end = 0;
    plan->window_rows = 0;
    plan->window_margin = 0;
    plan->text_from = 0;
    if (vtop > 0) {
        int64_t g = vrows_at(vrows, plan->line);
        if (g > 0) {
            int64_t d = vtop < g ? vtop : g;
            plan->vpending = d;
            plan->vnext = g - d;
            plan->vdealt = true;
            plan->next_sub = 0;
            return d;
        }
    }
    return 0;
}

bool rows_next(Row_Plan* p, Visual_Row* row) {
    *row = Visual_Row{};
    if (p->finished) return false;
    for (;;) {
        if (p->vpending > 0) {
            row->is_virtual = true;
            row->line = p->line;
            row->vrow_index = p->vnext++;
            --p->vpending;
            ++p->emitted;
            return true;
        }
        if (p->line >= p->line_count) {
            if (p->line == p->line_count && !p->vdealt) {
                p->vdealt = true;
                int64_t g = vrows_at(p->vrows, p->line);
                if (g > 0) {
                    p->vpending = g;
                    p->vnext = 0;
                    continue;
                }
            }
            p->finished = true;
            return false;
        }
        if (p->loaded) return emit_segment(p, row);
        if (folds_is_hidden(p->folds, p->line)) {
            ++p->line;
            p->next_sub = 0;
            p->vdealt = false;
            continue;
        }
        if (!p->vdealt) {
            p->vdealt = true;
            int64_t g = vrows_at(p->vrows, p->line);
            if (g > 0) {
                p->vpending = g;
                p->vnext = 0;
                continue;
            }
        }
        int64_t start =
            p->known_line == p->line ? p->known_start : rope_line_start(p->rope, p->line);
        p->line_offset = start;
        // With a row limit, a wrapped line goes only as far as the rows still to come need.
        bool limited = p->wrap_width > 0 && p->row_budget > 0 && p->tail >= 0;
        Reach reach;
        reach.segments = p->next_sub + std::max<int64_t>(p->row_budget - p->emitted, 1);
        reach.past_word = true;
        reach.tail = p->tail;
        reach.mark = p->next_sub;
        Cut cut;
        p->text_from = 0;
        int64_t window_from = -1;
        int64_t len = -1;
        std::optional<std::string_view> in_place = line_in_leaf(p, start);
        if (!in_place && p->wrap_width > 0 && p->window_rows > 0)
            len = rope_line_len(p->rope, p->line);
        if (in_place) {
            // The region stays open for the walk (a copied line before may still be in it).
            if (!p->region_open) {
                p->region = scratch_begin();
                p->region_open = true;
            }
            p->view = *in_place;
            p->truncated = false;
            p->partial = false;
            p->line_len = int64_t(in_place->size());
            p->known_line = p->line + 1;
            p->known_start = start + int64_t(in_place->size()) + 1;
            if (limited) {
                cut = cut_for(p->view, reach, p->wrap_width, p->tab_width);
                if (cut.end >= 0) {
                    p->view = p->view.substr(0, size_t(cut.end));
                    p->partial = true;
                }
            }
        } else if (len >= wrap_index_min_len) {
            // Only the rows to come: from the start of the first through the end of the last,
            // and the few bytes that tell the last one's break.
            close_region(p);
            p->region = scratch_begin();
            p->region_open = true;
            int64_t w = p->wrap_width, t = p->tab_width;
            int64_t rows = rope_line_rows(p->rope, p->line, w, t);
            int64_t from = len, to = len;
            if (p->next_sub < rows) {
                from = rope_wrap_segment(p->rope, p->line, p->next_sub, w, t).start;
                int64_t last = std::min(
                    rows - 1, p->next_sub + std::max<int64_t>(p->window_rows - p->emitted, 1) - 1);
                to = rope_wrap_segment(p->rope, p->line, last, w, t).end;
            }
            int64_t fetch_from = std::max<int64_t>(0, from - p->window_margin);
            int64_t fetch_end = std::min(len, to + std::max<int64_t>(4, p->window_margin));
            p->text.emplace(rope_substring(p->rope, start + fetch_from, fetch_end - fetch_from,
                                           p->region.resource()));
            p->view = *p->text;
            p->text_from = fetch_from;
            p->truncated = false;
            p->partial = to < len;
            p->known_end = to;
            p->line_len = len;
            p->known_line = p->line + 1;
            p->known_start = start + len + 1;
            window_from = from;
        } else if (limited) {
            close_region(p);
            p->region = scratch_begin();
            p->region_open = true;
            int64_t len = rope_line_len(p->rope, p->line);
            Prefix pre = fetch_prefix(p->rope, p->line, len, p->wrap_width, p->tab_width, reach,
                                      p->region.resource());
            p->truncated = false;
            p->partial = pre.line.truncated;
            cut = pre.cut;
            p->line_len = len;
            p->text.emplace(std::move(pre.line.text));
            p->view = *p->text;
            p->known_line = p->line + 1;
            p->known_start = start + len + 1;
        } else {
            close_region(p);
            p->region = scratch_begin();
            p->region_open = true;
            Capped_Line cl = rope_get_line_capped(p->rope, p->line, p->cap, p->region.resource());
            p->truncated = cl.truncated;
            p->partial = false;
            p->text.emplace(std::move(cl.text));
            p->view = *p->text;
            p->line_len = int64_t(p->view.size());
            // A cut line does not tell where the next one starts.
            p->known_line = p->truncated ? -1 : p->line + 1;
            p->known_start = start + int64_t(p->view.size()) + 1;
        }
        p->text_len = int64_t(p->view.size());
        p->seg_start = 0;
        if (window_from >= 0) {
            p->seg_start = window_from;
        } else if (p->partial) {
            // The walk to the top row's segment was made in cutting the line.
            p->known_end = cut.last.end;
            p->seg_start = cut.mark_start;
        } else if (p->wrap_width > 0 && p->next_sub > 0 && p->text_len >= wrap_index_min_len) {
            // A walk that starts far into a long line finds its first segment from the line's
            // remembered breaks.
            int64_t rows = rope_line_rows(p->rope, p->line, p->wrap_width, p->tab_width);
            p->seg_start = p->next_sub >= rows ? p->text_len
                                               : rope_wrap_segment(p->rope, p->line, p->next_sub,
                                                                   p->wrap_width, p->tab_width)
                                                     .start;
        } else if (p->wrap_width > 0) {
            for (int64_t i = 0; i < p->next_sub && p->seg_start < p->text_len; ++i)
                p->seg_start = wrap_next_break(p->view, p->seg_start, p->wrap_width, p->tab_width);
        }
        p->loaded = true;
    }
}

void rows_end(Row_Plan* plan) {
    close_region(plan);
}

void rows_window(Row_Plan* plan, int64_t rows, int64_t margin) {
    plan->window_rows = rows > 0 ? rows : 0;
    plan->window_margin = margin > 0 ? margin : 0;
}

void rows_limit(Row_Plan* plan, int64_t rows, int64_t tail) {
    plan->row_budget = rows > 0 ? rows : 0;
    plan->tail = tail;
}

int64_t row_trailing_blank_start(const Rope_Node* rope, const Visual_Row& row) {
    std::string_view t = row.text;
    int64_t from = row.text_from;
    int64_t have = from + int64_t(t.size());
    // The bytes in [lo, hi) of the line, from the end back, where they lie: the first byte after
    // the last one that is not blank, or lo when all are.
    auto back_over_blanks = [&](int64_t lo, int64_t hi) {
        for (int64_t p = row.line_offset + hi; p > row.line_offset + lo;) {
            Rope_Leaf leaf = rope_leaf_at(rope, p - 1);
            if (!leaf.text) return hi;
            int64_t stop = std::max(leaf.start, row.line_offset + lo);
            for (int64_t q = p; q > stop; --q)
                if (!is_blank(leaf.text[q - 1 - leaf.start])) return q - row.line_offset;
            p = stop;
        }
        return lo;
    };
    if (rope && row.line_len > have) {
        int64_t k = back_over_blanks(have, row.line_len);
        if (k > have) return k;
    }
    while (have > from && is_blank(t[size_t(have - 1 - from)])) --have;
    if (have > from || from == 0 || !rope) return have;
    return back_over_blanks(0, from);
}

Segment_Text rope_segment_at_col(const Rope_Node* rope, int64_t line, int64_t col,
                                 int64_t wrap_width, int64_t tab_width,
                                 std::pmr::memory_resource* allocator) {
    Segment_Text t{std::pmr::string(allocator), {}, 0};
    auto [start, end] = rope_line_range(rope, line);
    t.col = std::clamp<int64_t>(col, 0, end - start);
    int64_t i = rope_wrap_segment_of(rope, line, t.col, wrap_width, tab_width);
    t.segment = rope_wrap_segment(rope, line, i, wrap_width, tab_width);
    t.text =
        rope_substring(rope, start + t.segment.start, t.segment.end - t.segment.start, allocator);
    return t;
}

int64_t cursor_segment_col(const Cursor* c, const Rope_Node* rope, int64_t wrap_width,
                           int64_t tab_width) {
    if (wrap_width <= 0) return c->col;
    int64_t i = rope_wrap_segment_of(rope, c->line, c->col, wrap_width, tab_width);
    return c->col - rope_wrap_segment(rope, c->line, i, wrap_width, tab_width).start;
}

void cursor_row_up(Cursor* c, const Rope_Node* rope) {
    int64_t w = c->wrap_width, t = c->tab_width;
    if (w <= 0) {
        if (c->line <= 0) return;
        c->line = folds_step_line(c->folds, c->line, -1, 0);
        cursor_clamp_col(c, rope, true);
        cursor_follow(c, rope);
        return;
    }
    int64_t i = rope_wrap_segment_of(rope, c->line, c->col, w, t);
    int64_t o = c->col - rope_wrap_segment(rope, c->line, i, w, t).start;
    int64_t target = i - 1;
    if (i < 1) {
        if (c->line <= 0) return;
        c->line = folds_step_line(c->folds, c->line, -1, 0);
        target = rope_line_rows(rope, c->line, w, t) - 1;
    }
    c->col = place_in(rope, c->line, rope_wrap_segment(rope, c->line, target, w, t), o);
    cursor_clamp_col(c, rope, true);
    cursor_follow(c, rope);
}

void cursor_row_down(Cursor* c, const Rope_Node* rope) {
    int64_t w = c->wrap_width, t = c->tab_width;
    int64_t lines = line_count(rope);
    if (w <= 0) {
        int64_t next = folds_next_visible(c->folds, c->line);
        if (next >= lines) return;
        c->line = next;
        cursor_clamp_col(c, rope, true);
        cursor_follow(c, rope);
        return;
    }
    int64_t i = rope_wrap_segment_of(rope, c->line, c->col, w, t);
    int64_t o = c->col - rope_wrap_segment(rope, c->line, i, w, t).start;
    int64_t target = i + 1;
    if (i + 1 >= rope_line_rows(rope, c->line, w, t)) {
        int64_t next = folds_next_visible(c->folds, c->line);
        if (next >= lines) return;
        c->line = next;
        target = 0;
    }
    c->col = place_in(rope, c->line, rope_wrap_segment(rope, c->line, target, w, t), o);
    cursor_clamp_col(c, rope, true);
    cursor_follow(c, rope);
}

void cursor_move_rows(Cursor* c, const Rope_Node* rope, int64_t n) {
    int64_t w = c->wrap_width, t = c->tab_width;
    if (w <= 0 || n == 0) return;
    int64_t lines = line_count(rope);
    int64_t line = c->line;
    int64_t s = rope_wrap_segment_of(rope, line, c->col, w, t);
    int64_t o = c->col - rope_wrap_segment(rope, line, s, w, t).start;
    int64_t target = 0;
    if (n > 0) {
        for (;;) {
            int64_t rows = rope_line_rows(rope, line, w, t);
            int64_t after = rows - 1 - s;
            if (after >= n) {
                target = s + n;
                break;
            }
            int64_t next = folds_next_visible(c->folds, line);
            if (next >= lines) {
                target = rows - 1;
                break;
            }
            n -= after + 1;
            line = next;
            s = 0;
        }
    } else {
        int64_t k = -n;
        while (s < k) {
            if (line <= 0) {
                s = 0;
                k = 0;
                break;
            }
            line = folds_step_line(c->folds, line, -1, 0);
            k -= s + 1;
            s = rope_line_rows(rope, line, w, t) - 1;
        }
        target = s - k;
    }
    c->line = line;
    c->col = place_in(rope, line, rope_wrap_segment(rope, line, target, w, t), o);
    cursor_clamp_col(c, rope, true);
    cursor_follow(c, rope);
}

void cursor_to_view_row(Cursor* c, const Rope_Node* rope, int64_t n) {
    if (n < 0) n = 0;
    int64_t w = c->wrap_width, t = c->tab_width;
    int64_t lines = line_count(rope);
    if (cursor_has_vrows(c)) {
        Row_Plan plan;
        rows_begin(&plan, rope, c->folds, c->vrows, w, t, c->top, c->top_sub, c->top_vrows);
        Visual_Row row;
        bool have = false;
        int64_t line = 0, col = 0;
        for (int64_t index = 0; rows_next(&plan, &row); ++index) {
            if (row.is_virtual) continue;
            have = true;
            line = row.line;
            col = row.start;
            if (index >= n) break;
        }
        rows_end(&plan);
        if (!have) return;
        c->line = line;
        c->col = col;
        cursor_clamp_col(c, rope, true);
        cursor_follow(c, rope);
        return;
    }
    if (w <= 0) {
        cursor_set(c, rope, folds_step_line(c->folds, c->top, n, lines), 0, true);
        return;
    }
    int64_t line = c->top;
    int64_t s = c->top_sub > 0 ? c->top_sub : 0;
    int64_t k = n;
    for (;;) {
        int64_t rows = rope_line_rows(rope, line, w, t);
        if (s > rows - 1) s = rows - 1;
        int64_t after = rows - 1 - s;
        if (after >= k) {
            s += k;
            break;
        }
        int64_t next = folds_next_visible(c->folds, line);
        if (next >= lines) {
            s = rows - 1;
            break;
        }
        k -= after + 1;
        line = next;
        s = 0;
    }
    c->line = line;
    c->col = rope_wrap_segment(rope, line, s, w, t).start;
    cursor_clamp_col(c, rope, true);
    cursor_follow(c, rope);
}

} // namespace buffer
