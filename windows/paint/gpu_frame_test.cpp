// The paint list converted into GPU quads and scissor batches, with a scripted text engine whose
// glyph i is UTF-16 unit i, 10 px apart, and a scripted rasteriser of 4 x 6 blocks (a blank has
// no pixels).
#include "windows/paint/gpu_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/paint_test_support.h"
#include "windows/paint/text_measure.h"

namespace {

using windows::gpu_frame;
using windows::paint_list;

using testsupport::Scripted_Text;

// Each test starts from an empty paint list, a new 64 pixel atlas and a 100 by 100 client area, so
// the expected quads and scissors can be worked out by hand.
struct Frame : ::testing::Test {
    windows::App window;
    Scripted_Text text;
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(64));
        window.client_width = 100;
        window.client_height = 100;
        window.line_height = 16;
        window.cell_width = 8;
        window.text_engine = &text.engine;
        // The atlas is a global that outlives a test. Replacing it drops the glyphs and any
        // pending reset that an earlier test left behind.
        windows::glyph_atlas = windows::Glyph_Atlas{};
        ASSERT_TRUE(windows::glyph_atlas_init(64, &text.rasteriser));
        windows::paint_begin();
    }
    const windows::Paint_Color* white() { return windows::paint_color(1, 1, 1, 1); }
    bool build() { return windows::gpu_frame_attempt(window); }
    // Gives x, y, width and height, not two corners. The at() call throws on a missing instance,
    // so a wrong index fails the test instead of reading past the array.
    static std::vector<float> rect_of(size_t i) {
        const float* r = gpu_frame.instances.at(i).rect;
        return {r[0], r[1], r[2], r[3]};
    }
    static std::vector<uint32_t> scissor_of(size_t i) {
        const windows::Gpu_Batch& b = gpu_frame.batches.at(i);
        return {b.x, b.y, b.width, b.height};
    }
};

// The stroke is centred on the edge: width 2 on an edge at 10 covers 9 to 11. The two horizontal
// bars take the corners and the vertical ones run from 11 to 19 between them, so no pixel is
// covered twice, which would show with a translucent colour.
TEST_F(Frame, AStrokedRectangleIsFourSolidQuads) {
    windows::paint_stroke_rect(white(), {10, 10, 20, 20}, 2);
    ASSERT_TRUE(build());
    ASSERT_EQ(gpu_frame.instances.size(), 4u);
    EXPECT_EQ(rect_of(0), (std::vector<float>{9, 9, 12, 2}));  // 9,9 to 21,11
    EXPECT_EQ(rect_of(1), (std::vector<float>{9, 19, 12, 2})); // 9,19 to 21,21
    EXPECT_EQ(rect_of(2), (std::vector<float>{9, 11, 2, 8}));  // 9,11 to 11,19
    EXPECT_EQ(rect_of(3), (std::vector<float>{19, 11, 2, 8})); // 19,11 to 21,19
    EXPECT_EQ(gpu_frame.rects, 4);
    ASSERT_EQ(gpu_frame.batches.size(), 1u);
    EXPECT_EQ(scissor_of(0), (std::vector<uint32_t>{0, 0, 100, 100}));
    EXPECT_EQ(gpu_frame.batches[0].count, 4);
}

TEST_F(Frame, AClipBecomesAScissorInWholePixels) {
    windows::paint_fill_rect(white(), 0, 0, 5, 5);
    windows::paint_push_clip_rect({-5.7f, 3.2f, 40.4f, 50.6f});
    windows::paint_fill_rect(white(), 1, 1, 5, 5);
    windows::paint_push_clip_rect({60, 60, 90, 90}); // outside the first: empty
    windows::paint_fill_rect(white(), 70, 70, 5, 5);
    windows::paint_pop_clip();
    windows::paint_pop_clip();
    windows::paint_fill_rect(white(), 2, 2, 5, 5);
    ASSERT_TRUE(build());
    ASSERT_EQ(gpu_frame.batches.size(), 3u); // the quad under the empty scissor is not drawn
    EXPECT_EQ(scissor_of(0), (std::vector<uint32_t>{0, 0, 100, 100}));
    EXPECT_EQ(scissor_of(1), (std::vector<uint32_t>{0, 3, 40, 48}));
    EXPECT_EQ(gpu_frame.batches[1].first, 1);
    EXPECT_EQ(scissor_of(2), (std::vector<uint32_t>{0, 0, 100, 100}));
    // Instance 2 is the quad under the empty clip. It stays in the array but belongs to no batch,
    // so the last batch starts at 3.
    EXPECT_EQ(gpu_frame.batches[2].first, 3);
    EXPECT_EQ(gpu_frame.instances.size(), 4u);
}

// 32 nested clips are the most the GPU path takes. A list that ends with a clip still open, or
// pops one that was not pushed, is declined whole, even though its fill could be drawn.
TEST_F(Frame, ClipDepthAndBalanceDecideTheFrame) {
    struct Case {
        int pushes, pops;
        bool built;
    } cases[] = {{32, 32, true}, {33, 33, false}, {1, 2, false}, {2, 1, false}, {0, 1, false}};
    for (const Case& c : cases) {
        windows::paint_begin();
        for (int i = 0; i < c.pushes; i++) windows::paint_push_clip_rect({0, 0, 50, 50});
        windows::paint_fill_rect(white(), 1, 1, 5, 5);
        for (int i = 0; i < c.pops; i++) windows::paint_pop_clip();
        EXPECT_EQ(build(), c.built) << c.pushes << " pushes, " << c.pops << " pops";
    }
    windows::paint_begin();
    EXPECT_FALSE(build()); // an empty list
    windows::paint_fill_rect(white(), 1, 1, 5, 5);
    window.client_width = 0;
    EXPECT_FALSE(build()); // a window without pixels
}

// An axis-aligned line turns into a plain rectangle whichever way its end points run: the vertical
// one is given from bottom to top and still yields y 10 and height 30.
TEST_F(Frame, PathsAndEllipses) {
    windows::paint_line(white(), {10, 20}, {30, 20}, 2); // horizontal: a solid rect
    windows::paint_line(white(), {5, 40}, {5, 10}, 4);   // vertical
    windows::paint_line(white(), {0, 0}, {10, 5}, 2);    // diagonal: a segment
    windows::paint_stroke_ellipse(white(), {10, 20, 30, 60}, 3);
    windows::paint_fill_ellipse(white(), {0, 0, 4, 4});
    ASSERT_TRUE(build());
    ASSERT_EQ(gpu_frame.instances.size(), 5u);
    EXPECT_EQ(rect_of(0), (std::vector<float>{10, 19, 20, 2}));
    EXPECT_EQ(rect_of(1), (std::vector<float>{3, 10, 4, 30}));
    // The box of the two points grows by half the width plus one pixel on each side: 1 + 1 = 2, so
    // 0,0 to 10,5 becomes -2,-2 to 12,7.
    EXPECT_EQ(rect_of(2), (std::vector<float>{-2, -2, 14, 9}));
    const windows::Gpu_Instance& seg = gpu_frame.instances[2];
    EXPECT_EQ(seg.params[0], windows::gpu_kind_segment);
    EXPECT_EQ(seg.params[1], 1);
    EXPECT_EQ(std::vector<float>(seg.shape, seg.shape + 4), (std::vector<float>{0, 0, 10, 5}));
    const windows::Gpu_Instance& ring = gpu_frame.instances[3];
    EXPECT_EQ(rect_of(3), (std::vector<float>{7.5f, 17.5f, 25, 45})); // margin 1.5 + 1
    // The shape of an ellipse is its centre and its two radii, while params[1] holds half the
    // stroke width, which is 0 for a filled one.
    EXPECT_EQ(std::vector<float>(ring.shape, ring.shape + 4), (std::vector<float>{20, 40, 10, 20}));
    EXPECT_EQ(ring.params[1], 1.5f);
    EXPECT_EQ(gpu_frame.instances[4].params[1], 0);
    EXPECT_EQ(gpu_frame.rects, 2); // segments and ellipses are not solid quads
}

TEST_F(Frame, TextBecomesGlyphQuadsFromTheAtlas) {
    // "a b" at x 10.3: glyphs at 10.3, 20.3 (a blank: nothing), 30.3; bin 1 each.
    windows::paint_text_utf8("a b", 10.3f, 20, white());
    ASSERT_TRUE(build());
    ASSERT_EQ(gpu_frame.instances.size(), 2u);
    EXPECT_EQ(gpu_frame.glyphs, 2);
    // x: floor(pen) + left; y: trunc(pen y + 0.5) + top, the pen 12 below the origin.
    EXPECT_EQ(rect_of(0), (std::vector<float>{11, 23, 4, 6}));
    EXPECT_EQ(rect_of(1), (std::vector<float>{31, 23, 4, 6}));
    const windows::Gpu_Instance& g = gpu_frame.instances[0];
    EXPECT_EQ(g.params[0], windows::gpu_kind_glyph);
    // The cell has a border of one pixel, so the 4 x 6 glyph lies at 1,1 to 5,7 in the 64 pixel
    // atlas, and the coordinates are divided by the atlas size.
    EXPECT_EQ(std::vector<float>(g.shape, g.shape + 4),
              (std::vector<float>{1 / 64.0f, 1 / 64.0f, 5 / 64.0f, 7 / 64.0f}));
    windows::Glyph_Slot slot;
    // The same glyph has a separate slot for each bin. Drawing at 10.3 made the one for bin 1 and
    // left bin 0 without a slot.
    EXPECT_TRUE(windows::glyph_atlas_slot(0, 'a', 1, &slot));
    EXPECT_FALSE(windows::glyph_atlas_slot(0, 'a', 0, &slot));
    EXPECT_FALSE(text.wrap_seen);
}

// Text in a rectangle is scissored to the overlap of that rectangle and the current clip. The
// first text has no overlap, so its two glyph quads stay outside any batch and the second text's
// batch starts at instance 2.
TEST_F(Frame, TextInARectOutsideTheClipMakesNoBatch) {
    windows::paint_push_clip_rect({0, 0, 50, 50});
    windows::paint_text_in_rect_utf8("ab", {60, 60, 90, 90}, white());
    windows::paint_text_in_rect_utf8("cd", {10, 10, 40, 40}, white());
    windows::paint_pop_clip();
    ASSERT_TRUE(build());
    EXPECT_TRUE(text.wrap_seen);
    ASSERT_EQ(gpu_frame.instances.size(), 4u);
    ASSERT_EQ(gpu_frame.batches.size(), 1u);
    EXPECT_EQ(scissor_of(0), (std::vector<uint32_t>{10, 10, 30, 30}));
    EXPECT_EQ(gpu_frame.batches[0].first, 2);
}

// One run that cannot be drawn declines the frame as a whole. The list is begun again before each
// new case, so the failure of an earlier text cannot explain a later one.
TEST_F(Frame, RunsTheGpuPathCannotDrawDeclineTheFrame) {
    windows::paint_text_utf8("under_lined", 0, 0, white());
    EXPECT_FALSE(build());
    windows::paint_begin();
    windows::paint_text_utf8("\xD7\x90", 0, 0, white()); // right to left
    EXPECT_FALSE(build());
    window.text_engine = nullptr;
    windows::paint_begin();
    windows::paint_text_utf8("x", 0, 0, white());
    EXPECT_FALSE(build());
}

// Known fonts are kept from frame to frame: sixteen frames with one new face each fill the table,
// and the seventeenth face is refused.
TEST_F(Frame, ASeventeenthFontDeclinesUntilOnlyKnownFontsAreUsed) {
    for (int f = 0; f < 16; f++) {
        text.face = f;
        windows::paint_begin();
        windows::paint_text_utf8("x", 0, 0, white());
        ASSERT_TRUE(build()) << f;
    }
    text.face = 16;
    windows::paint_begin();
    windows::paint_text_utf8("x", 0, 0, white());
    EXPECT_FALSE(build());
    text.face = 3;
    // The list is not recorded again here. The face is taken from the text engine while the frame
    // is built, so the same recorded text now resolves to a font that is already known.
    EXPECT_TRUE(build());
}

TEST_F(Frame, AFullAtlasDeclinesOneFrameAndTheNextStartsEmpty) {
    // 64 x 64 holds 10 cells of 6 x 8 a shelf and 8 shelves: 80 glyphs.
    std::string many;
    // Every character is different, so each needs its own cell. The loop runs from code 33 to 123
    // without the underscore, which makes 90 glyphs for 80 places.
    for (char c = '!'; many.size() < 90; c++)
        if (c != '_') many += c; // an underscore would be an underline here
    windows::paint_text_utf8(many, 0, 0, white());
    int64_t resets = windows::glyph_atlas.resets;
    EXPECT_FALSE(build());
    // The failed build just asks for a reset. The next build carries it out, which is why the
    // counter goes up by one and the two new glyphs share a single shelf.
    EXPECT_TRUE(windows::glyph_atlas.reset_requested);
    windows::paint_begin();
    windows::paint_text_utf8("ab", 0, 0, white());
    EXPECT_TRUE(build());
    EXPECT_EQ(windows::glyph_atlas.resets, resets + 1);
    EXPECT_EQ(windows::glyph_atlas.shelves.size(), 1u);
}

// A glyph lies at the origin plus the advances before it plus its own offset, with the vertical
// offset counted upwards. Glyph 1 is at 100 + 5 + 1 = 106 and 50 - 2 = 48. Offsets do not move
// later glyphs: glyph 2 is at 100 + 5 + 6 = 111.
TEST(GlyphSink, RecordsPenPositionsAndRefusesWhatItCannotDraw) {
    windows::glyph_atlas = windows::Glyph_Atlas{};
    std::vector<windows::Glyph_Record> records;
    windows::Glyph_Sink_Context ctx;
    ctx.records = &records;
    int face = 0;
    uint16_t glyphs[3] = {7, 8, 9};
    float advances[3] = {5, 6, 7};
    float offsets[3][2] = {{0, 0}, {1, 2}, {0, -1}};
    windows::Glyph_Run run{&face, 11, false, 0, 3, glyphs, advances, offsets};
    windows::glyph_sink_run(&ctx, 100, 50, run);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].x, 106);
    EXPECT_EQ(records[1].y, 48);
    EXPECT_EQ(records[2].x, 111);
    EXPECT_EQ(records[2].y, 51);
    EXPECT_EQ(ctx.runs, 1);
    EXPECT_EQ(ctx.glyphs, 3);
    EXPECT_FALSE(ctx.unsupported);
    windows::Glyph_Run no_advances{&face, 11, false, 0, 2, glyphs, nullptr, nullptr};
    windows::glyph_sink_run(&ctx, 0, 0, no_advances);
    // Without advances the pen does not move, so both glyphs land on the same x.
    EXPECT_EQ(records[3].x, records[4].x);
    windows::Glyph_Run sideways = run;
    sideways.sideways = true;
    windows::glyph_sink_run(&ctx, 0, 0, sideways);
    EXPECT_TRUE(ctx.unsupported);
    // The refused run added no records: 3 from the first run and 2 from the second remain.
    EXPECT_EQ(records.size(), 5u);
}

} // namespace
