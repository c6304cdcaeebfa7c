// Text measurement: the per-byte estimate, and a text engine's layout where one is present (a
// scripted engine here, whose every UTF-16 unit is 10 px wide).
#include "windows/paint/text_measure.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_settings.h"
#include "windows/base/app.h"

namespace windows {
struct Text_Layout {
    std::u16string text;
    bool no_ligatures = false;
};
} // namespace windows

namespace {

using windows::Text_Layout;

struct Scripted_Engine {
    int created = 0, released = 0;
    bool refuse_layout = false;
    std::set<int64_t> failing_positions;
    std::map<int64_t, float> placed; // positions laid out elsewhere than 10 px a unit
    std::vector<int64_t> hits;
    std::u16string last_text;
    bool last_no_ligatures = false;
    windows::Text_Engine table;
    Scripted_Engine() {
        table.context = this;
        table.create_layout = [](void* ctx, const char16_t* text, int64_t units, float, float,
                                 bool no_lig) -> Text_Layout* {
            auto* self = static_cast<Scripted_Engine*>(ctx);
            if (self->refuse_layout) return nullptr;
            self->created++;
            self->last_text.assign(text, size_t(units));
            self->last_no_ligatures = no_lig;
            auto* l = new Text_Layout{self->last_text, no_lig};
            return l;
        };
        table.hit_test = [](Text_Layout*, int64_t position, float* x) {
            Scripted_Engine* self = current;
            self->hits.push_back(position);
            if (self->failing_positions.count(position)) return false;
            auto p = self->placed.find(position);
            *x = p != self->placed.end() ? p->second : float(position) * 10;
            return true;
        };
        table.release = [](Text_Layout* l) {
            current->released++;
            delete l;
        };
        current = this;
    }
    static inline Scripted_Engine* current = nullptr;
};

struct Measure : ::testing::Test {
    windows::App app;
    bool saved_ligatures = editor::no_ligatures;
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(64));
        app.cell_width = 9;
        app.line_height = 16;
        app.tab_advance = 32;
        for (float& a : app.ascii_advance) a = 8;
    }
    void TearDown() override { editor::no_ligatures = saved_ligatures; }
    float estimate(const std::string& s) {
        return windows::text_width_estimate(app, s.data(), int64_t(s.size()));
    }
};

TEST_F(Measure, TheEstimateWalksBytes) {
    struct Case {
        std::string text;
        float width;
    } cases[] = {
        {"a\tb", 40},                     // 8, the stop at 32, 8
        {std::string(4, 'x') + "\t", 64}, // a tab at 32 exactly goes on to 64
        {"\t\t", 64},
        {"\xC3\xA9", 9},                // one cell for an accented letter
        {"\xF0\x9F\x98\x80", 9},        // and for an emoji
        {std::string("ab\0cd", 5), 16}, // a NUL ends the walk
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(estimate(c.text), c.width) << c.text;
    app.ascii_advance[int('i')] = 3;
    EXPECT_EQ(estimate("ii"), 6);
    EXPECT_EQ(windows::text_width_estimate(app, nullptr, 5), 0);
}

// A line's offsets asked in any order measure as the whole walk does, a NUL included: past the
// NUL every offset measures as the NUL, before it as the bytes before it.
TEST_F(Measure, TheLinesMemoAnswersAsTheWalkAroundANul) {
    const std::string text = std::string("ab\tc") + '\0' + "xyz";
    windows::Line_Layout line;
    line.app = &app;
    line.text = text.data();
    line.len = int64_t(text.size());
    for (int64_t prefix : {1, 3, 5, 6, 8, 7, 2, 9, 4, 6, 0})
        EXPECT_EQ(windows::line_layout_x(&line, prefix), estimate(text.substr(0, size_t(prefix))))
            << prefix;
}

// The layout's hit tests get the UTF-16 position of each offset whatever order the offsets come
// in, a NUL and four-byte characters included: the count goes on from the last offset asked.
TEST_F(Measure, TheLayoutsPositionsFollowTheOffsetsInAnyOrder) {
    Scripted_Engine engine;
    app.text_engine = &engine.table;
    const std::string text = std::string("a\xC3\xA9\xF0\x9F\x98\x80"
                                         "b") +
                             '\0' + "cd";
    {
        windows::Line_Layout line;
        line.app = &app;
        line.text = text.data();
        line.len = int64_t(text.size());
        const int64_t offsets[] = {1, 3, 7, 8, 9, 11, 2, 10, 0, 5, 8};
        std::vector<int64_t> want;
        for (int64_t prefix : offsets) {
            windows::line_layout_x(&line, prefix);
            if (prefix > 0) want.push_back(windows::utf16_len_of_utf8(text.data(), prefix));
        }
        EXPECT_EQ(engine.hits, want);
    }
    app.text_engine = nullptr;
}

// Overlapping ranges of a long line (a diagnostic's start and end, each starting after the one
// before) ask offsets back and forth: each answer is the walk from the line's start, but an offset
// left of the last goes on from a mark a few hundred bytes before it, not from the start.
TEST_F(Measure, OffsetsAskedBackAndForthGoOnFromAMark) {
    std::string text;
    for (int k = 0; text.size() < 8000; k++) text += k % 9 == 0 ? "\t\xC3\xA9 " : "word ";
    for (bool engine_on : {false, true}) {
        SCOPED_TRACE(engine_on ? "laid out" : "estimated");
        Scripted_Engine engine;
        app.text_engine = engine_on ? &engine.table : nullptr;
        {
            windows::Line_Layout line;
            line.app = &app;
            line.text = text.data();
            line.len = int64_t(text.size());
            std::vector<int64_t> want;
            int64_t asked = 0;
            for (int64_t i = 0; i + 100 <= line.len; i += 7) {
                for (int64_t prefix : {i, i + 100}) {
                    float x = windows::line_layout_x(&line, prefix);
                    if (!engine_on) {
                        EXPECT_EQ(x, estimate(text.substr(0, size_t(prefix)))) << prefix;
                    }
                    if (prefix > 0) want.push_back(windows::utf16_len_of_utf8(text.data(), prefix));
                    asked++;
                }
            }
            if (engine_on) {
                EXPECT_EQ(engine.hits, want);
            }
            EXPECT_LE(line.walked, line.len + asked * (line.mark_step + 100));
        }
        app.text_engine = nullptr;
    }
}

TEST_F(Measure, Utf16Lengths) {
    struct Case {
        std::string text;
        int64_t len;
        int64_t units;
    } cases[] = {
        {"abc", 3, 3},
        {"a\xC3\xA9", 3, 2},
        {"\xF0\x9F\x98\x80x", 5, 3},
        {"\xF0\x9F\x98\x80x", 1, 2}, // a cut inside the sequence counts its lead
        {std::string("a\0\xC3\xA9", 4), 4, 1},
        {"abc", 0, 0},
        {"abc", -2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(windows::utf16_len_of_utf8(c.text.data(), c.len), c.units) << c.text;
    EXPECT_EQ(windows::utf16_len_of_utf8(nullptr, 3), 0);
}

TEST_F(Measure, WidthsAskTheEngineOnlyForNonAscii) {
    Scripted_Engine engine;
    app.text_engine = &engine.table;
    EXPECT_EQ(windows::text_width(app, "a=>b", 4), 32);
    EXPECT_EQ(engine.created, 0);
    // "é€" is 2 UTF-16 units: the engine's end of text.
    EXPECT_EQ(windows::text_width(app, "\xC3\xA9\xE2\x82\xAC", 5), 20);
    EXPECT_EQ(engine.last_text, u"\u00E9\u20AC");
    EXPECT_EQ(engine.hits, std::vector<int64_t>{2});
    EXPECT_EQ(engine.created, engine.released);
    // A failed hit test or layout leaves the estimate.
    engine.failing_positions = {2};
    EXPECT_EQ(windows::text_width(app, "\xC3\xA9\xE2\x82\xAC", 5), 18);
    engine.refuse_layout = true;
    EXPECT_EQ(windows::text_width(app, "\xC3\xA9x", 3), 17);
    app.text_engine = nullptr;
    EXPECT_EQ(windows::text_width(app, "\xC3\xA9x", 3), 17);
    EXPECT_EQ(windows::text_width(app, "", 0), 0);
}

TEST_F(Measure, CaretMetrics) {
    Scripted_Engine engine;
    float x = -1, adv = -1;
    // Without an engine: the estimate, and a cell at the end of the line.
    windows::caret_metrics(app, "ab\tc", 1, &x, &adv, -1);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(adv, 8);
    windows::caret_metrics(app, "ab", 2, &x, &adv, 2);
    EXPECT_EQ(x, 16);
    EXPECT_EQ(adv, 9);

    app.text_engine = &engine.table;
    // A plain character: both edges from the layout, even on an ASCII line.
    windows::caret_metrics(app, "a\xC3\xA9z", 1, &x, &adv, -1);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(adv, 10);
    EXPECT_EQ(engine.hits, (std::vector<int64_t>{1, 2}));
    // At the end of the line: the caret's x from the layout, a cell's advance, one hit test.
    engine.hits.clear();
    windows::caret_metrics(app, "abc", 3, &x, &adv, 3);
    EXPECT_EQ(x, 30);
    EXPECT_EQ(adv, 9);
    EXPECT_EQ(engine.hits, std::vector<int64_t>{3});
    // On a tab: the estimated distance to the tab stop stays.
    engine.hits.clear();
    windows::caret_metrics(app, "ab\tc", 2, &x, &adv, -1);
    EXPECT_EQ(x, 20);
    EXPECT_EQ(adv, 16);
    EXPECT_EQ(engine.hits.size(), 1u);
    // An emoji is two units; a combining mark laid out on its base has no width: a cell.
    engine.hits.clear();
    windows::caret_metrics(app, "\xF0\x9F\x98\x80", 0, &x, &adv, 4);
    EXPECT_EQ(engine.hits, (std::vector<int64_t>{0, 2}));
    EXPECT_EQ(adv, 20);
    engine.placed = {{2, 10}};
    windows::caret_metrics(app, "a\xCC\x81", 1, &x, &adv, 3);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(adv, 9);
    engine.placed.clear();
    // A failed second hit keeps the estimated advance; a failed first keeps the estimate.
    engine.failing_positions = {2};
    windows::caret_metrics(app, "ab", 1, &x, &adv, 2);
    EXPECT_EQ(x, 10);
    EXPECT_EQ(adv, 8);
    engine.failing_positions = {1};
    windows::caret_metrics(app, "ab", 1, &x, &adv, 2);
    EXPECT_EQ(x, 8);
    EXPECT_EQ(engine.created, engine.released);
}

TEST_F(Measure, ALineIsLaidOutOnceAndOnlyWhenItNeedsIt) {
    Scripted_Engine engine;
    app.text_engine = &engine.table;
    {
        windows::Line_Layout ascii;
        ascii.app = &app;
        ascii.text = "a=>b";
        ascii.len = 4;
        EXPECT_EQ(windows::line_layout_x(&ascii, 2), 16);
        EXPECT_EQ(windows::line_layout_x(&ascii, 3), 24);
        EXPECT_EQ(engine.created, 0);
    }
    editor::no_ligatures = true;
    {
        windows::Line_Layout line;
        line.app = &app;
        line.text = "x\xC3\xA9=>";
        line.len = 5;
        EXPECT_EQ(windows::line_layout_x(&line, 3), 20);
        EXPECT_EQ(windows::line_layout_x(&line, 4), 30);
        EXPECT_EQ(windows::line_layout_x(&line, 99), 40); // clamped to the line
        EXPECT_EQ(windows::line_layout_x(&line, 0), 0);
        EXPECT_EQ(windows::line_layout_x(&line, -3), 0);
        EXPECT_EQ(engine.created, 1);
        EXPECT_TRUE(engine.last_no_ligatures);
        EXPECT_EQ(engine.released, 0);
        engine.failing_positions = {1};
        EXPECT_EQ(windows::line_layout_x(&line, 1), 8); // a failed hit: the estimate
    }
    EXPECT_EQ(engine.released, 1);
    windows::Line_Layout none;
    EXPECT_EQ(windows::line_layout_x(&none, 3), 0);
}

} // namespace
