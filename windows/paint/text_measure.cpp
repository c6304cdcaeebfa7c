#include "windows/paint/text_measure.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory_resource>
#include <new>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_settings.h"
#include "windows/base/app.h"

namespace windows {

namespace {

bool has_engine(const App& app) {
    const Text_Engine* e = app.text_engine;
    return e && e->create_layout && e->hit_test && e->release;
}

int64_t length_to_nul(const char* text) {
    int64_t n = 0;
    while (text[n] != '\0') n++;
    return n;
}

bool any_non_ascii(const char* text, int64_t len) {
    for (int64_t i = 0; i < len; i++)
        if (static_cast<unsigned char>(text[i]) >= 0x80) return true;
    return false;
}

// The bytes as UTF-16, a sequence that is not UTF-8 becoming U+FFFD; empty when the buffer
// cannot be had.
using Units = std::pmr::vector<char16_t>;
bool to_utf16(const char* text, int64_t len, Units& out) {
    try {
        out.reserve(size_t(len));
        for (int64_t i = 0; i < len;) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            int n = c < 0x80                 ? 0
                    : c >= 0xC2 && c <= 0xDF ? 1
                    : c >= 0xE0 && c <= 0xEF ? 2
                    : c >= 0xF0 && c <= 0xF4 ? 3
                                             : -1;
            uint32_t cp = n == 0 ? c : n == 1 ? c & 0x1F : n == 2 ? c & 0x0F : c & 0x07;
            bool ok = n >= 0 && i + n < len;
            for (int k = 1; ok && k <= n; k++) {
                unsigned char t = static_cast<unsigned char>(text[i + k]);
                ok = (t & 0xC0) == 0x80;
                cp = cp << 6 | (t & 0x3F);
            }
            if (ok && ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
                       (cp >= 0xD800 && cp <= 0xDFFF)))
                ok = false;
            if (!ok) {
                out.push_back(u'\uFFFD');
                i++;
                continue;
            }
            if (cp >= 0x10000) {
                out.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
                out.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
            } else {
                out.push_back(char16_t(cp));
            }
            i += n + 1;
        }
    } catch (const std::bad_alloc&) {
        out.clear();
    }
    return !out.empty();
}

Text_Layout* create(const Text_Engine& e, const char16_t* units, int64_t count, float max_height,
                    bool no_ligatures, bool in_cells) {
    auto make = in_cells && e.create_cell_layout ? e.create_cell_layout : e.create_layout;
    return make(e.context, units, count, 100000.0f, max_height, no_ligatures);
}

// A layout of the bytes, released with the object.
struct Scoped_Layout {
    const Text_Engine* engine = nullptr;
    Text_Layout* layout = nullptr;
    Scoped_Layout(const App& app, const char* text, int64_t len, float max_height,
                  bool no_ligatures, bool in_cells = false) {
        Units units(app_memory::pool_resource());
        if (!to_utf16(text, len, units)) return;
        engine = app.text_engine;
        layout = create(*engine, units.data(), int64_t(units.size()), max_height, no_ligatures,
                        in_cells);
    }
    Scoped_Layout(const Scoped_Layout&) = delete;
    Scoped_Layout& operator=(const Scoped_Layout&) = delete;
    ~Scoped_Layout() {
        if (layout) engine->release(layout);
    }
    bool hit(int64_t position, float* x) const {
        return layout && engine->hit_test(layout, position, x);
    }
    bool box(int64_t position, Text_Box* b) const {
        return layout && engine->hit_box && engine->hit_box(layout, position, b);
    }
};

int64_t sequence_length(unsigned char lead) {
    return lead < 0x80 ? 1 : lead <= 0xDF ? 2 : lead <= 0xEF ? 3 : 4;
}

} // namespace

int64_t utf16_len_of_utf8(const char* text, int64_t len) {
    if (!text || len < 1) return 0;
    int64_t units = 0;
    for (int64_t i = 0; i < len && text[i] != '\0'; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80 || c >= 0xC0) units += c >= 0xF0 ? 2 : 1;
    }
    return units;
}

namespace {

// The estimate of bytes [from, to) going on from x; a NUL ends the text (*to_out where it stopped).
float estimate_on(const App& app, const char* text, int64_t from, int64_t to, float x,
                  int64_t* to_out, bool* at_nul = nullptr) {
    int64_t i = from;
    for (; i < to; i++) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == 0) {
            if (at_nul) *at_nul = true;
            break;
        }
        if (c == '\t')
            x = app.tab_advance * (std::floor(x / app.tab_advance) + 1);
        else if (c < 0x80)
            x += app.ascii_advance[c];
        else if (c >= 0xC0)
            x += app.cell_width;
    }
    if (to_out) *to_out = i;
    return x;
}

} // namespace

float text_width_estimate(const App& app, const char* text, int64_t len) {
    if (!text || len < 1) return 0;
    return estimate_on(app, text, 0, len, 0, nullptr);
}

float text_width(const App& app, const char* text, int64_t len) {
    if (!text || len < 1) return 0;
    float estimate = text_width_estimate(app, text, len);
    if (!any_non_ascii(text, len) || !has_engine(app)) return estimate;
    Scoped_Layout l(app, text, len, 1000.0f, false);
    float x = 0;
    return l.hit(utf16_len_of_utf8(text, len), &x) ? x : estimate;
}

void caret_metrics(const App& app, const char* line, int64_t index, float* out_x,
                   float* out_advance, int64_t line_len, bool in_cells, bool* right_to_left) {
    if (right_to_left) *right_to_left = false;
    int64_t len = !line ? 0 : line_len < 0 ? length_to_nul(line) : line_len;
    // The estimate never reads past the line, whether or not a NUL ends it.
    float x = line ? text_width_estimate(app, line, std::min(index, len)) : 0;
    float advance = line ? text_width_estimate(app, line, std::min(index + 1, len)) - x : 0;
    if (advance < 1.0f) advance = app.cell_width;
    *out_x = x;
    *out_advance = advance;
    if (!line || !has_engine(app) || len <= 0) return;
    Scoped_Layout l(app, line, len, 1000.0f, false, in_cells);
    float hit_x = 0;
    int64_t position = utf16_len_of_utf8(line, std::min(index, len));
    if (!l.hit(position, &hit_x)) return;
    *out_x = hit_x;
    if (index >= len || line[index] == '\t') return;
    // The leading edge of a right-to-left character is its right one: the block goes on its box.
    if (Text_Box b; l.box(position, &b) && b.level % 2 == 1) {
        *out_x = b.left;
        *out_advance = b.width < 1.0f ? app.cell_width : b.width;
        if (right_to_left) *right_to_left = true;
        return;
    }
    int64_t n = sequence_length(static_cast<unsigned char>(line[index]));
    if (n > len - index) n = len - index;
    float end_x = 0;
    if (!l.hit(utf16_len_of_utf8(line, index + n), &end_x)) return;
    float d = end_x - hit_x;
    *out_advance = d < 1.0f ? app.cell_width : d;
}

namespace {

// The height of the last long text measured, which a panel asks again every frame while it shows
// it: a short text costs little to lay out again.
constexpr size_t wrap_memo_min = 16384;
struct Wrap_Memo {
    const Text_Engine* engine = nullptr;
    void* context = nullptr;
    size_t size = 0, hash = 0;
    float max_width = 0, line_height = 0, cell_width = 0, height = 0;
    bool same(const App& app, size_t n, size_t h, float width) const {
        return engine == app.text_engine && context == app.text_engine->context && size == n &&
               hash == h && max_width == width && line_height == app.line_height &&
               cell_width == app.cell_width;
    }
};
Wrap_Memo wrap_memo;

} // namespace

float text_wrap_height(const App& app, std::string_view text, float max_width) {
    const Text_Engine* engine = app.text_engine;
    if (!engine || !engine->wrap_height || text.empty()) return app.line_height;
    bool long_text = text.size() >= wrap_memo_min;
    size_t hash = long_text ? std::hash<std::string_view>{}(text) : 0;
    if (long_text && wrap_memo.same(app, text.size(), hash, max_width)) return wrap_memo.height;
    Units units(app_memory::pool_resource());
    if (!to_utf16(text.data(), int64_t(text.size()), units)) return app.line_height;
    float height = 0;
    if (!engine->wrap_height(engine->context, units.data(), int64_t(units.size()), max_width,
                             100000.0f, &height) ||
        !(height > 0))
        return app.line_height;
    if (long_text)
        wrap_memo = {engine,    engine->context, text.size(),    hash,
                     max_width, app.line_height, app.cell_width, height};
    return height;
}

Line_Layout::~Line_Layout() {
    if (layout && app && app->text_engine) app->text_engine->release(layout);
}

namespace {

bool is_ascii_letter(unsigned char c) {
    return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
}

// How far a cut looks for a letter before it takes the whole line (or its start).
constexpr int64_t cut_search = 256;

int64_t cut_after(const char* text, int64_t len, int64_t at) {
    for (int64_t j = at; j < len && j < at + cut_search; j++)
        if (is_ascii_letter(static_cast<unsigned char>(text[j]))) return j;
    return len;
}

void add_mark(Line_Layout* line, const Line_Layout::Walk& w) {
    if (line->marks_used == Line_Layout::marks_max) {
        // Every other mark goes and the rest lie twice as far apart.
        for (int k = 0; k < Line_Layout::marks_max / 2; k++)
            line->marks[k] = line->marks[2 * k + 1];
        line->marks_used = Line_Layout::marks_max / 2;
        line->mark_step *= 2;
    }
    line->marks[line->marks_used++] = w;
}

// One byte more of a walk; false at a NUL, which ends it.
inline bool advance_by(const App& app, unsigned char c, float& x, int64_t& units) {
    if (c < 0x80) {
        if (c == '\t')
            x = app.tab_advance * (std::floor(x / app.tab_advance) + 1);
        else if (c == 0)
            return false;
        else
            x += app.ascii_advance[c];
        units++;
    } else if (c >= 0xC0) {
        x += app.cell_width;
        units += c >= 0xF0 ? 2 : 1;
    }
    return true;
}

int64_t next_mark(const Line_Layout* line) {
    return (line->marks_used ? line->marks[line->marks_used - 1].at : 0) + line->mark_step;
}

// The estimate and the UTF-16 count of the line's first `prefix` bytes (a NUL ends both), going
// on from the last walk, or from the nearest mark before `prefix` when it lies left of it.
const Line_Layout::Walk& walk_to(Line_Layout* line, int64_t prefix) {
    Line_Layout::Walk& w = line->walk;
    prefix = std::max(prefix, line->start.at);
    if (prefix < w.at) {
        int k = line->marks_used;
        while (k > 0 && line->marks[k - 1].at > prefix) k--;
        w = k > 0 ? line->marks[k - 1] : line->start;
    }
    if (w.to_nul) return w;
    const App& app = *line->app;
    const char* text = line->text;
    Line_Layout::Walk now = w;
    const int64_t from = now.at;
    // From mark to mark, the walk in locals.
    while (now.at < prefix && !now.to_nul) {
        int64_t mark_at = next_mark(line);
        if (now.at >= mark_at) {
            add_mark(line, now);
            continue;
        }
        const int64_t stop = std::min(prefix, mark_at);
        int64_t i = now.at, units = now.units;
        float x = now.x;
        for (; i < stop; i++) {
            if (!advance_by(app, static_cast<unsigned char>(text[i]), x, units)) {
                now.to_nul = true;
                break;
            }
        }
        now.at = i;
        now.x = x;
        now.units = units;
    }
    line->walked += now.at - from;
    w = now;
    return w;
}

void build(Line_Layout* line) {
    if (line->built) return;
    line->built = true;
    const App& app = *line->app;
    const char* text = line->text + line->start.at;
    int64_t len = line->len - line->start.at;
    if (line->text && len >= 1 && has_engine(app) && any_non_ascii(text, len)) {
        Units units(app_memory::pool_resource());
        if (to_utf16(text, len, units))
            line->layout = create(*app.text_engine, units.data(), int64_t(units.size()),
                                  app.line_height + 4.0f, editor::no_ligatures, line->in_cells);
    }
}

// Forgets the layout and the walks, as before the first query.
void unbuild(Line_Layout* line) {
    if (line->layout) line->app->text_engine->release(line->layout);
    line->layout = nullptr;
    line->built = false;
    line->walk = line->start;
    line->marks_used = 0;
    line->mark_step = 256;
}

} // namespace

bool line_layout_right_to_left(Line_Layout* line) {
    if (!line || !line->app) return false;
    build(line);
    const Text_Engine* e = line->app->text_engine;
    return line->layout && e->right_to_left && e->right_to_left(line->layout);
}

bool line_layout_box(Line_Layout* line, int64_t offset, Text_Box* box) {
    if (!line || !line->app || offset < line->start.at || offset >= line->len) return false;
    build(line);
    const Text_Engine* e = line->app->text_engine;
    if (!line->layout || !e->hit_box || !e->hit_box(line->layout, walk_to(line, offset).units, box))
        return false;
    box->left += line->start.x;
    return true;
}

float line_layout_x(Line_Layout* line, int64_t prefix) {
    if (!line || !line->app) return 0;
    build(line);
    if (prefix > line->len) prefix = line->len;
    if (prefix <= line->start.at || !line->text) return line->start.x;
    const Line_Layout::Walk& w = walk_to(line, prefix);
    float x = 0;
    if (line->layout && line->app->text_engine->hit_test(line->layout, w.units, &x))
        return line->start.x + x;
    return w.x;
}

void line_caret_metrics(Line_Layout* line, int64_t index, float* out_x, float* out_advance,
                        bool* right_to_left) {
    if (right_to_left) *right_to_left = false;
    *out_x = 0;
    *out_advance = line && line->app ? line->app->cell_width : 0;
    if (!line || !line->app || !line->text) return;
    const App& app = *line->app;
    build(line);
    int64_t len = line->len;
    index = std::max<int64_t>(index, 0);
    float x = walk_to(line, std::min(index, len)).x;
    float advance = walk_to(line, std::min(index + 1, len)).x - x;
    if (advance < 1.0f) advance = app.cell_width;
    *out_x = x;
    *out_advance = advance;
    if (!line->layout || len <= 0) return;
    float hit_x = 0;
    if (!app.text_engine->hit_test(line->layout, walk_to(line, std::min(index, len)).units, &hit_x))
        return;
    hit_x += line->start.x;
    *out_x = hit_x;
    if (index >= len || line->text[index] == '\t') return;
    // The leading edge of a right-to-left character is its right one: the block goes on its box.
    if (Text_Box box; line_layout_box(line, index, &box) && box.level % 2 == 1) {
        *out_x = box.left;
        *out_advance = box.width < 1.0f ? app.cell_width : box.width;
        if (right_to_left) *right_to_left = true;
        return;
    }
    int64_t n = sequence_length(static_cast<unsigned char>(line->text[index]));
    if (n > len - index) n = len - index;
    float end_x = 0;
    if (!app.text_engine->hit_test(line->layout, walk_to(line, index + n).units, &end_x)) return;
    end_x += line->start.x;
    float d = end_x - hit_x;
    *out_advance = d < 1.0f ? app.cell_width : d;
}

void line_layout_spans(Line_Layout* line, int64_t a, int64_t z, std::vector<X_Span>& out) {
    out.clear();
    if (!line || !line->app || !line->text) return;
    a = std::clamp<int64_t>(a, line->start.at, std::max(line->len, line->start.at));
    z = std::clamp<int64_t>(z, a, std::max(line->len, line->start.at));
    if (z <= a) return;
    if (!line_layout_right_to_left(line)) {
        out.push_back({line_layout_x(line, a), line_layout_x(line, z)});
        return;
    }
    for (int64_t q = a; q < z;) {
        int64_t n = std::min(sequence_length(static_cast<unsigned char>(line->text[q])), z - q);
        X_Span s;
        if (Text_Box box; line_layout_box(line, q, &box))
            s = {box.left, box.left + box.width};
        else
            s = {line_layout_x(line, q), line_layout_x(line, q + n)};
        if (s.x1 > s.x0) out.push_back(s);
        q += n;
    }
    std::sort(out.begin(), out.end(), [](const X_Span& l, const X_Span& r) { return l.x0 < r.x0; });
    size_t kept = 0;
    for (size_t i = 0; i < out.size(); i++) {
        if (kept > 0 && out[i].x0 <= out[kept - 1].x1 + 0.01f)
            out[kept - 1].x1 = std::max(out[kept - 1].x1, out[i].x1);
        else
            out[kept++] = out[i];
    }
    out.resize(kept);
}

int64_t line_layout_offset_at(Line_Layout* line, float x, int64_t from) {
    if (!line || !line->app || !line->text || line->len <= 0) return 0;
    from = std::clamp<int64_t>(from, line->start.at, line->len);
    if (from == 0 && x <= 0) return 0;
    build(line);
    const App& app = *line->app;
    const char* text = line->text;
    // One walk on from `from`, each character's x read as line_layout_x reads it.
    Line_Layout::Walk w = walk_to(line, from);
    const int64_t start = w.at;
    bool found = false;
    while (!found && !w.to_nul && w.at < line->len) {
        int64_t mark_at = next_mark(line);
        if (w.at >= mark_at) {
            add_mark(line, w);
            continue;
        }
        const int64_t stop = std::min(line->len, mark_at);
        int64_t i = w.at, units = w.units;
        float px = w.x;
        for (; i < stop; i++) {
            unsigned char c = static_cast<unsigned char>(text[i]);
            if ((c & 0xC0) != 0x80 && i > 0) {
                float at_x = px, hit = 0;
                if (line->layout && app.text_engine->hit_test(line->layout, units, &hit))
                    at_x = line->start.x + hit;
                if (at_x >= x) {
                    found = true;
                    break;
                }
            }
            if (!advance_by(app, c, px, units)) {
                w.to_nul = true;
                break;
            }
        }
        w.at = i;
        w.x = px;
        w.units = units;
    }
    line->walked += w.at - start;
    line->walk = w;
    return found ? w.at : line->len;
}

void line_layout_reach(Line_Layout* line, float x, int64_t slack) {
    if (!line || !line->app || !line->text || line->len <= 0 || line->built) return;
    const int64_t full = line->len;
    bool needs_layout = has_engine(*line->app) && any_non_ascii(line->text, full);
    // The estimate finds the first cut; without a layout it is the answer.
    line->built = true;
    int64_t want = std::min(full, line_layout_offset_at(line, x) + std::max<int64_t>(slack, 0));
    if (!needs_layout) {
        line->len = cut_after(line->text, full, want);
        return;
    }
    for (;;) {
        int64_t cut = cut_after(line->text, full, want);
        unbuild(line);
        line->len = cut;
        // The real text may be narrower than its estimate (marks, zero-width characters).
        if (cut >= full || line_layout_x(line, cut) >= x) return;
        want = std::min(full, std::max(2 * cut, cut + 1));
    }
}

namespace {

// The x of the line's bytes measured from its start up to a cut point without a layout of them
// all: the estimate over ASCII, whose advances are the engine's own for each character alone,
// and a layout of each piece from the cut point before a character that is not ASCII to the one
// after it, whose width is what those bytes take in the whole line. False where the pieces would
// not measure as the whole line does.
struct Prefix_Measure {
    const App& app;
    const char* text;
    int64_t len;
    int64_t at = 0;
    double x = 0;
    int64_t laid_out = 0; // UTF-16 units of the pieces

    bool ascii_to(int64_t to) {
        for (; at < to; at++) {
            unsigned char c = static_cast<unsigned char>(text[at]);
            // A NUL ends the estimate and a line break starts a new line of the layout.
            if (c == 0 || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) return false;
            if (c == '\t')
                x = double(app.tab_advance) * (std::floor(x / app.tab_advance) + 1);
            else
                x += app.ascii_advance[c];
        }
        return true;
    }

    // On to `to`, 0, the line's end or an ASCII letter.
    bool to(int64_t to) {
        const Text_Engine& e = *app.text_engine;
        while (at < to) {
            int64_t q = at;
            while (q < to && static_cast<unsigned char>(text[q]) < 0x80) q++;
            if (q == to) return ascii_to(to);
            int64_t p0 = std::max(at, line_cut_before(text, len, q));
            int64_t p1 = std::min(to, cut_after(text, len, q + 1));
            if (!ascii_to(p0)) return false;
            for (int64_t i = p0; i < p1; i++) {
                unsigned char c = static_cast<unsigned char>(text[i]);
                if (c == 0 || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C) return false;
                // NEL, the line and paragraph separators, and the explicit direction marks.
                if (c == 0xC2 && i + 1 < p1 && static_cast<unsigned char>(text[i + 1]) == 0x85)
                    return false;
                if (c == 0xE2 && i + 2 < p1) {
                    unsigned char b1 = static_cast<unsigned char>(text[i + 1]),
                                  b2 = static_cast<unsigned char>(text[i + 2]);
                    if ((b1 == 0x80 && b2 >= 0xA8 && b2 <= 0xAE) ||
                        (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9))
                        return false;
                }
            }
            Units units(app_memory::pool_resource());
            if (!to_utf16(text + p0, p1 - p0, units) ||
                int64_t(units.size()) != utf16_len_of_utf8(text + p0, p1 - p0))
                return false;
            Text_Layout* l = create(e, units.data(), int64_t(units.size()), app.line_height + 4.0f,
                                    editor::no_ligatures, false);
            if (!l) return false;
            // The piece was laid out from x 0, its tabs on stops of their own: the stretches
            // between them are taken from it and each tab goes to the line's next stop.
            bool ok = !(e.right_to_left && e.right_to_left(l));
            float stretch = 0, caret = 0;
            for (int64_t i = p0, u = 0; ok && i < p1; i++) {
                unsigned char c = static_cast<unsigned char>(text[i]);
                if (c == '\t') {
                    float before = 0, after = 0;
                    ok = e.hit_test(l, u, &before) && e.hit_test(l, u + 1, &after);
                    x += before - stretch;
                    x = double(app.tab_advance) * (std::floor(x / app.tab_advance) + 1);
                    stretch = after;
                }
                if (c < 0x80 || c >= 0xC0) u += c >= 0xF0 ? 2 : 1;
            }
            ok = ok && e.hit_test(l, int64_t(units.size()), &caret);
            e.release(l);
            if (!ok) return false;
            x += caret - stretch;
            laid_out += int64_t(units.size());
            at = p1;
        }
        return true;
    }
};

} // namespace

int64_t line_layout_view(Line_Layout* line, float left, float right, int64_t slack) {
    if (!line || !line->app || !line->text || line->len <= 0 || line->built) return 0;
    const App& app = *line->app;
    const int64_t full = line->len;
    slack = std::max<int64_t>(slack, 0);
    if (line->in_cells) left = 0; // a wrapped row is laid out whole
    auto from_start = [&] {
        line_layout_reach(line, right, slack);
        return left > 0 ? line_cut_before(line->text, line->len,
                                          line_layout_offset_at(line, left) - slack)
                        : 0;
    };
    if (left <= 0 || !has_engine(app) || !any_non_ascii(line->text, full)) return from_start();
    // The estimate's offsets at the edges, then the first cut point whose real x is at or left of
    // the left edge (characters wider than their estimate push it back).
    Line_Layout estimate;
    estimate.app = &app;
    estimate.text = line->text;
    estimate.len = full;
    estimate.built = true;
    int64_t from =
        line_cut_before(line->text, full, line_layout_offset_at(&estimate, left) - slack);
    int64_t want = std::min(full, line_layout_offset_at(&estimate, right, from) + slack);
    Prefix_Measure m{app, line->text, full};
    for (int64_t back = std::max<int64_t>(slack, 8);;) {
        if (!m.to(from)) return from_start();
        if (m.x <= left || from == 0) break;
        back *= 2;
        from = line_cut_before(line->text, full, from - back);
        m.at = 0;
        m.x = 0;
    }
    line->start = {from, float(m.x), 0, false};
    for (;;) {
        int64_t cut = cut_after(line->text, full, want);
        unbuild(line);
        line->len = cut;
        // The layout of the shown bytes goes from x 0: a tab in it lands on the line's stops only
        // from one of them.
        const char* shown = line->text + from;
        if (std::fmod(m.x, double(app.tab_advance)) != 0 &&
            std::find(shown, line->text + cut, '\t') != line->text + cut &&
            any_non_ascii(shown, cut - from)) {
            unbuild(line);
            line->start = {};
            line->walk = {};
            line->len = full;
            return from_start();
        }
        // The real text may be narrower than its estimate (marks, zero-width characters).
        if (cut >= full || line_layout_x(line, cut) >= right) return from;
        want = std::min(full, std::max(2 * cut, cut + 1));
    }
}

int64_t line_cut_after(const char* text, int64_t len, int64_t at) {
    if (!text || at >= len) return std::max<int64_t>(len, 0);
    return cut_after(text, len, std::max<int64_t>(at, 0));
}

int64_t line_cut_before(const char* text, int64_t len, int64_t at) {
    if (!text || at <= 0) return 0;
    if (at >= len) return len;
    for (int64_t j = at; j > 0 && j > at - cut_search; j--)
        if (is_ascii_letter(static_cast<unsigned char>(text[j]))) return j;
    return 0;
}

} // namespace windows
