/*
 * Turns quads into pixels on the CPU. raster_instance cuts a quad's rectangle to the clip and the
 * buffer, prepares its colour once with raster_source, and then blends each remaining pixel by the
 * coverage at its centre. Solid and glyph quads have loops of their own; segments, ellipses and
 * unknown kinds ask raster_coverage at each pixel. The glyph loop repeats raster_coverage's texel
 * formula, so a change to one must be made in the other. Apart from the glyph loop's per-thread
 * scratch list, nothing is kept between calls.
 */
#include "windows/paint/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace windows {

namespace {

float saturate(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

// Pixel x has its centre at x + 0.5, so the answer is the smallest x with x + 0.5 >= edge: 0.4 and
// 0.5 give 0, 0.6 gives 1.
int32_t first_centre_at_or_after(float edge) {
    return int32_t(std::ceil(edge - 0.5f));
}

} // namespace

// The old picture is lost even when the size stays the same, since the pixels are all set to zero.
bool raster_resize(Raster_Buffer& buffer, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) {
        buffer = {};
        return false;
    }
    try {
        // The factors are widened before multiplying, as width x height x 4 can exceed an int32_t.
        buffer.pixels.assign(size_t(width) * size_t(height) * 4, 0);
    } catch (const std::bad_alloc&) {
        // Resets the size too, so that width and height never describe pixels that could not be
        // allocated.
        buffer = {};
        return false;
    }
    buffer.width = width, buffer.height = height;
    return true;
}

Raster_Clip raster_whole(const Raster_Buffer& buffer) {
    return {0, 0, buffer.width, buffer.height};
}

// Areas that do not overlap give a clip whose end lies before its start, which empty() reports as
// empty.
Raster_Clip raster_intersect(Raster_Clip a, Raster_Clip b) {
    return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

Raster_Source raster_source(const Paint_Color& c) {
    Raster_Source s;
    s.b = saturate(c.b) * 255.0f, s.g = saturate(c.g) * 255.0f, s.r = saturate(c.r) * 255.0f;
    s.a = saturate(c.a);
    // The rounded bytes serve raster_blend's shortcut at full alpha, where they are stored without
    // mixing.
    s.bytes[0] = raster_byte(s.b), s.bytes[1] = raster_byte(s.g), s.bytes[2] = raster_byte(s.r);
    return s;
}

uint8_t raster_blend_channel(float src, float alpha, uint8_t dst) {
    float a = saturate(alpha);
    // `src` is in 0..1 but `dst` in 0..255, so only `src` is scaled. White at alpha 0.5 over 0
    // gives 127.5, which raster_byte rounds up to 128.
    return raster_byte(saturate(src) * 255.0f * a + float(dst) * (1 - a));
}

void raster_clear(Raster_Buffer& buffer, const Paint_Color& color) {
    uint8_t bgra[4] = {
        uint8_t(saturate(color.b) * 255.0f + 0.5f), uint8_t(saturate(color.g) * 255.0f + 0.5f),
        uint8_t(saturate(color.r) * 255.0f + 0.5f), uint8_t(saturate(color.a) * 255.0f + 0.5f)};
    uint32_t value;
    // Copying through memcpy both ways keeps the byte order blue, green, red, alpha on any machine
    // and asks no alignment of the buffer.
    std::memcpy(&value, bgra, 4);
    uint8_t* p = buffer.pixels.data();
    size_t n = buffer.pixels.size() / 4;
    for (size_t i = 0; i < n; i++) std::memcpy(p + i * 4, &value, 4);
}

// Does not test whether the point lies inside the quad; raster_instance does that by choosing the
// pixels.
float raster_coverage(const Gpu_Instance& g, float px, float py, const uint8_t* atlas,
                      int32_t side) {
    int kind = int(std::lround(g.params[0]));
    float h = g.params[1];
    switch (kind) {
    case 0: {
        if (!atlas || side <= 0 || g.rect[2] <= 0 || g.rect[3] <= 0) return 0;
        float cx = (px - g.rect[0]) / g.rect[2], cy = (py - g.rect[1]) / g.rect[3];
        float u = g.shape[0] + (g.shape[2] - g.shape[0]) * cx;
        float v = g.shape[1] + (g.shape[3] - g.shape[1]) * cy;
        // The clamp is needed at the far edge: u = 1 would give the index `side`, one past the
        // row.
        int32_t tx = std::clamp(int32_t(std::floor(u * float(side))), 0, side - 1);
        int32_t ty = std::clamp(int32_t(std::floor(v * float(side))), 0, side - 1);
        return float(atlas[size_t(ty) * size_t(side) + size_t(tx)]) / 255.0f;
    }
    case 2: {
        float ax = g.shape[0], ay = g.shape[1];
        float dx = g.shape[2] - ax, dy = g.shape[3] - ay;
        // t is the place of the nearest point along the segment. Limiting it to 0..1 gives round
        // ends, and the floor of 1e-6 lets a segment of no length draw as a dot instead of
        // dividing by zero.
        float t = saturate(((px - ax) * dx + (py - ay) * dy) / std::max(dx * dx + dy * dy, 1e-6f));
        float ex = px - ax - dx * t, ey = py - ay - dy * t;
        return saturate(h + 0.5f - std::sqrt(ex * ex + ey * ey));
    }
    case 3: {
        float qx = (px - g.shape[0]) / std::max(g.shape[2], 1e-6f);
        float qy = (py - g.shape[1]) / std::max(g.shape[3], 1e-6f);
        // The distance from the rim in pixels, negative inside; exact for a circle, an
        // approximation for other ellipses. For radius 5 and a point 4.53 from the centre d is
        // -0.47, so a fill covers 0.97 and a ring of half width 0.5 covers 0.53.
        float d = (std::sqrt(qx * qx + qy * qy) - 1) * std::min(g.shape[2], g.shape[3]);
        return h > 0 ? saturate(h + 0.5f - std::fabs(d)) : saturate(0.5f - d);
    }
    default: return 1;
    }
}

Raster_Clip raster_centres_in(float x0, float y0, float x1, float y1, Raster_Clip clip) {
    // Written as negations so that a NaN edge also yields the empty clip.
    if (!(x1 > x0) || !(y1 > y0)) return {};
    // Far-off coordinates are cut to the clip before they become integers.
    auto edge = [](float v, int32_t lo, int32_t hi) {
        if (!(v > float(lo) - 1)) return lo;
        if (!(v < float(hi) + 1)) return hi;
        return std::clamp(first_centre_at_or_after(v), lo, hi);
    };
    // Start and end go through the same rounding, and the end is exclusive, so quads that share an
    // edge neither overlap nor leave a gap.
    Raster_Clip r{edge(x0, clip.x0, clip.x1), edge(y0, clip.y0, clip.y1),
                  edge(x1, clip.x0, clip.x1), edge(y1, clip.y0, clip.y1)};
    return r.empty() ? Raster_Clip{} : r;
}

void raster_instance(Raster_Buffer& buffer, Raster_Clip clip, const Gpu_Instance& g,
                     const uint8_t* atlas, int32_t side) {
    Raster_Clip r =
        raster_centres_in(g.rect[0], g.rect[1], g.rect[0] + g.rect[2], g.rect[1] + g.rect[3],
                          raster_intersect(clip, raster_whole(buffer)));
    if (r.empty()) return;
    Raster_Source color = raster_source({g.color[0], g.color[1], g.color[2], g.color[3]});
    int kind = int(std::lround(g.params[0]));
    size_t stride = size_t(buffer.width) * 4;
    uint8_t* rows = buffer.pixels.data();
    if (kind == 1) {
        for (int32_t y = r.y0; y < r.y1; y++) {
            uint8_t* p = rows + size_t(y) * stride + size_t(r.x0) * 4;
            for (int32_t x = r.x0; x < r.x1; x++, p += 4) raster_blend(p, color, 1);
        }
        return;
    }
    if (kind == 0) {
        // The texel depends on x alone in a column and on y alone in a row: each is found once
        // per column and per row, by the same formula as at every pixel.
        if (!atlas || side <= 0 || g.rect[2] <= 0 || g.rect[3] <= 0) return;
        // Keeps its capacity between glyphs, so most calls need no allocation; each thread has its
        // own list.
        thread_local std::vector<int32_t> columns;
        columns.resize(size_t(r.x1 - r.x0));
        for (int32_t x = r.x0; x < r.x1; x++) {
            float cx = (float(x) + 0.5f - g.rect[0]) / g.rect[2];
            float u = g.shape[0] + (g.shape[2] - g.shape[0]) * cx;
            columns[size_t(x - r.x0)] =
                std::clamp(int32_t(std::floor(u * float(side))), 0, side - 1);
        }
        for (int32_t y = r.y0; y < r.y1; y++) {
            float cy = (float(y) + 0.5f - g.rect[1]) / g.rect[3];
            float v = g.shape[1] + (g.shape[3] - g.shape[1]) * cy;
            int32_t ty = std::clamp(int32_t(std::floor(v * float(side))), 0, side - 1);
            const uint8_t* texels = atlas + size_t(ty) * size_t(side);
            uint8_t* p = rows + size_t(y) * stride + size_t(r.x0) * 4;
            for (int32_t x = r.x0; x < r.x1; x++, p += 4)
                if (uint8_t c = texels[columns[size_t(x - r.x0)]])
                    raster_blend(p, color, float(c) * (1.0f / 255));
        }
        return;
    }
    for (int32_t y = r.y0; y < r.y1; y++) {
        uint8_t* p = rows + size_t(y) * stride + size_t(r.x0) * 4;
        for (int32_t x = r.x0; x < r.x1; x++, p += 4)
            raster_blend(p, color,
                         raster_coverage(g, float(x) + 0.5f, float(y) + 0.5f, atlas, side));
    }
}

} // namespace windows
