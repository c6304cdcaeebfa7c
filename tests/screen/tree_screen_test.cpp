// The file tree on a real terminal: opened with :tree, a directory expanded, a file opened with
// Return and another created with a.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

// Waits until every text is on the screen; fails with the screen it saw.
bool shows(screen::Session& s, const std::vector<std::string>& texts) {
    for (const std::string& t : texts) {
        if (screen::shows_text(s, t)) continue;
        ADD_FAILURE() << "no \"" << t << "\" on\n" << s.screen_as_expectation();
        return false;
    }
    return true;
}

TEST(TreeScreen, OpenExpandOpenAFileAndCreateOne) {
    screen::Session s;
    std::string project = s.home / "proj";
    ASSERT_EQ(::mkdir(project.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((project + "/.git").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((project + "/src").c_str(), 0755), 0);
    write_text(project + "/main.c", "int main;\n");
    write_text(project + "/src/lib.c", "int lib;\n");
    ASSERT_TRUE(s.start({"-t", "main.c"}, project));
    ASSERT_TRUE(shows(s, {"int main;"}));

    s.send(":tree\r");
    // The sidebar takes the left 22 % of the tab; its cursor rests on the first row.
    s.expect_screen({
        " proj + ▤ ↻ ⊟ ↑  │int main;",
        "▎▸ .git          │",
        " ▸ src           │",
        "   main.c        │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        "                 │",
        " -- RESULTS -2:1 │ -- NORMAL --  main.c                                     1:1",
    });
    s.send("jl");
    ASSERT_TRUE(shows(s, {"▾ src", "└   lib.c"}));
    s.send("j\r");
    ASSERT_TRUE(shows(s, {"int lib;"}));
    for (const std::string& row : s.rows())
        EXPECT_EQ(row.find("int main;"), std::string::npos) << "lib.c took the place of main.c";

    s.send("\x17h"); // Ctrl+W h: back to the tree
    s.send("a");
    ASSERT_TRUE(shows(s, {":tree-add src/"}));
    s.send("new.c\r");
    ASSERT_TRUE(shows(s, {"tree: created src/new.c", "└   new.c"}));
    struct stat st {};
    EXPECT_EQ(::stat((project + "/src/new.c").c_str(), &st), 0);
    s.send("\x17l:q!\r"); // the tree pane has no command line of its own
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace

namespace {

// A file opened by a name relative to the working directory is found among the tree's rows: its
// row is tinted as open, a row of a file not open is not.
TEST(TreeScreen, TheRowOfAFileOpenedByARelativeNameIsMarkedOpen) {
    screen::Session s;
    std::string project = s.home / "proj";
    ASSERT_EQ(::mkdir(project.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((project + "/.git").c_str(), 0755), 0);
    write_text(project + "/main.c", "int main;\n");
    write_text(project + "/other.c", "int other;\n");
    ASSERT_TRUE(s.start({"-t", "./main.c"}, project));
    ASSERT_TRUE(shows(s, {"int main;"}));
    s.send(":tree\r");
    ASSERT_TRUE(shows(s, {"   main.c", "   other.c"}));
    std::vector<std::string> rows = s.rows();
    int main_row = -1, other_row = -1;
    for (size_t r = 0; r < rows.size(); ++r) {
        if (rows[r].find("   main.c") == 0) main_row = int(r);
        if (rows[r].find("   other.c") == 0) other_row = int(r);
    }
    ASSERT_GE(main_row, 0);
    ASSERT_GE(other_row, 0);
    EXPECT_FALSE(s.style_at(main_row, 4).same_bg(s.style_at(other_row, 4)))
        << "main.c is open, other.c is not\n"
        << s.screen_as_expectation();
    s.send("\x17l:q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
