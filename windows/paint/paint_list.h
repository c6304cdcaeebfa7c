#pragma once
// The window frame as a flat list of drawing commands. Painters only append; the finished list is
// consumed once, as quads for the GPU path or replayed directly. The list, its pools and state
// belong to the UI thread and are reset at the start of every frame.
#include <cstdint>
#include <memory_resource>
#include <string_view>
#include <vector>

namespace windows {

struct App;

enum class Paint_Kind : uint8_t {
    Fill_Rect = 0,
    Stroke_Rect = 1,
    Fill_Ellipse = 2,
    Stroke_Ellipse = 3,
    Path = 4,
    Push_Clip = 5,
    Pop_Clip = 6,
    Text = 7,
    Text_In_Rect = 8,
};

// Text flags of kinds 7 and 8 (bits 8-15 of the header).
inline constexpr uint32_t paint_text_no_ligatures = 1;
inline constexpr uint32_t paint_text_boxed = 2;
inline constexpr uint32_t paint_text_font_override = 4;
// Laid out in display cells: the rows of a wrapped pane (Text_Engine::draw_cell_glyphs).
inline constexpr uint32_t paint_text_in_cells = 8;

struct Paint_Rect {
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};
struct Paint_Point {
    float x = 0, y = 0;
};
struct Paint_Color {
    float r = 0, g = 0, b = 0, a = 0;
};

// 24 words; fields a kind does not use are zero.
struct Paint_Command {
    uint32_t header = 0; // kind, text flags << 8, font selector << 16
    Paint_Color color;
    Paint_Rect rect;
    Paint_Point point;
    float width = 0;
    uint32_t start = 0;
    uint32_t count = 0;
    uint32_t reserved[10] = {};

    Paint_Kind kind() const { return Paint_Kind(header & 0xFF); }
    uint32_t text_flags() const { return (header >> 8) & 0xFF; }
    uint32_t font_selector() const { return (header >> 16) & 0xFF; }
};
static_assert(sizeof(Paint_Command) == 96);

inline constexpr int paint_color_slot_count = 512;

struct Paint_List {
    std::pmr::vector<Paint_Command> commands;
    std::pmr::vector<Paint_Point> points;
    std::pmr::vector<Paint_Rect> clip_rects;
    std::pmr::vector<char16_t> text;
    int32_t clip_depth = 0;
    uint8_t font_selector = 0;
    bool text_in_cells = false; // the text recorded now gets paint_text_in_cells
    Paint_Color color_slots[paint_color_slot_count];
    int32_t color_slots_used = 0;
    bool created = false;
};
extern Paint_List paint_list;

// Opens a frame: the pools are made on first use, every length and count starts again at 0.
void paint_begin();

// A scratch colour for this frame, passed to the draws by reference; nullptr once all 512 slots
// of the frame are taken, and a draw given nullptr records nothing.
const Paint_Color* paint_color(float r, float g, float b, float a);

void paint_fill_rect(const Paint_Color* color, float x, float y, float w, float h);
void paint_stroke_rect(const Paint_Color* color, Paint_Rect rect, float width);
void paint_fill_ellipse(const Paint_Color* color, Paint_Rect rect);
void paint_stroke_ellipse(const Paint_Color* color, Paint_Rect rect, float width);
// A path starts at the point pool's length (`paint_list.points.size()`), takes points, and ends
// with the start it began at; with fewer than 2 points it records nothing and the pool is cut back.
void paint_path_point(float x, float y);
void paint_path_end(uint32_t start, const Paint_Color* color, float width);
void paint_push_clip_rect(Paint_Rect rect);
void paint_pop_clip();

struct Paint_Text_Span {
    uint32_t start = 0, count = 0;
};
// The text as UTF-16 at the end of the text pool; count 0 (nothing added) for empty text or
// bytes that are not UTF-8.
Paint_Text_Span paint_intern_utf8(std::string_view utf8);
void paint_text_utf8(std::string_view utf8, float x, float y, const Paint_Color* color);
void paint_text_in_rect_utf8(std::string_view utf8, Paint_Rect rect, const Paint_Color* color);
void paint_text_utf16_boxed(std::u16string_view units, Paint_Rect rect, Paint_Point point,
                            const Paint_Color* color);

// Composites of the primitives.
void paint_line(const Paint_Color* color, Paint_Point a, Paint_Point b, float width);
// Text within one cell row and `max_width`, ending in "…" when it does not fit.
void paint_text_clipped_utf8(const App& window, std::string_view utf8, float x, float y,
                             float max_width, const Paint_Color* color);
// Up to 4 polylines of up to 17 points in unit coordinates.
struct Vector_Icon {
    Paint_Point points[4][17];
    uint8_t counts[4] = {};
    uint8_t polylines = 0;
};
void paint_vector_icon(const Vector_Icon& icon, float x, float y, float cell_width,
                       float cell_height, float size, const Paint_Color* color);
// The fold marker of a gutter cell: pointing down when open, right when closed.
void paint_fold_chevron(const App& window, float x, float y, bool open, const Paint_Color* color);

} // namespace windows
