// The faces of the text engine, the window's font metrics and the atlas's rasteriser.
#include <cmath>
#include <cstring>
#include <string>

#include "core/editor/cmd_settings.h"
#include "core/editor/process_settings.h"
#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/render_text/text_engine.h"
#include "windows/paint/render_text/text_engine_internal.h"
#include FT_OUTLINE_H
#include "windows/paint/text_measure.h"

namespace windows {

namespace render_text {

// The one instance shared by layout and rasterising. load_faces fills in its faces once;
// font_setup renews the metrics that depend on size.
Engine engine;

namespace {

// Opens the same file twice, with FreeType for outlines and with HarfBuzz for shaping. Metrics are
// kept as fractions of the em, so a size change only multiplies them: an ascender of 1536 in 2048
// units is 0.75, or 12 pixels at size 16.
bool load_face(FT_Library library, const char* file, Face& face) {
    std::string path = std::string(font_directory) + "/" + file;
    if (FT_New_Face(library, path.c_str(), 0, &face.ft) != 0) return false;
    hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
    if (!blob) {
        FT_Done_Face(face.ft);
        // load_faces takes a non-null ft for an opened face, so the freed pointer must not stay.
        face.ft = nullptr;
        return false;
    }
    face.hb_face = hb_face_create(blob, 0);
    // The HarfBuzz face holds its own reference to the blob; this drops only the local one.
    hb_blob_destroy(blob);
    face.hb = hb_font_create(face.hb_face);
    float upem = float(face.ft->units_per_EM);
    if (upem <= 0 || hb_face_get_glyph_count(face.hb_face) == 0) return false;
    face.ascender = float(face.ft->ascender) / upem;
    face.descender = float(face.ft->descender) / upem;
    face.height = float(face.ft->height) / upem;
    return true;
}

bool load_faces() {
    Engine& e = engine;
    if (e.loaded) return true;
    if (!e.library && FT_Init_FreeType(&e.library) != 0) return false;
    if (!e.primary.ft && !load_face(e.library, "DejaVuSansMono.ttf", e.primary)) return false;
    if (!e.fallback.ft && !load_face(e.library, "DejaVuSans.ttf", e.fallback)) return false;
    if (!e.buffer) e.buffer = hb_buffer_create();
    if (!hb_buffer_allocation_successful(e.buffer)) return false;
    e.loaded = true;
    return true;
}

// Handles are matched by address and not dereferenced, so an unknown one gives null.
Face* face_of(void* handle) {
    if (handle == &engine.primary) return &engine.primary;
    if (handle == &engine.fallback) return &engine.fallback;
    return nullptr;
}

// Renders one glyph at a quarter-pixel offset, bin 0 to 3. On success out.coverage points into
// scratch, so it holds only until the caller resizes or reuses that vector. A glyph without ink,
// such as a space, succeeds with zero width and height and no coverage.
bool rasterise(void*, void* handle, float em_size, uint16_t glyph, int bin,
               std::vector<uint8_t>& scratch, Glyph_Bitmap& out) {
    Face* face = face_of(handle);
    if (!face || !face->ft || em_size <= 0 || bin < 0 || bin > 3 || glyph >= face->ft->num_glyphs)
        return false;
    // FreeType sizes are in 64ths: 13.5 becomes 864. At 72 dpi a point equals a pixel, so the em
    // size passes through unchanged.
    FT_F26Dot6 size = FT_F26Dot6(std::lround(double(em_size) * 64));
    if (size < 1) return false;
    if (face->ft_size != size) {
        if (FT_Set_Char_Size(face->ft, 0, size, 72, 72) != 0) return false;
        face->ft_size = size;
    }
    if (FT_Load_Glyph(face->ft, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return false;
    FT_GlyphSlot slot = face->ft->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return false;
    // A pixel is 64 units, so bin 3 shifts the outline by 48, three quarters of a pixel. This must
    // come before rendering, which turns the outline into a bitmap.
    FT_Outline_Translate(&slot->outline, FT_Pos(bin) * 16, 0);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return false;
    const FT_Bitmap& bm = slot->bitmap;
    out = {};
    out.left = slot->bitmap_left;
    // FreeType counts the top upwards from the baseline, while here down is positive: 12 above
    // becomes -12.
    out.top = -slot->bitmap_top;
    out.width = int32_t(bm.width);
    out.height = int32_t(bm.rows);
    out.pitch = out.width;
    if (out.width < 1 || out.height < 1) {
        out.width = out.height = 0;
        return true;
    }
    try {
        scratch.resize(size_t(out.width) * size_t(out.height));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Source rows may be padded beyond the width, so they are copied one at a time into tightly
    // packed rows.
    int64_t pitch = bm.pitch < 0 ? -int64_t(bm.pitch) : int64_t(bm.pitch);
    for (int32_t row = 0; row < out.height; row++) {
        // A negative pitch stores the rows from the bottom up.
        int32_t from = bm.pitch < 0 ? out.height - 1 - row : row;
        std::memcpy(&scratch[size_t(row) * size_t(out.width)], bm.buffer + from * pitch,
                    size_t(out.width));
    }
    out.coverage = scratch.data();
    return true;
}

void add_ref(void*, void* handle) {
    if (Face* face = face_of(handle)) face->refs++;
}

const Glyph_Rasteriser rasteriser_table{nullptr, rasterise, add_ref};

} // namespace

// Uses the same 64ths of a pixel as the rasteriser, so shaped advances and rendered glyphs agree
// in size. An unchanged scale returns early.
void face_set_hb_size(Face& face, float em_size) {
    int32_t scale = int32_t(std::lround(double(em_size) * 64));
    if (face.hb_scale == scale) return;
    hb_font_set_scale(face.hb, scale, scale);
    face.hb_scale = scale;
}

// Glyph 0 is the font's missing-glyph box, so it counts as not having the character.
bool face_has(Face& face, uint32_t cp) {
    hb_codepoint_t g = 0;
    return hb_font_get_nominal_glyph(face.hb, cp, &g) && g != 0;
}

} // namespace render_text

// 12 points at 96 dpi give 16 pixels. A points or dpi value of zero or less falls back to its
// default.
float font_pixel_size(int64_t points, int32_t dpi) {
    if (points <= 0) points = default_font_points;
    if (dpi <= 0) dpi = 96;
    return float(double(points) * dpi / 72.0);
}

// Measures everything before touching app, so a false return leaves app's metrics and tables as
// they were.
bool font_setup(App& app, float pixel_size) {
    using render_text::engine;
    // The negated comparison also rejects NaN, which a plain <= 0 test would let through.
    if (!(pixel_size > 0) || !std::isfinite(pixel_size) || !render_text::load_faces()) return false;
    engine.em_size = pixel_size;
    const render_text::Face& f = engine.primary;
    engine.ascent = f.ascender * pixel_size;
    engine.line_height = f.height * pixel_size;
    // A tab stop every four cells; the cell is the mono face's advance.
    render_text::Laid_Out cell;
    if (!render_text::layout_carets(u"M", 1, cell)) return false;
    // caret[1] is the position after the first unit, hence its advance.
    float cell_width = cell.caret[1];
    if (!(cell_width > 0) || !(engine.line_height > 0)) return false;
    engine.tab_advance = 4 * cell_width;
    engine.cell_width = cell_width;
    float ascii[128];
    for (int c = 0; c < 128; c++) {
        char16_t unit = char16_t(c);
        render_text::Laid_Out one;
        if (!render_text::layout_carets(&unit, 1, one)) return false;
        ascii[c] = one.caret[1];
    }
    app.cell_width = cell_width;
    app.line_height = engine.line_height;
    std::memcpy(app.ascii_advance, ascii, sizeof ascii);
    app.tab_advance = engine.tab_advance;
    app.text_engine = &render_text::text_engine_table;
    app.glyph_rasteriser = &render_text::rasteriser_table;
    return true;
}

bool font_setup_from_settings(App& app) {
    return font_setup(app, font_pixel_size(editor::font_size, app.dpi));
}

// Cheap to call repeatedly: it sets the font up again only when the settings counter or the dpi
// has moved, or app has no engine yet. Both values are stored only after success, so a failed
// attempt is repeated on the next call.
bool font_refresh(App& app) {
    static uint64_t changes = 0;
    static int32_t dpi = 0;
    if (app.text_engine && changes == editor::font_changes && dpi == app.dpi) return true;
    if (!font_setup_from_settings(app)) return false;
    changes = editor::font_changes;
    dpi = app.dpi;
    return true;
}

// Null until both faces have loaded.
const Text_Engine* text_engine() {
    return render_text::engine.loaded ? &render_text::text_engine_table : nullptr;
}

const Glyph_Rasteriser* glyph_rasteriser() {
    return render_text::engine.loaded ? &render_text::rasteriser_table : nullptr;
}

void* text_face_primary() {
    return &render_text::engine.primary;
}

void* text_face_fallback() {
    return &render_text::engine.fallback;
}

int64_t text_face_refs(void* face) {
    render_text::Face* f = render_text::face_of(face);
    return f ? f->refs : 0;
}

} // namespace windows
