#pragma once
// The text engine of the windowed paint path: DejaVu Sans Mono as the editor font and DejaVu Sans
// for the characters it lacks, shaped with HarfBuzz and rasterised with FreeType (no hinting,
// grayscale). It fills the window's font metrics and its Text_Engine table, and gives the atlas
// its Glyph_Rasteriser.
//
// It is a library of its own so that the console program, which never paints a window, neither
// links nor maps the font and shaping libraries.
#include <cstdint>

namespace windows {

struct App;
struct Glyph_Rasteriser;
struct Text_Engine;

// Where the font files are looked for.
inline constexpr const char* font_directory = "/usr/share/fonts/truetype/dejavu";

// The editor font's size in pixels for a `font_size` setting in points (0: the default size) at
// `dpi` dots per inch.
inline constexpr int64_t default_font_points = 12;
float font_pixel_size(int64_t points, int32_t dpi);

// Loads the faces (once per process), sets the editor font to `pixel_size` pixels and fills the
// window's cell_width, line_height, ascii_advance, tab_advance (four cells) and text_engine.
// False, with the window unchanged, when a face cannot be loaded or the size is not positive.
bool font_setup(App& app, float pixel_size);
// The same at the size of the `font_size` setting and the window's dpi.
bool font_setup_from_settings(App& app);
// Sets the fonts up again when the window has none yet, or the font change counter or the dpi
// moved since the last set-up; false when that set-up failed.
bool font_refresh(App& app);

// The engine's tables; valid once font_setup succeeded.
const Text_Engine* text_engine();
const Glyph_Rasteriser* glyph_rasteriser();

// The engine's face handles as the glyph runs carry them: the editor font and its fallback.
void* text_face_primary();
void* text_face_fallback();
// References taken on a face (by the atlas's font table); 0 for an unknown handle.
int64_t text_face_refs(void* face);

} // namespace windows
