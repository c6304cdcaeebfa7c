#include "core/buffer/wrap.h"

#include <algorithm>
#include <string>
#include <vector>

#include "core/buffer/journal.h"

#include "core/buffer/scratch.h"
#include "core/buffer/utf8.h"

namespace buffer {

int64_t wrap_next_break(std::string_view text, int64_t s, int64_t wrap_width, int64_t tab_width) {
    int64_t n = int64_t(text.size());
    if (s >= n) return n;
    if (s < 0) s = 0;
    int64_t t = tab_width < 2 ? 1 : tab_width;
    int64_t w = 0;
    int64_t p = s;
    while (p < n) {
        // A run of one-column bytes is counted, not walked: the byte that passes the width is
        // the one `room` columns on.
        int64_t room = std::max<int64_t>(wrap_width - w, 0);
        if (p + room > s) {
            int64_t reach = std::min(n, p + room + 1);
            int64_t q = utf8::plain_run_end(text.data(), p, reach);
            if (q == reach) return reach > p + room ? p + room : n;
            w += q - p;
            p = q;
            if (w > wrap_width && p > s) return p;
        }
        uint8_t b = static_cast<uint8_t>(text[size_t(p)]);
        if (b == '\t')
            w += t - w % t;
        else
            w += b < 0x80 ? 1 : utf8::char_width_at(text, p);
        if (w > wrap_width && p > s) return p;
        int64_t step = utf8::lead_len(b);
        if (step > n - p) step = n - p;
        p += step;
    }
    return n;
}

int64_t wrap_segment_count(std::string_view text, int64_t wrap_width, int64_t tab_width) {
    if (wrap_width <= 0) return 1;
    int64_t n = int64_t(text.size());
    int64_t rows = 0;
    for (int64_t p = 0; p < n; ++rows) p = wrap_next_break(text, p, wrap_width, tab_width);
    return rows > 0 ? rows : 1;
}

int64_t wrap_segment_of(std::string_view text, int64_t c, int64_t wrap_width, int64_t tab_width) {
    if (wrap_width <= 0) return 0;
    int64_t n = int64_t(text.size());
    int64_t p = 0;
    for (int64_t index = 0;; ++index) {
        int64_t e = wrap_next_break(text, p, wrap_width, tab_width);
        if (c < e || e >= n) return index;
        p = e;
    }
}

Segment wrap_segment(std::string_view text, int64_t i, int64_t wrap_width, int64_t tab_width) {
    int64_t n = int64_t(text.size());
    if (wrap_width <= 0) return {0, n};
    int64_t p = 0;
    for (int64_t index = 0;; ++index) {
        int64_t e = wrap_next_break(text, p, wrap_width, tab_width);
        if (index >= i || e >= n) return {p, e};
        p = e;
    }
}

int64_t _wrap_index_walked = 0;

namespace {

// Bytes [from, from + size) of one line, fetched from the rope a window at a time.
struct Line_Reader {
    const Rope_Node* rope = nullptr;
    int64_t line_start = 0;
    int64_t len = 0;
    int64_t from = 0;
    std::string buf;

    void fetch(int64_t a, int64_t b) {
        a = std::clamp<int64_t>(a, 0, len);
        b = std::clamp<int64_t>(b, a, len);
        buf.resize(size_t(b - a));
        _copy_range(rope, line_start + a, b - a, buf.data(), b - a);
        from = a;
    }
    int64_t end() const { return from + int64_t(buf.size()); }
};

// A question walks on from a remembered start at most about a stride away: its first fetch holds
// that walk, and grows only for a segment longer than the rest.
constexpr int64_t reader_window = 2 * wrap_index_stride;

// The break after the segment start s, as wrap_next_break finds it in the whole line: a break in
// the window counts once the character it falls on is there whole (at most 4 bytes).
int64_t reader_next_break(Line_Reader& r, int64_t s, int64_t wrap_width, int64_t tab_width) {
    if (s >= r.len) return r.len;
    if (s < r.from || s >= r.end()) r.fetch(s, s + reader_window);
    for (;;) {
        int64_t e = r.from + wrap_next_break(r.buf, s - r.from, wrap_width, tab_width);
        if (r.end() >= r.len || e + 4 <= r.end()) {
            _wrap_index_walked += e - s;
            return e;
        }
        r.fetch(s, s + std::max<int64_t>(2 * (r.end() - s), reader_window));
    }
}

struct Mark {
    int64_t start = 0; // a segment's first byte
    int64_t index = 0; // and its index
};

struct Line_Index {
    Rope_Tag tag = 0; // 0: a free slot
    int64_t seq = 0;  // the journal's number when the tag was seen
    int64_t line = 0;
    int64_t wrap_width = 0;
    int64_t tab_width = 0;
    std::vector<Mark> marks; // marks[0] = {0, 0}, then in order
    bool complete = false;   // the walk reached the line's end: rows and last_start hold
    int64_t rows = 0;
    uint64_t used = 0;
};

constexpr size_t index_slots = 8;
thread_local std::vector<Line_Index> slots(index_slots);
thread_local uint64_t index_clock = 0;

void walk_to_end(Line_Index& x, Line_Reader& r) {
    Mark m = x.marks.back();
    int64_t s = m.start, k = m.index, last_mark = s;
    for (;;) {
        int64_t e = reader_next_break(r, s, x.wrap_width, x.tab_width);
        if (e >= r.len) break;
        s = e;
        ++k;
        if (s - last_mark >= wrap_index_stride) {
            x.marks.push_back({s, k});
            last_mark = s;
        }
    }
    x.rows = k + 1;
    x.complete = true;
}

// Brings slot x in step with the rope when the journal leads there; false when it does not.
bool catch_up(Line_Index& x, const Rope_Node* rope) {
    Line_Moved mv;
    if (!journal_follow_line(x.seq, x.tag, x.line, rope, &mv)) return false;
    x.tag = rope_tag(rope);
    x.seq = edit_seq_now();
    if (mv.dropped) {
        x.tag = 0;
        return true;
    }
    x.line = mv.line;
    if (mv.keep_before != INT64_MAX) {
        // A start stays when the bytes that placed it, through the character at it, are older.
        auto it = std::upper_bound(x.marks.begin() + 1, x.marks.end(), mv.keep_before - 4,
                                   [](int64_t b, const Mark& m) { return b < m.start; });
        x.marks.erase(it, x.marks.end());
        x.complete = false;
    }
    return true;
}

// The index of a long line, in step with the rope and walked to its end.
Line_Index& index_of(Line_Reader& r, int64_t line, int64_t wrap_width, int64_t tab_width) {
    const Rope_Node* rope = r.rope;
    Rope_Tag tag = rope_tag(rope);
    Line_Index* hit = nullptr;
    for (Line_Index& x : slots) {
        if (x.tag == 0 || x.wrap_width != wrap_width || x.tab_width != tab_width) continue;
        if (x.tag != tag && !catch_up(x, rope)) continue;
        if (x.tag == tag && x.line == line) {
            hit = &x;
            break;
        }
    }
    if (!hit) {
        hit = &*std::min_element(slots.begin(), slots.end(),
                                 [](const Line_Index& a, const Line_Index& b) {
                                     return (a.tag != 0 ? a.used : 0) < (b.tag != 0 ? b.used : 0);
                                 });
        hit->tag = tag;
        hit->seq = edit_seq_now();
        hit->line = line;
        hit->wrap_width = wrap_width;
        hit->tab_width = tab_width;
        hit->marks.assign(1, Mark{});
        hit->complete = false;
    }
    hit->used = ++index_clock;
    if (!hit->complete) walk_to_end(*hit, r);
    return *hit;
}

// A reader over line `line`, and whether the line is long enough to be indexed.
bool long_line(Line_Reader& r, const Rope_Node* rope, int64_t line) {
    auto [start, end] = rope_line_range(rope, line);
    r.rope = rope;
    r.line_start = start;
    r.len = end - start;
    return rope && r.len >= wrap_index_min_len;
}

} // namespace

void _wrap_index_clear() {
    for (Line_Index& x : slots) x = Line_Index{};
    _wrap_index_walked = 0;
}

int64_t rope_line_rows(const Rope_Node* rope, int64_t line, int64_t wrap_width, int64_t tab_width) {
    if (wrap_width <= 0) return 1;
    Line_Reader r;
    if (long_line(r, rope, line)) return index_of(r, line, wrap_width, tab_width).rows;
    Scratch_Scope scratch;
    std::pmr::string text = rope_get_line(rope, line, scratch.resource());
    return wrap_segment_count(text, wrap_width, tab_width);
}

int64_t rope_wrap_segment_of(const Rope_Node* rope, int64_t line, int64_t c, int64_t wrap_width,
                             int64_t tab_width) {
    if (wrap_width <= 0) return 0;
    Line_Reader r;
    if (!long_line(r, rope, line)) {
        Scratch_Scope scratch;
        std::pmr::string text = rope_get_line(rope, line, scratch.resource());
        return wrap_segment_of(text, c, wrap_width, tab_width);
    }
    const Line_Index& x = index_of(r, line, wrap_width, tab_width);
    auto it = std::upper_bound(x.marks.begin(), x.marks.end(), c,
                               [](int64_t v, const Mark& m) { return v < m.start; });
    Mark m = it == x.marks.begin() ? x.marks.front() : *(it - 1);
    for (int64_t p = m.start, index = m.index;; ++index) {
        int64_t e = reader_next_break(r, p, wrap_width, tab_width);
        if (c < e || e >= r.len) return index;
        p = e;
    }
}

Segment rope_wrap_segment(const Rope_Node* rope, int64_t line, int64_t i, int64_t wrap_width,
                          int64_t tab_width) {
    Line_Reader r;
    if (wrap_width <= 0 || !long_line(r, rope, line)) {
        Scratch_Scope scratch;
        std::pmr::string text = rope_get_line(rope, line, scratch.resource());
        return wrap_segment(text, i, wrap_width, tab_width);
    }
    const Line_Index& x = index_of(r, line, wrap_width, tab_width);
    auto it = std::upper_bound(x.marks.begin(), x.marks.end(), i,
                               [](int64_t v, const Mark& m) { return v < m.index; });
    Mark m = it == x.marks.begin() ? x.marks.front() : *(it - 1);
    for (int64_t p = m.start, index = m.index;; ++index) {
        int64_t e = reader_next_break(r, p, wrap_width, tab_width);
        if (index >= i || e >= r.len) return {p, e};
        p = e;
    }
}

void vrows_init(Vrows* v) {
    v->entries.clear();
    v->prefix.clear();
}

void vrows_destroy(Vrows* v) {
    v->entries.clear();
    v->entries.shrink_to_fit();
    v->prefix.clear();
    v->prefix.shrink_to_fit();
}

void vrows_push(Vrows* v, int32_t line, int32_t rows, int32_t base_line) {
    v->entries.push_back({line, rows, base_line});
}

void vrows_finish(Vrows* v) {
    v->prefix.resize(v->entries.size() + 1);
    v->prefix[0] = 0;
    for (size_t k = 0; k < v->entries.size(); ++k)
        v->prefix[k + 1] = v->prefix[k] + v->entries[k].rows;
}

namespace {

// Index of the first entry with line ≥ `line`.
size_t first_at_or_after(const Vrows* v, int64_t line) {
    auto it = std::lower_bound(v->entries.begin(), v->entries.end(), line,
                               [](const Vrows_Entry& e, int64_t l) { return e.line < l; });
    return size_t(it - v->entries.begin());
}

} // namespace

int64_t vrows_at(const Vrows* v, int64_t line) {
    if (!v) return 0;
    size_t i = first_at_or_after(v, line);
    if (i < v->entries.size() && v->entries[i].line == line) return v->entries[i].rows;
    return 0;
}

bool vrows_has_entry(const Vrows* v, int64_t line) {
    if (!v) return false;
    size_t i = first_at_or_after(v, line);
    return i < v->entries.size() && v->entries[i].line == line;
}

int64_t vrows_between(const Vrows* v, int64_t a, int64_t b) {
    if (!v || v->prefix.size() != v->entries.size() + 1 || b <= a) return 0;
    return int64_t(v->prefix[first_at_or_after(v, b + 1)]) -
           int64_t(v->prefix[first_at_or_after(v, a + 1)]);
}

int64_t vrows_total(const Vrows* v) {
    if (!v || v->prefix.empty()) return 0;
    return v->prefix.back();
}

} // namespace buffer
