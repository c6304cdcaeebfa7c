// Results lists and shell panes on a real terminal: a grep list opened from the command line and
// followed with Return, and a shell command's output with its exit line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

// The first row holding the text, -1 when none does.
int row_with(const screen::Session& s, std::string_view text) {
    std::vector<std::string> rows = s.rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].find(text) != std::string::npos) return static_cast<int>(i);
    return -1;
}

bool shows(screen::Session& s, const std::vector<std::string>& texts) {
    bool ok = s.wait_until([&] {
        for (const std::string& t : texts)
            if (row_with(s, t) < 0) return false;
        return true;
    });
    EXPECT_TRUE(ok) << s.screen_as_expectation();
    return ok;
}

TEST(ResultsScreen, GrepListsMatchesAndReturnOpensTheFileAtTheLine) {
    screen::Session s;
    std::string project = s.home / "proj";
    ASSERT_EQ(::mkdir(project.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((project + "/.git").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((project + "/src").c_str(), 0755), 0);
    write_text(project + "/main.c", "int main;\n");
    write_text(project + "/src/lib.c", "int first;\nint second;\nint needle = 1;\nint last;\n");
    ASSERT_TRUE(s.start({"-t", "main.c"}, project));
    ASSERT_TRUE(shows(s, {"int main;"}));
    s.send(":grep needle\r");
    ASSERT_TRUE(shows(s, {"Grep: \"needle\"  (1 match)", "src/lib.c:3:  int needle = 1;"}));
    s.send("jj\r");
    ASSERT_TRUE(shows(s, {"int first;", "int second;"}));
    // The cursor stands on the matching line of the file, not of the list.
    int line = -1;
    EXPECT_TRUE(s.wait_until([&] {
        line = row_with(s, "int needle = 1;");
        return line >= 0 &&
               s.rows()[static_cast<size_t>(line)].find("src/lib.c:") == std::string::npos &&
               s.cursor_row() == line;
    })) << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(ResultsScreen, AShellCommandShowsItsOutputAndItsExitLine) {
    screen::Session s;
    write_text(s.home / "a.txt", "text\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    ASSERT_TRUE(shows(s, {"text"}));
    s.send(":!echo hi\r");
    ASSERT_TRUE(shows(s, {"[! echo hi] (exit 0, ", "$ echo hi -> exit 0 ("}));
    // The output is the pane's first line, inside its border.
    int line = row_with(s, "\xE2\x94\x82hi ");
    ASSERT_GE(line, 0) << s.screen_as_expectation();
    EXPECT_EQ(s.rows()[static_cast<size_t>(line)].find("\xE2\x94\x82hi "), 0u)
        << s.screen_as_expectation();
    EXPECT_LT(line, row_with(s, "[! echo hi] (exit 0, ")) << s.screen_as_expectation();
    // The command has ended: q closes its pane.
    s.send("q");
    ASSERT_TRUE(s.wait_until([&] { return row_with(s, "[! echo hi]") < 0; }))
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(ResultsScreen, CtrlSpaceShowsTheCommandCardAndReturnPrefillsItsCommand) {
    screen::Session s;
    write_text(s.home / "a.txt", "text\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    ASSERT_TRUE(shows(s, {"text"}));
    s.send(std::string(1, '\0')); // Ctrl+Space
    ASSERT_TRUE(shows(s, {"[space menu]", "Open file", ":e <path>", "Save as", ":w <path>"}));
    s.send("\r");
    // The menu closes and the command waits on the command line for its argument (with the
    // file picker of the working directory open).
    ASSERT_TRUE(s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        return row_with(s, "[space menu]") < 0 && rows.back() == " :e";
    })) << s.screen_as_expectation();
    s.send("a.txt\r");
    ASSERT_TRUE(s.wait_until([&] { return s.rows().back().find(":e") == std::string::npos; }))
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
