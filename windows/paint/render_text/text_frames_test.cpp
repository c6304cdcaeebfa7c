// Window frames of text the GPU path declines or that the layout places by its pixels: right-to-
// left words among code, font sizes past the atlas's font table, and a wrapped line holding a
// character wider than its cells. Each is painted by the window's own frame procedure with the
// real fonts and looked at in its pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor.h"
#include "core/editor/process_settings.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "windows/key_test_support.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/render_text/reference_frame_test_support.h"
#include "windows/paint/text_measure.h"

namespace {

struct Text_Frame : render_test::Gpu_Window {
    std::vector<uint8_t> pixels;
    void SetUp() override { open_gpu_window(320, 200); }
    void TearDown() override { close_gpu_window(); }
    editor::Editor* editor_with(const std::string& text, const char* name) {
        editor::Editor* e = panetree::focused_editor();
        editor::editor_set_content(e, text, name);
        e->line_numbers = 0;
        return e;
    }
    // The top of the pane's body: the focused pane's slot.
    float body_y() const {
        for (int32_t i = 0; i < windows::app.pane_slot_count; i++)
            if (windows::app.pane_slots[i].focused) return float(windows::app.pane_slots[i].y);
        return 0;
    }
    float row_y(int64_t row) const { return body_y() + float(row) * windows::app.line_height; }
    const uint8_t* at(int32_t x, int32_t y) const {
        return pixels.data() + (size_t(y) * size_t(windows::app.client_width) + size_t(x)) * 4;
    }
    // How far the pixels of [x0, x1) on text row `row` lie from the row's background, in pixels
    // of full ink.
    double ink(int64_t row, float x0, float x1) const {
        int32_t y0 = int32_t(std::ceil(row_y(row))),
                y1 = int32_t(std::floor(row_y(row) + windows::app.line_height));
        const uint8_t* bg = at(int32_t(windows::last_pane_geometry.text_end) - 2, y0 + 2);
        double sum = 0;
        int32_t a = std::max(0, int32_t(std::floor(x0))),
                b = std::min(windows::app.client_width, int32_t(std::ceil(x1)));
        for (int32_t y = y0; y < y1; y++)
            for (int32_t x = a; x < b; x++) {
                const uint8_t* p = at(x, y);
                sum += (std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2])) /
                       (3.0 * 255);
            }
        return sum;
    }
    struct Box {
        int64_t offset;
        float x0, x1; // in the window
    };
    // The boxes the line's layout gives its characters that are not blanks, in the window.
    std::vector<Box> boxes(const std::string& line) const {
        windows::Line_Layout lay;
        lay.app = &windows::app;
        lay.text = line.data();
        lay.len = int64_t(line.size());
        std::vector<Box> out;
        float x = windows::last_pane_geometry.scrolled_text_x;
        for (int64_t i = 0; i < int64_t(line.size());) {
            unsigned char lead = static_cast<unsigned char>(line[size_t(i)]);
            int64_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
            // A line of ASCII has no layout: its characters lie at their offsets.
            windows::Text_Box b;
            if (!windows::line_layout_box(&lay, i, &b)) {
                b.left = windows::line_layout_x(&lay, i);
                b.width = windows::line_layout_x(&lay, i + n) - b.left;
            }
            if (line[size_t(i)] != ' ') out.push_back({i, x + b.left, x + b.left + b.width});
            i += n;
        }
        return out;
    }
    // Every character of the row has ink in its box, and there is next to none outside them.
    void expect_drawn_in_place(int64_t row, const std::string& line) {
        std::vector<Box> bs = boxes(line);
        std::vector<bool> covered(size_t(windows::app.client_width), false);
        for (const Box& b : bs) {
            EXPECT_GT(ink(row, b.x0, b.x1), 2.0) << "byte " << b.offset << " of " << line;
            for (int32_t x = std::max(0, int32_t(b.x0) - 1);
                 x < std::min(windows::app.client_width, int32_t(b.x1) + 2); x++)
                covered[size_t(x)] = true;
        }
        double outside = 0;
        const windows::Pane_Geometry& g = windows::last_pane_geometry;
        for (int32_t x = int32_t(g.text_start); x < int32_t(g.text_end) - 2; x++)
            if (!covered[size_t(x)]) outside += ink(row, float(x), float(x + 1));
        EXPECT_LT(outside, 1.5) << line;
    }
    double ink_of(int64_t row, const std::string& line, int64_t offset) const {
        for (const Box& b : boxes(line))
            if (b.offset == offset) return ink(row, b.x0, b.x1);
        ADD_FAILURE() << "no box at " << offset;
        return 0;
    }
};

const std::string hebrew_word = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"; // shin lamed vav final mem

// A right-to-left word in a string and as a name: the GPU path declines the frame, and the replay
// draws every character where the line's layout shows it, the word's letters right to left.
TEST_F(Text_Frame, RightToLeftWordsAreDrawnInTheirVisualOrder) {
    const std::string in_string = "x = \"" + hebrew_word + "\" + y;";
    const std::string as_name = "int " + hebrew_word + " = 1; // c";
    editor_with(in_string + "\n" + as_name + "\n\n", "bidi.c");
    buffer::cursor_set(panetree::focused_editor()->cursor, panetree::focused_editor()->rope, 2, 0,
                       true);
    int64_t declined = windows::gpu_frame.fell_back;
    pixels = paint(true);
    EXPECT_EQ(windows::gpu_frame.fell_back, declined + 1);
    expect_drawn_in_place(0, in_string);
    expect_drawn_in_place(1, as_name);
    // The shin is the heavy letter and the vav the light one: each landed in its own box.
    int64_t shin = 5, vav = 9;
    EXPECT_GT(ink_of(0, in_string, shin), 1.5 * ink_of(0, in_string, vav));
    EXPECT_GT(ink_of(1, as_name, shin - 1), 1.5 * ink_of(1, as_name, vav - 1));
    // Without the GPU path the same.
    pixels = paint(false);
    expect_drawn_in_place(0, in_string);
    expect_drawn_in_place(1, as_name);
}

// The block cursor on a right-to-left letter lies over that letter's glyph.
TEST_F(Text_Frame, TheBlockCursorCoversTheRightToLeftLetterUnderIt) {
    const std::string line = "x = \"" + hebrew_word + "\";";
    editor::Editor* e = editor_with(line + "\n", "cursor.c");
    int64_t shin = 5;
    buffer::cursor_set(e->cursor, e->rope, 0, shin, true);
    pixels = paint(true);
    std::vector<Box> bs = boxes(line);
    // Just below the row's top no glyph has ink: only the block differs from the row's background.
    int32_t y = int32_t(std::ceil(row_y(0))) + 1;
    const uint8_t* bg = at(int32_t(windows::last_pane_geometry.text_end) - 2, y);
    auto is_block = [&](float x) {
        const uint8_t* p = at(int32_t(x), y);
        return std::abs(p[0] - bg[0]) + std::abs(p[1] - bg[1]) + std::abs(p[2] - bg[2]) > 30;
    };
    for (const Box& b : bs) {
        float middle = (b.x0 + b.x1) / 2;
        EXPECT_EQ(is_block(middle), b.offset == shin) << "byte " << b.offset;
    }
}

// Zooming through more sizes than the atlas's font table holds: every frame still shows its
// text. Those with a size the table has no room for are drawn by the replay; a frame at a size
// the table knows goes back to the GPU path.
TEST_F(Text_Frame, TextIsDrawnAtEveryFontSizeAUserZoomsThrough) {
    int64_t saved = editor::font_size;
    const std::string line = "int zoomed = 1;";
    editor_with(line + "\n", "zoom.c");
    for (int points = 6; points <= 26; points++) {
        windows_test::type_keys(":fontsize " + std::to_string(points) + "\r");
        ASSERT_TRUE(windows::font_refresh(windows::app));
        pixels = paint(true);
        for (const Box& b : boxes(line))
            EXPECT_GT(ink(0, b.x0, b.x1), 0.5) << "byte " << b.offset << " at " << points << " pt";
    }
    EXPECT_EQ(windows::glyph_atlas.fonts.size(), size_t(windows::glyph_font_table_size));
    int64_t declined = windows::gpu_frame.fell_back;
    pixels = paint(true);
    EXPECT_EQ(windows::gpu_frame.fell_back, declined + 1);
    windows_test::type_keys(":fontsize 6\r");
    ASSERT_TRUE(windows::font_refresh(windows::app));
    int64_t used = windows::gpu_frame.gpu_used;
    pixels = paint(true);
    EXPECT_EQ(windows::gpu_frame.gpu_used, used + 1);
    for (const Box& b : boxes(line)) EXPECT_GT(ink(0, b.x0, b.x1), 0.5) << "byte " << b.offset;
    editor::font_size = saved;
    editor::font_changes += 1;
}

// With wrap on, a row holds the cells the line breaks at, though a glyph of the fallback face is
// wider than its cell: the row's last character is drawn in its last cell just as in a line
// without that glyph.
TEST_F(Text_Frame, AWrappedRowHoldsItsLastCharacterPastAWideGlyph) {
    editor::Editor* e = editor_with("\n", "wrap.c");
    e->wrap = true;
    pixels = paint(true);
    const windows::Pane_Geometry& g = windows::last_pane_geometry;
    int64_t w = g.wrap_columns;
    ASSERT_GT(w, 12);
    // Each line fills its first row to the last cell with `";`, then a comment wraps below.
    auto line = [&](const std::string& wide) {
        return "s = \"" + std::string(size_t(w - 8), 'a') + wide + "\"; // more";
    };
    const std::string integral = "\xE2\x88\xB0"; // U+2230, a fallback glyph of about 1.8 cells
    e = editor_with(line(integral) + "\n" + line("x") + "\n\n", "wrap.c");
    e->wrap = true;
    buffer::cursor_set(e->cursor, e->rope, 2, 0, true);
    pixels = paint(true);
    ASSERT_EQ(windows::last_pane_geometry.wrap_columns, w);
    float cw = windows::app.cell_width;
    float last = g.text_start + float(w - 1) * cw;
    EXPECT_GT(ink(0, last, last + cw), 2.0) << "the ; is in the row's last cell";
    EXPECT_GT(ink(0, g.text_start + float(w - 3) * cw, g.text_start + float(w - 2) * cw), 4.0)
        << "the wide glyph is drawn";
    // Column by column (rows of a fractional height put the baselines at other pixels).
    for (int32_t x = int32_t(std::ceil(last)); x < int32_t(last + cw); x++)
        EXPECT_NEAR(ink(0, float(x), float(x + 1)), ink(2, float(x), float(x + 1)), 0.3)
            << "x " << x;
    // The comment after it begins the next row in both lines.
    EXPECT_GT(ink(1, g.text_start, g.text_start + 3 * cw), 2.0);
    EXPECT_GT(ink(3, g.text_start, g.text_start + 3 * cw), 2.0);
}

// Right-to-left text among code, drawn by the replay: a Hebrew string, a Hebrew name before a
// number, an Arabic comment and a word of each inside Latin text, the block cursor on a Hebrew
// letter.
TEST_F(Text_Frame, RightToLeftRowsMatchTheirCommittedReference) {
    editor::Editor* e = editor_with("const char* s = \"" + hebrew_word +
                                        "\";\n"
                                        "int " +
                                        hebrew_word +
                                        " = 12;\n"
                                        "// \xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 (1, 2)\n"
                                        "f(\"ab \xD7\x90\xD7\x91 cd\", x);\n",
                                    "bidi.c");
    e->line_numbers = 1;
    buffer::cursor_set(e->cursor, e->rope, 0, 17, true);
    expect_matches_reference("right_to_left.snap");
}

} // namespace
