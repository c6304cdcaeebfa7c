#pragma once
// What the layout and the font set-up of the text engine share.
#include <cstdint>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include "windows/paint/text_measure.h"

namespace windows::render_text {

struct Face {
    FT_Face ft = nullptr;
    hb_face_t* hb_face = nullptr;
    hb_font_t* hb = nullptr;
    int32_t hb_scale = 0;   // the HarfBuzz font's scale: 64 units per pixel of em
    FT_F26Dot6 ft_size = 0; // the char size FreeType's face is set to
    int64_t refs = 0;
    float ascender = 0, descender = 0, height = 0; // in em
};

struct Engine {
    bool loaded = false;
    FT_Library library = nullptr;
    Face primary, fallback;
    hb_buffer_t* buffer = nullptr;
    float em_size = 0;
    float ascent = 0;      // baseline below a line's top, in pixels
    float line_height = 0; // pixels from one baseline to the next
    float tab_advance = 0;
    float cell_width = 0; // the editor font's advance
};
extern Engine engine;

// Sets the HarfBuzz font's scale to `em_size` pixels.
void face_set_hb_size(Face& face, float em_size);
bool face_has(Face& face, uint32_t cp);

// The features a run is shaped with: the ligature features turned off when asked.
const std::vector<hb_feature_t>& shaping_features(bool no_ligatures);

// The leading-edge x of every UTF-16 position 0..units of a layout in an unbounded width.
struct Laid_Out {
    std::vector<float> caret;
};
bool layout_carets(const char16_t* text, int64_t units, Laid_Out& out);

extern const Text_Engine text_engine_table;

} // namespace windows::render_text
