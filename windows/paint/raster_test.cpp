// The pixel core against hand-computed coverage: white at full alpha over black, so a pixel's
// byte is round(coverage x 255) of the kind's formula at the pixel centre.
#include "windows/paint/raster.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using windows::Gpu_Instance;
using windows::Raster_Buffer;

// Uses EXPECT_TRUE because gtest's ASSERT macros return without a value and cannot stand in a
// function that returns a buffer.
Raster_Buffer black(int32_t w, int32_t h, uint8_t alpha = 255) {
    Raster_Buffer b;
    EXPECT_TRUE(windows::raster_resize(b, w, h));
    windows::raster_clear(b, {0, 0, 0, alpha / 255.0f});
    return b;
}

// Points at the pixel's blue byte; x and y are not checked against the buffer.
const uint8_t* at(const Raster_Buffer& b, int x, int y) {
    return b.pixels.data() + (size_t(y) * size_t(b.width) + size_t(x)) * 4;
}

// White at full alpha, so over black the byte drawn is the coverage itself. Kinds that read
// `shape` need it filled in by the caller.
Gpu_Instance quad(float kind, float x, float y, float w, float h, float half_width = 0) {
    Gpu_Instance g;
    g.rect[0] = x, g.rect[1] = y, g.rect[2] = w, g.rect[3] = h;
    g.color[0] = g.color[1] = g.color[2] = g.color[3] = 1;
    g.params[0] = kind, g.params[1] = half_width;
    return g;
}

Gpu_Instance ellipse(float half_width) {
    Gpu_Instance g = quad(windows::gpu_kind_ellipse, 3, 3, 14, 14, half_width);
    g.shape[0] = 10, g.shape[1] = 10, g.shape[2] = 5, g.shape[3] = 5;
    return g;
}

struct Pixel_Case {
    const char* what;
    Gpu_Instance instance;
    int x, y;
    uint8_t expected;
};

TEST(Raster, CoverageAtPixelCentresFollowsTheKindsFormula) {
    // The rectangle reaches to 12 and so holds pixel (11, 11): its 0 must come from the formula,
    // not from lying outside the quad.
    Gpu_Instance segment = quad(windows::gpu_kind_segment, -2, -2, 14, 14, 0.5f);
    segment.shape[0] = 0, segment.shape[1] = 0, segment.shape[2] = 10, segment.shape[3] = 10;
    const Pixel_Case cases[] = {
        // Segment (0,0)-(10,10), half width 0.5: coverage 1 - distance from the centre.
        {"segment on the line", segment, 5, 5, 255},
        {"segment 1/sqrt2 beside it", segment, 6, 5, 75},
        {"segment sqrt2 beside it", segment, 7, 5, 0},
        {"segment's round end", segment, 10, 10, 75},
        {"segment past its end", segment, 11, 11, 0},
        // Circle at (10,10) radius 5.
        {"ring just inside the rim", ellipse(0.5f), 14, 9, 135},
        {"ring just outside the rim", ellipse(0.5f), 15, 9, 122},
        {"ring's empty middle", ellipse(0.5f), 10, 10, 0},
        {"fill just inside the rim", ellipse(0), 14, 9, 248},
        {"fill just outside the rim", ellipse(0), 15, 9, 0},
        {"fill's middle", ellipse(0), 10, 10, 255},
    };
    for (const Pixel_Case& c : cases) {
        // A new buffer for each case, or partial coverage would blend over what an earlier case
        // drew.
        Raster_Buffer b = black(20, 20);
        // No atlas is needed, since only the glyph kind reads one.
        windows::raster_instance(b, windows::raster_whole(b), c.instance, nullptr, 0);
        const uint8_t* p = at(b, c.x, c.y);
        EXPECT_EQ(p[0], c.expected) << c.what;
        EXPECT_EQ(p[1], c.expected) << c.what;
        EXPECT_EQ(p[2], c.expected) << c.what;
        EXPECT_EQ(p[3], 255) << c.what;
    }
}

// The start is inclusive and the end exclusive: 0.5..2.5 holds the centres 0.5 and 1.5 but not
// 2.5, so pixels 0 and 1 are drawn. 1.0..1.4 holds no centre; its range 9..-1 matches no pixel.
TEST(Raster, AQuadCoversThePixelsWhoseCentresItHolds) {
    struct Case {
        float x0, x1;
        int first, last; // pixels drawn, inclusive
    } cases[] = {{0.4f, 1.4f, 0, 0}, {0.6f, 1.6f, 1, 1}, {0.5f, 2.5f, 0, 1}, {1.0f, 1.4f, 9, -1}};
    for (const Case& c : cases) {
        Raster_Buffer b = black(4, 1);
        windows::raster_instance(b, windows::raster_whole(b),
                                 quad(windows::gpu_kind_solid, c.x0, 0, c.x1 - c.x0, 1), nullptr,
                                 0);
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(at(b, x, 0)[2], x >= c.first && x <= c.last ? 255 : 0)
                << c.x0 << ".." << c.x1 << " pixel " << x;
    }
}

TEST(Raster, GlyphsSampleTheNearestAtlasTexelAndBlendUnderAlpha) {
    // A 4 x 4 atlas whose texel (x, y) holds 16 x (4y + x); the glyph quad maps the 2 x 2 cell at
    // (1, 2) onto pixels (5..6, 7..8).
    std::vector<uint8_t> atlas(16);
    for (int i = 0; i < 16; i++) atlas[size_t(i)] = uint8_t(16 * i);
    Gpu_Instance g = quad(windows::gpu_kind_glyph, 5, 7, 2, 2);
    // In quarters of the atlas: columns 1 to 3 and rows 2 to 4, ends exclusive. Pixel (5, 7) has
    // its centre a quarter into the quad, so u = 0.375 and v = 0.625, which is texel (1, 2),
    // number 9.
    g.shape[0] = 0.25f, g.shape[1] = 0.5f, g.shape[2] = 0.75f, g.shape[3] = 1.0f;
    g.color[0] = 1, g.color[1] = 0, g.color[2] = 0, g.color[3] = 0.5f; // red at half alpha
    Raster_Buffer b;
    ASSERT_TRUE(windows::raster_resize(b, 10, 10));
    windows::raster_clear(b, {100 / 255.0f, 100 / 255.0f, 100 / 255.0f, 77 / 255.0f});
    windows::raster_instance(b, windows::raster_whole(b), g, atlas.data(), 4);
    struct Case {
        int x, y, texel;
    } cases[] = {{5, 7, 9}, {6, 7, 10}, {5, 8, 13}, {6, 8, 14}};
    for (const Case& c : cases) {
        // Texel 9 holds 144, so a = 0.5 x 144 / 255 = 0.282. Red becomes 72 + 71.8 = 143.8, stored
        // as 144, while green and blue keep 71.8, stored as 72.
        double a = 0.5 * (16 * c.texel) / 255.0;
        const uint8_t* p = at(b, c.x, c.y);
        EXPECT_EQ(p[2], uint8_t(255 * a + 100 * (1 - a) + 0.5)) << c.texel;
        EXPECT_EQ(p[1], uint8_t(100 * (1 - a) + 0.5)) << c.texel;
        EXPECT_EQ(p[0], uint8_t(100 * (1 - a) + 0.5)) << c.texel;
        EXPECT_EQ(p[3], 77) << "alpha is never written";
    }
    // The pixels just left and right of the quad keep the background.
    EXPECT_EQ(at(b, 4, 7)[2], 100);
    EXPECT_EQ(at(b, 7, 8)[2], 100);
}

// Covers rounding on both sides of a half and the half itself: 127.5 goes up to 128 whether it
// comes from the source or from what lies beneath. Alpha 0 must return the old byte unchanged.
TEST(Raster, ChannelsRoundToTheNearestByte) {
    struct Case {
        float src, alpha;
        uint8_t dst, expected;
    } cases[] = {
        {100.6f / 255, 1, 0, 101},
        {100.4f / 255, 1, 0, 100},
        {1, 0.5f, 0, 128},
        {0, 0.5f, 255, 128},
        {1, 0, 17, 17},
        {0.2f, 1, 200, 51},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows::raster_blend_channel(c.src, c.alpha, c.dst), c.expected)
            << c.src * 255 << " at " << c.alpha << " over " << int(c.dst);
}

TEST(Raster, TheClipBoundsEveryQuad) {
    Raster_Buffer b = black(8, 8);
    // The quad is far larger than the buffer, so the clip alone decides what is drawn: columns 2
    // and 3 of rows 3 and 4.
    windows::raster_instance(b, {2, 3, 4, 5}, quad(windows::gpu_kind_solid, -100, -100, 1000, 1000),
                             nullptr, 0);
    int drawn = 0;
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            if (at(b, x, y)[0] == 255) {
                drawn++;
                EXPECT_TRUE(x >= 2 && x < 4 && y >= 3 && y < 5) << x << "," << y;
            }
    // The check in the loop runs on drawn pixels alone and would pass if nothing were drawn; the
    // count rules that out.
    EXPECT_EQ(drawn, 4);
    // This clip has rows but no columns, as x0 equals x1.
    windows::raster_instance(b, {5, 5, 5, 9}, quad(windows::gpu_kind_solid, 0, 0, 8, 8), nullptr,
                             0);
    EXPECT_EQ(at(b, 5, 5)[0], 0) << "an empty clip draws nothing";
}

} // namespace
