// A float pane in the real program: the results list of :find opens at the bottom of the screen,
// its top border and its status row resize and move it with the mouse, its place follows a resize
// of the terminal, :float results hides and shows it where it was, and q closes it.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

std::string sgr(int code, int row, int col, char end) {
    return "\x1b[<" + std::to_string(code) + ";" + std::to_string(col + 1) + ";" +
           std::to_string(row + 1) + end;
}

// A left-button drag from one cell to another, through the cell next to the first.
std::string drag(int from_row, int from_col, int to_row, int to_col) {
    int step = to_row < from_row ? -1 : 1;
    return sgr(0, from_row, from_col, 'M') + sgr(32, from_row + step, from_col, 'M') +
           sgr(32, to_row, to_col, 'M') + sgr(0, to_row, to_col, 'm');
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The row the float's top border is drawn on, full width; -1 while there is none.
int border_row(screen::Session& s, int width) {
    std::string top = "┌" + repeat("─", width - 2) + "┐";
    std::vector<std::string> rows = s.rows();
    for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r] == top) return int(r);
    return -1;
}

bool border_at(screen::Session& s, int row, int width = 80) {
    return s.wait_until([&] { return border_row(s, width) == row; });
}

TEST(FloatPane, OpenedMovedByItsBorderAndClosed) {
    screen::Session s;
    write_text(s.home / "a.txt", "alpha needle\nbeta\ngamma needle\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    ASSERT_TRUE(screen::shows_text(s, "alpha needle"));
    s.send(":find needle\r");
    // The results list takes the bottom 40 % of the 80 x 23 float area: 9 rows from row 14, its
    // border on row 14 and its status row on row 22 above the editor's own.
    ASSERT_TRUE(border_at(s, 14)) << s.screen_as_expectation();
    ASSERT_TRUE(screen::shows_text(s, "gamma needle")) << s.screen_as_expectation();
    std::vector<std::string> rows = s.rows();
    EXPECT_EQ(rows[15].compare(0, std::string("│").size(), "│"), 0) << s.screen_as_expectation();

    // The top border pulled up 8 rows: 17 rows high from row 6.
    s.send(drag(14, 40, 6, 40));
    ASSERT_TRUE(border_at(s, 6)) << s.screen_as_expectation();
    // Its status row (row 22) moves it: 2 rows up.
    s.send(drag(22, 40, 20, 40));
    ASSERT_TRUE(border_at(s, 4)) << s.screen_as_expectation();
    EXPECT_NE(s.rows()[0].find("alpha needle"), std::string::npos) << "the text above shows";

    // A terminal twice the size keeps the place as shares of the area: 4 / 23 of 45 rows.
    s.resize(46, 160);
    ASSERT_TRUE(border_at(s, 8, 160)) << s.screen_as_expectation();
    s.resize(24, 80);
    ASSERT_TRUE(border_at(s, 4)) << s.screen_as_expectation();

    // Hidden and shown again where it was, from the file (a click on its text gives it the focus).
    s.send(sgr(0, 0, 3, 'M') + sgr(0, 0, 3, 'm'));
    s.send(":float results\r");
    ASSERT_TRUE(border_at(s, -1)) << s.screen_as_expectation();
    s.send(":float results\r");
    ASSERT_TRUE(border_at(s, 4)) << s.screen_as_expectation();

    // q in the list closes it; the file is all that is left.
    s.send("q");
    ASSERT_TRUE(border_at(s, -1)) << s.screen_as_expectation();
    EXPECT_TRUE(s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find("Find") != std::string::npos) return false;
        return true;
    })) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

} // namespace
