// The mouse in the real program: a right click in the text opens its menu on screen and a left
// click on a row runs that row.
#include <gtest/gtest.h>
#include <string>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

struct Cell {
    int row = -1, col = -1;
};

// Where `text` first shows on the screen, waiting for it.
Cell find_on_screen(screen::Session& s, const std::string& text) {
    Cell at;
    s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        for (size_t r = 0; r < rows.size(); ++r) {
            size_t c = rows[r].find(text);
            if (c == std::string::npos) continue;
            // Columns count characters; the rows are UTF-8.
            int col = 0;
            for (size_t i = 0; i < c; ++i)
                if ((static_cast<unsigned char>(rows[r][i]) & 0xC0) != 0x80) ++col;
            at = {int(r), col};
            return true;
        }
        return false;
    });
    return at;
}

// An SGR mouse press and release of `button` at a zero-based cell.
std::string sgr_click(int button, Cell at) {
    std::string cell = std::to_string(button) + ";" + std::to_string(at.col + 1) + ";" +
                       std::to_string(at.row + 1);
    return "\x1b[<" + cell + "M\x1b[<" + cell + "m";
}

TEST(Mouse, RightClickInTheTextOpensItsMenuAndAClickOnARowRunsIt) {
    screen::Session s;
    write_text(s.home / "a.txt", "alpha beta\nsecond line\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    Cell word = find_on_screen(s, "beta");
    ASSERT_GE(word.row, 0) << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find("-- NORMAL --") != std::string::npos) return true;
        return false;
    }));

    s.send(sgr_click(2, {word.row, word.col + 1}));
    // The text menu of a writable buffer with a word under the pointer.
    for (const char* label : {"Copy Line", "Cut Line", "Paste", "Select All", "Search for \"beta\"",
                              "Grep for \"beta\"", "Toggle Comment"})
        EXPECT_GE(find_on_screen(s, label).row, 0) << label << "\n" << s.screen_as_expectation();

    Cell row = find_on_screen(s, "Select All");
    ASSERT_GE(row.row, 0);
    s.send(sgr_click(0, row));
    EXPECT_GE(find_on_screen(s, "-- VISUAL --").row, 0) << s.screen_as_expectation();
    EXPECT_TRUE(s.wait_until([&] {
        for (const std::string& r : s.rows())
            if (r.find("Select All") != std::string::npos) return false;
        return true;
    })) << s.screen_as_expectation();

    s.send("\x1b");
    EXPECT_GE(find_on_screen(s, "-- NORMAL --").row, 0);
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
