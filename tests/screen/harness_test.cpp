// The harness itself, on a program whose output is known: rows, the cursor mark, wide
// characters, styles and the printed expectation.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "tests/screen/screen_harness.h"

namespace {

TEST(Harness, ReadsRowsCursorWideCharactersAndStyles) {
    screen::Session s(5, 12);
    // The closing read keeps the shell alive, so the screen holds still while it is checked.
    ASSERT_TRUE(
        s.start_program("/bin/sh", {"-c", "printf 'ab\\n\\033[1;31mred\\033[0m \xE4\xB8\xAD|\\n"
                                          "\\033[3;5H'; read x"}));
    // The escape's 3;5 counts from 1, so the cursor lands on row 2, column 4 counted from 0: four
    // spaces, then the mark.
    s.expect_screen({"ab", "red \xE4\xB8\xAD|", "    ^"});
    EXPECT_EQ(s.cursor_row(), 2);
    EXPECT_EQ(s.cursor_col(), 4);
    screen::Style red = s.style_at(1, 0);
    EXPECT_TRUE(red.bold);
    EXPECT_FALSE(red.default_fg);
    EXPECT_GT(red.fg[0], 100);
    // Column 3 is the space after "red", printed once the reset has ended the colour.
    EXPECT_TRUE(s.style_at(1, 3).default_fg);
    EXPECT_EQ(s.rows()[1], "red \xE4\xB8\xAD|") << "the wide character takes two cells, one text";
    EXPECT_EQ(s.screen_as_expectation(), "s.expect_screen({\n"
                                         "    \"ab\",\n"
                                         "    \"red \xE4\xB8\xAD|\",\n"
                                         "    \"    ^\",\n"
                                         "});\n");
    // Enter completes the read, whose status 0 becomes the shell's exit status.
    s.send("\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_NE(s.raw_output().find("\x1b[1;31mred"), std::string::npos);
}

TEST(Harness, AScreenThatNeverComesFailsWithTheScreenItSaw) {
    screen::Session s(3, 10);
    // The mismatch below is meant to last until the time-out, so a short one keeps the test quick.
    s.timeout_ms = 300;
    ASSERT_TRUE(s.start_program("/bin/sh", {"-c", "printf 'shown'; read x"}));
    // Without this wait a slow shell could leave the reported screen still blank.
    ASSERT_TRUE(s.wait_for_output("shown"));
    EXPECT_NONFATAL_FAILURE(s.expect_screen({"other"}), "s.expect_screen({\n    \"shown^\",");
    s.send("\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
