// Rearranging panes with the mouse in the real program: a pane picked up by its status row and
// dropped on another pane's half, with the drop target shown while the button is held.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

bool row_shows(screen::Session& s, size_t row, const std::string& text) {
    return s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        return rows.size() > row && rows[row].find(text) != std::string::npos;
    });
}

// SGR mouse reports at zero-based cells: a left press, a motion with the left button held, a
// left release.
std::string sgr(int code, int row, int col, char end) {
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col + 1) + ";" +
           std::to_string(row + 1) + end;
}
std::string press(int row, int col) {
    return sgr(0, row, col, 'M');
}
std::string held_motion(int row, int col) {
    return sgr(32, row, col, 'M');
}
std::string release(int row, int col) {
    return sgr(0, row, col, 'm');
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// a.txt and b.txt side by side on 80 columns: a.txt in columns 0..38, the divider at 39, b.txt
// from 40 with the focus.
bool start_side_by_side(screen::Session& s) {
    write_text(s.home / "a.txt", "left pane text\n");
    write_text(s.home / "b.txt", "right pane text\n");
    if (!s.start({"-t", "a.txt"}) || !screen::shows_text(s, "left pane text")) return false;
    s.send(":vsplit b.txt\r");
    return row_shows(s, 0, "right pane text") && row_shows(s, 0, "left pane text");
}

TEST(PaneDrag, APaneDroppedOnTheLowerHalfOfAnotherGoesBelowIt) {
    screen::Session s;
    ASSERT_TRUE(start_side_by_side(s)) << s.screen_as_expectation();

    // Pick b.txt up by its status row (row 23) and hold it over the lower half of a.txt. The left
    // pane is 39 x 24: its side bands are 11 columns wide, its top and bottom bands 7 rows high.
    s.send(press(23, 60));
    s.send(held_motion(23, 59));
    s.send(held_motion(20, 20));
    // The drop target: the lower half of a.txt, rows 12..23, boxed.
    std::string top = "┌" + repeat("─", 37) + "┐";
    ASSERT_TRUE(s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        return rows.size() > 23 && rows[12].compare(0, top.size(), top) == 0 &&
               rows[23].compare(0, std::string("└").size(), "└") == 0;
    })) << s.screen_as_expectation();
    EXPECT_EQ(s.rows()[11].find("┌"), std::string::npos) << "nothing above the half";
    // Its inside is tinted: unlike the right pane's cell on the same row.
    EXPECT_FALSE(s.style_at(16, 10).same_bg(s.style_at(16, 60))) << s.screen_as_expectation();

    s.send(release(20, 20));
    // a.txt above, b.txt below across the whole width: 11 rows each and a divider row between
    // them; the moved pane has the focus.
    std::vector<std::string> want(24);
    want[0] = "left pane text";
    want[10] = " -- NORMAL --  a.txt" + std::string(56, ' ') + "1:1";
    want[11] = repeat("─", 80);
    want[12] = "^right pane text";
    want[23] = " -- NORMAL --  b.txt" + std::string(56, ' ') + "1:1";
    s.expect_screen(want);

    // The moved pane has the focus: typing goes into b.txt.
    s.send("ix\x1b");
    EXPECT_TRUE(screen::shows_text(s, "xright pane text")) << s.screen_as_expectation();
    // Bytes within the lone-Esc window would make an Alt key: wait for Normal mode first.
    ASSERT_TRUE(row_shows(s, 23, "-- NORMAL --")) << s.screen_as_expectation();
    s.send(":q!\r");
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

TEST(PaneDrag, APressAndReleaseOnAStatusRowOnlyFocusesThePane) {
    screen::Session s;
    ASSERT_TRUE(start_side_by_side(s)) << s.screen_as_expectation();
    // The left pane's status row, pressed and released on the same cell.
    s.send(press(23, 10) + release(23, 10));
    s.send("iy\x1b");
    ASSERT_TRUE(screen::shows_text(s, "yleft pane text")) << s.screen_as_expectation();
    ASSERT_TRUE(row_shows(s, 23, "-- NORMAL --  a.txt")) << s.screen_as_expectation();
    std::vector<std::string> rows = s.rows();
    EXPECT_NE(rows[0].find("right pane text"), std::string::npos) << "still side by side";
    s.send(":q!\r");
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

} // namespace
