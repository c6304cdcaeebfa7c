/*
 * Turns (font, glyph, bin) requests into rectangles of one shared coverage bitmap. A
 * glyph_atlas_slot miss leads to glyph_atlas_rasterise, which gets pixels through the rasteriser
 * callbacks, finds room with the shelf packer, copies the pixels in, widens the dirty rectangle
 * and records the slot. All of it works on the global glyph_atlas, so glyph_atlas_init must
 * succeed first and font indices come from glyph_font_intern. Space is not freed glyph by glyph: a
 * failure sets reset_requested, and rasterising then stays refused until glyph_atlas_reset empties
 * everything but the font table.
 */
#include "windows/paint/glyph_atlas.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/cmdline/parse_int.h"
#include "core/elog/elog.h"

namespace windows {

Glyph_Atlas glyph_atlas;

namespace {

// Grows the pending rectangle to the union of old and new; x1 and y1 are exclusive. An empty
// rectangle is replaced, since a union with its 0,0 corner would stretch the upload to the origin.
void mark_dirty(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    Glyph_Atlas& a = glyph_atlas;
    if (a.dirty_x1 <= a.dirty_x0 || a.dirty_y1 <= a.dirty_y0) {
        a.dirty_x0 = x0, a.dirty_y0 = y0, a.dirty_x1 = x1, a.dirty_y1 = y1;
        return;
    }
    a.dirty_x0 = std::min(a.dirty_x0, x0);
    a.dirty_y0 = std::min(a.dirty_y0, y0);
    a.dirty_x1 = std::max(a.dirty_x1, x1);
    a.dirty_y1 = std::max(a.dirty_y1, y1);
}

Glyph_Cache_Entry& cache_entry(uint16_t font, uint16_t glyph, int bin) {
    return glyph_atlas.cache[size_t(glyph_cache_index(font, glyph, bin))];
}

// Writes the map and the cache entry together so they agree. Another glyph's cache entry may be
// overwritten here, but its slot stays in the map.
void store(uint16_t font, uint16_t glyph, int bin, const Glyph_Slot& s) {
    glyph_atlas.slots[glyph_key(font, glyph, bin)] = s;
    Glyph_Cache_Entry& e = cache_entry(font, glyph, bin);
    e = {};
    e.font = font, e.glyph = glyph, e.bin = uint8_t(bin);
    e.x = s.x, e.y = s.y, e.width = s.width, e.height = s.height, e.left = s.left, e.top = s.top;
    e.empty = s.empty;
    e.valid = 1;
}

} // namespace

int32_t glyph_atlas_dim_of(const char* value) {
    if (!value) return 2048;
    std::optional<int64_t> n = cmdline::parse_int(value);
    // Out-of-range values are not clamped: 4096 and 32 both give 2048.
    return n && *n >= 64 && *n <= 2048 ? int32_t(*n) : 2048;
}

int32_t glyph_atlas_dim() {
    static const int32_t side = glyph_atlas_dim_of(std::getenv("EDITOR_GLYPH_ATLAS_DIM"));
    return side;
}

bool glyph_atlas_init(int32_t side, const Glyph_Rasteriser* rasteriser) {
    Glyph_Atlas& a = glyph_atlas;
    a.rasteriser = rasteriser;
    a.scale = 1.0;
    // The early return keeps pixels, slots and generation; only the rasteriser and scale have
    // changed.
    if (a.side == side && !a.bitmap.empty()) return true;
    try {
        // Frees the old bitmap before allocating, so the two never coexist in memory.
        std::vector<uint8_t>().swap(a.bitmap);
        a.bitmap.assign(size_t(side) * size_t(side), 0);
        if (a.shelves.capacity() == 0) a.shelves.reserve(64);
        if (a.raster_buffer.capacity() == 0) a.raster_buffer.reserve(4096);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(a.bitmap);
        // Side 0 with an empty bitmap makes the next init try the allocation again.
        a.side = 0;
        return false;
    }
    a.side = side;
    glyph_atlas_reset();
    return true;
}

void glyph_atlas_reset() {
    Glyph_Atlas& a = glyph_atlas;
    std::fill(a.bitmap.begin(), a.bitmap.end(), uint8_t(0));
    a.slots.clear();
    a.slots.reserve(1024);
    a.cache.fill({});
    a.shelves.clear();
    a.packer_side = uint16_t(a.side);
    a.packer_bottom = 0;
    a.reset_requested = false;
    // Slots handed out earlier now point at erased pixels; the new number lets a holder notice.
    a.generation++;
    a.resets++;
    // The whole bitmap was zeroed, so all of it has to be uploaded again.
    a.dirty_x0 = 0, a.dirty_y0 = 0, a.dirty_x1 = a.side, a.dirty_y1 = a.side;
}

int32_t glyph_font_find(void* face, float em_size) {
    const Glyph_Atlas& a = glyph_atlas;
    for (size_t i = 0; i < a.fonts.size(); i++)
        if (a.fonts[i].face == face && a.fonts[i].em_size == em_size) return int32_t(i);
    return -1;
}

int32_t glyph_font_intern(void* face, float em_size) {
    Glyph_Atlas& a = glyph_atlas;
    if (int32_t found = glyph_font_find(face, em_size); found >= 0) return found;
    if (a.fonts.size() >= size_t(glyph_font_table_size)) {
        static bool logged = false;
        if (!logged) {
            logged = true;
            elog::write(elog::Level::Warn, "win/glyph",
                        "glyph font intern table full; GPU frame declined");
        }
        return -1;
    }
    if (a.rasteriser && a.rasteriser->add_ref) a.rasteriser->add_ref(a.rasteriser->context, face);
    a.fonts.push_back({face, em_size});
    return int32_t(a.fonts.size() - 1);
}

uint64_t glyph_key(uint16_t font, uint16_t glyph, int bin) {
    // Font fills bits 0-15, glyph 16-31 and bin 32-33, so keys are distinct for bins 0 to 3.
    return uint64_t(font) | uint64_t(glyph) << 16 | uint64_t(bin & 3) << 32;
}

int glyph_subpixel_bin(float x) {
    // A position that is not a finite number has no fraction: it takes the first bin.
    if (!std::isfinite(x)) return 0;
    float fraction = x - std::floor(x);
    // For x = -0.3 the floor is -1, the fraction 0.7 and the bin 2. The clamp matters for a tiny
    // negative x, whose fraction can round to 1.0 and would give bin 4.
    return std::clamp(int(fraction * 4), 0, 3);
}

// Font 1, glyph 36, bin 2 gives 146 + 3645 = 3791. Within one font, glyphs 1024 apart share an
// entry, so a reader must compare the full identity.
int32_t glyph_cache_index(uint16_t font, uint16_t glyph, int bin) {
    return int32_t(((uint32_t(glyph) * 4 | uint32_t(bin)) + uint32_t(font) * 3645) %
                   uint32_t(glyph_cache_size));
}

// Picks the shelf with the least spare height, the earliest on a tie: a cell 12 high goes on a 16
// shelf before a 24 one. Otherwise it opens a shelf at packer_bottom.
bool glyph_packer_alloc(int32_t width, int32_t height, int32_t* x, int32_t* y) {
    Glyph_Atlas& a = glyph_atlas;
    int32_t side = a.packer_side;
    if (width > side || height > side) return false;
    Atlas_Shelf* best = nullptr;
    for (Atlas_Shelf& s : a.shelves)
        if (s.height >= height && side - s.used_width >= width &&
            (!best || s.height - height < best->height - height))
            best = &s;
    if (best) {
        *x = best->used_width;
        *y = best->y;
        best->used_width = uint16_t(best->used_width + width);
        return true;
    }
    if (side - a.packer_bottom < height) return false;
    try {
        a.shelves.push_back({a.packer_bottom, uint16_t(height), uint16_t(width)});
    } catch (const std::bad_alloc&) {
        return false;
    }
    *x = 0;
    *y = a.packer_bottom;
    // Moved only after the push succeeded, so a failed allocation leaves the packer unchanged.
    a.packer_bottom = uint16_t(a.packer_bottom + height);
    return true;
}

int32_t glyph_cell_height(int32_t height) {
    // Heights 9 and 10 both give 12, and 11 gives 16, so similar glyphs can share a shelf.
    return (height + 2 + 3) / 4 * 4;
}

bool glyph_atlas_slot(uint16_t font, uint16_t glyph, int bin, Glyph_Slot* out) {
    Glyph_Cache_Entry& e = cache_entry(font, glyph, bin);
    // A cleared entry reads as font 0, glyph 0, bin 0; valid tells it from a real one.
    if (e.valid && e.font == font && e.glyph == glyph && e.bin == bin) {
        *out = {e.x, e.y, e.width, e.height, e.left, e.top, e.empty};
        return true;
    }
    auto found = glyph_atlas.slots.find(glyph_key(font, glyph, bin));
    if (found == glyph_atlas.slots.end()) return false;
    *out = found->second;
    store(font, glyph, bin, found->second);
    return true;
}

bool glyph_atlas_rasterise(uint16_t font, uint16_t glyph, int bin, Glyph_Slot* out) {
    Glyph_Atlas& a = glyph_atlas;
    if (a.bitmap.empty() || !a.rasteriser || !a.rasteriser->rasterise || a.reset_requested)
        return false;
    if (font >= a.fonts.size()) {
        a.reset_requested = true;
        return false;
    }
    const Glyph_Font_Entry& f = a.fonts[font];
    Glyph_Bitmap g;
    if (!a.rasteriser->rasterise(a.rasteriser->context, f.face, f.em_size, glyph, bin,
                                 a.raster_buffer, g)) {
        a.reset_requested = true;
        return false;
    }
    // A glyph without pixels takes no atlas room, but is stored so that later lookups hit.
    if (g.width < 1 || g.height < 1) {
        Glyph_Slot empty;
        empty.empty = 1;
        store(font, glyph, bin, empty);
        *out = empty;
        return true;
    }
    int32_t cell_w = g.width + 2, cell_h = glyph_cell_height(g.height);
    int32_t cx = 0, cy = 0;
    if (!g.coverage || !glyph_packer_alloc(cell_w, cell_h, &cx, &cy)) {
        a.reset_requested = true;
        return false;
    }
    // Copied one pixel inside the cell; the border stays zero from the last reset.
    for (int32_t row = 0; row < g.height; row++)
        std::memcpy(&a.bitmap[size_t(cy + 1 + row) * size_t(a.side) + size_t(cx + 1)],
                    g.coverage + row * g.pitch, size_t(g.width));
    mark_dirty(cx, cy, cx + cell_w, cy + cell_h);
    Glyph_Slot s{uint16_t(cx + 1),
                 uint16_t(cy + 1),
                 uint16_t(g.width),
                 uint16_t(g.height),
                 int16_t(g.left),
                 int16_t(g.top),
                 0};
    store(font, glyph, bin, s);
    *out = s;
    return true;
}

double glyph_atlas_fill() {
    const Glyph_Atlas& a = glyph_atlas;
    if (a.side <= 0) return 0;
    double used = 0;
    // Counts whole shelf height: one 16 high shelf used to 32 in a 64 atlas gives 512 / 4096 =
    // 0.125.
    for (const Atlas_Shelf& s : a.shelves) used += double(s.height) * double(s.used_width);
    return used / (double(a.side) * double(a.side));
}

} // namespace windows
