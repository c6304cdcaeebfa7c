#pragma once
// The GPU path of a window frame: the recorded paint list converted into instanced quads under
// scissor batches, declined as a whole when anything in it cannot be drawn that way.
#include <cstdint>
#include <vector>

#include "windows/paint/glyph_atlas.h"
#include "windows/paint/paint_list.h"

namespace windows {

struct App;

inline constexpr float gpu_kind_glyph = 0, gpu_kind_solid = 1, gpu_kind_segment = 2,
                       gpu_kind_ellipse = 3;

// One quad: rect (x, y, w, h); shape (glyph: atlas coordinates; segment: endpoints; ellipse:
// centre and radii); straight colour; params (kind, half width, 0, 0).
struct Gpu_Instance {
    float rect[4] = {};
    float shape[4] = {};
    float color[4] = {};
    float params[4] = {};
};
static_assert(sizeof(Gpu_Instance) == 64);

struct Gpu_Batch {
    uint32_t x = 0, y = 0, width = 0, height = 0; // the scissor
    int64_t first = 0;
    int64_t count = 0;
};
static_assert(sizeof(Gpu_Batch) == 32);

// What the text engine's layout hands over for each run of glyphs. A right-to-left run (an odd
// bidi level) comes in visual order, its origin at its left edge, as the engine placed it.
struct Glyph_Run {
    void* face = nullptr;
    float em_size = 0;
    bool sideways = false;
    uint32_t bidi_level = 0;
    int64_t count = 0;
    const uint16_t* glyphs = nullptr;
    const float* advances = nullptr;     // may be null
    const float (*offsets)[2] = nullptr; // advance and ascender offsets; may be null
};
struct Glyph_Record {
    uint16_t font = 0, glyph = 0;
    float x = 0, y = 0; // from the layout origin
};
static_assert(sizeof(Glyph_Record) == 12);
struct Glyph_Sink_Context {
    std::vector<Glyph_Record>* records = nullptr;
    int64_t runs = 0;
    int64_t glyphs = 0;
    bool unsupported = false;
    // Set by the direct replay, which draws every run: right-to-left and sideways runs are
    // collected as placed, and a font the atlas's table has no room for is kept in `own_fonts`,
    // its records numbered glyph_font_table_size + its index there.
    bool draw_all = false;
    std::vector<Glyph_Font_Entry> own_fonts;
};
// A positioned run at baseline origin (bx, by): its glyphs become records. Unless the context
// draws all, sideways or right-to-left runs and a seventeenth font make it unsupported.
void glyph_sink_run(Glyph_Sink_Context* context, float bx, float by, const Glyph_Run& run);
// An underline, strikethrough or inline object: the GPU path cannot draw the run.
void glyph_sink_unsupported(Glyph_Sink_Context* context);
struct Text_Engine;
// The glyphs of a text command's run (its text in the paint list's pool) into `sink`, laid out in
// cells when the command says so; false when the layout fails.
bool draw_command_glyphs(const Text_Engine& engine, const Paint_Command& command, float box_width,
                         float box_height, bool wrap, bool no_ligatures, Glyph_Sink_Context* sink);

struct Gpu_Frame {
    std::vector<Gpu_Instance> instances;
    std::vector<Gpu_Batch> batches;
    std::vector<Glyph_Record> glyph_scratch;
    bool frame_built = false;
    int64_t rects = 0, glyphs = 0;       // this frame's solid quads and glyph quads
    int64_t gpu_used = 0, fell_back = 0; // never reset
};
extern Gpu_Frame gpu_frame;

void gpu_push_instance(float x0, float y0, float x1, float y1, const Paint_Color& color);
// One Text or Text_In_Rect command as glyph quads with the pen at (x, y) in a box; false when
// the run cannot be drawn on the GPU path.
bool glyph_run_to_gpu(const App& window, const Paint_Command& command, float x, float y,
                      float box_width, float box_height, bool confined);
// Converts the whole paint list; `frame_built` tells whether it ran to the end.
void gpu_frame_build(const App& window);
// A GPU attempt at the recorded frame: a pending atlas reset applied, the arrays and this
// frame's counters emptied, and the list converted when the window has pixels, the list has
// commands and its clips balance. True when the frame was built.
bool gpu_frame_attempt(const App& window);

} // namespace windows
