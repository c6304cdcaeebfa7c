// The two executors of a recorded frame: the GPU path's draw of instances and batches, and the
// direct replay of the paint list; with the scripted text engine of the paint tests.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/theme.h"
#include "tests/support/log_capture.h"
#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_flush.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_replay.h"
#include "windows/paint/paint_test_support.h"
#include "windows/paint/render_snapshot.h"

namespace {

using windows::gpu_executor;
using windows::gpu_frame;
using windows::Raster_Buffer;

struct Executors : ::testing::Test {
    windows::App window;
    testsupport::Scripted_Text text;
    editor::Theme saved_theme = editor::theme;
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(64));
        window.client_width = 100;
        window.client_height = 80;
        window.line_height = 16;
        window.cell_width = 8;
        window.text_engine = &text.engine;
        windows::glyph_atlas = windows::Glyph_Atlas{};
        ASSERT_TRUE(windows::glyph_atlas_init(64, &text.rasteriser));
        windows::gpu_executor_release();
        editor::theme[editor::Slot::Bg] = {0.1f, 0.2f, 0.3f, 1};
        windows::paint_begin();
    }
    void TearDown() override {
        editor::theme = saved_theme;
        gpu_executor.buffer_limit = int64_t(1) << 40;
        windows::gpu_executor_release();
    }
    const windows::Paint_Color* color(float r, float g, float b, float a = 1) {
        return windows::paint_color(r, g, b, a);
    }
    Raster_Buffer scene() {
        Raster_Buffer b;
        EXPECT_TRUE(windows::raster_resize(b, window.client_width, window.client_height));
        editor::Color bg = editor::theme[editor::Slot::Bg];
        windows::raster_clear(b, {bg.r, bg.g, bg.b, 1});
        return b;
    }
    // The GPU path's frame of the recorded list, or an empty buffer when it declines.
    Raster_Buffer gpu() {
        if (!windows::gpu_frame_attempt(window)) return {};
        Raster_Buffer b = scene();
        EXPECT_TRUE(windows::flush(window, b));
        return b;
    }
    Raster_Buffer replay() {
        Raster_Buffer b = scene();
        windows::paint_replay_d2d(window, b);
        return b;
    }
    static const uint8_t* at(const Raster_Buffer& b, int x, int y) {
        return b.pixels.data() + (size_t(y) * size_t(b.width) + size_t(x)) * 4;
    }
};

TEST_F(Executors, EmptyScissorBatchesAndInstancesOutsideBatchesAreNotDrawn) {
    windows::paint_fill_rect(color(1, 1, 1), 0, 0, 100, 80);
    ASSERT_TRUE(windows::gpu_frame_attempt(window));
    Raster_Buffer b = scene();
    Raster_Buffer untouched = b;
    gpu_frame.batches = {{10, 10, 0, 20, 0, 1}, {10, 10, 20, 0, 0, 1}, {500, 500, 9, 9, 0, 1}};
    ASSERT_TRUE(windows::flush(window, b));
    EXPECT_EQ(b.pixels, untouched.pixels);
    gpu_frame.batches = {{10, 20, 5, 3, 0, 1}};
    ASSERT_TRUE(windows::flush(window, b));
    int white = 0;
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 100; x++)
            if (at(b, x, y)[0] == 255) {
                white++;
                EXPECT_TRUE(x >= 10 && x < 15 && y >= 20 && y < 23) << x << "," << y;
            }
    EXPECT_EQ(white, 15);
}

TEST_F(Executors, InstanceBuffersStartAt64KiBDoubleAndRotateOverFour) {
    struct Case {
        int instances;
        int64_t capacity;
        int64_t creations;
    } cases[] = {
        {10, 65536, 1}, {1024, 65536, 1}, {1025, 131072, 2}, {5000, 524288, 3}, {3, 524288, 3},
    };
    int expected_rotation = 0;
    for (const Case& c : cases) {
        windows::paint_begin();
        const windows::Paint_Color* red = color(1, 0, 0);
        for (int i = 0; i < c.instances; i++)
            windows::paint_fill_rect(red, float(i % 100), 0, 1, 1);
        ASSERT_TRUE(windows::gpu_frame_attempt(window));
        Raster_Buffer b = scene();
        ASSERT_TRUE(windows::flush(window, b));
        expected_rotation = (expected_rotation + 1) % 4;
        EXPECT_EQ(gpu_executor.instance_capacity, c.capacity) << c.instances;
        EXPECT_EQ(gpu_executor.buffer_creations, c.creations) << c.instances;
        EXPECT_EQ(gpu_executor.rotation, expected_rotation) << c.instances;
        EXPECT_EQ(gpu_executor.constants[0], 100);
        EXPECT_EQ(gpu_executor.constants[1], 80);
    }
    // A device that cannot make the larger buffers: no capacity, and the frame is refused.
    gpu_executor.buffer_limit = 524288;
    windows::paint_begin();
    const windows::Paint_Color* red = color(1, 0, 0);
    for (int i = 0; i < 9000; i++) windows::paint_fill_rect(red, 0, 0, 1, 1);
    ASSERT_TRUE(windows::gpu_frame_attempt(window));
    Raster_Buffer b = scene();
    EXPECT_FALSE(windows::flush(window, b));
    EXPECT_EQ(gpu_executor.instance_capacity, 0);
}

TEST_F(Executors, OnlyTheDirtyRectangleIsUploadedUntilTheAtlasIsReset) {
    windows::paint_text_utf8("ab", 10, 10, color(1, 1, 1));
    Raster_Buffer first = gpu();
    ASSERT_FALSE(first.pixels.empty());
    // The first upload of a texture is the whole atlas.
    EXPECT_EQ(gpu_executor.uploads, 1);
    EXPECT_EQ(gpu_executor.last_upload.x1 - gpu_executor.last_upload.x0, 64);
    EXPECT_EQ(gpu_executor.atlas_texture, windows::glyph_atlas.bitmap);

    // A new glyph uploads its cell only; one already there uploads nothing.
    windows::paint_begin();
    windows::paint_text_utf8("c", 10, 10, color(1, 1, 1));
    ASSERT_FALSE(gpu().pixels.empty());
    EXPECT_EQ(gpu_executor.uploads, 2);
    windows::Raster_Clip cell = gpu_executor.last_upload;
    EXPECT_EQ(cell.x1 - cell.x0, 6) << "4 pixels and a border on each side";
    EXPECT_EQ(cell.y1 - cell.y0, 8) << "6 pixels and borders, rounded up to 4";
    EXPECT_EQ(gpu_executor.atlas_texture, windows::glyph_atlas.bitmap);
    windows::paint_begin();
    windows::paint_text_utf8("a", 10, 10, color(1, 1, 1));
    ASSERT_FALSE(gpu().pixels.empty());
    EXPECT_EQ(gpu_executor.uploads, 2);

    // After a reset the atlas has a new generation: uploaded whole again.
    windows::glyph_atlas.reset_requested = true;
    windows::paint_begin();
    windows::paint_text_utf8("a", 10, 10, color(1, 1, 1));
    ASSERT_FALSE(gpu().pixels.empty());
    EXPECT_EQ(gpu_executor.uploads, 3);
    EXPECT_EQ(gpu_executor.last_upload.x1 - gpu_executor.last_upload.x0, 64);
    EXPECT_EQ(gpu_executor.atlas_texture, windows::glyph_atlas.bitmap);
}

// The same frame through both executors. They differ by design only where the replay
// antialiases what the GPU path draws by pixel centres (fractional rectangle edges, clip edges)
// and at the ends of diagonal lines (flat there, round on the GPU path). A frame on whole
// pixels, as the window's cell grid is, agrees byte for byte but within 1.5 px of the ends of
// its diagonal lines.
TEST_F(Executors, TheGpuPathAndTheReplayAgreeOnAWholePixelFrame) {
    windows::paint_fill_rect(color(0.9f, 0.1f, 0.1f), 5, 5, 30, 12);
    windows::paint_fill_rect(color(0.2f, 0.8f, 0.3f, 0.5f), 20, 10, 30, 30);
    windows::paint_stroke_rect(color(1, 1, 0), {60, 5, 90, 25}, 2);
    windows::paint_fill_ellipse(color(0, 0, 1), {10, 40, 30, 60});
    windows::paint_stroke_ellipse(color(1, 0, 1), {40, 40, 70, 70}, 3);
    windows::paint_push_clip_rect({0, 0, 50, 80});
    windows::paint_text_utf8("clipped text", 30, 62, color(1, 1, 1));
    windows::paint_pop_clip();
    windows::paint_text_in_rect_utf8("box", {70, 50, 100, 80}, color(0.5f, 1, 1));
    windows::paint_line(color(1, 1, 1), {70, 30}, {95, 30}, 2);
    windows::paint_line(color(1, 0.5f, 0), {72, 35}, {95, 48}, 1.5f);
    Raster_Buffer g = gpu(), r = replay();
    ASSERT_FALSE(g.pixels.empty());
    ASSERT_EQ(g.pixels.size(), r.pixels.size());
    windows::Snapshot_Diff d =
        windows::snapshot_pixel_diff(g.pixels.data(), 400, r.pixels.data(), 400, 100, 80, 0);
    for (int y = 0; y < 80; y++)
        for (int x = 0; x < 100; x++) {
            if (std::memcmp(at(g, x, y), at(r, x, y), 4) == 0) continue;
            float cx = x + 0.5f, cy = y + 0.5f;
            float near_end = std::min(std::hypot(cx - 72, cy - 35), std::hypot(cx - 95, cy - 48));
            EXPECT_LE(near_end, 0.75f + 1.5f) << "pixel " << x << "," << y;
        }
    EXPECT_GT(d.mismatch, 0) << "the line ends differ";
    EXPECT_LE(d.mismatch, 12);
    // And the frame drew: the glyphs stop at the clip.
    EXPECT_EQ(at(r, 31, 66)[2], at(g, 31, 66)[2]);
    EXPECT_NE(at(r, 31, 66)[2], at(r, 1, 66)[2]);
    EXPECT_EQ(at(r, 51, 66)[2], at(r, 1, 66)[2]) << "the text is clipped at x 50";
}

TEST_F(Executors, TheReplaySkipsClipsPastTheLimitAndStrayPopsAndWarnsOnce) {
    testsupport::Log_Capture log;
    // 33 nested clips, each one pixel narrower; the 33rd is skipped, so the fill inside is cut
    // by the 32nd.
    for (int i = 0; i < 33; i++) windows::paint_push_clip_rect({float(i), 0, 100, 80});
    windows::paint_fill_rect(color(1, 1, 1), 0, 0, 100, 80);
    for (int i = 0; i < 33; i++) windows::paint_pop_clip();
    Raster_Buffer b = scene();
    windows::Paint_Replay_Result result = windows::paint_replay_d2d(window, b);
    EXPECT_EQ(result.unclosed, 1);
    EXPECT_EQ(result.stray_pops, 1);
    EXPECT_NE(at(b, 30, 0)[0], 255);
    EXPECT_EQ(at(b, 31, 0)[0], 255) << "drawn under the 32nd clip, which starts at 31";
    EXPECT_EQ(log.count("unbalanced clip stack in recorded frame: 1 unclosed, 1 stray pops"), 1u);

    // A pop without a push is skipped, what follows still draws, and nothing more is logged.
    windows::paint_begin();
    windows::paint_pop_clip();
    windows::paint_push_clip_rect({0, 0, 10, 10});
    windows::paint_fill_rect(color(1, 1, 1), 0, 0, 100, 80);
    Raster_Buffer c = scene();
    result = windows::paint_replay_d2d(window, c);
    EXPECT_EQ(result.unclosed, 1);
    EXPECT_EQ(result.stray_pops, 1);
    EXPECT_EQ(at(c, 9, 9)[0], 255);
    EXPECT_NE(at(c, 10, 9)[0], 255);
    EXPECT_EQ(log.count("unbalanced clip stack"), 1u);
}

TEST_F(Executors, WithoutATextEngineTheReplayDrawsNoText) {
    windows::paint_text_utf8("ab", 10, 10, color(1, 1, 1));
    windows::paint_text_in_rect_utf8("cd", {10, 30, 90, 60}, color(1, 1, 1));
    Raster_Buffer with_engine = replay();
    EXPECT_NE(with_engine.pixels, scene().pixels);
    window.text_engine = nullptr;
    EXPECT_EQ(replay().pixels, scene().pixels);
}

TEST_F(Executors, TheReplayDrawsNothingAtPositionsFarOffOrNotANumber) {
    const windows::Paint_Color* white = color(1, 1, 1);
    windows::paint_text_utf8("ab", 1e30f, 10, white);
    windows::paint_text_utf8("ab", 10, std::nanf(""), white);
    windows::paint_fill_rect(white, std::nanf(""), 0, 10, 10);
    windows::paint_fill_ellipse(white, {-1e30f, -1e30f, 1e30f, std::nanf("")});
    windows::paint_line(white, {std::nanf(""), 0}, {50, 50}, 2);
    windows::paint_push_clip_rect({std::nanf(""), 0, 100, 80});
    windows::paint_fill_rect(white, 0, 0, 100, 80);
    windows::paint_pop_clip();
    EXPECT_EQ(replay().pixels, scene().pixels);
}

TEST_F(Executors, TheReplayRasterisesGlyphsTheAtlasCannotHold) {
    windows::paint_text_utf8("ab", 10, 10, color(1, 1, 1));
    Raster_Buffer cached = replay();
    // A full atlas: the glyphs come from the rasteriser directly, in the same place.
    windows::glyph_atlas_reset();
    windows::glyph_atlas.reset_requested = true;
    EXPECT_EQ(replay().pixels, cached.pixels);
    windows::glyph_atlas.reset_requested = false;
}

} // namespace
