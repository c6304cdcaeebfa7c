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

// The command given twice hides the float, then shows it again with its border on `row`.
void hides_then_shows(screen::Session& s, const std::string& command, int row) {
    s.send(command);
    ASSERT_TRUE(border_at(s, -1)) << command << s.screen_as_expectation();
    s.send(command);
    ASSERT_TRUE(border_at(s, row)) << command << s.screen_as_expectation();
}

// The editor on a.txt with the results list of :find open. The list takes the bottom 40 % of the
// 80 x 23 float area: 9 rows from row 14, its border on row 14 and its status row on row 22 above
// the editor's own.
void start_with_results(screen::Session& s) {
    write_text(s.home / "a.txt", "alpha needle\nbeta\ngamma needle\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    ASSERT_TRUE(screen::shows_text(s, "alpha needle"));
    s.send(":find needle\r");
    ASSERT_TRUE(border_at(s, 14)) << s.screen_as_expectation();
}

TEST(FloatPane, OpenedMovedByItsBorderAndClosed) {
    screen::Session s;
    start_with_results(s);
    if (HasFatalFailure()) return;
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
    hides_then_shows(s, ":float results\r", 4);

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

// The other float commands in the real program: Ctrl+W = puts a moved float back in its default
// place, `:float` hides and shows the float raised last, and `:float proc` hides and shows the
// output of a shell command.
TEST(FloatPane, ResetAndTheToggleCommandsActOnTheFloatOfTheirKind) {
    screen::Session s;
    start_with_results(s);
    if (HasFatalFailure()) return;
    s.send(drag(14, 40, 6, 40));
    ASSERT_TRUE(border_at(s, 6)) << s.screen_as_expectation();
    // Ctrl+W = in the focused float puts it back; :float in the file hides and shows it.
    s.send("\x17=");
    ASSERT_TRUE(border_at(s, 14)) << s.screen_as_expectation();
    s.send(sgr(0, 0, 3, 'M') + sgr(0, 0, 3, 'm'));
    hides_then_shows(s, ":float\r", 14);
    s.send("q");
    ASSERT_TRUE(border_at(s, -1)) << s.screen_as_expectation();

    // A shell command's output: 35 % of the area at the bottom, its border on row 15.
    s.send(":!echo proc-out; sleep 60\r");
    ASSERT_TRUE(border_at(s, 15)) << s.screen_as_expectation();
    // The output at the start of the pane's first row (the title holds the command itself).
    ASSERT_TRUE(screen::shows_text(s, "\u2502proc-out")) << s.screen_as_expectation();
    // A click on the file's text (another cell than the last, so not a double click).
    s.send(sgr(0, 2, 2, 'M') + sgr(0, 2, 2, 'm'));
    hides_then_shows(s, ":float proc\r", 15);
    ASSERT_TRUE(screen::shows_text(s, "\u2502proc-out")) << s.screen_as_expectation();
    s.send(sgr(0, 1, 1, 'M') + sgr(0, 1, 1, 'm'));
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

} // namespace
