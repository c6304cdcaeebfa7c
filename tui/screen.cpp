/*
 * Painters draw a frame into the back grid of the global `screen`; flush compares it with the
 * front grid, which holds the previous frame, and turns the differences into escape sequences
 * collected in screen.out. The grids must exist first (screen_resize_to); a frame then runs
 * through screen_begin_frame, reset_clip, the drawing calls and flush. Blanking is lazy: touch_row
 * clears a pending row on first access, screen_keep_row takes it over as it stands, and flush
 * blanks whatever is still pending. Drawing that may cut a wide character calls split_at, so that
 * no half is left without its partner. The width functions at the end of the drawing code measure
 * text without touching the grids.
 */
#include "tui/screen.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

#include "core/buffer/utf8.h"
#include "platform/terminal.h"
#include "tui/tui.h"

namespace tui {

Screen screen;

namespace {

namespace utf8 = buffer::utf8;

// Columns and bytes of one measured character. unit_at returns a len of at least 1 even for
// malformed bytes, which is what lets the loops that advance by it come to an end.
struct Unit {
    int32_t width = 0;
    int32_t len = 0;
};

// One measuring step at byte p with the running column `col`.
Unit unit_at(std::string_view text, int64_t p, int64_t col) {
    uint8_t b = static_cast<uint8_t>(text[size_t(p)]);
    // A tab reaches to the next multiple of tab_stop: at column 5 it is 5 / 4 * 4 + 4 - 5 = 3
    // wide, and at column 4, already on a stop, it is a full 4.
    if (b == '\t') return {int32_t(col / tab_stop * tab_stop + tab_stop - col), 1};
    if (b < 0x80) return {1, 1};
    utf8::Decoded d = utf8::decode(text, p);
    if (d.cp == utf8::replacement || d.len <= 0) return {1, d.len > 1 ? d.len : 1};
    return {utf8::cp_width(d.cp), d.len};
}

bool inside(const Clip_Rect& c, int32_t x, int32_t y) {
    return x >= c.x && x < c.x + c.w && y >= c.y && y < c.y + c.h;
}

Clip_Rect whole_screen() {
    return {0, 0, screen.width, screen.height};
}

// Row y as the frame sees it: blanked on the first touch, no longer kept, its touch counted.
Cell* touch_row(int32_t y) {
    // The caller has checked y and that the back grid exists; nothing here does.
    Cell* row = screen.back.get() + size_t(y) * size_t(screen.width);
    size_t i = size_t(y);
    if (i < screen.row_pending.size()) {
        if (screen.row_pending[i]) {
            std::fill(row, row + screen.width, screen.blank);
            screen.row_pending[i] = 0;
        }
        // A row kept earlier in the frame may now differ from the front grid, so flush has to
        // compare it again.
        screen.row_kept[i] = 0;
        ++screen.row_touches[i];
    }
    return row;
}

Cell* cell_at(int32_t x, int32_t y) {
    if (x < 0 || y < 0 || x >= screen.width || y >= screen.height || !screen.back) return nullptr;
    // `cells` stays 0 until both grids have been allocated, so this also refuses access to a
    // half-made screen.
    if (size_t(x) + size_t(y) * size_t(screen.width) >= screen.cells) return nullptr;
    return touch_row(y) + x;
}

// A cell about to be overwritten takes the other half of a wide character with it.
void split_at(int32_t x, int32_t y) {
    Cell* c = cell_at(x, y);
    if (!c) return;
    // With a wide character in columns 4 and 5, overwriting 5 (rune 0) turns 4 into a space, and
    // overwriting 4 turns 5 into one. The cell at x itself is left for the caller to write.
    if (c->rune == 0) {
        if (Cell* left = cell_at(x - 1, y)) left->rune = 32;
    } else if (Cell* right = cell_at(x + 1, y); right && right->rune == 0) {
        right->rune = 32;
    }
}

// Mixes channel byte b with theme channel c at opacity a: b = 0, c = 1, a = 0.25 gives 0.25, which
// color_byte rounds to 64.
uint8_t blend(uint8_t b, float c, float a) {
    return color_byte(b / 255.0f * (1 - a) + c * a);
}

bool same_style(const Cell& a, const Cell& b) {
    if (!(a.fg == b.fg && a.bg == b.bg && a.attrs == b.attrs)) return false;
    // An underline colour matters just when an underline is drawn; counting it otherwise would
    // repaint cells that look the same.
    if (a.attrs & (Attr_Underline | Attr_Curly)) return a.underline == b.underline;
    return true;
}

// The bytes of every field of a cell, `attrs` being the last.
constexpr size_t cell_fields = offsetof(Cell, attrs) + 1;

// The whole cell to the byte, as memcmp would compare it, without a call per cell.
bool same_bytes(const Cell& a, const Cell& b) {
    // Two 8-byte loads cover a cell exactly at this size. They include the padding after `attrs`,
    // so a mismatch may be padding alone; flush therefore passes such cells on to unchanged, which
    // compares fields.
    static_assert(sizeof(Cell) == 16);
    uint64_t a0, a1, b0, b1;
    std::memcpy(&a0, &a, 8);
    std::memcpy(&a1, reinterpret_cast<const char*>(&a) + 8, 8);
    std::memcpy(&b0, &b, 8);
    std::memcpy(&b1, reinterpret_cast<const char*>(&b) + 8, 8);
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

bool unchanged(const Cell& a, const Cell& b) {
    // Most cells of a changed row are the same to the byte.
    if (std::memcmp(&a, &b, cell_fields) == 0) return true;
    // The bytes can differ in an underline colour that is not shown, which same_style disregards.
    return a.rune == b.rune && same_style(a, b);
}

int cube_level(int v) {
    // Picks the nearest entry of cube_values by cutting near the midpoints: 47 goes to 0 and 48 to
    // 95, 114 to 95 and 115 to 135. From there the entries are 40 apart, so 154 gives (154 - 35) /
    // 40 = 2 and 155 gives 3.
    return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40;
}

constexpr int cube_values[6] = {0, 95, 135, 175, 215, 255};

} // namespace

uint8_t color_byte(float c) {
    float v = c * 255.0f + 0.5f;
    // Written as a negation so that NaN, which fails every ordered comparison, also yields 0
    // instead of reaching the integer cast, where its result would be undefined.
    if (!(v > 0)) return 0;
    if (v >= 255) return 255;
    return static_cast<uint8_t>(v);
}

Cell* back_cell(int32_t x, int32_t y) {
    return cell_at(x, y);
}

// No cell is written here: the rows are marked pending and keep the last frame's cells until
// touch_row or flush blanks them. The touch counters run on across frames, and the clip stack is
// left to reset_clip.
void screen_begin_frame(const Cell& blank) {
    screen.blank = blank;
    std::fill(screen.row_pending.begin(), screen.row_pending.end(), uint8_t(1));
    std::fill(screen.row_kept.begin(), screen.row_kept.end(), uint8_t(0));
}

bool screen_keep_row(int32_t y) {
    size_t i = size_t(y);
    // Without a valid front grid there is no earlier frame on the terminal to keep. A second call
    // for the same row in one frame also returns false, since the first clears its pending flag.
    if (y < 0 || i >= screen.row_pending.size() || !screen.row_pending[i] || !screen.front_valid)
        return false;
    // With the flag cleared neither flush nor a later touch blanks the row, so drawing on a kept
    // row goes on top of last frame's cells.
    screen.row_pending[i] = 0;
    screen.row_kept[i] = 1;
    return true;
}

// The counts restart at 0 when the grids are remade, so two of them can be compared only under the
// same grid_generation. A row outside the grid reads as 0.
uint64_t screen_row_touches(int32_t y) {
    size_t i = size_t(y);
    return y >= 0 && i < screen.row_touches.size() ? screen.row_touches[i] : 0;
}

int64_t terminal_write(const char* bytes, size_t n) {
    platform::terminal::write_all({bytes, n});
    return int64_t(n);
}

void screen_resize() {
    platform::terminal::Size s = platform::terminal::size();
    screen_resize_to(s.width, s.height);
    dirty = true;
}

void screen_resize_to(int32_t measured_width, int32_t measured_height) {
    int32_t w = 80, h = 24;
    // Both measures have to be usable: 0 × 50 falls back to 80 × 24 as a whole, not to 80 × 50.
    if (measured_width > 0 && measured_height > 0) {
        w = measured_width;
        h = measured_height;
    }
    screen.console_width = w;
    screen.console_height = h;
    if (w < 1) w = 1;
    // At an unchanged size the grids and their touch counts survive, and the call merely forces a
    // repaint through front_valid. A missing back grid gets here at any size, so an allocation
    // that failed is tried again on the next resize.
    if (w != screen.width || h != screen.height || !screen.back) {
        screen.back.reset();
        screen.front.reset();
        screen.cells = 0;
        screen.width = w;
        screen.height = h;
        size_t n = size_t(w) * size_t(h);
        // Allocation failure gives null instead of throwing. If either grid is missing both are
        // dropped and `cells` stays 0, so cell_at returns nullptr and flush skips the grid, while
        // width and height keep the new size.
        screen.back.reset(new (std::nothrow) Cell[n]);
        screen.front.reset(new (std::nothrow) Cell[n]);
        if (screen.back && screen.front) {
            screen.cells = n;
            screen.row_pending.assign(size_t(h), 0);
            screen.row_kept.assign(size_t(h), 0);
            screen.row_touches.assign(size_t(h), 0);
            ++screen.grid_generation;
        } else {
            screen.back.reset();
            screen.front.reset();
        }
    }
    // The front grid no longer describes the terminal, so the next flush erases the display and
    // sends every cell without comparing.
    screen.front_valid = false;
}

void screen_destroy() {
    screen.back.reset();
    screen.front.reset();
    screen.cells = 0;
    screen.width = screen.height = 0;
    screen.front_valid = false;
    screen.row_pending.clear();
    screen.row_kept.clear();
    screen.row_touches.clear();
    // Swapping with an empty string gives the buffer back; clear() would keep its capacity.
    std::string().swap(screen.out);
}

void reset_clip() {
    screen.clip_depth = 1;
    screen.clip[0] = whole_screen();
}

// Stores the new rectangle cut down to the current one, so a nested clip can shrink the drawable
// area but not widen it. Inside {0, 0, 80, 24}, pushing (70, 20, 20, 10) gives {70, 20, 10, 4};
// rectangles that do not meet give a width or height of 0, which admits no cell.
void push_clip(int32_t x, int32_t y, int32_t w, int32_t h) {
    Clip_Rect p = current_clip();
    if (screen.clip_depth < clip_stack_size) {
        Clip_Rect& n = screen.clip[size_t(screen.clip_depth < 0 ? 0 : screen.clip_depth)];
        n.x = x > p.x ? x : p.x;
        n.y = y > p.y ? y : p.y;
        int32_t r = x + w < p.x + p.w ? x + w : p.x + p.w;
        int32_t b = y + h < p.y + p.h ? y + h : p.y + p.h;
        n.w = r - n.x > 0 ? r - n.x : 0;
        n.h = b - n.y > 0 ? b - n.y : 0;
    }
    // Counted even when the stack is full and nothing was stored, so that each push still pairs
    // with one pop. Until the depth falls back, current_clip answers with the last stored slot.
    ++screen.clip_depth;
}

void pop_clip() {
    // The bottom entry set by reset_clip stays, whatever the number of pops.
    if (screen.clip_depth > 1) --screen.clip_depth;
}

Clip_Rect current_clip() {
    if (screen.clip_depth < 1) return whole_screen();
    int32_t d = screen.clip_depth < clip_stack_size ? screen.clip_depth : clip_stack_size;
    return screen.clip[size_t(d - 1)];
}

void screen_fill(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b, float a) {
    Clip_Rect c = current_clip();
    int32_t x0 = x > c.x ? x : c.x, y0 = y > c.y ? y : c.y;
    int32_t x1 = x + w < c.x + c.w ? x + w : c.x + c.w;
    int32_t y1 = y + h < c.y + c.h ? y + h : c.y + c.h;
    // The cells of the screen inside the rectangle (a back grid holds width × height cells).
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min(x1, screen.width);
    y1 = std::min(y1, screen.height);
    if (x0 >= x1 || y0 >= y1 || !screen.back) return;
    if (a >= 0.995f) {
        // Covering the cursor with an opaque fill hides it, so a cursor meant to show over this
        // area has to be made visible after the fill.
        if (screen.cursor_visible && screen.cursor_x >= x0 && screen.cursor_x < x1 &&
            screen.cursor_y >= y0 && screen.cursor_y < y1)
            screen.cursor_visible = false;
        Rgb bg{color_byte(r), color_byte(g), color_byte(b)};
        for (int32_t yy = y0; yy < y1; ++yy) {
            // Only a wide character straddling either edge loses a half outside the rectangle;
            // one inside is blanked whole by the loop.
            split_at(x0, yy);
            split_at(x1 - 1, yy);
            Cell* row = touch_row(yy);
            for (int32_t xx = x0; xx < x1; ++xx) {
                Cell& cell = row[xx];
                cell.rune = 32;
                cell.bg = bg;
                cell.underline = {};
                cell.attrs = 0;
            }
        }
        return;
    }
    // A translucent fill changes backgrounds alone; runes, text colours and attributes remain, so
    // the text beneath still shows.
    float t = a < 0 ? 0 : a > 1 ? 1 : a;
    // Neighbouring cells mostly share a background: blend each distinct one once.
    Rgb from{}, to{};
    // Without this flag a first cell with a black background would equal the zero-initialised
    // `from` and take the unblended `to`.
    bool have = false;
    for (int32_t yy = y0; yy < y1; ++yy) {
        Cell* row = touch_row(yy);
        for (int32_t xx = x0; xx < x1; ++xx) {
            Cell* cell = row + xx;
            if (!have || !(cell->bg == from)) {
                from = cell->bg;
                to = {blend(from.r, r, t), blend(from.g, g, t), blend(from.b, b, t)};
                have = true;
            }
            cell->bg = to;
        }
    }
}

// Writes one character but leaves the cell's background as it is, so a background has to be filled
// before its text. A wide character is drawn whole or not at all: where the clip admits one of its
// halves, that column gets a space.
void screen_put_cell(Clip_Rect clip, int32_t x, int32_t y, uint32_t rune, int32_t width, Rgb fg,
                     uint8_t attrs) {
    bool here = inside(clip, x, y);
    bool next = width == 2 && inside(clip, x + 1, y);
    auto write = [&](int32_t px, uint32_t r) {
        Cell* c = cell_at(px, y);
        if (!c) return;
        split_at(px, y);
        c->rune = r;
        c->fg = fg;
        c->attrs = attrs;
    };
    if (here && (width != 2 || next)) {
        write(x, rune);
        if (width == 2) {
            Cell* left = cell_at(x, y);
            Cell* tail = cell_at(x + 1, y);
            if (!tail) return;
            // write(x, rune) has already turned an old right half at x + 1 into a space, so this
            // cannot blank the new left half. What it can still cut is a wide character starting
            // at x + 1, whose other half at x + 2 becomes a space.
            split_at(x + 1, y);
            tail->rune = 0;
            tail->fg = fg;
            tail->attrs = attrs;
            // flush prints a wide character once, in the left cell's style, so both halves need
            // the same background.
            if (left) tail->bg = left->bg;
        }
    } else if (width == 2 && here) {
        // With a clip ending before column 10, a wide character at column 9 leaves a space in
        // column 9.
        write(x, 32);
    } else if (width == 2 && next) {
        // The mirror case: the character starts one column left of the clip and its right half
        // falls on the first column inside.
        write(x + 1, 32);
    }
}

int32_t screen_put_string(int32_t x, int32_t y, std::string_view text, Rgb fg, uint8_t attrs,
                          std::span<const Color_Span> spans) {
    Clip_Rect clip = current_clip();
    int32_t col = x;
    size_t si = 0;
    int32_t lo = std::max(clip.x, 0), hi = std::min(clip.x + clip.w, screen.width);
    // Null when the row is clipped away or off the screen. The walk over the text goes on
    // regardless, so the returned column does not depend on what was visible.
    Cell* cells = screen.back && y >= clip.y && y < clip.y + clip.h && y >= 0 && y < screen.height
                      ? touch_row(y)
                      : nullptr;
    int64_t n = int64_t(text.size());
    for (int64_t p = 0; p < n;) {
        while (si < spans.size() && spans[si].end <= p) ++si;
        Rgb color = si < spans.size() && spans[si].start <= p ? spans[si].color : fg;
        uint8_t b = static_cast<uint8_t>(text[size_t(p)]);
        if (b == '\t') {
            // Stops are counted from the string's own start x, not from the screen's left edge:
            // with x = 3 and col = 5 the next stop is 3 + (2 / 4 + 1) * 4 = 7.
            int32_t stop = x + ((col - x) / tab_stop + 1) * tab_stop;
            while (col < stop) screen_put_cell(clip, col++, y, ' ', 1, color, attrs);
            ++p;
            continue;
        }
        if (b < 0x80) {
            // A run of one-cell bytes is written straight into the row: only its two ends can
            // cut a wide character in half.
            int64_t q = p;
            while (q < n && static_cast<uint8_t>(text[size_t(q)]) < 0x80 && text[size_t(q)] != '\t')
                ++q;
            // Clips the run's columns to the visible ones [lo, hi). The ends are split here once
            // because the loop below stores runes without calling split_at.
            int64_t a = std::max<int64_t>(col, lo), z = std::min<int64_t>(col + (q - p), hi);
            if (cells && a < z) {
                split_at(int32_t(a), y);
                split_at(int32_t(z - 1), y);
            }
            // Pieces of one colour: up to the end of the span in force, or to where the next
            // one starts (or a malformed one ends).
            while (p < q) {
                while (si < spans.size() && spans[si].end <= p) ++si;
                Rgb piece_fg = fg;
                int64_t stop = q;
                // Spans ending at or before p have just been skipped, so `stop` lies beyond p in
                // both branches and each piece advances by at least one byte.
                if (si < spans.size()) {
                    const Color_Span& sp = spans[si];
                    if (sp.start <= p) {
                        piece_fg = sp.color;
                        stop = std::min<int64_t>(stop, sp.end);
                    } else {
                        stop = std::min<int64_t>(stop, std::min(sp.start, sp.end));
                    }
                }
                // Turns the visible columns back into byte offsets, one byte being one column
                // here. With p = 0, col = -2 and lo = 0, `from` is 2: two bytes are skipped and
                // the third lands in column 0.
                int64_t from = std::max<int64_t>(p, p + (lo - col));
                int64_t to = std::min<int64_t>(stop, p + (hi - col));
                if (cells && from < to) {
                    Cell* cell = cells + (col + (from - p));
                    for (int64_t i = from; i < to; ++i, ++cell) {
                        uint8_t c = static_cast<uint8_t>(text[size_t(i)]);
                        cell->rune = c < 32 || c == 127 ? '?' : c;
                        cell->fg = piece_fg;
                        cell->attrs = attrs;
                    }
                }
                col += int32_t(stop - p);
                p = stop;
            }
            continue;
        }
        utf8::Decoded d = utf8::decode(text, p);
        // C1 controls decode as valid characters but a terminal may act on them, so they are
        // replaced too. An encoded U+FFFD cannot be told from a decoding failure here and also
        // shows as '?'.
        if (d.cp == utf8::replacement || d.len <= 0 || (d.cp >= 0x80 && d.cp <= 0x9F)) {
            screen_put_cell(clip, col++, y, '?', 1, color, attrs);
            p += d.len > 1 ? d.len : 1;
            continue;
        }
        int w = utf8::cp_width(d.cp);
        // A character of no width is dropped, since a cell holds a single rune and has no room for
        // a combining mark.
        if (w > 0) {
            screen_put_cell(clip, col, y, uint32_t(d.cp), w, color, attrs);
            col += w;
        }
        p += d.len;
    }
    return col;
}

// Columns taken by the first n bytes, with n clamped to the text. A character that starts before n
// counts whole even if n falls inside it.
int32_t display_width(std::string_view text, int64_t n) {
    int64_t len = int64_t(text.size());
    if (n < 0) n = 0;
    if (n > len) n = len;
    int64_t col = 0;
    for (int64_t p = 0; p < n;) {
        Unit u = unit_at(text, p, col);
        col += u.width;
        p += u.len;
    }
    return int32_t(col);
}

int32_t Width_Walk::to(int64_t n) {
    n = std::clamp<int64_t>(n, 0, int64_t(text.size()));
    // A byte inside the last character measured counts that character whole.
    if (n <= at && n > unit_start) return int32_t(col);
    if (n < at) at = col = unit_start = 0; // asked out of order: measured again from the start
    const char* bytes = text.data();
    while (at < n) {
        // The common case: a run of plain ASCII, one cell a byte.
        int64_t k = buffer::utf8::plain_run_end(bytes, at, n);
        if (k > at) {
            col += k - at;
            // In a plain run the last character measured is its last byte. Keeping unit_start
            // there lets a repeated request for the same n return at once.
            unit_start = k - 1;
            at = k;
            continue;
        }
        Unit u = unit_at(text, at, col);
        unit_start = at;
        col += u.width;
        at += u.len;
    }
    return int32_t(col);
}

int64_t Width_Walk::upto(int64_t c) {
    const char* bytes = text.data();
    const int64_t n = int64_t(text.size());
    while (at < n) {
        // A plain byte is one column wide, so at most c - col more bytes can fit. Once the walk
        // has reached c the range is empty and the decision falls to unit_at below.
        int64_t k =
            buffer::utf8::plain_run_end(bytes, at, std::min(n, at + std::max<int64_t>(c - col, 0)));
        if (k > at) {
            col += k - at;
            unit_start = k - 1;
            at = k;
            continue;
        }
        Unit u = unit_at(text, at, col);
        // Stops before a character that would cross c: with col = 4 and c = 5 a wide character
        // would end at 6 and stays unmeasured. A character of no width right at column c is still
        // taken.
        if (col + u.width > c) break;
        unit_start = at;
        col += u.width;
        at += u.len;
    }
    return at;
}

int32_t char_width_at(std::string_view text, int64_t pos) {
    if (pos < 0 || pos >= int64_t(text.size())) return 0;
    // A tab's width depends on the column where it starts, so the text before it is measured
    // first: the tab in "abcde\t" starts at column 5 and is 3 wide.
    int64_t col = display_width(text, pos);
    return unit_at(text, pos, col).width;
}

// Returns the start of the character covering column col, or the text's size when the text ends
// before it. In "a\tb" column 3 belongs to the tab, which spans columns 1 to 3, so the answer is
// 1.
int64_t byte_at_column(std::string_view text, int32_t col) {
    if (col <= 0) return 0;
    int64_t n = int64_t(text.size());
    int64_t w = 0;
    for (int64_t p = 0; p < n;) {
        Unit u = unit_at(text, p, w);
        w += u.width;
        if (w > col) return p;
        p += u.len;
    }
    return n;
}

// Only appends to the pending output. flush clears that buffer when it starts, so bytes added
// before a flush are not part of its frame.
void _emit(std::string_view bytes) {
    screen.out.append(bytes);
}

namespace {

// Writes v's decimal digits ending at `end`; returns where they start.
char* digits_before(char* end, uint64_t u) {
    // The body runs before the test so that 0 still produces one digit.
    do {
        *--end = char('0' + u % 10);
        u /= 10;
    } while (u);
    return end;
}

} // namespace

void _emit_int(int64_t v) {
    char buf[24];
    char* end = buf + sizeof buf;
    // Negating in unsigned arithmetic is defined for the smallest int64 as well, where negating
    // the signed value would overflow.
    char* at = digits_before(end, v < 0 ? 0 - uint64_t(v) : uint64_t(v));
    if (v < 0) *--at = '-';
    screen.out.append(at, size_t(end - at));
}

void _emit_rune(uint32_t rune) {
    // Rune 0 is the right half of a wide character and has no text of its own; a space keeps the
    // output one column wide.
    if (rune == 0) rune = ' ';
    char bytes[4];
    int n = utf8::encode(char32_t(rune), bytes);
    if (n == 0) n = utf8::encode(U'\uFFFD', bytes);
    screen.out.append(bytes, size_t(n));
}

int32_t color_256(Rgb c) {
    int r = c.r, g = c.g, b = c.b;
    int sum = r + g + b;
    int grey;
    // Grey steps end at 23. Without this cap white would give (255 - 3) / 10 = 25 and an index
    // past 255.
    if (sum > 716) {
        grey = 23;
    } else {
        int avg = sum / 3;
        // Step k has the level 10k + 8, so subtracting 3 before dividing rounds to the nearest
        // one: an average of 130 gives step 12, level 128. Raising the average to at least 3 keeps
        // the step from going below 0.
        grey = ((avg > 3 ? avg : 3) - 3) / 10;
    }
    int gl = grey * 10 + 8;
    int lr = cube_level(r), lg = cube_level(g), lb = cube_level(b);
    int cr = cube_values[lr], cg = cube_values[lg], cb = cube_values[lb];
    auto sq = [](int v) { return v * v; };
    int grey_dist = sq(r - gl) + sq(g - gl) + sq(b - gl);
    int cube_dist = sq(r - cr) + sq(g - cg) + sq(b - cb);
    // The smaller squared distance wins and a tie goes to the cube. For (128, 128, 128) grey step
    // 12 matches exactly and gives 244, while the cube's nearest is 135 a channel; pure red is far
    // from any grey and gives 16 + 36 * 5 = 196.
    if (grey_dist < cube_dist) return 232 + grey;
    return 16 + 36 * lr + 6 * lg + lb;
}

// Appends the parameters with a leading ';', so they continue a sequence already begun: code 38
// with (255, 0, 10) in truecolor gives ";38;2;255;0;10". A caller with no parameter before it has
// to remove that separator, as emit_colour_change does.
void _emit_color(int32_t code, Rgb c, bool truecolor) {
    // ";38;2;255;255;255" is the longest a caller asks for, and any int32 code fits: built back
    // to front, then appended at once.
    char buf[48];
    char* end = buf + sizeof buf;
    char* at = end;
    if (truecolor) {
        at = digits_before(at, c.b);
        *--at = ';';
        at = digits_before(at, c.g);
        *--at = ';';
        at = digits_before(at, c.r);
        at -= 3;
        std::memcpy(at, ";2;", 3);
    } else {
        at = digits_before(at, uint64_t(color_256(c)));
        at -= 3;
        std::memcpy(at, ";5;", 3);
    }
    at = digits_before(at, uint64_t(code));
    *--at = ';';
    screen.out.append(at, size_t(end - at));
}

namespace {

// A style that keeps its attributes needs no reset: only the colours that changed are sent, which
// is about half the bytes of a full style for a run of highlighted text.
void emit_colour_change(const Cell& c, const Cell& last, const Output_Mode& mode) {
    std::string& out = screen.out;
    const size_t at = out.size();
    _emit("\x1b[");
    if (!(c.fg == last.fg)) _emit_color(38, c.fg, mode.truecolor);
    if (!(c.bg == last.bg)) _emit_color(48, c.bg, mode.truecolor);
    if (mode.styled_underline && (c.attrs & (Attr_Underline | Attr_Curly)) &&
        !(c.underline == last.underline))
        _emit_color(58, c.underline, mode.truecolor);
    if (out.size() == at + 2) {
        // Only an underline colour the terminal is not sent changed.
        out.resize(at);
        return;
    }
    // Left in place, it would make the first parameter empty. Terminals read that as 0, a full
    // reset, which would drop the attributes this path means to keep.
    out.erase(at + 2, 1); // the first parameter's separator
    _emit("m");
}

} // namespace

void flush(const Output_Mode& mode) {
    std::string& out = screen.out;
    out.clear();
    if (out.capacity() < out_initial_capacity) out.reserve(out_initial_capacity);
    // Opens a synchronized update and hides the cursor, so the terminal can show the frame at once
    // and the cursor is not seen jumping about. The update is closed after the cursor has been
    // placed.
    _emit("\x1b[?2026h\x1b[?25l");
    if (!screen.front_valid) _emit("\x1b[0m\x1b[2J");
    int32_t W = screen.width, H = screen.height;
    if (W > 0 && H > 0 && screen.back && screen.front) {
        // Rows nothing drew on still hold last frame's cells and must be blanked before comparing.
        // Kept rows are no longer pending and pass through untouched.
        for (int32_t y = 0; y < H && size_t(y) < screen.row_pending.size(); ++y)
            if (screen.row_pending[size_t(y)]) touch_row(y);
        const Cell* back = screen.back.get();
        Cell* front = screen.front.get();
        // Where the terminal's cursor stands after the last character sent. Starting at -1 forces
        // a move before the first one.
        int32_t last_row = -1, expect_col = -1;
        bool have_style = false;
        Cell style;
        for (int32_t y = 0; y < H; ++y) {
            const Cell* row = back + size_t(y) * size_t(W);
            Cell* frow = front + size_t(y) * size_t(W);
            // A kept row is the front row; equal bytes mean every cell is unchanged too.
            if (screen.front_valid && size_t(y) < screen.row_kept.size() &&
                screen.row_kept[size_t(y)])
                continue;
            if (screen.front_valid && std::memcmp(row, frow, size_t(W) * sizeof(Cell)) == 0)
                continue;
            for (int32_t x = 0; x < W;) {
                if (screen.front_valid) {
                    // Runs of cells equal to the byte go by at a compare each; the scan stops at
                    // the first half of a wide character whose second half differs.
                    int32_t from = x;
                    while (x < W && same_bytes(row[x], frow[x])) ++x;
                    if (x == W) break;
                    if (x > from && row[x].rune == 0 && row[x - 1].rune != 0) --x;
                }
                const Cell& c = row[x];
                // A wide character is recognised by the 0 after it and handled as a pair: it is
                // skipped only if both halves are unchanged and otherwise sent whole.
                int32_t width = x + 1 < W && c.rune != 0 && row[x + 1].rune == 0 ? 2 : 1;
                if (screen.front_valid && unchanged(c, frow[x]) &&
                    (width == 1 || unchanged(row[x + 1], frow[x + 1]))) {
                    x += width;
                    continue;
                }
                // Printing already moved the cursor on, so neighbouring changed cells need no
                // move. A new row gets one in any case, so nothing relies on the terminal wrapping
                // at the right edge.
                if (y != last_row || x != expect_col) {
                    _emit("\x1b[");
                    _emit_int(y + 1);
                    _emit(";");
                    _emit_int(x + 1);
                    _emit("H");
                }
                // Equal attributes allow the shorter colour-only sequence. Any change of
                // attributes takes the branch below, which resets first because it can only switch
                // attributes on.
                if (have_style && !same_style(c, style) && c.attrs == style.attrs) {
                    emit_colour_change(c, style, mode);
                    style = c;
                } else if (!have_style || !same_style(c, style)) {
                    _emit("\x1b[0");
                    if (c.attrs & Attr_Bold) _emit(";1");
                    if (c.attrs & Attr_Italic) _emit(";3");
                    if (c.attrs & Attr_Strike) _emit(";9");
                    bool under = c.attrs & (Attr_Underline | Attr_Curly);
                    // A terminal without styled underlines gets a plain one in place of the curl.
                    if ((c.attrs & Attr_Curly) && mode.styled_underline)
                        _emit(";4:3");
                    else if (under)
                        _emit(";4");
                    _emit_color(38, c.fg, mode.truecolor);
                    _emit_color(48, c.bg, mode.truecolor);
                    if (mode.styled_underline && under)
                        _emit_color(58, c.underline, mode.truecolor);
                    _emit("m");
                    style = c;
                    have_style = true;
                }
                _emit_rune(c.rune);
                last_row = y;
                expect_col = x + width;
                x += width;
            }
            // Only the rows that changed need copying to the front grid.
            std::memcpy(static_cast<void*>(frow), row, size_t(W) * sizeof(Cell));
        }
    }
    // Leaves the terminal in its default style, matching have_style starting out false in the next
    // flush.
    _emit("\x1b[0m");
    if (screen.cursor_visible) {
        uint8_t n = 0;
        switch (screen.cursor_shape) {
        case Cursor_Shape::Block: n = 2; break;
        case Cursor_Shape::Bar: n = 6; break;
        case Cursor_Shape::Underline: n = 4; break;
        }
        // The shape is sent just when it differs from the last one sent. last_shape starts at
        // 0xFF, which no shape maps to, so the first visible cursor sends its own.
        if (n != screen.last_shape) {
            _emit("\x1b[");
            _emit_int(n);
            _emit(" q");
            screen.last_shape = n;
        }
        _emit("\x1b[");
        _emit_int(screen.cursor_y + 1);
        _emit(";");
        _emit_int(screen.cursor_x + 1);
        _emit("H\x1b[?25h");
    }
    _emit("\x1b[?2026l");
    screen.front_valid = true;
    // With no writer the frame counts as sent and its bytes stay in `out` for the caller to read.
    if (!screen.write) return;
    // The writer may take fewer bytes than offered; the next round goes on from what it reported.
    // A result of 0 or less ends the loop, so a failing writer cannot keep it spinning.
    for (size_t done = 0; done < out.size();) {
        size_t n = out.size() - done < write_piece ? out.size() - done : write_piece;
        int64_t w = screen.write(out.data() + done, n);
        if (w <= 0) break;
        done += size_t(w);
    }
}

} // namespace tui
