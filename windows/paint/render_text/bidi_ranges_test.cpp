// Ranges over right-to-left text painted with the real fonts: a selection, a search match and a
// diagnostic over Hebrew letters cover those letters' glyphs, wherever the bytes' ends fall, and
// the insert bar before a Hebrew letter stands at its leading (right) edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/editor/theme.h"
#include "core/panetree/panetree.h"
#include "windows/base/app.h"
#include "windows/key_test_support.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/paint_record_test_support.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/render_text/font_window_test_support.h"
#include "windows/paint/text_measure.h"

namespace {

using editor::Slot;
using paint_test::Cmd;
using windows::Paint_Kind;

const std::string hebrew_word = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"; // shin lamed vav final mem
const std::string line = "x = \"" + hebrew_word + "\" + y;";
constexpr int64_t word_at = 5, word_end = 13; // the word's bytes in the line

struct Stretch {
    float x0 = 0, x1 = 0;
};

struct Bidi_Ranges : render_test::Font_Window {
    editor::Theme saved_theme = editor::theme;
    editor::Editor* e = nullptr;
    void SetUp() override {
        open_window(640, 200);
        if (HasFatalFailure()) return;
        paint_test::mark_theme_slots();
        e = panetree::focused_editor();
        ASSERT_NE(e, nullptr);
        editor::editor_set_content(e, line + "\nint after;\n", "/p/bidi.c");
        e->line_numbers = 0;
    }
    void TearDown() override {
        windows_test::type_keys("\x1b\x1b");
        e->diagnostics.clear();
        close_window();
        editor::theme = saved_theme;
    }
    void paint() {
        windows::paint_begin();
        windows::compose_window_frame(windows::app);
    }
    // The union of the glyph boxes of bytes [a, z) of the line in the window, left to right,
    // stretches that touch merged.
    std::vector<Stretch> boxes(int64_t a, int64_t z) {
        windows::Line_Layout lay;
        lay.app = &windows::app;
        lay.text = line.data();
        lay.len = int64_t(line.size());
        EXPECT_TRUE(windows::line_layout_right_to_left(&lay));
        std::vector<Stretch> out;
        float sx = windows::last_pane_geometry.scrolled_text_x;
        for (int64_t i = a; i < z; i += 2) {
            windows::Text_Box b;
            EXPECT_TRUE(windows::line_layout_box(&lay, i, &b));
            out.push_back({sx + b.left, sx + b.left + b.width});
        }
        std::sort(out.begin(), out.end(),
                  [](const Stretch& l, const Stretch& r) { return l.x0 < r.x0; });
        std::vector<Stretch> merged;
        for (const Stretch& s : out)
            if (!merged.empty() && s.x0 <= merged.back().x1 + 0.01f)
                merged.back().x1 = std::max(merged.back().x1, s.x1);
            else
                merged.push_back(s);
        return merged;
    }
    // The stretches the fills of `slot` cover, left to right.
    std::vector<Stretch> filled(Slot slot) {
        std::vector<Stretch> out;
        for (const Cmd& c : paint_test::fills(slot)) out.push_back({c.rect.x0, c.rect.x1});
        std::sort(out.begin(), out.end(),
                  [](const Stretch& l, const Stretch& r) { return l.x0 < r.x0; });
        return out;
    }
    static void expect_same(const std::vector<Stretch>& got, const std::vector<Stretch>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_NEAR(got[i].x0, want[i].x0, 0.01) << "stretch " << i;
            EXPECT_NEAR(got[i].x1, want[i].x1, 0.01) << "stretch " << i;
        }
    }
};

// A selection of the whole word and one of its first two letters, made with the keys: each fill
// lies over the selected letters' glyphs, which read right to left, so the first two letters
// are the word's right half.
TEST_F(Bidi_Ranges, ASelectionCoversTheGlyphsOfItsLetters) {
    struct Case {
        int letters;
        int64_t z;
    };
    for (Case c : {Case{4, word_end}, Case{2, word_at + 4}, Case{1, word_at + 2}}) {
        SCOPED_TRACE(std::to_string(c.letters) + " letters");
        buffer::cursor_set(e->cursor, e->rope, 0, word_at, true);
        windows_test::type_keys("v" + std::string(size_t(c.letters - 1), 'l'));
        ASSERT_EQ(e->cursor->col, c.z - 2);
        paint();
        expect_same(filled(Slot::Selection), boxes(word_at, c.z));
        windows_test::type_keys("v"); // back to Normal mode
    }
    // Over the quote before the word and the first letter: two stretches apart, the quote's at
    // its place left of the word and the letter's at the word's right end.
    buffer::cursor_set(e->cursor, e->rope, 0, word_at - 1, true);
    windows_test::type_keys("vl");
    paint();
    std::vector<Stretch> got = filled(Slot::Selection);
    ASSERT_EQ(got.size(), 2u);
    std::vector<Stretch> letter = boxes(word_at, word_at + 2);
    EXPECT_NEAR(got[1].x0, letter[0].x0, 0.01);
    EXPECT_NEAR(got[1].x1, letter[0].x1, 0.01);
    float sx = windows::last_pane_geometry.scrolled_text_x;
    windows::Line_Layout lay;
    lay.app = &windows::app;
    lay.text = line.data();
    lay.len = int64_t(line.size());
    windows::Text_Box quote;
    ASSERT_TRUE(windows::line_layout_box(&lay, word_at - 1, &quote));
    EXPECT_NEAR(got[0].x0, sx + quote.left, 0.01);
    EXPECT_NEAR(got[0].x1, sx + quote.left + quote.width, 0.01);
}

// A match of the word's middle two letters tints their glyphs only.
TEST_F(Bidi_Ranges, ASearchMatchInsideARightToLeftWordCoversItsLetters) {
    buffer::cursor_set(e->cursor, e->rope, 1, 0, true);
    windows_test::type_keys("/" + hebrew_word.substr(2, 4) + "\r");
    paint();
    expect_same(filled(Slot::Search_Match), boxes(word_at + 2, word_at + 6));
}

// The zigzag of a diagnostic over the word's last two letters runs under those letters: at the
// word's left end.
TEST_F(Bidi_Ranges, TheZigzagOfADiagnosticRunsUnderItsLetters) {
    buffer::cursor_set(e->cursor, e->rope, 1, 0, true);
    e->diagnostics.push_back(
        {.line = 0, .col = int32_t(word_at + 4), .end_col = int32_t(word_end), .severity = 1});
    paint();
    std::vector<Cmd> strokes = paint_test::of(Paint_Kind::Path, int(Slot::Diag_Error));
    ASSERT_FALSE(strokes.empty());
    float lo = 1e9f, hi = -1e9f;
    for (const Cmd& c : strokes) {
        lo = std::min({lo, c.a.x, c.b.x});
        hi = std::max({hi, c.a.x, c.b.x});
    }
    std::vector<Stretch> want = boxes(word_at + 4, word_end);
    ASSERT_EQ(want.size(), 1u);
    EXPECT_NEAR(lo, want[0].x0, 0.01);
    EXPECT_NEAR(hi, want[0].x1, 0.01);
}

// In Insert mode before a Hebrew letter the bar stands at that letter's right edge, where its
// text goes on; before a Latin letter at its left edge.
TEST_F(Bidi_Ranges, TheInsertBarStandsAtTheLeadingEdgeOfTheLetter) {
    for (int64_t col : {word_at + 2, int64_t(0)}) {
        SCOPED_TRACE("column " + std::to_string(col));
        buffer::cursor_set(e->cursor, e->rope, 0, col, true);
        windows_test::type_keys("i");
        paint();
        std::vector<Cmd> bars = paint_test::of(Paint_Kind::Path, int(Slot::Cursor_Insert));
        ASSERT_EQ(bars.size(), 1u);
        float sx = windows::last_pane_geometry.scrolled_text_x;
        float edge = sx;
        if (col > 0) {
            std::vector<Stretch> box = boxes(col, col + 2);
            edge = box[0].x1;
        }
        // The bar is two pixels wide, centred a pixel inside the edge.
        EXPECT_NEAR(bars[0].a.x, col > 0 ? edge - 1 : edge + 1, 0.01);
        windows_test::type_keys("\x1b");
    }
}

} // namespace

namespace {

// In a long row scrolled sideways, laid out only from a little before the text area's left edge,
// a selection over a Hebrew word there covers the glyph boxes the layout of the whole row gives.
TEST_F(Bidi_Ranges, ASelectionOverAWordOfAScrolledRowCoversItsGlyphs) {
    std::string row = "int caf\xC3\xA9 = 0; ";
    while (row.size() < 4020) row += "total += weight(items[i], 0x2a); ";
    row.resize(4020);
    const int64_t at = int64_t(row.size()) + 1;
    row += " " + hebrew_word + " + x; ";
    while (row.size() < 8000) row += "more += 1; ";
    editor::editor_set_content(e, row + "\n", "/p/long.c");
    e->line_numbers = 0;
    buffer::cursor_set(e->cursor, e->rope, 0, at + 6, true);
    windows_test::type_keys("vhhh");
    ASSERT_EQ(e->cursor->col, at);
    paint();
    const windows::Pane_Geometry& g = windows::last_pane_geometry;
    ASSERT_LT(g.scrolled_text_x, g.text_start - 1000);
    windows::Line_Layout lay;
    lay.app = &windows::app;
    lay.text = row.data();
    lay.len = int64_t(row.size());
    float lo = 1e9f, hi = -1e9f;
    for (int64_t i = at; i < at + 8; i += 2) {
        windows::Text_Box b;
        ASSERT_TRUE(windows::line_layout_box(&lay, i, &b));
        lo = std::min(lo, g.scrolled_text_x + b.left);
        hi = std::max(hi, g.scrolled_text_x + b.left + b.width);
    }
    std::vector<Stretch> got = filled(Slot::Selection);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NEAR(got[0].x0, lo, 0.01);
    EXPECT_NEAR(got[0].x1, hi, 0.01);
    windows_test::type_keys("v");
}

} // namespace
