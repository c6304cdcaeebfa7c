#pragma once
// The pixel core both executors of a window frame draw with: BGRA8 buffers whose pixel centres
// lie at (x + 0.5, y + 0.5), blending straight colour over the buffer without touching alpha.
#include <cstdint>
#include <vector>

#include "windows/gpu_frame.h"
#include "windows/paint_list.h"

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

// One colour byte: src x a + dst x (1 - a), rounded to the nearest of 0..255.
uint8_t raster_blend_channel(float src, float alpha, uint8_t dst);
// Blends straight colour at `coverage` over the pixel; alpha stays as it is.
void raster_blend(uint8_t* pixel, const Paint_Color& color, float coverage);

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
