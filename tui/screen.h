#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The cell grid every frame is drawn into, its clip stack, the drawing primitives the painters
// use, display widths of UTF-8 text, and the flush that sends the terminal only what changed since
// the previous frame. UI thread only.
namespace tui {

struct Rgb {
    uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

enum Attr : uint8_t {
    Attr_Bold = 1,
    Attr_Italic = 2,
    Attr_Underline = 4,
    Attr_Curly = 8,
    Attr_Strike = 16,
};

// rune 0 marks the right half of a wide character whose left half is the cell before it.
struct Cell {
    uint32_t rune = 32;
    Rgb fg;
    Rgb bg;
    Rgb underline;
    uint8_t attrs = 0;

    // Every field alike; the flush's own comparison ignores an underline colour not shown.
    friend bool operator==(const Cell&, const Cell&) = default;
};

struct Clip_Rect {
    int32_t x = 0, y = 0, w = 0, h = 0;
};

enum class Cursor_Shape : uint8_t { Block = 0, Bar = 1, Underline = 2 };

// Colours the bytes [start, end) of a string; a list is sorted by start and does not overlap.
struct Color_Span {
    int32_t start = 0;
    int32_t end = 0;
    Rgb color;
};

constexpr int32_t clip_stack_size = 32;
constexpr size_t out_initial_capacity = 65536;
constexpr size_t write_piece = 1048576;
constexpr int32_t tab_stop = 4;

// Writes bytes to the terminal: the count written, 0 or less on failure.
using Write_Proc = int64_t (*)(const char* bytes, size_t n);
// All of the bytes to standard output.
int64_t terminal_write(const char* bytes, size_t n);

struct Screen {
    int32_t width = 0, height = 0;
    std::unique_ptr<Cell[]> back;
    std::unique_ptr<Cell[]> front;
    size_t cells = 0; // length of both grids
    bool front_valid = false;
    std::array<Clip_Rect, clip_stack_size> clip{};
    int32_t clip_depth = 0;
    int32_t cursor_x = 0, cursor_y = 0;
    bool cursor_visible = false;
    Cursor_Shape cursor_shape = Cursor_Shape::Block;
    uint8_t last_shape = 0xFF;
    std::string out;
    // The last measured terminal size, not clamped.
    int32_t console_width = 0, console_height = 0;
    // Where flush and the title write: the terminal; none keeps the bytes in `out` only.
    Write_Proc write = terminal_write;
    // A frame blanks a row of the back grid the first time anything touches it. Until then the
    // row still holds the last frame's cells, the same as the front grid's, and the painter may
    // keep it whole; flush then skips it.
    Cell blank;
    std::vector<uint8_t> row_pending;  // not blanked yet in this frame
    std::vector<uint8_t> row_kept;     // kept from the last frame and untouched since
    std::vector<uint64_t> row_touches; // every touch of a row since the grids were made
    uint64_t grid_generation = 0;      // counts the grids made
};

extern Screen screen;

// How flush encodes colours and underlines (the terminal host decides both).
struct Output_Mode {
    bool truecolor = true;
    bool styled_underline = false;
};

// Measures the terminal and sizes the grids to it (80 × 24 when it cannot be measured); the next
// flush repaints everything and tui::dirty asks for that frame.
void screen_resize();
// The same for a measured size; 0 or less stands for a size that could not be measured.
void screen_resize_to(int32_t measured_width, int32_t measured_height);
void screen_destroy();

// Starts a frame on a back grid blanked to `blank`: each row is blanked when first touched, and
// flush blanks the rows nothing touched.
void screen_begin_frame(const Cell& blank);
// Keeps row y as the last frame left it: true when nothing has touched it in this frame.
bool screen_keep_row(int32_t y);
// Touches of row y so far: equal counts mean nothing was written to the row in between.
uint64_t screen_row_touches(int32_t y);

// Resets the clip stack to the whole screen (the start of every frame).
void reset_clip();
void push_clip(int32_t x, int32_t y, int32_t w, int32_t h);
void pop_clip();
Clip_Rect current_clip();

// A theme channel (0..1) as a byte: c × 255 + 0.5, clamped, truncated.
uint8_t color_byte(float c);

// Opaque (alpha ≥ 0.995) or translucent fill of a rectangle, clipped.
void screen_fill(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b, float a);
// Writes text from column x on row y; returns the column after the last cell written. Controls
// (C0, DEL and C1) and invalid UTF-8 are drawn as '?'.
int32_t screen_put_string(int32_t x, int32_t y, std::string_view text, Rgb fg, uint8_t attrs,
                          std::span<const Color_Span> spans);
void screen_put_cell(Clip_Rect clip, int32_t x, int32_t y, uint32_t rune, int32_t width, Rgb fg,
                     uint8_t attrs);

// Widths with tab stops every 4 columns; the character widths are the text core's.
int32_t display_width(std::string_view text, int64_t n);
int32_t char_width_at(std::string_view text, int64_t pos);
int64_t byte_at_column(std::string_view text, int32_t col);

// display_width of growing prefixes of one text: each call goes on from where the last one
// stopped, so widths asked in byte order cost one walk of the text together.
struct Width_Walk {
    std::string_view text;
    int64_t at = 0;         // the bytes measured so far
    int64_t col = 0;        // their width
    int64_t unit_start = 0; // where the last character measured begins
    int32_t to(int64_t n);
    // Goes on while the next character ends at or before column c; returns the bytes measured
    // (byte_at_column of c when the walk had not yet passed it).
    int64_t upto(int64_t c);
};

// Sends the frame: only changed cells, the cursor, in one synchronized update.
void flush(const Output_Mode& mode);

// The 256-colour index nearest to an RGB colour.
int32_t color_256(Rgb c);

void _emit(std::string_view bytes);
void _emit_int(int64_t v);
void _emit_rune(uint32_t rune);
void _emit_color(int32_t code, Rgb c, bool truecolor);

// The cell at (x, y) of the back grid; nullptr outside it. It counts as a touch of the row, read
// or written: the row is blanked first if the frame has not yet, and is no longer kept.
Cell* back_cell(int32_t x, int32_t y);

} // namespace tui
