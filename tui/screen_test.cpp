/*
 * Checks the terminal screen layer through its global state. Text and fills go into the back grid,
 * and flush compares that grid with the last frame and leaves the bytes to send in
 * tui::screen.out. Flush tests mostly compare those bytes exactly, while the put, fill and clip
 * tests mostly read the back grid through row_text. Tests that draw start with fresh_screen, which
 * leaves no valid front grid, so a test about changed cells flushes once for a baseline, edits
 * cells and flushes again. The rest covers colour conversion, text measuring and rows kept between
 * frames.
 */
#include "tui/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/screen_test_support.h"

namespace {

using tui::Rgb;
using tui_test::fresh_screen;
using tui_test::row_text;

const Rgb white{255, 255, 255};

// The first flush after fresh_screen sends the whole grid, so only the second shows what an
// unchanged frame costs. out holds one frame at a time and starts over with each flush.
TEST(ScreenFlush, UnchangedFrameSendsOnlyTheFrame) {
    fresh_screen(4, 2);
    tui::flush({});
    tui::flush({});
    // This is the fixed envelope: ?2026h and ?2026l bracket a synchronized update, ?25l hides the
    // cursor while cells are written, and 0m resets the style.
    EXPECT_EQ(tui::screen.out, "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[?2026l");

    tui::screen.cursor_visible = true;
    // Cursor coordinates count from 0 with x first, the terminal's from 1 with the row first, so x
    // 2, y 1 is sent as 2;3H.
    tui::screen.cursor_x = 2;
    tui::screen.cursor_y = 1;
    tui::screen.cursor_shape = tui::Cursor_Shape::Bar;
    tui::flush({});
    // fresh_screen sets last_shape to 0xFF, so the first shape is sent, here 6 q for the bar. The
    // position comes last because writing cells moves the terminal's cursor.
    EXPECT_EQ(tui::screen.out, "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[6 q\x1b[2;3H\x1b[?25h\x1b[?2026l");
    // The same shape again is not sent; a new one is.
    tui::flush({});
    EXPECT_EQ(tui::screen.out, "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2;3H\x1b[?25h\x1b[?2026l");
    tui::screen.cursor_shape = tui::Cursor_Shape::Underline;
    tui::flush({});
    EXPECT_EQ(tui::screen.out, "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[4 q\x1b[2;3H\x1b[?25h\x1b[?2026l");
}

TEST(ScreenFlush, FirstFrameAfterResizeClearsAndSendsEveryCell) {
    fresh_screen(2, 1);
    tui::screen.back[0].rune = 'a';
    tui::flush({});
    // With no valid front grid, flush resets the style, clears with 2J and then sends even the
    // blank second cell. The reset comes before the clear because many terminals erase with the
    // current background colour.
    EXPECT_EQ(tui::screen.out, "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J"
                               "\x1b[1;1H\x1b[0;38;2;0;0;0;48;2;0;0;0ma \x1b[0m\x1b[?2026l");
    // Resizing to the same size keeps the text in the back grid but gives up the front grid, so
    // the unchanged a must be sent again.
    tui::screen_resize_to(2, 1);
    tui::flush({});
    // The start of such a frame is 22 bytes: 8 for ?2026h, 6 for ?25l and 4 each for 0m and 2J,
    // counting the escape byte and bracket of each.
    EXPECT_EQ(tui::screen.out.substr(0, 22), "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[2J");
    EXPECT_NE(tui::screen.out.find("a "), std::string::npos);
}

// "ab" under curly underlines of two colours.
void two_underline_colours() {
    // The two cells share every attribute and differ only in rune and underline colour, so a style
    // sequence between them can come only from the underline.
    for (int x = 0; x < 2; ++x) {
        tui::Cell* c = tui::back_cell(x, 0);
        c->rune = x ? 'b' : 'a';
        c->attrs = tui::Attr_Curly;
        c->underline = x ? Rgb{0, 255, 0} : Rgb{255, 0, 0};
    }
}

// Each case gets a fresh 5 by 2 grid: before draws a first frame, a flush makes it the baseline,
// change edits the back grid, and the second flush is compared byte for byte. body leaves out the
// fixed start and end, so it shows exactly which positions, styles and characters a change costs.
// Default cells are black on black, hence the many 38;2;0;0;0;48;2;0;0;0.
TEST(ScreenFlush, ChangedCells) {
    struct Case {
        const char* name;
        void (*change)();
        bool truecolor, styled;
        const char* body;           // between the frame start and its end
        void (*before)() = nullptr; // what the frame before the change showed
    } cases[] = {
        {"one cell", [] { tui::back_cell(3, 1)->rune = 'x'; }, true, false,
         "\x1b[2;4H\x1b[0;38;2;0;0;0;48;2;0;0;0mx"},
        {"two adjacent cells share the position and the style",
         [] {
             // After a is written in column 2 the terminal's cursor already stands in column 3, so
             // b needs no position of its own.
             tui::back_cell(1, 0)->rune = 'a';
             tui::back_cell(2, 0)->rune = 'b';
         },
         true, false, "\x1b[1;2H\x1b[0;38;2;0;0;0;48;2;0;0;0mab"},
        {"a gap needs a new position, not a new style",
         [] {
             // The unchanged cell between them is skipped with 1;3H. Moving the cursor does not
             // alter the style, so b is sent without one.
             tui::back_cell(0, 0)->rune = 'a';
             tui::back_cell(2, 0)->rune = 'b';
         },
         true, false, "\x1b[1;1H\x1b[0;38;2;0;0;0;48;2;0;0;0ma\x1b[1;3Hb"},
        {"bold italic strike in 256 colours",
         [] {
             tui::Cell* c = tui::back_cell(0, 0);
             c->rune = 'q';
             // 1, 3 and 9 are the codes for bold, italic and strike. Without truecolor the colours
             // go out as palette indexes: grey 128 is 232 + (128 - 8) / 10 = 244, and grey 8 is
             // 232, the start of the grey ramp.
             c->attrs = tui::Attr_Bold | tui::Attr_Italic | tui::Attr_Strike;
             c->fg = {128, 128, 128};
             c->bg = {8, 8, 8};
         },
         false, false, "\x1b[1;1H\x1b[0;1;3;9;38;5;244;48;5;232mq"},
        {"curly underline with styled underlines",
         [] {
             tui::Cell* c = tui::back_cell(0, 0);
             c->rune = 'e';
             // 4:3 is the curly form of underline and 58;2 sets its colour. Both are sent here
             // because styled is true.
             c->attrs = tui::Attr_Curly;
             c->underline = {255, 0, 0};
         },
         true, true, "\x1b[1;1H\x1b[0;4:3;38;2;0;0;0;48;2;0;0;0;58;2;255;0;0me"},
        {"curly underline without styled underlines",
         [] {
             tui::Cell* c = tui::back_cell(0, 0);
             c->rune = 'e';
             // The same cell with styled false falls back to the plain underline code 4, and its
             // red is not sent at all.
             c->attrs = tui::Attr_Curly;
             c->underline = {255, 0, 0};
         },
         true, false, "\x1b[1;1H\x1b[0;4;38;2;0;0;0;48;2;0;0;0me"},
        {"a wide character is one cell of output",
         [] { tui::screen_put_string(0, 0, "\xE4\xB8\xAD", {}, 0, {}); }, true, false,
         "\x1b[1;1H\x1b[0;38;2;0;0;0;48;2;0;0;0m\xE4\xB8\xAD"},
        {"only the second half of a wide character changed: the character goes out whole",
         [] {
             // The tail has no bytes of its own, so a change in cell 2 sends the character again
             // from cell 1, at 1;2H. The style is that of the first half: black background, not
             // the tail's 0, 0, 9.
             tui::back_cell(2, 0)->bg = {0, 0, 9};
         },
         true, false, "\x1b[1;2H\x1b[0;38;2;0;0;0;48;2;0;0;0m\xE4\xB8\xAD",
         [] { tui::screen_put_string(1, 0, "\xE4\xB8\xAD", {}, 0, {}); }},
        {"a new colour alone is sent alone, without a reset",
         [] {
             tui::back_cell(0, 0)->rune = 'a';
             // Only the foreground differs between the two cells, so b gets 38;2;1;2;3 alone.
             // Without a leading 0, the background already set on the terminal stays in force.
             tui::back_cell(0, 0)->fg = white;
             tui::back_cell(1, 0)->rune = 'b';
             tui::back_cell(1, 0)->fg = {1, 2, 3};
         },
         true, false, "\x1b[1;1H\x1b[0;38;2;255;255;255;48;2;0;0;0ma\x1b[38;2;1;2;3mb"},
        {"a new background alone",
         [] {
             tui::back_cell(0, 0)->rune = 'a';
             tui::back_cell(1, 0)->rune = 'b';
             tui::back_cell(1, 0)->bg = {0, 0, 9};
         },
         true, false, "\x1b[1;1H\x1b[0;38;2;0;0;0;48;2;0;0;0ma\x1b[48;2;0;0;9mb"},
        {"both colours in 256 colours",
         [] {
             tui::Cell* a = tui::back_cell(0, 0);
             a->rune = 'a';
             a->fg = {128, 128, 128};
             a->bg = {8, 8, 8};
             tui::Cell* b = tui::back_cell(1, 0);
             b->rune = 'b';
             // In the colour cube, white is 16 + 36 * 5 + 6 * 5 + 5 = 231 and pure red is 16 + 36
             // * 5 = 196. Two changed colours share one sequence.
             b->fg = white;
             b->bg = {255, 0, 0};
         },
         false, false, "\x1b[1;1H\x1b[0;38;5;244;48;5;232ma\x1b[38;5;231;48;5;196mb"},
        {"other attributes: a reset and the whole style",
         [] {
             tui::back_cell(0, 0)->rune = 'a';
             // Bold has to be taken away again for b, so its style starts over with 0. That also
             // clears the colours, which are therefore repeated although they did not change.
             tui::back_cell(0, 0)->attrs = tui::Attr_Bold;
             tui::back_cell(1, 0)->rune = 'b';
         },
         true, false, "\x1b[1;1H\x1b[0;1;38;2;0;0;0;48;2;0;0;0ma\x1b[0;38;2;0;0;0;48;2;0;0;0mb"},
        {"a new underline colour under styled underlines", two_underline_colours, true, true,
         "\x1b[1;1H\x1b[0;4:3;38;2;0;0;0;48;2;0;0;0;58;2;255;0;0ma\x1b[58;2;0;255;0mb"},
        {"a new underline colour the terminal is not sent: nothing to send", two_underline_colours,
         true, false, "\x1b[1;1H\x1b[0;4;38;2;0;0;0;48;2;0;0;0mab"},
        {"a change far along a row of unchanged cells", [] { tui::back_cell(4, 1)->rune = 'z'; },
         true, false, "\x1b[2;5H\x1b[0;38;2;0;0;0;48;2;0;0;0mz",
         [] { tui::screen_put_string(0, 1, "abcd", {}, 0, {}); }},
    };
    for (const Case& c : cases) {
        fresh_screen(5, 2);
        if (c.before) c.before();
        // Both flushes get the same options, so the second frame depends only on the cells that
        // change has edited.
        tui::flush({c.truecolor, c.styled});
        c.change();
        tui::flush({c.truecolor, c.styled});
        std::string want = std::string("\x1b[?2026h\x1b[?25l") + c.body + "\x1b[0m\x1b[?2026l";
        EXPECT_EQ(tui::screen.out, want) << c.name;
    }
}

// The underline colour takes part in the comparison only while the cell is underlined. Otherwise
// setting it on a plain blank would send a cell that looks the same as before.
TEST(ScreenFlush, UnderlineColourCountsOnlyUnderUnderline) {
    fresh_screen(3, 1);
    tui::flush({});
    tui::back_cell(0, 0)->underline = {1, 2, 3};
    tui::flush({});
    EXPECT_EQ(tui::screen.out, "\x1b[?2026h\x1b[?25l\x1b[0m\x1b[?2026l");
    tui::back_cell(0, 0)->attrs = tui::Attr_Underline;
    tui::flush({});
    // The blank goes out with 38;2 colours but without a 58 sequence, so the options of flush({})
    // mean full colour on and styled underlines off.
    EXPECT_EQ(tui::screen.out, "\x1b[?2026h\x1b[?25l\x1b[1;1H\x1b[0;4;38;2;0;0;0;48;2;0;0;0m "
                               "\x1b[0m\x1b[?2026l");
}

// The writers receive only a pointer and a length, so the sizes offered to them are recorded here
// at file scope. The list must be cleared before each run.
std::vector<size_t> written_pieces;
int64_t short_writer(const char*, size_t n) {
    written_pieces.push_back(n);
    return n > 7 ? 7 : int64_t(n);
}
// Takes up to 5 bytes on the first call and none on the second. The size is recorded before the
// check, so a list of 2 means this is the second call.
int64_t failing_writer(const char*, size_t n) {
    written_pieces.push_back(n);
    return written_pieces.size() == 2 ? 0 : int64_t(n > 5 ? 5 : n);
}

TEST(ScreenFlush, WritesContinueAfterPartialWritesAndStopOnFailure) {
    fresh_screen(3, 1);
    written_pieces.clear();
    tui::screen.write = short_writer;
    tui::flush({});
    size_t total = 0;
    // The list holds sizes offered, not sizes taken, so each is cut to the writer's 7. A frame of
    // 26 bytes offered as 26, 19, 12 and 5 counts as 7 + 7 + 7 + 5 = 26. A flush that ignored the
    // returned count would give another sum.
    for (size_t n : written_pieces) total += n > 7 ? 7 : n;
    EXPECT_EQ(total, tui::screen.out.size());
    EXPECT_GT(written_pieces.size(), 2u);

    written_pieces.clear();
    tui::screen.write = failing_writer;
    tui::flush({});
    // A write that takes nothing ends the attempt, since retrying could loop forever. The
    // unchanged frame has 26 bytes, more than the 5 taken first, so a second call does happen.
    EXPECT_EQ(written_pieces.size(), 2u);
    EXPECT_TRUE(tui::screen.front_valid);
    tui::screen.write = nullptr;
}

TEST(ScreenColor, FloatToByte) {
    struct Case {
        float c;
        uint8_t want;
    } cases[] = {{0, 0},      {-1, 0},     {1, 255},    {2, 255},     {0.5f, 128},
                 {0.12f, 31}, {0.001f, 0}, {0.003f, 1}, {0.998f, 254}};
    for (const Case& c : cases) EXPECT_EQ(tui::color_byte(c.c), c.want) << c.c;
}

// Indexes 16 to 231 are a cube with the levels 0, 95, 135, 175, 215 and 255, and 232 to 255 are
// greys from 8 to 238 in steps of 10. 95, 135, 175 are levels 1, 2 and 3, so 16 + 36 + 2 * 6 + 3 =
// 67. Black and white are expected from the cube, not from indexes 0 to 15, which users can
// redefine.
TEST(ScreenColor, Nearest256) {
    struct Case {
        Rgb c;
        int want;
    } cases[] = {
        {{128, 128, 128}, 244},
        {{0, 0, 0}, 16},
        {{255, 255, 255}, 231},
        {{8, 8, 8}, 232},
        {{255, 0, 0}, 196},
        {{95, 135, 175}, 67},
        {{238, 238, 238}, 255},
        // (4,4,4): grey 232 is at distance 48, the cube's black also 48: the cube wins the tie.
        {{4, 4, 4}, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tui::color_256(c.c), c.want)
            << int(c.c.r) << "," << int(c.c.g) << "," << int(c.c.b);
}

// A wide character fills two cells, the second with rune 0, and one half must not remain alone.
// Covering one half blanks the other, even outside the clip: in the last case the clip begins at
// column 2, c lands on the tail there, and the head in column 1 becomes a blank.
TEST(ScreenPut, WideCharactersAndClipping) {
    struct Case {
        const char* name;
        int32_t clip_x, clip_w; // clip on row 0
        const char* before;     // written at 0 first, unclipped
        int32_t x;
        const char* text;
        const char* want;
    } cases[] = {
        {"wide inside", 0, 8, "", 1, "\xE4\xB8\xAD", " \xE4\xB8\xAD~     "},
        {"wide on the last column of the clip", 0, 4, "", 3, "\xE4\xB8\xAD", "        "},
        {"wide whose left half is clipped", 3, 5, "", 2, "\xE4\xB8\xAD", "        "},
        {"narrow over the left half", 0, 8, "\xE4\xB8\xAD", 0, "a", "a       "},
        {"narrow over the right half", 0, 8, "\xE4\xB8\xAD", 1, "b", " b      "},
        {"wide over the right half of another", 0, 8, "\xE4\xB8\xAD", 1, "\xE5\x9B\xBD",
         " \xE5\x9B\xBD~     "},
        {"emoji is two columns", 0, 8, "", 0, "\xF0\x9F\x98\x80x", "\xF0\x9F\x98\x80~x     "},
        {"combining mark takes no cell", 0, 8, "", 0, "e\xCC\x81z", "ez      "},
        {"a run ending on the left half", 0, 8, "  \xE4\xB8\xAD", 1, "ab", " ab     "},
        {"a run starting on the right half", 0, 8, "\xE4\xB8\xAD", 1, "xy", " xy     "},
        {"a run over a whole wide character", 0, 8,
         "a\xE4\xB8\xAD"
         "b",
         0, "wxyz", "wxyz    "},
        {"a run beside a wide character leaves it", 0, 8, "ab\xE4\xB8\xAD", 0, "xy",
         "xy\xE4\xB8\xAD~    "},
        {"a run clipped before a tail it covers", 2, 6, " \xE4\xB8\xAD", 0, "abc", "  c     "},
    };
    for (const Case& c : cases) {
        fresh_screen(8, 1);
        tui::screen_put_string(0, 0, c.before, white, 0, {});
        // The blank the clip leaves must be written, so make it visible.
        for (int32_t x = 0; x < 8; ++x) tui::back_cell(x, 0)->attrs = 0;
        // The clip is pushed after the old text is drawn, so that text can lie partly outside it.
        tui::push_clip(c.clip_x, 0, c.clip_w, 1);
        tui::screen_put_string(c.x, 0, c.text, white, 0, {});
        tui::pop_clip();
        // row_text reads only the runes, so the colour of a blank left by clipping needs its own
        // check after the loop.
        EXPECT_EQ(row_text(0), c.want) << c.name;
    }
    // The visible half of a clipped wide character is written as a blank in the text colour.
    fresh_screen(8, 1);
    tui::push_clip(3, 0, 5, 1);
    tui::screen_put_string(2, 0, "\xE4\xB8\xAD", {9, 9, 9}, 0, {});
    EXPECT_EQ(tui::back_cell(3, 0)->fg, (Rgb{9, 9, 9}));
    EXPECT_EQ(tui::back_cell(2, 0)->fg, Rgb{});
}

// Stops lie every 4 columns from the start of the string, not from the screen's edge, so a line is
// laid out alike wherever it is drawn. From x 5 the tab ends at 9, X goes there, and the return
// value is the column after it, 10.
TEST(ScreenPut, TabStopsCountFromTheStringStart) {
    fresh_screen(16, 1);
    EXPECT_EQ(tui::screen_put_string(5, 0, "\tX", white, 0, {}), 10);
    EXPECT_EQ(row_text(0), "         X      ");
    fresh_screen(16, 1);
    EXPECT_EQ(tui::screen_put_string(6, 0, "\tX", white, 0, {}), 11);
    EXPECT_EQ(row_text(0), "          X     ");
    fresh_screen(16, 1);
    // c sits on the stop at 4 and ends at 5. The next tab goes to 8, and the one after it, already
    // on a stop, moves a full 4 columns to 12, so d ends at 13.
    EXPECT_EQ(tui::screen_put_string(0, 0, "ab\tc\t\td", white, 0, {}), 13);
    EXPECT_EQ(row_text(0), "ab  c       d   ");
}

// A terminal would obey control characters in text, so each becomes a ? one column wide. A C1
// control is two bytes but one character and gives one ?, while the two bytes of a cut-off
// sequence give one each.
TEST(ScreenPut, ControlsNeverReachTheTerminal) {
    struct Case {
        const char* name;
        // A std::string and not a C string, because the NUL case must carry its zero byte and its
        // full length into the call.
        std::string text;
        const char* want;
        int32_t end;
    } cases[] = {
        {"C0 and DEL",
         std::string("a\x01"
                     "b\x7f"
                     "c\x1b",
                     6),
         "a?b?c?  ", 6},
        {"NUL", std::string("x\0y", 3), "x?y     ", 3},
        {"C1 NEL", "\xC2\x85z", "?z      ", 2},
        {"C1 CSI",
         "\xC2\x9B"
         "31m",
         "?31m    ", 4},
        {"C1 OSC and ST",
         "\xC2\x9D"
         "0;t\xC2\x9C",
         "?0;t?   ", 5},
        {"invalid byte",
         "a\xFF"
         "b",
         "a?b     ", 3},
        {"truncated sequence", "a\xE4\xB8", "a??     ", 3},
        {"U+00A0 is printable", "\xC2\xA0", "\xC2\xA0       ", 1},
    };
    for (const Case& c : cases) {
        fresh_screen(8, 1);
        EXPECT_EQ(tui::screen_put_string(0, 0, c.text, white, 0, {}), c.end) << c.name;
        EXPECT_EQ(row_text(0), c.want) << c.name;
    }
    // The flushed bytes of a C1 text hold no C1 code point.
    fresh_screen(4, 1);
    // C2 9B encodes U+009B, the one-character form of escape and bracket. Followed by 2J it would
    // clear the screen of a terminal that honours it.
    tui::screen_put_string(0, 0,
                           "\xC2\x9B"
                           "2J",
                           white, 0, {});
    tui::flush({});
    EXPECT_EQ(tui::screen.out.find("\xC2\x9B"), std::string::npos);
}

TEST(ScreenPut, SpansColourByteRanges) {
    fresh_screen(8, 1);
    // A span includes its start and excludes its end: {1, 3} colours bytes 1 and 2. Byte 3 lies
    // between the spans and takes the colour of the call, while the attributes apply to the whole
    // string.
    tui::Color_Span spans[] = {{1, 3, {1, 1, 1}}, {4, 5, {2, 2, 2}}};
    tui::screen_put_string(0, 0, "abcdef", white, tui::Attr_Bold, spans);
    Rgb want[] = {white, {1, 1, 1}, {1, 1, 1}, white, {2, 2, 2}, white};
    for (int32_t x = 0; x < 6; ++x) {
        EXPECT_EQ(tui::back_cell(x, 0)->fg, want[x]) << x;
        EXPECT_EQ(tui::back_cell(x, 0)->attrs, tui::Attr_Bold);
    }
}

// Colours by byte whatever the clip cuts off, a span out of order (end before start) taking
// effect nowhere, as a byte-by-byte reading of the list gives.
TEST(ScreenPut, SpansUnderAClipAndOutOfOrder) {
    const Rgb r{1, 0, 0}, g{0, 2, 0}, b{0, 0, 3};
    struct Case {
        const char* what;
        std::vector<tui::Color_Span> spans;
        const char* colours; // per byte of "abcdefghij": w fg, r, g, b
    } cases[] = {
        {"two spans", {{0, 3, r}, {5, 8, g}}, "rrrwwgggww"},
        {"one out of order before", {{4, 2, b}, {5, 8, g}}, "wwwwwgggww"},
        {"one out of order hiding the next", {{6, 2, b}, {3, 5, r}}, "wwwrrwwwww"},
        {"adjacent", {{1, 4, r}, {4, 6, g}, {6, 7, b}}, "wrrrggbwww"},
    };
    for (const Case& c : cases) {
        // The clips cut the text at different places in the spans. At 2, only byte 2 is left of
        // the red span {0, 3}. At 7, the clip reaches column 10 but the text has just 10 bytes, so
        // column 10 must stay blank.
        for (int32_t left : {0, 2, 7}) {
            fresh_screen(12, 1);
            tui::push_clip(left, 0, 4, 1);
            tui::screen_put_string(0, 0, "abcdefghij", white, 0, c.spans);
            tui::pop_clip();
            for (int32_t x = 0; x < 12; ++x) {
                const tui::Cell* cell = tui::back_cell(x, 0);
                bool inside = x >= left && x < left + 4 && x < 10;
                SCOPED_TRACE(std::string(c.what) + " clip at " + std::to_string(left) + " column " +
                             std::to_string(x));
                if (!inside) {
                    EXPECT_EQ(cell->rune, uint32_t(' '));
                    continue;
                }
                EXPECT_EQ(cell->rune, uint32_t('a' + x));
                // The text is one byte per column and starts at column 0, so the column can index
                // the colour string directly.
                char k = c.colours[x];
                EXPECT_EQ(cell->fg, k == 'r' ? r : k == 'g' ? g : k == 'b' ? b : white);
            }
        }
    }
}

TEST(ScreenFill, OpaqueAndTranslucent) {
    fresh_screen(6, 2);
    tui::screen_put_string(1, 0, "\xE4\xB8\xAD", white, tui::Attr_Underline, {});
    tui::screen.cursor_visible = true;
    tui::screen.cursor_x = 4;
    tui::screen.cursor_y = 1;
    // A translucent tint keeps the cursor and the text.
    tui::screen_fill(0, 0, 6, 2, 1, 1, 1, 0.5f);
    EXPECT_TRUE(tui::screen.cursor_visible);
    EXPECT_EQ(tui::back_cell(0, 0)->bg, (Rgb{128, 128, 128}));
    EXPECT_EQ(row_text(0), " \xE4\xB8\xAD~   ");
    // An opaque fill over the tail splits the wide character and hides a cursor under it.
    tui::screen_fill(2, 0, 3, 2, 0, 0, 1, 1);
    EXPECT_FALSE(tui::screen.cursor_visible);
    EXPECT_EQ(row_text(0), "      ");
    EXPECT_EQ(tui::back_cell(2, 0)->bg, (Rgb{0, 0, 255}));
    EXPECT_EQ(tui::back_cell(2, 0)->attrs, 0);
    // The head in column 1 loses its rune with its tail, but it lies outside the fill and so keeps
    // the tint.
    EXPECT_EQ(tui::back_cell(1, 0)->bg, (Rgb{128, 128, 128}));
    // Fills are clipped.
    tui::push_clip(0, 0, 1, 1);
    tui::screen_fill(0, 0, 6, 2, 1, 0, 0, 1);
    tui::pop_clip();
    EXPECT_EQ(tui::back_cell(0, 0)->bg, (Rgb{255, 0, 0}));
    EXPECT_EQ(tui::back_cell(0, 1)->bg, (Rgb{128, 128, 128}));

    // A tint reaching past the screen's edges tints the cells on it and nothing else.
    fresh_screen(3, 2);
    // Both the clip and the fill start off the screen and have to be cut to the grid. Of the 10 by
    // 5 area only the three cells of row 1 remain.
    tui::push_clip(-5, -5, 20, 20);
    tui::screen_fill(-2, 1, 10, 5, 1, 1, 1, 0.5f);
    tui::pop_clip();
    for (int32_t x = 0; x < 3; ++x) {
        EXPECT_EQ(tui::back_cell(x, 0)->bg, (Rgb{0, 0, 0})) << x;
        EXPECT_EQ(tui::back_cell(x, 1)->bg, (Rgb{128, 128, 128})) << x;
    }
}

// Only a character that straddles an edge is split. In the last case the fill covers columns 2 and
// 3 between wide characters on 0 to 1 and 4 to 5, and blanking neighbours without looking at which
// half they are would damage both.
TEST(ScreenFill, OpaqueFillSplitsWideCharactersOnlyAtItsEdges) {
    struct Case {
        const char* name;
        const char* before; // written at 0
        int32_t x, w;       // the fill on row 0
        const char* want;
    } cases[] = {
        {"right edge on a left half", "   \xE4\xB8\xAD", 0, 4, "        "},
        {"left edge on a right half", "   \xE4\xB8\xAD", 4, 2, "        "},
        {"wide character inside", "  \xE4\xB8\xAD", 1, 4, "        "},
        {"wide characters beside both edges", "\xE4\xB8\xAD  \xE4\xB8\xAD", 2, 2,
         "\xE4\xB8\xAD~  \xE4\xB8\xAD~  "},
    };
    for (const Case& c : cases) {
        fresh_screen(8, 1);
        tui::screen_put_string(0, 0, c.before, white, 0, {});
        tui::screen_fill(c.x, 0, c.w, 1, 0, 0, 0, 1);
        EXPECT_EQ(row_text(0), c.want) << c.name;
    }
}

TEST(ScreenClip, StackIntersectsAndSaturates) {
    fresh_screen(20, 10);
    tui::push_clip(2, 2, 10, 5);
    // A pushed clip is cut by the one beneath it: x from 2 to 12 and from 0 to 5 leaves 2 to 5,
    // width 3, and y from 2 to 7 and from 4 to 24 leaves 4 to 7, height 3.
    tui::push_clip(0, 4, 5, 20);
    tui::Clip_Rect c = tui::current_clip();
    EXPECT_EQ(c.x, 2);
    EXPECT_EQ(c.y, 4);
    EXPECT_EQ(c.w, 3);
    EXPECT_EQ(c.h, 3);
    tui::push_clip(50, 50, 5, 5);
    EXPECT_EQ(tui::current_clip().w, 0);
    tui::pop_clip();
    for (int i = 0; i < 40; ++i) tui::push_clip(0, 0, 20, 10);
    // The depth counts on when no more entries are stored: 1 for the whole screen, 2 open pushes
    // and 40 more make 43. That keeps later pops paired with their pushes.
    EXPECT_EQ(tui::screen.clip_depth, 43);
    EXPECT_EQ(tui::current_clip().x, 2); // entry 31 keeps the intersection
    // Surplus pops stop at the entry for the whole screen, so a current clip remains.
    for (int i = 0; i < 100; ++i) tui::pop_clip();
    EXPECT_EQ(tui::screen.clip_depth, 1);
    EXPECT_EQ(tui::current_clip().w, 20);
    // Writes outside the grid are dropped.
    tui::screen_put_string(-3, -1, "abc", white, 0, {});
    tui::screen_put_string(18, 9, "abcdef", white, 0, {});
    EXPECT_EQ(row_text(9), "                  ab");
}

TEST(ScreenSize, UnmeasuredIs80By24) {
    tui::screen_destroy();
    tui::screen_resize_to(0, 0);
    EXPECT_EQ(tui::screen.width, 80);
    EXPECT_EQ(tui::screen.height, 24);
    // A negative width counts as unmeasured too, even when the height is usable.
    tui::screen_resize_to(-5, 10);
    EXPECT_EQ(tui::screen.width, 80);
    tui::screen_resize_to(120, 40);
    EXPECT_EQ(tui::screen.width, 120);
    EXPECT_EQ(tui::screen.cells, size_t(120 * 40));
    EXPECT_FALSE(tui::screen.front_valid);
}

// By bytes, a is 0, the tab 1, the wide character 2 to 4, e 5, its accent 6 and 7, the emoji 8 to
// 11 and the invalid byte 12. By columns, a is 0, the tab 1 to 3, the wide character 4 and 5, e 6,
// the emoji 7 and 8 and the invalid byte 9.
TEST(ScreenWidth, MeasuringTable) {
    // "a" + tab + "中" + "e" + combining acute + "😀" + invalid byte.
    std::string t = "a\t\xE4\xB8\xAD"
                    "e\xCC\x81\xF0\x9F\x98\x80\xFF";
    struct Case {
        int64_t n;
        int32_t width;
    } widths[] = {{0, 0}, {1, 1},  {2, 4},   {3, 6},   {5, 6},   {6, 7}, {8, 7},
                  {9, 9}, {12, 9}, {13, 10}, {14, 10}, {99, 10}, {-4, 0}};
    // Counts the characters that start before byte n, so n 3, inside the wide character, already
    // gives 6. An n outside the text is clamped: -4 gives 0 and 99 gives 10.
    for (const Case& c : widths) EXPECT_EQ(tui::display_width(t, c.n), c.width) << c.n;
    struct At {
        int64_t pos;
        int32_t width;
    } ats[] = {{0, 1}, {1, 3}, {2, 2}, {5, 1}, {6, 0}, {8, 2}, {12, 1}, {13, 0}, {-1, 0}};
    // A tab's width depends on the text before it: at byte 1 it runs from column 1 to the stop at
    // 4 and is 3 wide.
    for (const At& c : ats) EXPECT_EQ(tui::char_width_at(t, c.pos), c.width) << c.pos;
    struct Col {
        int32_t col;
        int64_t byte;
    } cols[] = {{-1, 0}, {0, 0}, {1, 1}, {3, 1},  {4, 2},  {5, 2},
                {6, 5},  {7, 8}, {8, 8}, {9, 12}, {10, 13}};
    // Gives the start of the character covering the column, so both 4 and 5 give byte 2. The
    // accent covers no column, so column 7 passes over it to byte 8. Column 10, past the last
    // character, gives the length 13.
    for (const Col& c : cols) EXPECT_EQ(tui::byte_at_column(t, c.col), c.byte) << c.col;
}

} // namespace

namespace {

// A frame blanks a row when something first touches it, and flush blanks the rest; a kept row
// is left as the last frame drew it and is not sent again.
TEST(ScreenFrame, RowsBlankOnFirstTouchAndKeptRowsStay) {
    fresh_screen(4, 3);
    // Its colours differ from those of a default cell, so the checks below can tell a row blanked
    // by the frame from one that was not.
    const tui::Cell blank{32, {1, 2, 3}, {4, 5, 6}, {}, 0};
    tui::screen_begin_frame(blank);
    EXPECT_FALSE(tui::screen_keep_row(0)); // the front grid is not on the terminal yet
    for (int32_t y = 0; y < 3; ++y) tui::screen_put_string(0, y, "abcd", white, 0, {});
    tui::flush({});

    tui::screen_begin_frame(blank);
    uint64_t before = tui::screen_row_touches(1);
    EXPECT_TRUE(tui::screen_keep_row(0));
    EXPECT_FALSE(tui::screen_keep_row(0)); // kept once per frame
    // This is the first touch of row 1 in the frame, so the old abcd is blanked before x is placed
    // and does not show through around it.
    tui::screen_put_string(1, 1, "x", white, 0, {});
    EXPECT_GT(tui::screen_row_touches(1), before);
    EXPECT_FALSE(tui::screen_keep_row(1)); // touched rows are the frame's own
    // Row 1 was blanked before the write, row 2 by the flush, row 0 stays.
    EXPECT_EQ(row_text(1), " x  ");
    EXPECT_EQ(tui::back_cell(0, 1)->bg, blank.bg);
    tui::flush({});
    EXPECT_EQ(row_text(0), "abcd");
    EXPECT_EQ(row_text(2), "    ");
    EXPECT_EQ(tui::back_cell(3, 2)->fg, blank.fg);
    // Only rows 1 and 2 changed on the terminal.
    EXPECT_EQ(tui::screen.out.find("\x1b[1;"), std::string::npos);
    EXPECT_NE(tui::screen.out.find("\x1b[2;1H"), std::string::npos);
    EXPECT_NE(tui::screen.out.find("\x1b[3;1H"), std::string::npos);

    // What is drawn over a kept row lands on the row as kept, and the row is compared again.
    tui::screen_begin_frame(blank);
    // Keeping the row carries bcd over from the last frame. Without it, the first write would
    // blank the row and leave z alone.
    EXPECT_TRUE(tui::screen_keep_row(0));
    tui::screen_put_string(0, 0, "z", white, 0, {});
    tui::flush({});
    EXPECT_EQ(row_text(0), "zbcd");
    EXPECT_NE(tui::screen.out.find("\x1b[1;1H"), std::string::npos);

    // New grids start over: nothing is kept until the first frame is on the terminal.
    fresh_screen(4, 3);
    tui::screen_begin_frame(blank);
    EXPECT_FALSE(tui::screen_keep_row(0));
}

} // namespace
