/*
 * Draws the program's icon, a letter E on a dark square, and packs it at four sizes into one ICO
 * file. Drawing loads FreeType at run time, opens the first bold font it finds and blends the
 * glyph's grey coverage into a square of opaque pixels. The packer then turns the four squares
 * into a directory followed by the images, both relying on the same size calculation so that the
 * offsets match the data. A failure at any size stops the work before the file is touched.
 */
#include "windows/icon.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/diag.h"
#include "platform/dl.h"
#include "platform/fs.h"

namespace windows {

namespace {

// Pixels are held as 0xAARRGGBB, here fully opaque.
constexpr uint32_t background = 0xFF1F1F24;
constexpr uint32_t letter_r = 235, letter_g = 209, letter_b = 115;

// A heavy sans-serif face, from the fonts the system keeps.
const char* const font_candidates[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/TTF/DejaVuSans-Bold.ttf",
    "/usr/local/share/fonts/DejaVuSans-Bold.ttf",
};

// The font library is loaded when an icon is drawn, not at every start of the program: only the
// icon writer uses it.
struct Font_Library {
    decltype(&FT_Init_FreeType) init = nullptr;
    decltype(&FT_New_Face) new_face = nullptr;
    decltype(&FT_Request_Size) request_size = nullptr;
    decltype(&FT_Load_Char) load_char = nullptr;
    decltype(&FT_Done_Face) done_face = nullptr;
    decltype(&FT_Done_FreeType) done = nullptr;
};

// Loaded once and kept; nullptr when the library or one of its entries is missing.
const Font_Library* font_library() {
    // The static's initializer runs once, even with several threads calling, and its result is
    // kept. A failed load is therefore remembered too and not tried again.
    static const Font_Library* loaded = []() -> const Font_Library* {
        void* handle = platform::dl::open_system("libfreetype.so.6");
        if (!handle) return nullptr;
        static Font_Library f;
        if (platform::dl::bind(handle, "FT_Init_FreeType", f.init) &&
            platform::dl::bind(handle, "FT_New_Face", f.new_face) &&
            platform::dl::bind(handle, "FT_Request_Size", f.request_size) &&
            platform::dl::bind(handle, "FT_Load_Char", f.load_char) &&
            platform::dl::bind(handle, "FT_Done_Face", f.done_face) &&
            platform::dl::bind(handle, "FT_Done_FreeType", f.done))
            return &f;
        // One missing entry makes the whole library unusable, so the handle is given back and no
        // half-filled table gets out.
        platform::dl::close(handle);
        return nullptr;
    }();
    return loaded;
}

// Releases what was opened on every early return of the drawing. The face goes first, because
// closing the library would already free the faces that belong to it.
struct Library {
    const Font_Library& ft;
    FT_Library lib = nullptr;
    FT_Face face = nullptr;
    ~Library() {
        if (face) ft.done_face(face);
        if (lib) ft.done(lib);
    }
};

// Mixes each channel by coverage, from 0 for pure background to 255 for pure letter. At 128 the
// red is (31 * 127 + 235 * 128) / 255 = 133.
uint32_t blend(uint32_t coverage) {
    auto mix = [&](uint32_t bg, uint32_t fg) {
        return (bg * (255 - coverage) + fg * coverage) / 255;
    };
    uint32_t r = mix((background >> 16) & 0xFF, letter_r);
    uint32_t g = mix((background >> 8) & 0xFF, letter_g);
    uint32_t b = mix(background & 0xFF, letter_b);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}

// Low byte first, as the ICO format wants, whatever the machine's own byte order.
void put16(std::string& out, uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One bit per pixel, with each row padded to a multiple of four bytes: 16 pixels take 4 bytes, 48
// pixels take 8.
uint32_t mask_row_bytes(int32_t k) {
    return 4 * ((static_cast<uint32_t>(k) + 31) / 32);
}

// Header, colour pixels and mask together. For k = 16 that is 40 + 1024 + 64 = 1128 bytes.
uint32_t image_bytes(int32_t k) {
    uint32_t n = static_cast<uint32_t>(k);
    return 40 + 4 * n * n + n * mask_row_bytes(k);
}

} // namespace

// Returns false when no glyph could be drawn. Unless k was zero or less, out then holds a plain
// background square.
bool icon_draw_glyph(int32_t k, Icon_Image& out) {
    if (k <= 0) return false;
    out.size = k;
    out.pixels.assign(static_cast<size_t>(k) * static_cast<size_t>(k), background);
    const Font_Library* fonts = font_library();
    if (!fonts) return false;
    Library ft{*fonts};
    if (fonts->init(&ft.lib) != 0) return false;
    for (const char* path : font_candidates)
        if (fonts->new_face(ft.lib, path, 0, &ft.face) == 0)
            break;
        else
            ft.face = nullptr;
    if (!ft.face) return false;
    // The height asked for is the cell's (ascent plus descent), as a font's line height.
    FT_Size_RequestRec request{};
    request.type = FT_SIZE_REQUEST_TYPE_CELL;
    // The product is cut to whole pixels, then shifted into FreeType's 26.6 fixed point. For k =
    // 16 that is 3520 / 256 = 13 pixels, passed as 832.
    request.height = static_cast<FT_Long>(k * 220 / 256) << 6;
    if (fonts->request_size(ft.face, &request) != 0) return false;
    if (fonts->load_char(ft.face, 'E', FT_LOAD_RENDER) != 0) return false;
    const FT_Size_Metrics& m = ft.face->size->metrics;
    // Adding 32, half a pixel in 26.6, rounds to the nearest pixel. The descender is negative
    // below the baseline, hence the sign change on the next line.
    int32_t ascent = static_cast<int32_t>((m.ascender + 32) >> 6);
    int32_t descent = static_cast<int32_t>((-m.descender + 32) >> 6);
    int32_t internal_leading = ascent + descent - static_cast<int32_t>(m.y_ppem);
    FT_GlyphSlot g = ft.face->glyph;
    int32_t advance = static_cast<int32_t>((g->advance.x + 32) >> 6);
    int32_t x = (k - advance) / 2;
    int32_t y = k / 2 - ascent / 2 - internal_leading / 2;
    // The text's top is at y; its baseline one ascent below.
    int32_t left = x + g->bitmap_left;
    // bitmap_top counts upwards from the baseline while rows count downwards, so it is subtracted.
    int32_t top = y + ascent - g->bitmap_top;
    const FT_Bitmap& bm = g->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY) return false;
    for (uint32_t row = 0; row < bm.rows; ++row)
        for (uint32_t col = 0; col < bm.width; ++col) {
            int32_t px = left + static_cast<int32_t>(col), py = top + static_cast<int32_t>(row);
            // Parts of the glyph that fall outside the square are dropped, which keeps the index
            // below in range.
            if (px < 0 || py < 0 || px >= k || py >= k) continue;
            uint32_t c = bm.buffer[static_cast<ptrdiff_t>(row) * bm.pitch + col];
            if (c)
                out.pixels[static_cast<size_t>(py) * static_cast<size_t>(k) +
                           static_cast<size_t>(px)] = blend(c);
        }
    for (uint32_t& p : out.pixels) p |= 0xFF000000u;
    return true;
}

std::string icon_ico_bytes(const std::array<Icon_Image, 4>& images) {
    std::string out;
    put16(out, 0);
    put16(out, 1);
    put16(out, static_cast<uint32_t>(images.size()));
    // The first image follows the 6-byte header and the 16-byte entries: 6 + 16 * 4 = 70.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const Icon_Image& im : images) {
        // The entry has one byte for each side, and 0 stands for 256.
        uint8_t side = im.size >= 256 ? 0 : static_cast<uint8_t>(im.size);
        out.push_back(static_cast<char>(side));
        out.push_back(static_cast<char>(side));
        out.push_back(0);
        out.push_back(0);
        put16(out, 1);
        put16(out, 32);
        put32(out, image_bytes(im.size));
        put32(out, offset);
        offset += image_bytes(im.size);
    }
    for (const Icon_Image& im : images) {
        uint32_t k = static_cast<uint32_t>(im.size);
        put32(out, 40);
        put32(out, k);
        // The height counts the colour rows and the mask rows together, so it is twice the side.
        put32(out, 2 * k);
        put16(out, 1);
        put16(out, 32);
        put32(out, 0);
        put32(out, 4 * k * k);
        for (int i = 0; i < 4; ++i) put32(out, 0);
        // Rows are stored from the bottom up. The test happens before the decrement, so the
        // unsigned counter ends after row 0 without wrapping into the body.
        for (uint32_t row = k; row-- > 0;)
            for (uint32_t col = 0; col < k; ++col) put32(out, im.pixels[row * k + col]);
        // A mask of zeros hides no pixel; the alpha byte of each pixel decides.
        out.append(static_cast<size_t>(k) * mask_row_bytes(im.size), '\0');
    }
    return out;
}

bool icon_write_ico(const std::string& path) {
    std::array<Icon_Image, 4> images;
    for (size_t i = 0; i < images.size(); ++i)
        if (!icon_draw_glyph(icon_sizes[i], images[i])) return false;
    return platform::fs::replace_file_atomic(path, icon_ico_bytes(images),
                                             platform::diag::thread_id());
}

} // namespace windows
