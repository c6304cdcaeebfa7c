// Long rows painted with the real fonts: what a frame lays out and records of a row that holds a
// non-ASCII character, and where its text and cursors land, against the layout of the whole row.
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

// The window's text engine with a count of the layouts made and of the UTF-16 units laid out.
struct Counted_Engine {
    static inline const windows::Text_Engine* real = nullptr;
    static inline int64_t layouts = 0, units = 0;
    windows::Text_Engine table;
    windows::App& window;
    explicit Counted_Engine(windows::App& w) : window(w) {
        real = w.text_engine;
        table = *real;
        table.create_layout = [](void* context, const char16_t* text, int64_t n, float max_width,
                                 float max_height, bool no_ligatures) {
            layouts++;
            units += n;
            return real->create_layout(context, text, n, max_width, max_height, no_ligatures);
        };
        w.text_engine = &table;
    }
    ~Counted_Engine() { window.text_engine = real; }
    void reset() { layouts = units = 0; }
};

struct Long_Rows : render_test::Font_Window {
    editor::Theme saved_theme = editor::theme;
    editor::Editor* e = nullptr;
    void SetUp() override {
        open_window(800, 400);
        if (HasFatalFailure()) return;
        paint_test::mark_theme_slots();
        e = panetree::focused_editor();
        ASSERT_NE(e, nullptr);
    }
    void TearDown() override {
        close_window();
        editor::theme = saved_theme;
    }
    // The window's frame as the host composes it.
    void paint() {
        windows::paint_begin();
        windows::compose_window_frame(windows::app);
    }
};

// The x of each byte of a line from its start, in a layout of the whole line.
struct Whole_Row {
    windows::Line_Layout l;
    explicit Whole_Row(const std::string& line) {
        l.app = &windows::app;
        l.text = line.data();
        l.len = int64_t(line.size());
    }
    float x(int64_t at) { return windows::line_layout_x(&l, at); }
};

// An 8,000-byte row of code with one "é" near its start.
std::string accented_row(int seed) {
    std::string s;
    for (int k = 0; s.size() < 8000; k++)
        s += "total_" + std::to_string(seed * 1000 + k) + " += weight(items[i], 0x2a); ";
    s.resize(8000);
    s.replace(12, 2, "\xC3\xA9");
    return s;
}

// Each piece of text recorded on row `r` lands where the layout of its whole line puts it, and
// the pieces cover the text area.
void expect_row_in_place(int r, const std::string& line) {
    const windows::Pane_Geometry& g = windows::last_pane_geometry;
    float lh = windows::app.line_height;
    Whole_Row whole(line);
    // The first piece is found by its place; the others follow it byte for byte.
    size_t from = std::string::npos;
    float left = 1e9f, right = -1e9f;
    for (const Cmd& c : paint_test::recorded()) {
        if (c.kind != Paint_Kind::Text || std::fabs(c.at.y - float(r) * lh) > 0.01f ||
            c.slot == int(Slot::Cursor_Char) || c.slot == int(Slot::Line_Num) ||
            c.slot == int(Slot::Line_Num_Active))
            continue;
        size_t at = from;
        // Tabs are not drawn, nor blanks at the ends of a stretch of one direction.
        while (at < line.size() && (line[at] == '\t' || line[at] == ' ') &&
               line.compare(at, c.text.size(), c.text) != 0)
            at++;
        if (from == std::string::npos) {
            at = line.find(c.text);
            while (at != std::string::npos &&
                   std::fabs(g.scrolled_text_x + whole.x(int64_t(at)) - c.at.x) > 0.5f)
                at = line.find(c.text, at + 1);
            ASSERT_NE(at, std::string::npos) << c.text;
        }
        ASSERT_EQ(line.compare(at, c.text.size(), c.text), 0) << "row " << r << " byte " << at;
        EXPECT_NEAR(c.at.x, g.scrolled_text_x + whole.x(int64_t(at)), 0.01)
            << "row " << r << " byte " << at;
        left = std::min(left, c.at.x);
        right = std::max(right, g.scrolled_text_x + whole.x(int64_t(at + c.text.size())));
        from = at + c.text.size();
    }
    EXPECT_LE(left, g.text_start) << "row " << r;
    EXPECT_GE(right, g.text_end) << "row " << r;
}

// Ten such rows lay out what the text area shows of each (and the cursor's line as far as the
// cursor), not 8,000 bytes a row; each piece of text lands where the layout of its whole row puts
// it, and the pieces cover the text area, at the line's start and scrolled sideways.
TEST_F(Long_Rows, ARowWithANonAsciiCharacterIsLaidOutAsFarAsItIsShown) {
    std::vector<std::string> rows;
    std::string text;
    for (int r = 0; r < 10; r++) {
        rows.push_back(accented_row(r));
        text += rows.back() + "\n";
    }
    editor::editor_set_content(e, text, "/p/rows.c");
    Counted_Engine counted(windows::app);
    for (int64_t col : {0, 4000}) {
        SCOPED_TRACE("cursor at column " + std::to_string(col));
        e->cursor->line = 0;
        e->cursor->col = col;
        paint();
        counted.reset();
        paint();
        const windows::Pane_Geometry& g = windows::last_pane_geometry;
        int64_t shown_columns = int64_t(g.text_width / windows::app.cell_width) + 1;
        // The main cursor's line as far as the cursor, and the rows from their starts to the
        // text area's right edge.
        int64_t bound = col + 10 * (col + 2 * shown_columns + 64) + 64;
        EXPECT_LE(Counted_Engine::units, bound);
        EXPECT_LE(Counted_Engine::layouts, 12);
        for (int r = 0; r < 10; r++) expect_row_in_place(r, rows[size_t(r)]);
    }
}

// An 8,000-byte row of code with characters that are not ASCII along it: accented letters, a
// letter and a combining mark, wide characters, a glyph of the fallback face, a tab beside an
// accented letter and one among ASCII, and in the last row a right-to-left word.
std::string mixed_row(int seed) {
    std::string s = accented_row(seed);
    auto put = [&](size_t at, const std::string& what) { s.replace(at, what.size(), what); };
    size_t shift = size_t(seed) * 37;
    put(700 + shift, "e\xCC\x81");
    put(1400 + shift, "\xE6\xBC\xA2\xE5\xAD\x97");
    put(2100 + shift, "\xE2\x88\xB0");
    put(2500 + shift, "\t\xC3\xBC");
    put(3500 + shift, "\t");
    put(3990 - shift, "\xC3\xA9");
    put(4030 + shift, "\xC3\x9F");
    put(4060 + shift, "\xE2\x88\xB0");
    put(5990, "\xC3\xA4");
    if (seed == 9) put(300, "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D");
    return s;
}

// Such rows scrolled sideways are laid out from the first byte the text area shows, not from
// their starts, and every piece of text lands where the layout of its whole row puts it.
TEST_F(Long_Rows, ARowScrolledSidewaysIsLaidOutFromWhereItIsShown) {
    std::vector<std::string> rows;
    std::string text;
    for (int r = 0; r < 10; r++) {
        rows.push_back(mixed_row(r));
        text += rows.back() + "\n";
    }
    // The cursor's line, which the view follows sideways, is measured as far as the cursor.
    text += std::string(8000, 'a') + "\n";
    editor::editor_set_content(e, text, "/p/rows.c");
    Counted_Engine counted(windows::app);
    for (int64_t col : {1500, 2550, 3000, 4000, 4100, 6000}) {
        SCOPED_TRACE("cursor at column " + std::to_string(col));
        e->cursor->line = 10;
        e->cursor->col = col;
        paint();
        counted.reset();
        paint();
        const windows::Pane_Geometry& g = windows::last_pane_geometry;
        ASSERT_LT(g.scrolled_text_x, g.text_start - 1000);
        int64_t shown_columns = int64_t(g.text_width / windows::app.cell_width) + 1;
        // The row that holds a right-to-left word before the shown part is laid out from its
        // start, and so is one whose shown part holds a tab and an accented letter (at column
        // 2550); the others from a little before the text area's left edge.
        if (col != 2550) {
            EXPECT_LE(Counted_Engine::units,
                      9 * (shown_columns + 300) + 2 * (col + shown_columns + 300));
        }
        for (int r = 0; r < 10; r++) expect_row_in_place(r, rows[size_t(r)]);
    }
}

// A hundred cursors on a row holding an "é" are measured from one layout of the row, at the x and
// with the advance that measuring each alone in the whole row gives, those past the text area's
// edge too.
TEST_F(Long_Rows, TheCursorsOfARowShareItsLayout) {
    std::string line = accented_row(1);
    editor::editor_set_content(e, line + "\nint after;\n", "/p/rows.c");
    e->cursor->line = 1;
    e->cursor->col = 0;
    std::vector<int64_t> cols;
    for (int i = 0; i < 100; i++) cols.push_back(i < 90 ? 1 + i : 1000 + 70 * i);
    for (int64_t col : cols) {
        buffer::Cursor c = *e->cursor;
        c.line = 0;
        c.col = col;
        e->cursors.push_back(c);
    }
    Counted_Engine counted(windows::app);
    paint();
    counted.reset();
    paint();
    EXPECT_LE(Counted_Engine::layouts, 4);
    std::vector<Cmd> box = paint_test::fills(Slot::Cursor_Block);
    ASSERT_EQ(box.size(), cols.size() + 1);
    const windows::Pane_Geometry& g = windows::last_pane_geometry;
    for (size_t i = 0; i < cols.size(); i++) {
        float x = 0, advance = 0;
        windows::caret_metrics(windows::app, line.data(), cols[i], &x, &advance,
                               int64_t(line.size()));
        const Cmd& b = box[i + 1];
        EXPECT_NEAR(b.rect.x0, g.scrolled_text_x + x, 0.01) << "column " << cols[i];
        EXPECT_NEAR(b.rect.x1 - b.rect.x0, advance, 0.01) << "column " << cols[i];
    }
    e->cursors.clear();
}

// Diagnostics on a row holding an "é" are measured in the part of the row the text area shows:
// 8,000 of them overlapping along it cost a layout of that part, not one of the whole row each
// time, and the underlines of those on screen start where the layout of the whole row puts their
// first byte; none starts right of the text area.
TEST_F(Long_Rows, DiagnosticsAreMeasuredInTheShownPartOfTheirRow) {
    std::string line = accented_row(2);
    editor::editor_set_content(e, line + "\nint after;\n", "/p/rows.c");
    e->cursor->line = 1;
    e->cursor->col = 0;
    for (int32_t i = 0; i < 8000; i++)
        e->diagnostics.push_back({.line = 0, .col = i, .end_col = i + 100, .severity = 1});
    std::stable_sort(e->diagnostics.begin(), e->diagnostics.end(), editor::diagnostic_before);
    Counted_Engine counted(windows::app);
    paint();
    counted.reset();
    paint();
    const windows::Pane_Geometry& g = windows::last_pane_geometry;
    int64_t shown_columns = int64_t(g.text_width / windows::app.cell_width) + 1;
    EXPECT_LE(Counted_Engine::layouts, 4);
    EXPECT_LE(Counted_Engine::units, 2 * (shown_columns + 2 * 64) + 64);
    std::vector<Cmd> strokes = paint_test::of(Paint_Kind::Path, int(Slot::Diag_Error));
    ASSERT_FALSE(strokes.empty());
    std::vector<float> starts;
    for (const Cmd& c : strokes) {
        EXPECT_LT(std::min(c.a.x, c.b.x), g.text_end);
        starts.push_back(c.a.x);
    }
    Whole_Row whole(line);
    for (int32_t col = 0;; col++) {
        float x0 = g.scrolled_text_x + whole.x(col);
        if (x0 >= g.text_end) break;
        bool found = std::any_of(starts.begin(), starts.end(),
                                 [&](float x) { return std::fabs(x - x0) < 0.01f; });
        EXPECT_TRUE(found) << "column " << col;
    }
    e->diagnostics.clear();
}

} // namespace
