#include "windows/paint/text_measure.h"

#include <algorithm>
#include <cmath>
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
                   float* out_advance, int64_t line_len, bool in_cells) {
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
        return;
    }
    int64_t n = sequence_length(static_cast<unsigned char>(line[index]));
    if (n > len - index) n = len - index;
    float end_x = 0;
    if (!l.hit(utf16_len_of_utf8(line, index + n), &end_x)) return;
    float d = end_x - hit_x;
    *out_advance = d < 1.0f ? app.cell_width : d;
}

float text_wrap_height(const App& app, std::string_view text, float max_width) {
    const Text_Engine* engine = app.text_engine;
    if (!engine || !engine->wrap_height || text.empty()) return app.line_height;
    Units units(app_memory::pool_resource());
    if (!to_utf16(text.data(), int64_t(text.size()), units)) return app.line_height;
    float height = 0;
    if (!engine->wrap_height(engine->context, units.data(), int64_t(units.size()), max_width,
                             100000.0f, &height) ||
        !(height > 0))
        return app.line_height;
    return height;
}

Line_Layout::~Line_Layout() {
    if (layout && app && app->text_engine) app->text_engine->release(layout);
}

namespace {

// utf16_len_of_utf8 of the line's first `prefix` bytes, going on from the last count when the
// offsets come left to right.
int64_t units_up_to(Line_Layout* line, int64_t prefix) {
    if (prefix < line->counted) {
        line->counted = 0;
        line->counted_units = 0;
        line->counted_to_nul = false;
    }
    if (line->counted_to_nul) return line->counted_units;
    int64_t i = line->counted, units = line->counted_units;
    for (; i < prefix; i++) {
        unsigned char c = static_cast<unsigned char>(line->text[i]);
        if (c == 0) {
            line->counted_to_nul = true;
            break;
        }
        if (c < 0x80 || c >= 0xC0) units += c >= 0xF0 ? 2 : 1;
    }
    line->counted = i;
    line->counted_units = units;
    return units;
}

} // namespace

namespace {

void build(Line_Layout* line) {
    const App& app = *line->app;
    if (line->built) return;
    line->built = true;
    if (line->text && line->len >= 1 && has_engine(app) && any_non_ascii(line->text, line->len)) {
        Units units(app_memory::pool_resource());
        if (to_utf16(line->text, line->len, units))
            line->layout = create(*app.text_engine, units.data(), int64_t(units.size()),
                                  app.line_height + 4.0f, editor::no_ligatures, line->in_cells);
    }
}

} // namespace

bool line_layout_right_to_left(Line_Layout* line) {
    if (!line || !line->app) return false;
    build(line);
    const Text_Engine* e = line->app->text_engine;
    return line->layout && e->right_to_left && e->right_to_left(line->layout);
}

bool line_layout_box(Line_Layout* line, int64_t offset, Text_Box* box) {
    if (!line || !line->app || offset < 0 || offset >= line->len) return false;
    build(line);
    const Text_Engine* e = line->app->text_engine;
    return line->layout && e->hit_box && e->hit_box(line->layout, units_up_to(line, offset), box);
}

float line_layout_x(Line_Layout* line, int64_t prefix) {
    if (!line || !line->app) return 0;
    const App& app = *line->app;
    build(line);
    if (prefix > line->len) prefix = line->len;
    if (prefix <= 0) return 0;
    float x = 0;
    if (line->layout && app.text_engine->hit_test(line->layout, units_up_to(line, prefix), &x))
        return x;
    if (!line->text) return 0;
    if (line->estimated_to_nul && prefix > line->estimated) return line->estimated_x;
    if (prefix < line->estimated) {
        line->estimated = 0;
        line->estimated_x = 0;
        line->estimated_to_nul = false;
    }
    line->estimated_x = estimate_on(app, line->text, line->estimated, prefix, line->estimated_x,
                                    &line->estimated, &line->estimated_to_nul);
    return line->estimated_x;
}

} // namespace windows
