#pragma once
// Pixel measurements of text for the windowed painters: a fast estimate from the window's
// per-byte advances, and the exact answer of a text layout where the window has a text engine.
// Every measurement falls back to the estimate when there is no engine or a layout fails.
#include <cstdint>
#include <string_view>
#include <vector>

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
// `right_to_left`, when given, tells whether the character reads right to left (its leading edge
// is then the box's right one).
void caret_metrics(const App& app, const char* line, int64_t index, float* out_x,
                   float* out_advance, int64_t line_len, bool in_cells = false,
                   bool* right_to_left = nullptr);

// The height of the text word-wrapped within `max_width`; the line height without a text engine,
// when the layout fails or when its height is not positive.
float text_wrap_height(const App& app, std::string_view text, float max_width);

// Bytes recorded and measured beyond either edge of what a painter shows of a line (and past a
// measured caret), so that what a glyph at an edge is shaped with goes with it.
inline constexpr int64_t paint_edge_slack = 16;

// One painted line, laid out at most once however many offsets are asked of it.
struct Line_Layout {
    // How far one walk of the line got: the estimate's x and the UTF-16 units of its first `at`
    // bytes; `to_nul` when a NUL at `at` ended it, so that every offset past it measures the same.
    struct Walk {
        int64_t at = 0;
        float x = 0;
        int64_t units = 0;
        bool to_nul = false;
    };
    static constexpr int marks_max = 32;

    const App* app = nullptr;
    const char* text = nullptr;
    int64_t len = 0;
    bool in_cells = false; // laid out as a wrapped row is
    Text_Layout* layout = nullptr;
    bool built = false;
    // Where the layout and the walks begin: byte 0 at x 0, or (line_layout_view) a cut point and
    // its x in the whole line. An offset before it measures as the point itself.
    Walk start;
    // Offsets asked left to right cost the line once; one asked left of the last goes on from
    // the nearest mark before it, at most `mark_step` bytes back, not from the line's start.
    Walk walk;
    int64_t walked = 0; // bytes the walks stepped over, all told
    Walk marks[marks_max];
    int marks_used = 0;
    int64_t mark_step = 256;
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
// The caret metrics of the character at byte `index` of the line, read from its one layout: as
// caret_metrics gives them for a line that needs a layout, the estimate for one that does not.
void line_caret_metrics(Line_Layout* line, int64_t index, float* out_x, float* out_advance,
                        bool* right_to_left = nullptr);
// A stretch of x, left to right.
struct X_Span {
    float x0 = 0, x1 = 0;
};
// The stretches the glyphs of bytes [a, z) of the line cover, left to right, those that touch
// merged into one: the boxes of the range's characters, which over text that reads right to left
// lie apart from where the range's ends fall. Empty for an empty range. A line without such text
// gets the one stretch from the x of `a` to the x of `z`.
void line_layout_spans(Line_Layout* line, int64_t a, int64_t z, std::vector<X_Span>& out);
// The first character start at or after `from` whose x is at least `x`; the line's length when
// there is none.
int64_t line_layout_offset_at(Line_Layout* line, float x, int64_t from = 0);
// Cuts the line, before its first query, to what it takes to measure as far as `x`: on from the
// first offset that reaches `x` by `slack` bytes and to the next ASCII letter, where neither a
// shaped cluster nor a run of either direction goes on across the cut (the whole line when no
// letter comes within a few hundred bytes). Only those bytes are laid out, and they measure as
// in the whole line; `len` becomes the cut.
void line_layout_reach(Line_Layout* line, float x, int64_t slack);
// Cuts the line, before its first query, to what a text area from x `left` to x `right` shows
// of it, `slack` bytes beyond either edge and on to cut points as line_layout_reach cuts: only
// those bytes are laid out, started at the x the whole line gives the first of them (the width of
// the bytes before it is the estimate's over ASCII and a layout of each short piece around a
// character that is not ASCII). Where such pieces would not measure as the whole line does (a
// line break, a NUL, an explicit direction mark, text that reads right to left before the shown
// part, a tab inside a laid-out piece off its tab stop) the line is laid out from its start as
// line_layout_reach does. Returns the first byte recorded: at or left of `left`.
int64_t line_layout_view(Line_Layout* line, float left, float right, int64_t slack);
// Where a line of `len` bytes may be cut at or after `at` by that rule: `len` when no ASCII letter
// comes within a few hundred bytes.
int64_t line_cut_after(const char* text, int64_t len, int64_t at);
// Where a line of `len` bytes may be cut at or before `at` (by the rule above, looking back): 0
// when no ASCII letter comes within a few hundred bytes.
int64_t line_cut_before(const char* text, int64_t len, int64_t at);

} // namespace windows
