/*
 * Draws the frame's command list into a pixel buffer on the CPU. paint_replay_d2d fills the target
 * with the theme background, then walks the commands in order, drawing each under the top entry of
 * a small clip stack. Rectangles, lines and glyphs are reduced to a coverage per pixel that is
 * blended with the command's colour, and ellipses are handed to the instance rasteriser. Text is
 * first laid out into glyph records, whose bitmaps come from the shared atlas, from a cache kept
 * here or from a single-use rasterisation. The cache, the scratch buffers and the log flag persist
 * between frames without a lock, so replays must not run at the same time.
 */
#include "windows/paint/paint_replay.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/editor/theme.h"
#include "core/elog/elog.h"
#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/text_measure.h"

namespace windows {

namespace {

// Set by the first unbalanced frame and not cleared here, so a painter that gets its clips wrong
// in every frame logs one warning. The counts are still returned for each frame.
bool unbalanced_logged = false;

// Covered fraction of the pixel span [p, p + 1) by [a, b).
float span_overlap(int32_t p, float a, float b) {
    // Pixel 3 against [3.25, 10) gives 0.75. A pixel outside the span gives a negative difference,
    // which the clamp turns into 0.
    return std::clamp(std::min(b, float(p) + 1) - std::max(a, float(p)), 0.0f, 1.0f);
}

// A rectangle antialiased by the area it covers of each pixel.
void fill_rect(Raster_Buffer& t, Raster_Clip clip, float x0, float y0, float x1, float y1,
               const Paint_Color& color) {
    // Written as negated comparisons so that a NaN corner is turned away along with empty
    // rectangles, before it can reach the integer conversions.
    if (!(x1 > x0) || !(y1 > y0)) return;
    // Edges round outwards to take in partly covered pixels, and are clamped while still floats
    // because converting one beyond the range of int32_t is undefined. The limits reach one pixel
    // outside the target, so the clip must lie within it: the loops below index rows without
    // checking.
    Raster_Clip r =
        raster_intersect(clip, {int32_t(std::clamp(std::floor(x0), -1.0f, float(t.width) + 1)),
                                int32_t(std::clamp(std::floor(y0), -1.0f, float(t.height) + 1)),
                                int32_t(std::clamp(std::ceil(x1), -1.0f, float(t.width) + 1)),
                                int32_t(std::clamp(std::ceil(y1), -1.0f, float(t.height) + 1))});
    if (r.empty()) return;
    Raster_Source source = raster_source(color);
    // Only the columns at the two ends can be partly covered; those between are covered whole.
    int32_t whole0 = int32_t(std::clamp(std::ceil(x0), float(r.x0), float(r.x1)));
    // The lower limit of whole0 keeps a column from being blended twice when the rectangle fits
    // inside it. From 2.2 to 2.7, whole0 and whole1 are both 3, and column 2 is drawn once by the
    // first loop with coverage 0.5.
    int32_t whole1 = int32_t(std::clamp(std::floor(x1), float(whole0), float(r.x1)));
    for (int32_t y = r.y0; y < r.y1; y++) {
        // Coverage is the product of both directions: a corner pixel half covered each way gets
        // 0.25.
        float cy = span_overlap(y, y0, y1);
        uint8_t* row = t.pixels.data() + size_t(y) * size_t(t.width) * 4;
        for (int32_t x = r.x0; x < whole0; x++)
            raster_blend(row + size_t(x) * 4, source, cy * span_overlap(x, x0, x1));
        for (int32_t x = whole0; x < whole1; x++) raster_blend(row + size_t(x) * 4, source, cy);
        for (int32_t x = whole1; x < r.x1; x++)
            raster_blend(row + size_t(x) * 4, source, cy * span_overlap(x, x0, x1));
    }
}

// A line of flat ends: axis-parallel ones are rectangles, others covered by their distance.
void draw_line(Raster_Buffer& t, Raster_Clip clip, Paint_Point a, Paint_Point b, float width,
               const Paint_Color& color) {
    float h = width / 2;
    // A segment whose two points coincide also ends here, as a rectangle without width that
    // fill_rect rejects, so it does not reach the division by length.
    if (a.y == b.y)
        return fill_rect(t, clip, std::min(a.x, b.x), a.y - h, std::max(a.x, b.x), a.y + h, color);
    if (a.x == b.x)
        return fill_rect(t, clip, a.x - h, std::min(a.y, b.y), a.x + h, std::max(a.y, b.y), color);
    float dx = b.x - a.x, dy = b.y - a.y;
    float length = std::sqrt(dx * dx + dy * dy);
    float ux = dx / length, uy = dy / length;
    // Coverage fades out half a pixel beyond the line's edge, so the bounds are widened by more
    // than half the width.
    float m = h + 1;
    Raster_Clip r = raster_centres_in(std::min(a.x, b.x) - m, std::min(a.y, b.y) - m,
                                      std::max(a.x, b.x) + m, std::max(a.y, b.y) + m, clip);
    Raster_Source source = raster_source(color);
    for (int32_t y = r.y0; y < r.y1; y++) {
        uint8_t* row = t.pixels.data() + size_t(y) * size_t(t.width) * 4;
        for (int32_t x = r.x0; x < r.x1; x++) {
            float px = float(x) + 0.5f - a.x, py = float(y) + 0.5f - a.y;
            // The dot product with the unit direction is the distance from a along the line; the
            // cross product is the distance to its side.
            float along = px * ux + py * uy, across = std::fabs(px * uy - py * ux);
            // Coverage falls from 1 to 0 across a band one pixel wide centred on the edge. For
            // width 2, a pixel centre 0.5 off the axis gets 1, at 1 it gets 0.5 and at 1.5
            // nothing. The second factor does the same at both ends.
            float c = std::clamp(h + 0.5f - across, 0.0f, 1.0f) *
                      std::clamp(std::min(along, length - along) + 0.5f, 0.0f, 1.0f);
            raster_blend(row + size_t(x) * 4, source, c);
        }
    }
}

// A half_width of 0 asks for a filled ellipse. The instance's rect is origin and size, padded for
// the stroke and its soft edge, while shape is centre and radii: a stroke of width 2 on x from 10
// to 30 gives a quad starting at 8, 24 wide, around centre 20 and radius 10.
void draw_ellipse(Raster_Buffer& t, Raster_Clip clip, const Paint_Command& c, float half_width) {
    Gpu_Instance g;
    float cx = (c.rect.x0 + c.rect.x1) / 2, cy = (c.rect.y0 + c.rect.y1) / 2;
    float rx = (c.rect.x1 - c.rect.x0) / 2, ry = (c.rect.y1 - c.rect.y0) / 2, m = half_width + 1;
    g.rect[0] = cx - rx - m, g.rect[1] = cy - ry - m;
    g.rect[2] = 2 * (rx + m), g.rect[3] = 2 * (ry + m);
    g.shape[0] = cx, g.shape[1] = cy, g.shape[2] = rx, g.shape[3] = ry;
    g.color[0] = c.color.r, g.color[1] = c.color.g, g.color[2] = c.color.b, g.color[3] = c.color.a;
    g.params[0] = gpu_kind_ellipse, g.params[1] = half_width;
    raster_instance(t, clip, g, nullptr, 0);
}

void blit_coverage(Raster_Buffer& t, Raster_Clip clip, int32_t left, int32_t top, int32_t width,
                   int32_t height, const uint8_t* coverage, int64_t pitch,
                   const Paint_Color& color) {
    Raster_Clip r = raster_intersect(clip, {left, top, left + width, top + height});
    Raster_Source source = raster_source(color);
    for (int32_t y = r.y0; y < r.y1; y++) {
        uint8_t* row = t.pixels.data() + size_t(y) * size_t(t.width) * 4;
        // Rows are counted from the bitmap's own top, so clipping skips source rows as well: with
        // top 5 and a clip starting at 7, the first row read is row 2.
        const uint8_t* src = coverage + int64_t(y - top) * pitch;
        for (int32_t x = r.x0; x < r.x1; x++)
            if (uint8_t v = src[x - left])
                raster_blend(row + size_t(x) * 4, source, float(v) * (1.0f / 255));
    }
}

// Coverage of glyphs of fonts the atlas's table has no room for, kept across frames so that a
// window at such a size does not rasterise every glyph of every frame. Emptied when it fills.
struct Own_Glyph {
    // Part of the key so that bitmaps made by one rasteriser are not returned after another is
    // installed.
    const Glyph_Rasteriser* rasteriser = nullptr;
    void* face = nullptr;
    float em_size = 0;
    uint16_t glyph = 0;
    int bin = 0;
    bool operator==(const Own_Glyph&) const = default;
};
struct Own_Glyph_Hash {
    // The glyph is shifted by 2 to leave the low bits to the bin. A collision costs time but
    // cannot mix up glyphs, since the lookup still compares whole keys.
    size_t operator()(const Own_Glyph& g) const {
        return std::hash<const void*>()(g.face) ^ std::hash<float>()(g.em_size) * 31 ^
               (size_t(g.glyph) << 2 | size_t(g.bin)) * 0x9E3779B97F4A7C15ull;
    }
};
// A width of 0 records a glyph that rasterised to nothing, so that it is remembered too.
struct Own_Bitmap {
    int32_t left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> coverage; // width x height
};
// Counts glyphs, not bytes.
constexpr size_t own_glyph_cache_limit = 8192;
std::unordered_map<Own_Glyph, Own_Bitmap, Own_Glyph_Hash> own_glyphs;

// The glyph of a font outside the table, rasterised once; null when it cannot be.
const Own_Bitmap* own_glyph(const Glyph_Font_Entry& font, uint16_t glyph, int bin,
                            std::vector<uint8_t>& scratch) {
    const Glyph_Rasteriser* rs = glyph_atlas.rasteriser;
    const Own_Glyph key{rs, font.face, font.em_size, glyph, bin};
    // Entries of an unordered_map keep their address as it grows, so the pointer holds until the
    // map is cleared. A later call may do that, so the caller must finish with one glyph before
    // asking for the next.
    if (auto found = own_glyphs.find(key); found != own_glyphs.end()) return &found->second;
    Glyph_Bitmap bitmap;
    // A failure is not cached; the next draw of the glyph tries again.
    if (!rs || !rs->rasterise ||
        !rs->rasterise(rs->context, font.face, font.em_size, glyph, bin, scratch, bitmap))
        return nullptr;
    try {
        // Cleared before the insertion, so the new entry survives.
        if (own_glyphs.size() >= own_glyph_cache_limit) own_glyphs.clear();
        Own_Bitmap b;
        if (bitmap.coverage && bitmap.width > 0 && bitmap.height > 0) {
            b = {bitmap.left, bitmap.top, bitmap.width, bitmap.height, {}};
            b.coverage.resize(size_t(bitmap.width) * size_t(bitmap.height));
            // Copied row by row because the source pitch may differ from the width. The cached
            // rows are packed, which is why draw_glyph passes the width as their pitch.
            for (int32_t y = 0; y < bitmap.height; y++)
                std::copy_n(bitmap.coverage + int64_t(y) * bitmap.pitch, bitmap.width,
                            b.coverage.data() + size_t(y) * size_t(bitmap.width));
        }
        return &own_glyphs.emplace(key, std::move(b)).first->second;
    } catch (const std::bad_alloc&) {
        // Running out of memory costs this glyph and not the whole frame.
        return nullptr;
    }
}

// One glyph at the pen (px, py): from the atlas when it holds it or takes it, else rasterised
// for this draw only; a font outside the atlas's table from the replay's own cache.
void draw_glyph(Raster_Buffer& t, Raster_Clip clip, const Glyph_Record& r, float px, float py,
                const Paint_Color& color, const Glyph_Sink_Context& sink,
                std::vector<uint8_t>& scratch) {
    // Far off the window, or not a position at all: nothing to draw, and no integer to make.
    if (!(std::fabs(px) < 1e8f && std::fabs(py) < 1e8f)) return;
    // The bin stands for the horizontal fraction and floor gives the whole pixel, so the two
    // belong together. Vertically there is no bin and the pen goes to a whole row: 10.5 becomes
    // 11.
    int bin = glyph_subpixel_bin(px);
    int32_t x = int32_t(std::floor(px)), y = int32_t(std::trunc(py + 0.5f));
    // Numbers from the table size upwards index the fonts this layout collected in its sink: table
    // size + 2 is own_fonts[2].
    if (r.font >= glyph_font_table_size) {
        size_t k = size_t(r.font - glyph_font_table_size);
        if (k >= sink.own_fonts.size()) return;
        const Own_Bitmap* b = own_glyph(sink.own_fonts[k], r.glyph, bin, scratch);
        if (b && b->width > 0)
            blit_coverage(t, clip, x + b->left, y + b->top, b->width, b->height, b->coverage.data(),
                          b->width, color);
        return;
    }
    Glyph_Atlas& a = glyph_atlas;
    Glyph_Slot slot;
    // Looks the glyph up first and rasterises it into the atlas on a miss. Without an atlas, or
    // when it does not take the glyph, control falls through to the rasterisation below.
    if (a.side > 0 && (glyph_atlas_slot(r.font, r.glyph, bin, &slot) ||
                       glyph_atlas_rasterise(r.font, r.glyph, bin, &slot))) {
        if (slot.empty) return;
        blit_coverage(t, clip, x + slot.left, y + slot.top, slot.width, slot.height,
                      a.bitmap.data() + size_t(slot.y) * size_t(a.side) + slot.x, a.side, color);
        return;
    }
    // This bitmap is not kept, so a glyph that ends up here is rasterised again at its next draw.
    const Glyph_Rasteriser* rs = a.rasteriser;
    if (!rs || !rs->rasterise || r.font >= a.fonts.size()) return;
    const Glyph_Font_Entry& font = a.fonts[r.font];
    Glyph_Bitmap bitmap;
    if (!rs->rasterise(rs->context, font.face, font.em_size, r.glyph, bin, scratch, bitmap) ||
        !bitmap.coverage || bitmap.width <= 0 || bitmap.height <= 0)
        return;
    blit_coverage(t, clip, x + bitmap.left, y + bitmap.top, bitmap.width, bitmap.height,
                  bitmap.coverage, bitmap.pitch, color);
}

// Kept by the caller so that the buffers' capacity is reused from run to run.
struct Text_Scratch {
    std::vector<Glyph_Record> records;
    std::vector<uint8_t> bitmap;
};

// Lays the run out in the box at (x, y) and draws its glyphs, every run of them whatever the GPU
// path could take; false when the layout fails.
bool draw_text(Raster_Buffer& t, Raster_Clip clip, const App& window, const Paint_Command& c,
               float x, float y, float box_width, float box_height, bool wrap,
               Text_Scratch& scratch) {
    const Text_Engine* engine = window.text_engine;
    if (!engine || !engine->draw_glyphs) return false;
    // Widened before the addition so that a large start and count do not wrap around in 32 bits
    // and pass the check.
    if (size_t(c.start) + c.count > paint_list.text.size()) return false;
    // The buffer is shared by all runs; records left from the previous one would be drawn again at
    // this one's origin.
    scratch.records.clear();
    Glyph_Sink_Context sink;
    sink.records = &scratch.records;
    sink.draw_all = true;
    if (!draw_command_glyphs(*engine, c, box_width, box_height, wrap,
                             c.text_flags() & paint_text_no_ligatures, &sink))
        return false;
    // Record positions are relative to the box, so its origin is added here. The sink goes along
    // because it holds the fonts that are outside the table.
    for (const Glyph_Record& r : scratch.records)
        draw_glyph(t, clip, r, x + r.x, y + r.y, c.color, sink, scratch.bitmap);
    return true;
}

} // namespace

Paint_Replay_Result paint_replay_d2d(const App& window, Raster_Buffer& target) {
    Paint_Replay_Result result;
    editor::Color bg = editor::theme[editor::Slot::Bg];
    raster_clear(target, {bg.r, bg.g, bg.b, 1});
    // One entry more than the limit, as entry 0 is the whole target and does not count as a pushed
    // clip.
    Raster_Clip clips[paint_replay_clip_limit + 1];
    int depth = 0;
    clips[0] = raster_whole(target);
    static Text_Scratch scratch;
    for (const Paint_Command& c : paint_list.commands) {
        Raster_Clip clip = clips[depth];
        switch (c.kind()) {
        case Paint_Kind::Fill_Rect:
            fill_rect(target, clip, c.rect.x0, c.rect.y0, c.rect.x1, c.rect.y1, c.color);
            break;
        case Paint_Kind::Stroke_Rect: {
            float z = c.width / 2;
            const Paint_Rect& r = c.rect;
            // The stroke is centred on the rectangle's edge. The horizontal bars include the
            // corners and the vertical ones fit between them, so a translucent colour is not
            // blended twice there: for 10 to 20 with width 2, the top bar spans 9 to 21 and the
            // sides run from 11 to 19.
            fill_rect(target, clip, r.x0 - z, r.y0 - z, r.x1 + z, r.y0 + z, c.color);
            fill_rect(target, clip, r.x0 - z, r.y1 - z, r.x1 + z, r.y1 + z, c.color);
            fill_rect(target, clip, r.x0 - z, r.y0 + z, r.x0 + z, r.y1 - z, c.color);
            fill_rect(target, clip, r.x1 - z, r.y0 + z, r.x1 + z, r.y1 - z, c.color);
            break;
        }
        case Paint_Kind::Fill_Ellipse: draw_ellipse(target, clip, c, 0); break;
        case Paint_Kind::Stroke_Ellipse: draw_ellipse(target, clip, c, c.width / 2); break;
        case Paint_Kind::Path:
            // A path of n points becomes n - 1 separate lines; one whose points are not all in the
            // pool is skipped.
            if (c.count >= 2 && size_t(c.start) + c.count <= paint_list.points.size())
                for (uint32_t i = 1; i < c.count; i++)
                    draw_line(target, clip, paint_list.points[c.start + i - 1],
                              paint_list.points[c.start + i], c.width, c.color);
            break;
        case Paint_Kind::Push_Clip: {
            // A push that cannot be stacked leaves the depth alone and is counted at once, so the
            // frame is reported as unbalanced.
            if (depth == paint_replay_clip_limit || c.start >= paint_list.clip_rects.size()) {
                result.unclosed++;
                break;
            }
            const Paint_Rect& r = paint_list.clip_rects[c.start];
            // Built from the enclosing clip, so the top entry alone is enough for drawing and a
            // pop just steps back.
            clips[depth + 1] = raster_centres_in(r.x0, r.y0, r.x1, r.y1, clip);
            depth++;
            break;
        }
        case Paint_Kind::Pop_Clip:
            // A pop without a push is counted and ignored, which keeps entry 0 in place.
            if (depth == 0)
                result.stray_pops++;
            else
                depth--;
            break;
        case Paint_Kind::Text: {
            if (c.count == 0) break;
            bool boxed = c.text_flags() & paint_text_boxed;
            // Text without a box gets one too wide to matter and slightly taller than a row: 20
            // for a line height of 16.
            float w = boxed ? c.rect.x1 - c.rect.x0 : 100000.0f;
            float h = boxed ? c.rect.y1 - c.rect.y0 : window.line_height + 4;
            draw_text(target, clip, window, c, c.point.x, c.point.y, w, h, false, scratch);
            break;
        }
        case Paint_Kind::Text_In_Rect:
            if (c.count == 0) break;
            // Here the rectangle itself is the layout box, with wrapping on, and the command's
            // point is not used.
            draw_text(target, clip, window, c, c.rect.x0, c.rect.y0, c.rect.x1 - c.rect.x0,
                      c.rect.y1 - c.rect.y0, true, scratch);
            break;
        default: break;
        }
    }
    // Clips still open at the end join the pushes refused above.
    result.unclosed += depth;
    if ((result.unclosed > 0 || result.stray_pops > 0) && !unbalanced_logged) {
        unbalanced_logged = true;
        elog::write(elog::Level::Warn, "win/paint",
                    "unbalanced clip stack in recorded frame: " + std::to_string(result.unclosed) +
                        " unclosed, " + std::to_string(result.stray_pops) + " stray pops");
    }
    return result;
}

} // namespace windows
