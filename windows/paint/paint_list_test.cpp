// The frame's command list: what each recording call leaves in the list and its pools.
#include "windows/paint/paint_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_settings.h"
#include "windows/base/app.h"

namespace {

using windows::Paint_Kind;
using windows::paint_list;

// The command list is a global shared by the tests, so SetUp opens a new frame to start each one
// with no commands, full colour slots and a clip depth of 0. The cell of 8 by 16 pixels is the
// unit behind the expected widths and positions below.
struct Paint : ::testing::Test {
    windows::App window;
    // Read when the fixture is constructed, before a test body can change the setting, and put
    // back by TearDown; the setting is a global that would otherwise carry over into later tests.
    bool saved_ligatures = editor::no_ligatures;
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(64));
        window.cell_width = 8;
        window.line_height = 16;
        windows::paint_begin();
    }
    void TearDown() override { editor::no_ligatures = saved_ligatures; }
    // Every call takes another of the frame's 512 slots, even though the colour is the same.
    const windows::Paint_Color* red() { return windows::paint_color(1, 0, 0, 1); }
    // Start and count index the shared text pool, so the command has to be read before the next
    // paint_begin empties it.
    static std::u16string text_of(const windows::Paint_Command& c) {
        return std::u16string(paint_list.text.begin() + c.start,
                              paint_list.text.begin() + c.start + c.count);
    }
    static std::vector<Paint_Kind> kinds() {
        std::vector<Paint_Kind> out;
        for (const windows::Paint_Command& c : paint_list.commands) out.push_back(c.kind());
        return out;
    }
};

TEST_F(Paint, EmptyRectanglesAreNotRecorded) {
    struct Case {
        // A zero or negative side drops the rectangle, while a side below one pixel is kept.
        float w, h;
        size_t recorded;
    } cases[] = {{10, 5, 1}, {0, 5, 0}, {10, 0, 0}, {-1, 5, 0}, {10, -3, 0}, {0.5f, 0.5f, 1}};
    for (const Case& c : cases) {
        // A new frame for each case makes the size exactly 0 or 1 and puts the case's rectangle at
        // index 0.
        windows::paint_begin();
        windows::paint_fill_rect(red(), 2, 3, c.w, c.h);
        ASSERT_EQ(paint_list.commands.size(), c.recorded) << c.w << "x" << c.h;
        if (c.recorded) {
            const windows::Paint_Command& r = paint_list.commands[0];
            EXPECT_EQ(r.kind(), Paint_Kind::Fill_Rect);
            // The command holds corners rather than a size: x 2 with width 10 is stored as x1 12.
            EXPECT_EQ(r.rect.x1, 2 + c.w);
            EXPECT_EQ(r.rect.y1, 3 + c.h);
        }
    }
}

TEST_F(Paint, APathOfOnePointRollsBack) {
    // A finished line puts two points in the pool first, so the rollback must cut back to 2 and
    // not simply empty the pool.
    windows::paint_line(red(), {0, 0}, {4, 4}, 1);
    size_t before = paint_list.points.size();
    uint32_t start = uint32_t(before);
    windows::paint_path_point(9, 9);
    // The pool holds 3 points and the path began at 2, which leaves it 1 point: no command is
    // added and that point is removed.
    windows::paint_path_end(start, red(), 2);
    EXPECT_EQ(paint_list.points.size(), before);
    ASSERT_EQ(kinds(), std::vector<Paint_Kind>{Paint_Kind::Path});
    EXPECT_EQ(paint_list.commands[0].start, 0u);
    EXPECT_EQ(paint_list.commands[0].count, 2u);
}

TEST_F(Paint, TheFiveHundredThirteenthColourSlotDropsItsDraw) {
    // Calling red() inside the loop uses up the 512 slots along with recording 512 rectangles.
    for (int i = 0; i < 512; i++) windows::paint_fill_rect(red(), float(i), 0, 1, 1);
    const windows::Paint_Color* none = windows::paint_color(0, 1, 0, 1);
    EXPECT_EQ(none, nullptr);
    windows::paint_fill_rect(none, 0, 0, 5, 5);
    // Text follows the same rule as shapes: without a colour it adds no command, so the count
    // below stays at 512.
    windows::paint_text_utf8("x", 0, 0, none);
    EXPECT_EQ(paint_list.commands.size(), 512u);
    // The next frame has all its slots again.
    windows::paint_begin();
    EXPECT_NE(windows::paint_color(0, 1, 0, 1), nullptr);
}

TEST_F(Paint, TextGoesToTheUtf16PoolWithTheFlagsOfTheMoment) {
    editor::no_ligatures = false;
    // One byte, a two-byte sequence and a four-byte sequence become 1 + 1 + 2 = 4 UTF-16 units,
    // the last two being a surrogate pair.
    windows::paint_text_utf8("a\xC3\xA9\xF0\x9F\x98\x80", 1, 2, red());
    editor::no_ligatures = true;
    // A selector other than 0 also sets the font override flag. It is stored in the command at
    // recording time, so setting it back to 0 below leaves the earlier commands as they were.
    paint_list.font_selector = 3;
    windows::paint_text_in_rect_utf8("=>", {0, 0, 50, 20}, red());
    windows::paint_text_utf16_boxed(u"box", {1, 2, 30, 40}, {5, 6}, red());
    paint_list.font_selector = 0;
    // Boxed text shares the kind Text with plain text and is told apart by its flag; Text_In_Rect
    // is a separate kind.
    ASSERT_EQ(kinds(), (std::vector<Paint_Kind>{Paint_Kind::Text, Paint_Kind::Text_In_Rect,
                                                Paint_Kind::Text}));
    const auto& c = paint_list.commands;
    EXPECT_EQ(text_of(c[0]), u"a\u00E9\U0001F600");
    EXPECT_EQ(c[0].count, 4u);
    EXPECT_EQ(c[0].text_flags(), 0u);
    EXPECT_EQ(c[0].point.x, 1);
    // Plain text has no box, so its rect stays zero.
    EXPECT_EQ(c[0].rect.x1, 0);
    EXPECT_EQ(text_of(c[1]), u"=>");
    EXPECT_EQ(c[1].text_flags(),
              windows::paint_text_no_ligatures | windows::paint_text_font_override);
    EXPECT_EQ(c[1].font_selector(), 3u);
    EXPECT_EQ(text_of(c[2]), u"box");
    // All three bits are expected together: 1 + 4 + 2 = 7.
    EXPECT_EQ(c[2].text_flags(), windows::paint_text_no_ligatures |
                                     windows::paint_text_font_override | windows::paint_text_boxed);
    EXPECT_EQ(c[2].rect.y1, 40);
    EXPECT_EQ(c[2].point.y, 6);
}

// Each byte that is not UTF-8 is recorded as U+FFFD, as the text is measured: a Latin-1 "café"
// draws its text and a replacement character, not nothing.
TEST_F(Paint, BytesThatAreNotUtf8AreRecordedAsReplacementCharacters) {
    // Decoding picks up again at the byte after a bad one: in the last case 80 is replaced alone
    // and C3 A9 still becomes one é.
    struct Case {
        std::string bytes;
        std::u16string units;
    } cases[] = {
        {"caf\xE9", u"caf\uFFFD"},
        {"\xC0\x80", u"\uFFFD\uFFFD"},
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},               // a surrogate's encoding
        {"ok\xF4\x90\x80\x80", u"ok\uFFFD\uFFFD\uFFFD\uFFFD"}, // past U+10FFFF
        {"\xE2\x82", u"\uFFFD\uFFFD"},                         // cut short
        {"a\x80\xC3\xA9", u"a\uFFFD\u00E9"},
    };
    for (const Case& c : cases) {
        windows::paint_begin();
        windows::paint_text_utf8(c.bytes, 0, 0, red());
        ASSERT_EQ(kinds(), std::vector<Paint_Kind>{Paint_Kind::Text}) << c.bytes;
        EXPECT_EQ(text_of(paint_list.commands[0]), c.units) << c.bytes;
    }
    // Empty text, unlike undecodable bytes, records no command at all.
    windows::paint_begin();
    windows::paint_text_utf8("", 0, 0, red());
    EXPECT_TRUE(kinds().empty());
}

TEST_F(Paint, TextFittedToAWidthEndsInAnEllipsis) {
    // Widths are counted in whole 8-pixel cells, with one given up for the ellipsis when the text
    // is too long. A width of 48 holds 6 cells: five digits, then the ellipsis at 10 + 5 * 8 = 50.
    // 23.9 holds 2, so one digit remains. An é takes one cell despite its two bytes.
    struct Case {
        const char* text;
        float width;
        std::vector<std::u16string> runs;
        std::vector<float> xs;
    } cases[] = {
        {"0123456789", 48, {u"01234", u"\u2026"}, {10, 10 + 5 * 8}},
        {"0123456789", 80, {u"0123456789"}, {10}},
        {"0123456789", 200, {u"0123456789"}, {10}},
        {"0123456789", 8, {}, {}},
        {"0123456789", 23.9f, {u"0", u"\u2026"}, {10, 18}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 24, {u"\u00E9\u00E9", u"\u2026"}, {10, 26}},
        {"\xC3\xA9\xC3\xA9\xC3\xA9", 24, {u"\u00E9\u00E9\u00E9"}, {10}},
    };
    for (const Case& k : cases) {
        windows::paint_begin();
        windows::paint_text_clipped_utf8(window, k.text, 10, 20, k.width, red());
        std::vector<std::u16string> runs;
        std::vector<float> xs;
        for (const windows::Paint_Command& c : paint_list.commands)
            if (c.kind() == Paint_Kind::Text) {
                runs.push_back(text_of(c));
                xs.push_back(c.point.x);
            }
        EXPECT_EQ(runs, k.runs) << k.text << " in " << k.width;
        EXPECT_EQ(xs, k.xs) << k.text << " in " << k.width;
        // The 8-pixel case has room for no text beside the ellipsis and records none, yet its clip
        // is still pushed and popped, which makes two commands the minimum.
        ASSERT_GE(paint_list.commands.size(), 2u);
        EXPECT_EQ(paint_list.commands.front().kind(), Paint_Kind::Push_Clip);
        EXPECT_EQ(paint_list.commands.back().kind(), Paint_Kind::Pop_Clip);
        EXPECT_EQ(paint_list.clip_rects[0].x1, 10 + k.width);
        // The clip is one row high: y 20 plus the line height 16.
        EXPECT_EQ(paint_list.clip_rects[0].y1, 36);
        EXPECT_EQ(paint_list.clip_depth, 0);
    }
    // With no width or no text the function returns before its clip, so not even the push and pop
    // are recorded.
    windows::paint_begin();
    windows::paint_text_clipped_utf8(window, "abc", 0, 0, 0, red());
    windows::paint_text_clipped_utf8(window, "", 0, 0, 50, red());
    EXPECT_TRUE(paint_list.commands.empty());
}

TEST_F(Paint, ClipsCountTheirDepthAndKeepTheirRects) {
    windows::paint_push_clip_rect({0, 0, 10, 10});
    windows::paint_push_clip_rect({1, 1, 5, 5});
    EXPECT_EQ(paint_list.clip_depth, 2);
    windows::paint_pop_clip();
    windows::paint_pop_clip();
    // This pop has no push to match. The depth is not held at 0, so the imbalance shows as -1.
    windows::paint_pop_clip();
    EXPECT_EQ(paint_list.clip_depth, -1);
    // A push stores the index of its rectangle in clip_rects, which is 1 for the second push.
    EXPECT_EQ(paint_list.commands[1].start, 1u);
    EXPECT_EQ(paint_list.clip_rects[1].x1, 5);
    windows::paint_begin();
    EXPECT_EQ(paint_list.clip_depth, 0);
    EXPECT_TRUE(paint_list.clip_rects.empty());
}

TEST_F(Paint, IconsAndChevronsBecomePaths) {
    windows::Vector_Icon icon;
    icon.polylines = 3;
    icon.counts[0] = 2;
    icon.points[0][0] = {0, 0};
    icon.points[0][1] = {1, 0.5f};
    icon.counts[1] = 1; // too short: skipped
    icon.counts[2] = 3;
    icon.points[2][0] = {0.5f, 0.5f};
    icon.points[2][1] = {0.5f, 1};
    icon.points[2][2] = {0, 1};
    windows::paint_vector_icon(icon, 100, 200, 20, 30, 10, red());
    ASSERT_EQ(kinds(), (std::vector<Paint_Kind>{Paint_Kind::Path, Paint_Kind::Path}));
    EXPECT_EQ(paint_list.commands[0].width, 1.3f);
    const auto& p = paint_list.points;
    // The pool holds 2 + 3 points: the polyline of one point leaves nothing behind.
    ASSERT_EQ(p.size(), 5u);
    // The icon is a square of 10 centred in the 20 by 30 cell, so unit (0, 0) lands at 100 + 5 and
    // 200 + 10, and unit (1, 0.5) at 115 and 215.
    EXPECT_EQ(p[0].x, 105);
    EXPECT_EQ(p[0].y, 210);
    EXPECT_EQ(p[1].x, 115);
    EXPECT_EQ(p[1].y, 215);
    EXPECT_EQ(p[4].x, 105);
    EXPECT_EQ(p[4].y, 220);

    windows::paint_begin();
    windows::paint_fold_chevron(window, 0, 0, true, red());
    windows::paint_fold_chevron(window, 0, 0, false, red());
    // Three points per chevron: 0 to 2 are the open one, 3 to 5 the closed one.
    ASSERT_EQ(paint_list.points.size(), 6u);
    // The cell's centre is (4, 8), a is 2.72 and b is 1.92. Both states use the same two lengths
    // with the axes swapped, so the marker keeps its size when it turns.
    float a = 0.34f * 8, b = 0.12f * 16;
    EXPECT_FLOAT_EQ(paint_list.points[0].x, 4 - a);
    EXPECT_FLOAT_EQ(paint_list.points[1].y, 8 + b); // open: the middle point is lowest
    EXPECT_FLOAT_EQ(paint_list.points[4].x, 4 + b); // closed: the middle point is rightmost
    EXPECT_FLOAT_EQ(paint_list.points[5].y, 8 + a);
}

} // namespace
