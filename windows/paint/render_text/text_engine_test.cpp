// The text engine with the real DejaVu faces: unhinted outlines at fixed sizes, so every figure
// below is the same on every machine with the Debian fonts.
#include "windows/paint/render_text/text_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/process_settings.h"
#include "core/panetree/tree_test_support.h"
#include "windows/base/app.h"
#include "windows/key_test_support.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_list.h"
#include "windows/paint/render_text/text_engine_internal.h"
#include "windows/paint/text_measure.h"

namespace {

struct Engine : ::testing::Test {
    windows::App window;
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(64));
        ASSERT_TRUE(windows::font_setup(window, 16.0f));
    }
    const windows::Text_Engine& engine() { return *window.text_engine; }

    struct Drawn {
        bool ok = false;
        windows::Glyph_Sink_Context sink;
        std::vector<windows::Glyph_Record> records;
    };
    Drawn draw(std::u16string_view text, float width, bool wrap, bool no_ligatures = false) {
        Drawn d;
        d.sink.records = &d.records;
        d.ok = engine().draw_glyphs(engine().context, text.data(), int64_t(text.size()), width, 100,
                                    wrap, no_ligatures, &d.sink);
        return d;
    }
    // The leading edge of every UTF-16 position of the text.
    std::vector<float> carets(std::u16string_view text) {
        windows::Text_Layout* l = engine().create_layout(engine().context, text.data(),
                                                         int64_t(text.size()), 100000, 20, false);
        std::vector<float> out;
        if (!l) return out;
        for (int64_t p = 0; p <= int64_t(text.size()); p++) {
            float x = -1;
            EXPECT_TRUE(engine().hit_test(l, p, &x)) << p;
            out.push_back(x);
        }
        float x = 0;
        EXPECT_FALSE(engine().hit_test(l, int64_t(text.size()) + 1, &x));
        EXPECT_FALSE(engine().hit_test(l, -1, &x));
        engine().release(l);
        return out;
    }
    // Font indexes of the atlas's table in the order the records use them.
    void* face_of(const windows::Glyph_Record& r) {
        return windows::glyph_atlas.fonts[r.font].face;
    }
};

TEST(FontSize, PointsAtTheWindowsDpiBecomePixels) {
    struct Case {
        int64_t points;
        int32_t dpi;
        float pixels;
    } cases[] = {
        {12, 96, 16}, {0, 96, windows::default_font_points * 96 / 72.0f}, // the default size
        {9, 144, 18}, {30, 72, 30},
        {12, 0, 16}, // no dpi known: 96
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(windows::font_pixel_size(c.points, c.dpi), c.pixels)
            << c.points << " pt at " << c.dpi;
}

TEST_F(Engine, FontSetupFillsTheWindowsMetrics) {
    EXPECT_GT(window.cell_width, 5.0f);
    EXPECT_LT(window.cell_width, 16.0f);
    EXPECT_GT(window.line_height, 16.0f); // the line is taller than the em
    EXPECT_LT(window.line_height, 24.0f);
    EXPECT_FLOAT_EQ(window.tab_advance, 4 * window.cell_width);
    for (int c = 32; c < 127; c++)
        EXPECT_FLOAT_EQ(window.ascii_advance[c], window.cell_width) << char(c);
    EXPECT_EQ(window.text_engine, windows::text_engine());

    // A size that is not positive leaves the window as it was.
    windows::App other;
    EXPECT_FALSE(windows::font_setup(other, 0));
    EXPECT_FALSE(windows::font_setup(other, -3));
    EXPECT_FALSE(windows::font_setup(other, NAN));
    EXPECT_EQ(other.cell_width, 0);
    EXPECT_EQ(other.text_engine, nullptr);
}

// The font size setting, as :fontsize sets it, is the size the set-up uses.
TEST_F(Engine, TheFontSizeSettingScalesTheMetrics) {
    int64_t saved = editor::font_size;
    float cell16 = window.cell_width, line16 = window.line_height;
    editor::font_size = 24; // 32 px at 96 dpi
    ASSERT_TRUE(windows::font_setup_from_settings(window));
    EXPECT_NEAR(window.cell_width, 2 * cell16, 0.05f);
    EXPECT_NEAR(window.line_height, 2 * line16, 0.05f);
    editor::font_size = 0;
    ASSERT_TRUE(windows::font_setup_from_settings(window));
    EXPECT_NEAR(window.cell_width,
                cell16 * windows::font_pixel_size(windows::default_font_points, 96) / 16, 0.05f);
    editor::font_size = saved;
}

// A change of the font size or the dpi is measured again at the next refresh, and only then.
TEST_F(Engine, FontRefreshFollowsTheFontChangeCounterAndTheDpi) {
    int64_t saved = editor::font_size;
    editor::font_size = 12;
    editor::font_changes += 1;
    ASSERT_TRUE(windows::font_refresh(window));
    float cell = window.cell_width;
    editor::font_size = 24; // not announced: the metrics stay
    ASSERT_TRUE(windows::font_refresh(window));
    EXPECT_FLOAT_EQ(window.cell_width, cell);
    editor::font_changes += 1;
    ASSERT_TRUE(windows::font_refresh(window));
    EXPECT_NEAR(window.cell_width, 2 * cell, 0.05f);
    window.dpi = 48;
    ASSERT_TRUE(windows::font_refresh(window));
    EXPECT_NEAR(window.cell_width, cell, 0.05f);
    editor::font_size = saved;
    window.dpi = 96;
    editor::font_changes += 1;
}

// The size typed as :fontsize in a pane reaches the window's metrics at the next refresh.
struct Typed : panetree_test::Tree_Test {};
TEST_F(Typed, ATypedFontSizeIsMeasuredAtTheNextRefresh) {
    int64_t saved = editor::font_size;
    windows::App window;
    windows_test::type_keys(":fontsize 12\r");
    ASSERT_TRUE(windows::font_refresh(window));
    float cell = window.cell_width, line = window.line_height;
    windows_test::type_keys(":fontsize 24\r");
    EXPECT_EQ(editor::font_size, 24);
    ASSERT_TRUE(windows::font_refresh(window));
    EXPECT_NEAR(window.cell_width, 2 * cell, 0.05f);
    EXPECT_NEAR(window.line_height, 2 * line, 0.05f);
    windows_test::type_keys(":fontsize 300\r"); // refused: nothing changes
    ASSERT_TRUE(windows::font_refresh(window));
    EXPECT_NEAR(window.cell_width, 2 * cell, 0.05f);
    editor::font_size = saved;
    editor::font_changes += 1;
}

TEST_F(Engine, AsciiRunsAdvanceOneCellPerCharacterWithOrWithoutLigatures) {
    for (bool no_ligatures : {false, true}) {
        Drawn d = draw(u"=>fi!=", 100000, false, no_ligatures);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.records.size(), 6u) << no_ligatures;
        for (size_t i = 0; i < d.records.size(); i++) {
            EXPECT_NEAR(d.records[i].x, float(i) * window.cell_width, 1e-3) << i;
            EXPECT_EQ(face_of(d.records[i]), windows::text_face_primary());
        }
    }
}

// The ligature-free feature list really turns ligatures off: the fallback face joins "fi".
TEST_F(Engine, TheLigatureFreeFeaturesKeepLigaturesApart) {
    auto glyphs = [](bool no_ligatures) {
        using windows::render_text::engine;
        hb_buffer_t* b = hb_buffer_create();
        hb_buffer_add_utf8(b, "fi", -1, 0, -1);
        hb_buffer_guess_segment_properties(b);
        const auto& f = windows::render_text::shaping_features(no_ligatures);
        hb_shape(engine.fallback.hb, b, f.data(), unsigned(f.size()));
        unsigned n = hb_buffer_get_length(b);
        hb_buffer_destroy(b);
        return n;
    };
    EXPECT_EQ(glyphs(false), 1u);
    EXPECT_EQ(glyphs(true), 2u);
    std::vector<std::string> tags;
    for (const hb_feature_t& f : windows::render_text::shaping_features(true)) {
        char tag[5] = {};
        hb_tag_to_string(f.tag, tag);
        tags.push_back(tag);
        EXPECT_EQ(f.value, 0u);
        EXPECT_EQ(f.start, HB_FEATURE_GLOBAL_START);
        EXPECT_EQ(f.end, HB_FEATURE_GLOBAL_END);
    }
    EXPECT_EQ(tags, (std::vector<std::string>{"liga", "clig", "calt", "dlig"}));
}

TEST_F(Engine, ACharacterTheMonoFaceLacksComesFromTheFallbackFace) {
    windows::glyph_atlas = windows::Glyph_Atlas{};
    Drawn d = draw(u"a\u01C5b", 100000, false); // a, the digraph Dž, b
    ASSERT_TRUE(d.ok);
    ASSERT_EQ(d.records.size(), 3u);
    EXPECT_EQ(face_of(d.records[0]), windows::text_face_primary());
    EXPECT_EQ(face_of(d.records[1]), windows::text_face_fallback());
    EXPECT_EQ(face_of(d.records[2]), windows::text_face_primary());
    EXPECT_EQ(d.sink.runs, 3);
    EXPECT_FLOAT_EQ(d.records[1].x, window.cell_width);
    EXPECT_GT(d.records[2].x, d.records[1].x); // after the fallback glyph's own advance
    EXPECT_NE(d.records[2].x, 2 * window.cell_width);
    // A character neither face has is the mono face's missing-glyph box.
    Drawn none = draw(u"\u4E00", 100000, false);
    ASSERT_EQ(none.records.size(), 1u);
    EXPECT_EQ(face_of(none.records[0]), windows::text_face_primary());
    EXPECT_EQ(none.records[0].glyph, 0);
}

TEST_F(Engine, HitTestsKeepCombiningMarksWithTheirBase) {
    float cell = window.cell_width;
    // e + combining acute, x, then an emoji (two units) from the fallback face.
    std::vector<float> x = carets(u"e\u0301x\U0001F600!");
    ASSERT_EQ(x.size(), 7u);
    EXPECT_FLOAT_EQ(x[0], 0);
    EXPECT_FLOAT_EQ(x[1], 0); // inside the cluster: its leading edge
    EXPECT_FLOAT_EQ(x[2], cell);
    EXPECT_FLOAT_EQ(x[3], 2 * cell);
    EXPECT_FLOAT_EQ(x[4], 2 * cell); // between the surrogates
    EXPECT_GT(x[5], x[3]);
    EXPECT_GT(x[6], x[5]);
    EXPECT_TRUE(carets(u"").size() == 1 && carets(u"")[0] == 0);
}

// Text that is not well-formed UTF-16 still lays out: a lone surrogate is one cell of the missing
// glyph, and every position has a caret.
TEST_F(Engine, MalformedAndControlTextLaysOutCellByCell) {
    float cell = window.cell_width;
    const std::u16string cases[] = {
        std::u16string(u"a") + char16_t(0xD800),        // a high surrogate at the end
        std::u16string(u"a") + char16_t(0xDC00) + u"b", // a low surrogate alone
        std::u16string(u"a") + char16_t(0xD800) + u"b", // a high surrogate before a letter
        std::u16string(u"a") + char16_t(0) + u"b",      // NUL
        std::u16string(u"a") + char16_t(0xFFFF) + u"b", // a noncharacter
    };
    for (const std::u16string& text : cases) {
        std::vector<float> x = carets(text);
        ASSERT_EQ(x.size(), text.size() + 1);
        for (size_t p = 1; p < x.size(); p++) EXPECT_NEAR(x[p], float(p) * cell, 1e-3) << p;
        Drawn d = draw(text, 100000, true);
        EXPECT_TRUE(d.ok);
        EXPECT_FALSE(d.sink.unsupported);
    }
    // A long line costs one pass: its end is where the cells add up to.
    std::u16string long_line(100000, u'x');
    std::vector<float> x = carets(long_line);
    ASSERT_EQ(x.size(), long_line.size() + 1);
    EXPECT_NEAR(x.back(), 100000 * cell, 1);
}

TEST_F(Engine, TabsStopWhereTheEstimateStopsThem) {
    float t = window.tab_advance, cell = window.cell_width;
    std::vector<float> x = carets(u"\u00E9\tb\t\t");
    ASSERT_EQ(x.size(), 6u);
    EXPECT_FLOAT_EQ(x[1], cell);
    EXPECT_FLOAT_EQ(x[2], t);
    EXPECT_FLOAT_EQ(x[3], t + cell);
    EXPECT_FLOAT_EQ(x[4], 2 * t);
    EXPECT_FLOAT_EQ(x[5], 3 * t);
}

TEST_F(Engine, WordWrapBreaksAtBlanksAndLineBreaksWithinTheBox) {
    float cell = window.cell_width, line = window.line_height;
    struct Case {
        const char16_t* text;
        float width_cells;
        bool wrap;
        std::vector<int> lines; // the line of each glyph record, blanks included
        std::vector<int> columns;
    } cases[] = {
        {u"aaa bbb ccc",
         8.5f,
         true,
         {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1},
         {0, 1, 2, 3, 4, 5, 6, 7, 0, 1, 2}},
        {u"aaa bbb ccc",
         8.5f,
         false,
         {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {u"abcdef",
         4.5f,
         true,
         {0, 0, 0, 0, 1, 1},
         {0, 1, 2, 3, 0, 1}}, // a word wider than the box
        {u"ab\ncd\r\ne", 100, false, {0, 0, 1, 1, 2}, {0, 1, 0, 1, 0}},
        {u"ab   cd", 3.5f, true, {0, 0, 0, 0, 0, 1, 1}, {0, 1, 2, 3, 4, 0, 1}}, // blanks hang
    };
    for (const Case& c : cases) {
        Drawn d = draw(c.text, c.width_cells * cell, c.wrap);
        ASSERT_TRUE(d.ok);
        ASSERT_EQ(d.records.size(), c.lines.size()) << std::u16string_view(c.text).size();
        for (size_t i = 0; i < d.records.size(); i++) {
            EXPECT_NEAR(d.records[i].y, windows::render_text::engine.ascent + c.lines[i] * line,
                        1e-3)
                << "glyph " << i << " width " << c.width_cells;
            EXPECT_NEAR(d.records[i].x, c.columns[i] * cell, 1e-3) << "glyph " << i;
        }
    }
}

// The documentation panel's height: the lines the text wraps into.
TEST_F(Engine, TheWrapHeightCountsTheWrappedLines) {
    float cell = window.cell_width, line = window.line_height;
    struct Case {
        const char* text;
        float width_cells;
        float lines;
    } cases[] = {
        {"aaa bbb ccc", 8.5f, 2}, {"aaa bbb ccc", 100, 1}, {"a\nb\nc", 100, 3},
        {"abcdef", 4.5f, 2},      {"ab\r\ncd", 100, 2},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(windows::text_wrap_height(window, c.text, c.width_cells * cell),
                        c.lines * line)
            << c.text;
}

TEST_F(Engine, RightToLeftTextGivesAnOddLevelAndTheSinkDeclinesIt) {
    Drawn rtl = draw(u"ab \u05E9\u05DC\u05D5\u05DD", 100000, false);
    ASSERT_TRUE(rtl.ok);
    EXPECT_TRUE(rtl.sink.unsupported);
    Drawn ltr = draw(u"ab \u00E9", 100000, false);
    ASSERT_TRUE(ltr.ok);
    EXPECT_FALSE(ltr.sink.unsupported);

    // A run of right-to-left text alone: nothing is collected.
    windows::Glyph_Sink_Context sink;
    std::vector<windows::Glyph_Record> records;
    sink.records = &records;
    const char16_t text[] = u"\u05E9\u05DC";
    ASSERT_TRUE(engine().draw_glyphs(engine().context, text, 2, 1000, 100, false, false, &sink));
    EXPECT_TRUE(sink.unsupported);
    EXPECT_TRUE(records.empty());
    // The caret of a right-to-left word runs from its right edge; digits after it keep their
    // order.
    std::vector<float> x = carets(u"\u05E9\u05DC 12");
    ASSERT_EQ(x.size(), 6u);
    EXPECT_GT(x[0], x[1]);
    EXPECT_LT(x[3], x[4]);
    EXPECT_LT(x[4], x[5]);
    // The blank between the word and the digit reads with them; those between the digit and the
    // Latin letter take the line's direction.
    x = carets(u"\u05E9 1 .x");
    ASSERT_EQ(x.size(), 7u);
    EXPECT_LT(x[2], x[1]);
    EXPECT_LT(x[1], x[0]);
    EXPECT_LE(x[0], x[3]);
    EXPECT_LT(x[3], x[4]);
    EXPECT_LT(x[4], x[5]);

    // The direct replay draws every run: the word's glyphs are collected, left to right.
    windows::Glyph_Sink_Context all;
    records.clear();
    all.records = &records;
    all.draw_all = true;
    ASSERT_TRUE(engine().draw_glyphs(engine().context, text, 2, 1000, 100, false, false, &all));
    EXPECT_FALSE(all.unsupported);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_LT(records[0].x, records[1].x);
}

// The characters of a line in the order they are shown, left to right, by the boxes the layout
// gives them (direction marks have none).
TEST_F(Engine, MixedDirectionsAreShownInTheOrderOfTheBidiRules) {
    struct Case {
        std::u16string_view text, shown;
    } cases[] = {
        // Neutrals between a right-to-left word and a Latin letter take the line's direction.
        {u"x = \"\u05E9\u05DC\u05D5\u05DD\" + y;", u"x = \"\u05DD\u05D5\u05DC\u05E9\" + y;"},
        // A number after the word reads with it; so do the blanks and signs between them.
        {u"int \u05E9\u05DC\u05D5\u05DD = 1; // c", u"int 1 = \u05DD\u05D5\u05DC\u05E9; // c"},
        {u"abc \u05D0\u05D1\u05D2 123 def", u"abc 123 \u05D2\u05D1\u05D0 def"},
        {u"12.5 \u05D0", u"12.5 \u05D0"},
        // Between two right-to-left letters a bracket is right to left too.
        {u"\u05D0\u05D1 (\u05D2) \u05D3", u"\u05D3 )\u05D2( \u05D1\u05D0"},
        // Numbers after Arabic letters are Arabic numbers; the bracket between them mirrors.
        {u"// \u0645\u0631\u062D\u0628\u0627 (1, 2)", u"// 2 ,1( \u0627\u0628\u062D\u0631\u0645)"},
        // Blanks at the end read at the line's direction.
        {u"\u05D0\u05D1  ", u"\u05D1\u05D0  "},
        // An override holds its text to a direction, whatever the letters are.
        {u"\u202Eab c\u202C d", u"c ba d"},
        {u"\u202E\u05D0 = \u202C1", u"1 = \u05D0"},
        {u"\u202Eab\u202C\u202E\u05D0\u202C x", u"\u05D0ba x"},
    };
    for (const Case& c : cases) {
        windows::Text_Layout* l = engine().create_layout(engine().context, c.text.data(),
                                                         int64_t(c.text.size()), 100000, 20, false);
        ASSERT_NE(l, nullptr);
        std::vector<std::pair<float, char16_t>> boxes;
        for (size_t p = 0; p < c.text.size(); p++) {
            windows::Text_Box box;
            ASSERT_TRUE(engine().hit_box(l, int64_t(p), &box));
            EXPECT_EQ(box.level % 2 == 1, engine().right_to_left(l) && box.level % 2 == 1);
            if (box.width > 0) boxes.push_back({box.left, c.text[p]});
        }
        engine().release(l);
        std::stable_sort(boxes.begin(), boxes.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::u16string shown;
        for (const auto& b : boxes) shown += b.second;
        EXPECT_EQ(shown, c.shown) << "case " << (&c - cases);
    }
}

// Laid out in cells, a glyph wider than its cell takes only its cell, and the one after it stands
// where the cells put it; a wide character takes its two cells, a mark none.
TEST_F(Engine, ACellLayoutHoldsEveryCharacterToItsCells) {
    float cell = window.cell_width;
    struct Case {
        std::u16string_view text;
        float cells_before_last; // where the last character starts
    } cases[] = {{u"a\u2230b", 2}, {u"a\u00E9b", 2}, {u"\u4E2Dx", 2}, {u"e\u0301x", 1}};
    for (const Case& c : cases) {
        auto caret_of_last = [&](bool in_cells) {
            auto make = in_cells ? engine().create_cell_layout : engine().create_layout;
            windows::Text_Layout* l =
                make(engine().context, c.text.data(), int64_t(c.text.size()), 100000, 20, false);
            float x = -1;
            EXPECT_TRUE(l && engine().hit_test(l, int64_t(c.text.size()) - 1, &x));
            if (l) engine().release(l);
            return x;
        };
        EXPECT_NEAR(caret_of_last(true), c.cells_before_last * cell, 0.01f) << (&c - cases);
    }
    // Without cells the fallback glyph keeps its own width.
    windows::Text_Layout* l =
        engine().create_layout(engine().context, u"a\u2230b", 3, 100000, 20, false);
    ASSERT_NE(l, nullptr);
    float x = 0;
    ASSERT_TRUE(engine().hit_test(l, 2, &x));
    EXPECT_GT(x, 2.5f * cell);
    engine().release(l);
    // Its glyph is drawn from its cell, and the next one a cell later.
    windows::Glyph_Sink_Context sink;
    std::vector<windows::Glyph_Record> records;
    sink.records = &records;
    ASSERT_TRUE(engine().draw_cell_glyphs(engine().context, u"a\u2230b", 3, 100000, 20, false,
                                          false, &sink));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_NEAR(records[1].x, cell, 0.01f);
    EXPECT_NEAR(records[2].x, 2 * cell, 0.01f);
}

TEST_F(Engine, RasterisedCoverageMovesWithTheQuarterPixelBin) {
    const windows::Glyph_Rasteriser* r = windows::glyph_rasteriser();
    ASSERT_NE(r, nullptr);
    hb_codepoint_t glyph = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(windows::render_text::engine.primary.hb, 'A', &glyph));
    std::vector<uint8_t> s0, s2;
    windows::Glyph_Bitmap b0, b2;
    ASSERT_TRUE(
        r->rasterise(r->context, windows::text_face_primary(), 16, uint16_t(glyph), 0, s0, b0));
    std::vector<uint8_t> c0(b0.coverage, b0.coverage + b0.width * b0.height);
    ASSERT_TRUE(
        r->rasterise(r->context, windows::text_face_primary(), 16, uint16_t(glyph), 2, s2, b2));
    std::vector<uint8_t> c2(b2.coverage, b2.coverage + b2.width * b2.height);
    EXPECT_NE(c0, c2);
    for (const windows::Glyph_Bitmap* b : {&b0, &b2}) {
        EXPECT_GE(b->left, -1);
        EXPECT_LE(b->left, 2);
        EXPECT_GE(b->width, 6);
        EXPECT_LE(b->width, int(window.cell_width) + 2);
        // A capital stands on the baseline and rises about 0.73 em above it.
        EXPECT_GE(b->height, 11);
        EXPECT_LE(b->height, 13);
        EXPECT_EQ(b->top, -b->height);
    }
    // Half a pixel to the right: the coverage's weighted centre moves by about that much.
    auto centre = [](const windows::Glyph_Bitmap& b, const std::vector<uint8_t>& c) {
        double sum = 0, weighted = 0;
        for (int y = 0; y < b.height; y++)
            for (int x = 0; x < b.width; x++) {
                sum += c[size_t(y * b.width + x)];
                weighted += c[size_t(y * b.width + x)] * (b.left + x + 0.5);
            }
        return weighted / sum;
    };
    EXPECT_NEAR(centre(b2, c2) - centre(b0, c0), 0.5, 0.1);

    // A blank has no pixels; a glyph beyond the face or a bin beyond 3 fails.
    hb_codepoint_t space = 0;
    ASSERT_TRUE(hb_font_get_nominal_glyph(windows::render_text::engine.primary.hb, ' ', &space));
    windows::Glyph_Bitmap blank;
    ASSERT_TRUE(
        r->rasterise(r->context, windows::text_face_primary(), 16, uint16_t(space), 1, s0, blank));
    EXPECT_EQ(blank.width * blank.height, 0);
    EXPECT_FALSE(r->rasterise(r->context, windows::text_face_primary(), 16, 65535, 0, s0, b0));
    EXPECT_FALSE(
        r->rasterise(r->context, windows::text_face_primary(), 16, uint16_t(glyph), 4, s0, b0));
    EXPECT_FALSE(r->rasterise(r->context, &space, 16, uint16_t(glyph), 0, s0, b0));
}

// The program's measurements with the engine in place.
TEST_F(Engine, TheWindowsMeasurementsUseTheEngine) {
    float cell = window.cell_width;
    // Dž is wider than a cell: the estimate says one cell, the layout its real width.
    std::string wide = "a\xC7\x85";
    EXPECT_FLOAT_EQ(windows::text_width_estimate(window, wide.data(), int64_t(wide.size())),
                    2 * cell);
    float measured = windows::text_width(window, wide.data(), int64_t(wide.size()));
    EXPECT_GT(measured, 2 * cell + 1);

    std::string accent = "e\xCC\x81x"; // e, combining acute, x
    float x = 0, advance = 0;
    windows::caret_metrics(window, accent.data(), 3, &x, &advance, -1);
    EXPECT_FLOAT_EQ(x, cell); // the mark adds nothing
    EXPECT_FLOAT_EQ(advance, cell);
    windows::caret_metrics(window, accent.data(), 0, &x, &advance, -1);
    EXPECT_FLOAT_EQ(x, 0);
    EXPECT_FLOAT_EQ(advance, cell); // the cluster's width, mark included

    windows::Line_Layout line;
    line.app = &window;
    line.text = accent.data();
    line.len = int64_t(accent.size());
    EXPECT_FLOAT_EQ(windows::line_layout_x(&line, 1), 0); // inside the cluster
    EXPECT_FLOAT_EQ(windows::line_layout_x(&line, 3), cell);
    EXPECT_FLOAT_EQ(windows::line_layout_x(&line, 4), 2 * cell);
    EXPECT_NE(line.layout, nullptr);
}

// A frame of text through the GPU path: the faces interned, glyphs rasterised into the atlas.
TEST_F(Engine, AGpuFrameOfTextDrawsWithTheRealFaces) {
    window.client_width = 200;
    window.client_height = 60;
    windows::glyph_atlas = windows::Glyph_Atlas{};
    ASSERT_TRUE(windows::glyph_atlas_init(256, windows::glyph_rasteriser()));
    int64_t refs = windows::text_face_refs(windows::text_face_primary());
    windows::paint_begin();
    const windows::Paint_Color* white = windows::paint_color(1, 1, 1, 1);
    windows::paint_text_utf8("Hi \xC7\x85", 10.25f, 4, white);
    ASSERT_TRUE(windows::gpu_frame_attempt(window));
    EXPECT_EQ(windows::gpu_frame.glyphs, 3); // the blank has no pixels
    ASSERT_EQ(windows::glyph_atlas.fonts.size(), 2u);
    EXPECT_EQ(windows::glyph_atlas.fonts[0].face, windows::text_face_primary());
    EXPECT_EQ(windows::glyph_atlas.fonts[1].face, windows::text_face_fallback());
    EXPECT_FLOAT_EQ(windows::glyph_atlas.fonts[0].em_size, 16);
    EXPECT_EQ(windows::text_face_refs(windows::text_face_primary()), refs + 1);
    // The H: its quad starts at the pen's whole pixel plus the bitmap's left, on the baseline.
    const windows::Gpu_Instance& h = windows::gpu_frame.instances.at(0);
    float baseline = std::trunc(4 + windows::render_text::engine.ascent + 0.5f);
    EXPECT_GE(h.rect[0], 10);
    EXPECT_LE(h.rect[0], 12);
    EXPECT_FLOAT_EQ(h.rect[1] + h.rect[3], baseline);
    EXPECT_GT(windows::glyph_atlas_fill(), 0);

    // Right-to-left text declines the frame.
    windows::paint_begin();
    windows::paint_text_utf8("\xD7\xA9\xD7\x9C", 0, 0, white);
    EXPECT_FALSE(windows::gpu_frame_attempt(window));
}

} // namespace
