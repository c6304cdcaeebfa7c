#pragma once
// The pixel core both executors of a window frame draw with: BGRA8 buffers whose pixel centres
// lie at (x + 0.5, y + 0.5), blending straight colour over the buffer without touching alpha.
#include <cstdint>
#include <vector>

#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_list.h"

namespace windows {

// Rows are `width` x 4 bytes, top row first; bytes blue, green, red, alpha.
struct Raster_Buffer {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// Pixels x0 <= x < x1, y0 <= y < y1.
struct Raster_Clip {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// False when the pixels cannot be had; the buffer is then empty.
bool raster_resize(Raster_Buffer& buffer, int32_t width, int32_t height);
Raster_Clip raster_whole(const Raster_Buffer& buffer);
Raster_Clip raster_intersect(Raster_Clip a, Raster_Clip b);
// Every byte, alpha included, set to the colour.
void raster_clear(Raster_Buffer& buffer, const Paint_Color& color);

// A straight colour made ready for blending: channels scaled to 0..255, alpha in 0..1.
struct Raster_Source {
    float b = 0, g = 0, r = 0, a = 0;
    uint8_t bytes[3] = {};
};
Raster_Source raster_source(const Paint_Color& color);

inline uint8_t raster_byte(float v) {
    return uint8_t((v < 0 ? 0 : v > 255 ? 255 : v) + 0.5f);
}
// One colour byte: src x a + dst x (1 - a), rounded to the nearest of 0..255.
uint8_t raster_blend_channel(float src, float alpha, uint8_t dst);
// Blends the colour at `coverage` (0..1) over the pixel; alpha stays as it is. Each byte is a
// mix of two values in 0..255, so it needs no clamp before rounding.
inline void raster_blend(uint8_t* pixel, const Raster_Source& s, float coverage) {
    float a = s.a * coverage;
    if (!(a > 0)) return;
    if (a >= 1) {
        pixel[0] = s.bytes[0], pixel[1] = s.bytes[1], pixel[2] = s.bytes[2];
        return;
    }
    float keep = 1 - a;
    pixel[0] = uint8_t(s.b * a + float(pixel[0]) * keep + 0.5f);
    pixel[1] = uint8_t(s.g * a + float(pixel[1]) * keep + 0.5f);
    pixel[2] = uint8_t(s.r * a + float(pixel[2]) * keep + 0.5f);
}

// A quad's coverage at the device point (px, py), as the instance's kind computes it; `atlas` is
// the glyph texture of `side` x `side` bytes, read at the nearest texel, clamped.
float raster_coverage(const Gpu_Instance& instance, float px, float py, const uint8_t* atlas,
                      int32_t side);
// Draws one quad: every pixel whose centre lies in the quad and in `clip`.
void raster_instance(Raster_Buffer& buffer, Raster_Clip clip, const Gpu_Instance& instance,
                     const uint8_t* atlas, int32_t side);

// Pixels whose centres lie in [x0, x1) x [y0, y1), within `clip`.
Raster_Clip raster_centres_in(float x0, float y0, float x1, float y1, Raster_Clip clip);

} // namespace windows
