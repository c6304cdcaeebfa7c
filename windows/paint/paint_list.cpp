/*
 * Records the drawing calls of a frame without drawing anything. Each call appends a fixed-size
 * command to one global list; points, clip rectangles and UTF-16 text go to side arrays, which
 * commands refer to by start and count, so the arrays may grow and move while recording.
 * paint_begin must run before a frame is recorded, since it empties the arrays and frees the
 * colour slots. Colours are copied into the commands, and calls with a null colour record no
 * drawing.
 */
#include "windows/paint/paint_list.h"

#include <new>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_settings.h"
#include "windows/base/app.h"

namespace windows {

Paint_List paint_list;

namespace {

// An append that cannot grow its array is dropped; recording goes on.
template <typename T> bool append(std::pmr::vector<T>& v, const T& value) {
    try {
        v.push_back(value);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Packs three values into one word: the kind from bit 0, the text flags from bit 8 and the font
// selector from bit 16. Kind 2 with flags 1 and selector 3 gives 0x30102. Kind and flags must each
// stay below 256, or they run into the next field.
uint32_t header_of(Paint_Kind kind, uint32_t text_flags = 0) {
    return uint32_t(kind) | text_flags << 8 | uint32_t(paint_list.font_selector) << 16;
}

void record(const Paint_Command& c) {
    append(paint_list.commands, c);
}

void record_shape(Paint_Kind kind, const Paint_Color* color, Paint_Rect rect, float width) {
    if (!color) return;
    Paint_Command c;
    c.header = header_of(kind);
    c.color = *color;
    c.rect = rect;
    c.width = width;
    record(c);
}

// The flags are fixed at the moment of recording, so changing a setting or the font selector later
// in the frame leaves text already recorded as it was.
uint32_t text_flags_now() {
    uint32_t flags = 0;
    if (editor::no_ligatures) flags |= paint_text_no_ligatures;
    if (paint_list.font_selector != 0) flags |= paint_text_font_override;
    if (paint_list.text_in_cells) flags |= paint_text_in_cells;
    return flags;
}

// One code point of strict UTF-8 at `i`, or -1 (overlong forms, surrogates and values past
// U+10FFFF are not UTF-8).
int32_t decode(std::string_view s, size_t& i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        i++;
        return c;
    }
    int n = 0;
    int32_t cp = 0;
    // Starting at C2 rules out C0 and C1, which could begin nothing but overlong forms, so
    // two-byte sequences need no range check at the end.
    if (c >= 0xC2 && c <= 0xDF) {
        n = 1;
        cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 2;
        cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 3;
        cp = c & 0x07;
    } else {
        return -1;
    }
    // The lead byte and its n followers must all lie within the string. Every failure returns with
    // i unchanged, so the caller has to step over the byte itself.
    if (s.size() - i <= size_t(n)) return -1;
    for (int k = 1; k <= n; k++) {
        unsigned char t = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((t & 0xC0) != 0x80) return -1;
        // Each following byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
        // 0x20AC.
        cp = cp << 6 | (t & 0x3F);
    }
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return -1;
    i += size_t(n) + 1;
    return cp;
}

void record_text(Paint_Kind kind, Paint_Text_Span span, Paint_Rect rect, Paint_Point point,
                 uint32_t flags, const Paint_Color* color) {
    Paint_Command c;
    c.header = header_of(kind, flags);
    c.color = *color;
    c.rect = rect;
    c.point = point;
    c.start = span.start;
    c.count = span.count;
    record(c);
}

} // namespace

// Clearing keeps the capacity of the arrays, so a frame no larger than earlier ones need not
// allocate. Any pointer from paint_color is stale after this call, because its slot will be handed
// out again.
void paint_begin() {
    Paint_List& p = paint_list;
    if (!p.created) {
        std::pmr::memory_resource* r = app_memory::pool_resource();
        p.commands = std::pmr::vector<Paint_Command>(r);
        p.points = std::pmr::vector<Paint_Point>(r);
        p.clip_rects = std::pmr::vector<Paint_Rect>(r);
        p.text = std::pmr::vector<char16_t>(r);
        try {
            p.commands.reserve(4096);
            p.points.reserve(256);
            p.clip_rects.reserve(64);
            p.text.reserve(8192);
        } catch (const std::bad_alloc&) {
            // The arrays grow when they can.
        }
        p.created = true;
    }
    p.commands.clear();
    p.points.clear();
    p.clip_rects.clear();
    p.text.clear();
    p.clip_depth = 0;
    p.font_selector = 0;
    p.text_in_cells = false;
    p.color_slots_used = 0;
}

// Every call takes a new slot, even for a colour already asked for. When the slots run out the
// result is null, and the shapes and text given that null are left out.
const Paint_Color* paint_color(float r, float g, float b, float a) {
    Paint_List& p = paint_list;
    if (p.color_slots_used >= paint_color_slot_count) return nullptr;
    Paint_Color& slot = p.color_slots[p.color_slots_used++];
    slot = {r, g, b, a};
    return &slot;
}

void paint_fill_rect(const Paint_Color* color, float x, float y, float w, float h) {
    if (w <= 0 || h <= 0) return;
    record_shape(Paint_Kind::Fill_Rect, color, {x, y, x + w, y + h}, 0);
}

void paint_stroke_rect(const Paint_Color* color, Paint_Rect rect, float width) {
    record_shape(Paint_Kind::Stroke_Rect, color, rect, width);
}

void paint_fill_ellipse(const Paint_Color* color, Paint_Rect rect) {
    record_shape(Paint_Kind::Fill_Ellipse, color, rect, 0);
}

void paint_stroke_ellipse(const Paint_Color* color, Paint_Rect rect, float width) {
    record_shape(Paint_Kind::Stroke_Ellipse, color, rect, width);
}

void paint_path_point(float x, float y) {
    append(paint_list.points, Paint_Point{x, y});
}

// Closes a path whose points were added since the caller noted the array size as start. With start
// 4 and 5 points stored there is one point, too few for a line, so the array is cut back to 4 and
// no command is recorded.
void paint_path_end(uint32_t start, const Paint_Color* color, float width) {
    Paint_List& p = paint_list;
    if (start > p.points.size()) return;
    size_t n = p.points.size() - start;
    if (n < 2 || !color) {
        p.points.resize(start);
        return;
    }
    Paint_Command c;
    c.header = header_of(Paint_Kind::Path);
    c.color = *color;
    c.width = width;
    c.start = start;
    c.count = uint32_t(n);
    record(c);
}

// The rectangle stays in its array after the pop, because the recorded command refers to it by
// index until the next paint_begin.
void paint_push_clip_rect(Paint_Rect rect) {
    Paint_List& p = paint_list;
    if (!append(p.clip_rects, rect)) return;
    Paint_Command c;
    c.header = header_of(Paint_Kind::Push_Clip);
    c.start = uint32_t(p.clip_rects.size() - 1);
    c.count = 1;
    record(c);
    p.clip_depth++;
}

// The pop is recorded even when no clip is open. The balance is judged later: the GPU path
// declines such a frame and the replay skips the pop.
void paint_pop_clip() {
    Paint_Command c;
    c.header = header_of(Paint_Kind::Pop_Clip);
    record(c);
    paint_list.clip_depth--;
}

// Appends the text to the shared array and returns where it lies. The count is in UTF-16 units,
// not bytes or code points, and 0 means empty input or an array that could not grow.
Paint_Text_Span paint_intern_utf8(std::string_view utf8) {
    std::pmr::vector<char16_t>& pool = paint_list.text;
    Paint_Text_Span span{uint32_t(pool.size()), 0};
    size_t before = pool.size();
    for (size_t i = 0; i < utf8.size();) {
        int32_t cp = decode(utf8, i);
        // A byte that is not UTF-8 is drawn as U+FFFD, as the measuring code counts it.
        if (cp < 0) {
            cp = 0xFFFD;
            // Just one byte is skipped, so E2 82 41 gives two replacement characters and then the
            // letter A.
            ++i;
        }
        bool ok;
        if (cp >= 0x10000) {
            // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, whose upper
            // bits give D83D and lower ten bits DE00.
            ok = append(pool, char16_t(0xD800 + ((cp - 0x10000) >> 10))) &&
                 append(pool, char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            ok = append(pool, char16_t(cp));
        }
        if (!ok) {
            // Everything appended for this string is taken back, so neither part of a text nor
            // half a surrogate pair is left behind.
            pool.resize(before);
            return span;
        }
    }
    span.count = uint32_t(pool.size() - before);
    return span;
}

void paint_text_utf8(std::string_view utf8, float x, float y, const Paint_Color* color) {
    if (utf8.empty() || !color) return;
    Paint_Text_Span span = paint_intern_utf8(utf8);
    if (span.count == 0) return;
    record_text(Paint_Kind::Text, span, {}, {x, y}, text_flags_now(), color);
}

void paint_text_in_rect_utf8(std::string_view utf8, Paint_Rect rect, const Paint_Color* color) {
    if (utf8.empty() || !color) return;
    Paint_Text_Span span = paint_intern_utf8(utf8);
    if (span.count == 0) return;
    record_text(Paint_Kind::Text_In_Rect, span, rect, {}, text_flags_now(), color);
}

// The units are copied as they are, without the checks made for UTF-8. The command carries both a
// rectangle and a pen position, and the boxed flag tells it from plain text of the same kind.
void paint_text_utf16_boxed(std::u16string_view units, Paint_Rect rect, Paint_Point point,
                            const Paint_Color* color) {
    if (units.empty() || !color) return;
    std::pmr::vector<char16_t>& pool = paint_list.text;
    size_t before = pool.size();
    for (char16_t u : units)
        if (!append(pool, u)) {
            pool.resize(before);
            return;
        }
    record_text(Paint_Kind::Text, {uint32_t(before), uint32_t(units.size())}, rect, point,
                text_flags_now() | paint_text_boxed, color);
}

void paint_line(const Paint_Color* color, Paint_Point a, Paint_Point b, float width) {
    uint32_t start = uint32_t(paint_list.points.size());
    paint_path_point(a.x, a.y);
    paint_path_point(b.x, b.y);
    paint_path_end(start, color, width);
}

// Fits text to a width counted in cells, one per code point. A width of 100 with cells of 8 gives
// 12: a text of 13 code points shows its first 11, with the ellipsis at x + 88. If it is too long
// and fewer than two cells fit, no text is drawn.
void paint_text_clipped_utf8(const App& window, std::string_view utf8, float x, float y,
                             float max_width, const Paint_Color* color) {
    float cell = window.cell_width;
    if (max_width <= 0 || utf8.empty() || cell <= 0) return;
    paint_push_clip_rect({x, y, x + max_width, y + window.line_height});
    int64_t capacity = int64_t(max_width / cell);
    int64_t points = 0;
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) points++;
    if (capacity >= points) {
        paint_text_utf8(utf8, x, y, color);
    } else if (capacity >= 2) {
        // The first capacity - 1 code points with all their bytes, then the ellipsis.
        int64_t seen = 0;
        size_t cut = 0;
        for (; cut < utf8.size(); cut++) {
            // The loop stops at the lead byte of the first code point that no longer fits, so the
            // cut never splits a character of valid UTF-8.
            if ((static_cast<unsigned char>(utf8[cut]) & 0xC0) != 0x80 && seen++ == capacity - 1)
                break;
        }
        paint_text_utf8(utf8.substr(0, cut), x, y, color);
        paint_text_utf8("\xE2\x80\xA6", x + float(capacity - 1) * cell, y, color);
    }
    paint_pop_clip();
}

// Icon points are fractions of size, and the square is centred in the cell: size 8 in a cell of 8
// by 16 starts 4 below the top. At most four polylines of 17 points are used.
void paint_vector_icon(const Vector_Icon& icon, float x, float y, float cell_width,
                       float cell_height, float size, const Paint_Color* color) {
    float ox = x + (cell_width - size) * 0.5f, oy = y + (cell_height - size) * 0.5f;
    for (int k = 0; k < icon.polylines && k < 4; k++) {
        int n = icon.counts[k] > 17 ? 17 : icon.counts[k];
        if (n < 2) continue;
        uint32_t start = uint32_t(paint_list.points.size());
        for (int i = 0; i < n; i++)
            paint_path_point(ox + icon.points[k][i].x * size, oy + icon.points[k][i].y * size);
        paint_path_end(start, color, 1.3f);
    }
}

// The closed mark points right and the open one down, with the same two half extents swapped
// between the axes. For a cell of 8 by 16 they are 2.72 and 1.92, so the open mark runs from
// 1.28,6.08 through 4,9.92 to 6.72,6.08.
void paint_fold_chevron(const App& window, float x, float y, bool open, const Paint_Color* color) {
    float cw = window.cell_width, lh = window.line_height;
    float cx = x + cw * 0.5f, cy = y + lh * 0.5f, a = 0.34f * cw, b = 0.12f * lh;
    uint32_t start = uint32_t(paint_list.points.size());
    if (open) {
        paint_path_point(cx - a, cy - b);
        paint_path_point(cx, cy + b);
        paint_path_point(cx + a, cy - b);
    } else {
        paint_path_point(cx - b, cy - a);
        paint_path_point(cx + b, cy);
        paint_path_point(cx - b, cy + a);
    }
    paint_path_end(start, color, 1.3f);
}

} // namespace windows
