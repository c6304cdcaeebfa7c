#pragma once
// Pixel measurements of text for the windowed painters: a fast estimate from the window's
// per-byte advances, and the exact answer of a text layout where the window has a text engine.
// Every measurement falls back to the estimate when there is no engine or a layout fails.
#include <cstdint>
#include <string_view>

namespace windows {

struct App;

// The text engine the window's font set-up provides: lays out UTF-16 text in the editor font
// and answers where a text position falls. A layout is released once measured.
struct Text_Layout;
// The visual box of a position's cluster and its bidi level (odd: it reads right to left).
struct Text_Box {
    float left = 0, width = 0;
    uint32_t level = 0;
};
struct Text_Engine {
    void* context = nullptr;
    Text_Layout* (*create_layout)(void* context, const char16_t* text, int64_t units,
                                  float max_width, float max_height, bool no_ligatures) = nullptr;
    // The x of the leading edge of `position` (in UTF-16 units); false when it fails.
    bool (*hit_test)(Text_Layout* layout, int64_t position, float* x) = nullptr;
    void (*release)(Text_Layout* layout) = nullptr;
    // Lays the text out in a box (wrapping at blanks and line breaks when `wrap`) and hands every
    // positioned glyph run to `sink` (glyph_sink_run, glyph_sink_unsupported). False when the
    // layout fails.
    bool (*draw_glyphs)(void* context, const char16_t* text, int64_t units, float box_width,
                        float box_height, bool wrap, bool no_ligatures,
                        struct Glyph_Sink_Context* sink) = nullptr;
    // The height of the text word-wrapped within `max_width` and at most `max_height` tall;
    // false when the layout fails.
    bool (*wrap_height)(void* context, const char16_t* text, int64_t units, float max_width,
                        float max_height, float* height) = nullptr;
    // The box of the cluster holding `position`; false when it fails.
    bool (*hit_box)(Text_Layout* layout, int64_t position, Text_Box* box) = nullptr;
    // Whether any of the layout's text reads right to left.
    bool (*right_to_left)(Text_Layout* layout) = nullptr;
    // As create_layout and draw_glyphs, but no character takes more than its display cells: the
    // rows of a wrapped pane, whose lines break by cells. Null where the engine has no such layout.
    Text_Layout* (*create_cell_layout)(void* context, const char16_t* text, int64_t units,
                                       float max_width, float max_height,
                                       bool no_ligatures) = nullptr;
    bool (*draw_cell_glyphs)(void* context, const char16_t* text, int64_t units, float box_width,
                             float box_height, bool wrap, bool no_ligatures,
                             struct Glyph_Sink_Context* sink) = nullptr;
};

// UTF-16 units of the first `len` bytes (up to a NUL): one per byte that is not a continuation
// byte, two for a lead byte of 0xF0 or above.
int64_t utf16_len_of_utf8(const char* text, int64_t len);

float text_width_estimate(const App& app, const char* text, int64_t len);
float text_width(const App& app, const char* text, int64_t len);
// The x of the character that begins at byte `index` and its advance; `line_len` negative takes
// the line up to its first NUL. Both are always written. A character that reads right to left
// gets the left edge and width of its glyphs, so that a block over it covers them.
// With `in_cells`, the line is laid out as a wrapped row is (Text_Engine::create_cell_layout).
void caret_metrics(const App& app, const char* line, int64_t index, float* out_x,
                   float* out_advance, int64_t line_len, bool in_cells = false);

// The height of the text word-wrapped within `max_width`; the line height without a text engine,
// when the layout fails or when its height is not positive.
float text_wrap_height(const App& app, std::string_view text, float max_width);

// One painted line, laid out at most once however many offsets are asked of it.
struct Line_Layout {
    const App* app = nullptr;
    const char* text = nullptr;
    int64_t len = 0;
    bool in_cells = false; // laid out as a wrapped row is
    Text_Layout* layout = nullptr;
    bool built = false;
    // Where the estimate got to: offsets asked left to right cost the line once, not once each.
    int64_t estimated = 0;
    float estimated_x = 0;
    // The estimate stopped at a NUL at `estimated`: every offset past it measures the same.
    bool estimated_to_nul = false;
    // Where the count of UTF-16 units for the layout's hit tests got to, as for the estimate.
    int64_t counted = 0;
    int64_t counted_units = 0;
    bool counted_to_nul = false;
    Line_Layout() = default;
    Line_Layout(const Line_Layout&) = delete;
    Line_Layout& operator=(const Line_Layout&) = delete;
    ~Line_Layout();
};
float line_layout_x(Line_Layout* line, int64_t prefix);
// Whether the line holds text that reads right to left (it has a layout, and the layout says so).
bool line_layout_right_to_left(Line_Layout* line);
// The box of the character at byte `offset` in the line's layout; false without a layout.
bool line_layout_box(Line_Layout* line, int64_t offset, Text_Box* box);

} // namespace windows
