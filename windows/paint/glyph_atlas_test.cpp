// The glyph atlas with a scripted rasteriser: glyph g is a block of coverage (g & 0xFF) whose
// size the test chooses.
#include "windows/paint/glyph_atlas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>

namespace {

using windows::glyph_atlas;
using windows::Glyph_Slot;

// The callbacks reach this object through table.context, which holds its address, so it must stay
// where it was built. As a fixture member it does: each test gets a new fixture, with the counters
// at zero.
struct Scripted_Rasteriser {
    std::map<uint16_t, std::pair<int32_t, int32_t>> sizes; // glyph -> width, height
    int calls = 0, refs = 0;
    bool fail = false;
    windows::Glyph_Rasteriser table;
    Scripted_Rasteriser() {
        table.context = this;
        table.rasterise = [](void* ctx, void*, float, uint16_t glyph, int bin,
                             std::vector<uint8_t>& scratch, windows::Glyph_Bitmap& out) {
            auto* self = static_cast<Scripted_Rasteriser*>(ctx);
            // Counted before the failure check, so a refused glyph still shows in calls.
            self->calls++;
            if (self->fail) return false;
            // A glyph the test gave no size is 3 wide and 5 high.
            auto [w, h] = self->sizes.count(glyph) ? self->sizes[glyph] : std::pair{3, 5};
            scratch.assign(size_t(w * h), uint8_t(glyph & 0xFF));
            // left carries the bin and top the negated height, so a test can tell from a slot
            // which request filled it. The pixels stay in scratch, so they last only until it is
            // next changed.
            out = {bin, -h, w, h, w, scratch.data()};
            return true;
        };
        table.add_ref = [](void* ctx, void*) { static_cast<Scripted_Rasteriser*>(ctx)->refs++; };
    }
};

struct Atlas : ::testing::Test {
    Scripted_Rasteriser r;
    int face = 0;
    void SetUp() override {
        // The atlas is a global and init keeps one of the same side, so without this a test would
        // inherit the glyphs and fonts of the one before.
        glyph_atlas = windows::Glyph_Atlas{};
        ASSERT_TRUE(windows::glyph_atlas_init(64, &r.table));
        // Font 0 of every test is this pair, and it takes the first of the references counted in
        // refs.
        ASSERT_EQ(windows::glyph_font_intern(&face, 12.0f), 0);
    }
    // The row length is fixed at 64, the side given in SetUp, so this reads wrong pixels once a
    // test has changed the side.
    uint8_t at(int x, int y) { return glyph_atlas.bitmap[size_t(y) * 64 + size_t(x)]; }
};

// A side outside 64 to 2048 is replaced by 2048, not clamped: 63 gives 2048, not 64. Hexadecimal
// is read too.
TEST(AtlasSide, FromTheEnvironmentValue) {
    struct Case {
        const char* value;
        int32_t side;
    } cases[] = {{"64", 64},     {"2048", 2048}, {"0x40", 64}, {"1000", 1000},  {"63", 2048},
                 {"2049", 2048}, {"abc", 2048},  {"", 2048},   {nullptr, 2048}, {"-64", 2048}};
    for (const Case& c : cases)
        EXPECT_EQ(windows::glyph_atlas_dim_of(c.value), c.side) << (c.value ? c.value : "unset");
}

// The cell is h + 2 rounded up to a multiple of four: 6 + 2 stays 8, while 7 + 2 = 9 becomes 12.
TEST(AtlasCells, HeightsLeaveABorderAndRoundToFour) {
    struct Case {
        int32_t h, cell;
    } cases[] = {{30, 32}, {2, 4}, {1, 4}, {3, 8}, {6, 8}, {7, 12}};
    for (const Case& c : cases) EXPECT_EQ(windows::glyph_cell_height(c.h), c.cell) << c.h;
}

// The bin is the fraction above the floor, times four, cut to a whole number. For -0.3 the floor
// is -1, the fraction 0.7 and the bin 2. Values that are not finite give 0.
TEST(AtlasBins, QuarterPixels) {
    struct Case {
        float x;
        int bin;
    } cases[] = {{10.1f, 0}, {10.3f, 1},         {10.5f, 2},    {10.99f, 3},    {10.0f, 0},
                 {-0.3f, 2}, {std::nanf(""), 0}, {INFINITY, 0}, {-INFINITY, 0}, {3e38f, 0}};
    for (const Case& c : cases) EXPECT_EQ(windows::glyph_subpixel_bin(c.x), c.bin) << c.x;
}

TEST_F(Atlas, ShelvesAreChosenByTheBestFit) {
    int32_t x = -1, y = -1;
    auto alloc = [&](int32_t w, int32_t h) {
        bool ok = windows::glyph_packer_alloc(w, h, &x, &y);
        return ok ? std::pair{x, y} : std::pair{-1, -1};
    };
    EXPECT_EQ(alloc(10, 8), (std::pair{0, 0}));
    EXPECT_EQ(alloc(10, 16), (std::pair{0, 8}));
    EXPECT_EQ(alloc(5, 8), (std::pair{10, 0}));  // the shelf of its own height
    EXPECT_EQ(alloc(5, 12), (std::pair{10, 8})); // the only one tall enough
    EXPECT_EQ(alloc(5, 4), (std::pair{15, 0}));  // the least height to spare
    // The shelves have used 20 and 15 of their 64 pixels, so at most 49 are left and 60 does not
    // fit.
    EXPECT_EQ(alloc(60, 8), (std::pair{0, 24})); // no shelf wide enough: a new one
    // The shelves end at 32, leaving 32 rows for a height of 40. The refusal changes nothing, as
    // the exact fit two lines below shows.
    EXPECT_EQ(alloc(10, 40), (std::pair{-1, -1}));
    EXPECT_EQ(alloc(65, 4), (std::pair{-1, -1}));
    EXPECT_EQ(alloc(10, 32), (std::pair{0, 32}));
    // Fill counts the full shelf height over the used width, so the 12 high cell on the 16 high
    // shelf counts as 16: 1200 of 4096 pixels.
    EXPECT_DOUBLE_EQ(windows::glyph_atlas_fill(),
                     (8.0 * 20 + 16.0 * 15 + 8.0 * 60 + 32.0 * 10) / (64.0 * 64));
}

TEST_F(Atlas, AGlyphIsCopiedInsideABorderOnce) {
    r.sizes[7] = {4, 2};
    Glyph_Slot s;
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 7, 1, &s));
    EXPECT_EQ(s.x, 1);
    EXPECT_EQ(s.y, 1);
    EXPECT_EQ(s.width, 4);
    EXPECT_EQ(s.height, 2);
    EXPECT_EQ(s.left, 1);
    EXPECT_EQ(s.top, -2);
    EXPECT_EQ(s.empty, 0);
    // The 4 x 2 glyph has a 6 x 4 cell. The outermost ring must stay zero, and the inside holds
    // the glyph number 7 as its coverage.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(at(x, y), x >= 1 && x <= 4 && y >= 1 && y <= 2 ? 7 : 0) << x << "," << y;
    Glyph_Slot again;
    ASSERT_TRUE(windows::glyph_atlas_slot(0, 7, 1, &again));
    EXPECT_EQ(again.x, s.x);
    EXPECT_FALSE(windows::glyph_atlas_slot(0, 7, 0, &again)); // another bin is another glyph
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 7, 0, &again));
    EXPECT_EQ(again.x, 7); // its own cell beside the first
    EXPECT_EQ(r.calls, 2);
}

TEST_F(Atlas, KeysSharingACacheEntryAreBothFound) {
    // Glyphs 0 and 1024 of font 0, bin 0, map to the same cache entry.
    ASSERT_EQ(windows::glyph_cache_index(0, 0, 0), windows::glyph_cache_index(0, 1024, 0));
    // Pins the mapping itself, so a change to the hash shows here even if the two keys above still
    // collide.
    EXPECT_EQ(windows::glyph_cache_index(1, 0, 0), 3645);
    Glyph_Slot a, b, found;
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 0, 0, &a));
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 1024, 0, &b));
    // Both lookups must compare the whole key, since the index alone cannot tell the two glyphs
    // apart.
    ASSERT_TRUE(windows::glyph_atlas_slot(0, 0, 0, &found));
    EXPECT_EQ(found.x, a.x);
    ASSERT_TRUE(windows::glyph_atlas_slot(0, 1024, 0, &found));
    EXPECT_EQ(found.x, b.x);
    EXPECT_EQ(r.calls, 2);
}

TEST_F(Atlas, AnEmptyGlyphIsStoredOnce) {
    r.sizes[3] = {0, 0};
    Glyph_Slot s;
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 3, 0, &s));
    EXPECT_EQ(s.empty, 1);
    // A blank glyph takes no room in the atlas; only the cache remembers it, which spares a second
    // call to the rasteriser.
    EXPECT_TRUE(glyph_atlas.shelves.empty());
    ASSERT_TRUE(windows::glyph_atlas_slot(0, 3, 0, &s));
    EXPECT_EQ(s.empty, 1);
    EXPECT_EQ(r.calls, 1);
}

TEST_F(Atlas, AFullAtlasAsksForOneResetThenStartsEmpty) {
    for (uint16_t g = 10; g < 20; g++) r.sizes[g] = {30, 30}; // 32 x 32 cells: four fit
    Glyph_Slot s;
    for (uint16_t g = 10; g < 14; g++) ASSERT_TRUE(windows::glyph_atlas_rasterise(0, g, 0, &s));
    int64_t generation = glyph_atlas.generation, resets = glyph_atlas.resets;
    // The glyph is rasterised before a cell is sought, so this failure still adds a fifth call.
    // The next request is refused before the rasteriser is reached.
    EXPECT_FALSE(windows::glyph_atlas_rasterise(0, 14, 0, &s));
    EXPECT_TRUE(glyph_atlas.reset_requested);
    EXPECT_FALSE(windows::glyph_atlas_rasterise(0, 15, 0, &s)); // nothing more until the reset
    EXPECT_EQ(r.calls, 5);
    windows::glyph_atlas_reset();
    EXPECT_EQ(glyph_atlas.generation, generation + 1);
    EXPECT_EQ(glyph_atlas.resets, resets + 1);
    EXPECT_FALSE(glyph_atlas.reset_requested);
    EXPECT_FALSE(windows::glyph_atlas_slot(0, 10, 0, &s));
    // This pixel lay inside glyph 10, so zero shows that the bitmap was cleared along with the
    // cache.
    EXPECT_EQ(at(5, 5), 0);
    // The whole atlas is dirty after a reset, because a copy made earlier still holds the old
    // glyphs.
    EXPECT_EQ(glyph_atlas.dirty_x1, 64);
    EXPECT_EQ(glyph_atlas.dirty_y1, 64);
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 14, 0, &s));
    EXPECT_EQ(s.x, 1);
}

TEST_F(Atlas, FailuresRequestAReset) {
    r.fail = true;
    Glyph_Slot s;
    EXPECT_FALSE(windows::glyph_atlas_rasterise(0, 1, 0, &s));
    EXPECT_TRUE(glyph_atlas.reset_requested);
    windows::glyph_atlas_reset();
    r.fail = false;
    EXPECT_FALSE(windows::glyph_atlas_rasterise(5, 1, 0, &s)); // a font the table does not hold
    EXPECT_TRUE(glyph_atlas.reset_requested);
}

TEST_F(Atlas, TheDirtyRectangleGrowsWithEachCell) {
    // Starts from the empty rectangle that an upload leaves behind.
    glyph_atlas.dirty_x0 = glyph_atlas.dirty_y0 = glyph_atlas.dirty_x1 = glyph_atlas.dirty_y1 = 0;
    r.sizes[1] = {4, 2};
    r.sizes[2] = {6, 10};
    Glyph_Slot s;
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 1, 0, &s));
    EXPECT_EQ(std::vector<int32_t>({glyph_atlas.dirty_x0, glyph_atlas.dirty_y0,
                                    glyph_atlas.dirty_x1, glyph_atlas.dirty_y1}),
              std::vector<int32_t>({0, 0, 6, 4}));
    // The 8 x 12 cell is too tall for the first shelf, which is 4 high, so it opens one at y = 4
    // and ends at 16. The rectangle becomes the union of both cells, borders included.
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 2, 0, &s));
    EXPECT_EQ(std::vector<int32_t>({glyph_atlas.dirty_x0, glyph_atlas.dirty_y0,
                                    glyph_atlas.dirty_x1, glyph_atlas.dirty_y1}),
              std::vector<int32_t>({0, 0, 8, 16}));
}

TEST_F(Atlas, TheFontTableHoldsSixteenPairs) {
    int faces[20];
    EXPECT_EQ(windows::glyph_font_intern(&face, 12.0f), 0);
    EXPECT_EQ(windows::glyph_font_intern(&face, 12.5f), 1); // another size is another entry
    for (int i = 2; i < 16; i++) EXPECT_EQ(windows::glyph_font_intern(&faces[i], 12.0f), i);
    EXPECT_EQ(windows::glyph_font_intern(&faces[16], 12.0f), -1);
    EXPECT_EQ(windows::glyph_font_intern(&faces[17], 12.0f), -1);
    EXPECT_EQ(windows::glyph_font_intern(&faces[3], 12.0f), 3); // known pairs still work
    // One reference for each stored pair, the one from SetUp included; repeated and refused pairs
    // take none.
    EXPECT_EQ(r.refs, 16);
}

TEST_F(Atlas, InitKeepsAnAtlasOfTheSameSide) {
    Glyph_Slot s;
    ASSERT_TRUE(windows::glyph_atlas_rasterise(0, 1, 0, &s));
    int64_t resets = glyph_atlas.resets;
    ASSERT_TRUE(windows::glyph_atlas_init(64, &r.table));
    EXPECT_TRUE(windows::glyph_atlas_slot(0, 1, 0, &s));
    EXPECT_EQ(glyph_atlas.resets, resets);
    // A new side cannot keep the old cells, so the glyph is gone and the change counts as a reset.
    ASSERT_TRUE(windows::glyph_atlas_init(128, &r.table));
    EXPECT_FALSE(windows::glyph_atlas_slot(0, 1, 0, &s));
    EXPECT_EQ(glyph_atlas.bitmap.size(), 128u * 128u);
    EXPECT_EQ(glyph_atlas.resets, resets + 1);
}

} // namespace
