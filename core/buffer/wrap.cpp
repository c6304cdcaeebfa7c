#include "core/buffer/wrap.h"

#include <algorithm>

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

int64_t rope_line_rows(const Rope_Node* rope, int64_t line, int64_t wrap_width, int64_t tab_width) {
    if (wrap_width <= 0) return 1;
    Scratch_Scope scratch;
    std::pmr::string text = rope_get_line(rope, line, scratch.resource());
    return wrap_segment_count(text, wrap_width, tab_width);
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
