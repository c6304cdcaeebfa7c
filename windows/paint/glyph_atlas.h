#pragma once
// The grayscale glyph atlas of the GPU text path: one S x S coverage bitmap packed in shelves,
// a slot per (font, glyph, quarter-pixel bin) rasterised since the last reset, a direct-mapped
// cache in front of the slot map, and the dirty rectangle still to be uploaded.
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace windows {

struct Atlas_Shelf {
    uint16_t y = 0, height = 0, used_width = 0;
};

struct Glyph_Slot {
    uint16_t x = 0, y = 0, width = 0, height = 0;
    int16_t left = 0, top = 0; // of the bitmap from the pen position
    uint8_t empty = 0;
};

struct Glyph_Cache_Entry {
    uint16_t font = 0, glyph = 0;
    uint8_t bin = 0;
    uint8_t zero[3] = {};
    uint16_t x = 0, y = 0, width = 0, height = 0;
    int16_t left = 0, top = 0;
    uint8_t empty = 0, valid = 0;
    uint8_t pad[2] = {};
};
static_assert(sizeof(Glyph_Cache_Entry) == 24);

// One glyph's coverage as the text engine rasterised it: `width` x `height` bytes, rows `pitch`
// apart, placed at (left, top) from the pen.
struct Glyph_Bitmap {
    int32_t left = 0, top = 0, width = 0, height = 0;
    int64_t pitch = 0;
    const uint8_t* coverage = nullptr;
};

// What the text engine does for the atlas. A face is the engine's own handle; the atlas holds
// one reference on every face of its font table.
struct Glyph_Rasteriser {
    void* context = nullptr;
    // One glyph of `face` at `em_size` pixels, its origin moved right by bin x 0.25 px, without
    // hinting, in grayscale; `scratch` may hold the coverage. False when it fails.
    bool (*rasterise)(void* context, void* face, float em_size, uint16_t glyph, int bin,
                      std::vector<uint8_t>& scratch, Glyph_Bitmap& out) = nullptr;
    void (*add_ref)(void* context, void* face) = nullptr;
};

struct Glyph_Font_Entry {
    void* face = nullptr;
    float em_size = 0;
};

inline constexpr int glyph_font_table_size = 16;
inline constexpr int glyph_cache_size = 4096;

struct Glyph_Atlas {
    int32_t side = 0;
    std::vector<uint8_t> bitmap; // side x side, row pitch side
    const Glyph_Rasteriser* rasteriser = nullptr;
    double scale = 1.0;
    std::vector<Atlas_Shelf> shelves;
    uint16_t packer_side = 0;
    uint16_t packer_bottom = 0;
    std::unordered_map<uint64_t, Glyph_Slot> slots;
    std::array<Glyph_Cache_Entry, glyph_cache_size> cache{};
    int32_t dirty_x0 = 0, dirty_y0 = 0, dirty_x1 = 0, dirty_y1 = 0;
    int64_t generation = 0;
    int64_t resets = 0;
    bool reset_requested = false;
    std::vector<uint8_t> raster_buffer;
    std::vector<Glyph_Font_Entry> fonts;
};
extern Glyph_Atlas glyph_atlas;

// The atlas side from EDITOR_GLYPH_ATLAS_DIM (an integer in 64..2048), else 2048; read once.
int32_t glyph_atlas_dim();
int32_t glyph_atlas_dim_of(const char* value);

// Keeps an atlas of that side as it is; otherwise makes a zeroed one and resets it. False when
// the bitmap cannot be had.
bool glyph_atlas_init(int32_t side, const Glyph_Rasteriser* rasteriser);
void glyph_atlas_reset();

// The index of (face, em size) in the font table, added when new; -1 when the table is full
// (logged once per process).
int32_t glyph_font_intern(void* face, float em_size);
// The index of (face, em size) in the font table; -1 when it is not there.
int32_t glyph_font_find(void* face, float em_size);

uint64_t glyph_key(uint16_t font, uint16_t glyph, int bin);
// Quarter-pixel bin of a horizontal position: trunc(fraction x 4) in 0..3.
int glyph_subpixel_bin(float x);
int32_t glyph_cache_index(uint16_t font, uint16_t glyph, int bin);

// Shelf packing: the cell's position, or false when there is no room.
bool glyph_packer_alloc(int32_t width, int32_t height, int32_t* x, int32_t* y);
// The cell height of a glyph `height` pixels high: a pixel of border above and below, rounded
// up to a multiple of 4.
int32_t glyph_cell_height(int32_t height);

// The glyph's slot, from the cache or else the slot map (which then fills the cache entry);
// false when it was not rasterised since the last reset.
bool glyph_atlas_slot(uint16_t font, uint16_t glyph, int bin, Glyph_Slot* out);
// Rasterises the glyph into the atlas and gives its slot; false when it cannot, with a reset
// requested where the atlas is full or the glyph would not rasterise.
bool glyph_atlas_rasterise(uint16_t font, uint16_t glyph, int bin, Glyph_Slot* out);

// Shelf height x used width over the atlas area; 0 without an atlas.
double glyph_atlas_fill();

} // namespace windows
