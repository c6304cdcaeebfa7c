// Git on a real terminal: the change stripes in the gutter while a file is edited, the branch on
// the status row, and the file tree's letters and dots once its status has come in.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/process.h"
#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

bool git(const std::string& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-c", "user.name=t", "-c", "user.email=t@t", "-c",
                               "init.defaultBranch=main"});
    platform::process::Run_Options o;
    o.cwd = dir;
    o.timeout_ms = 60000;
    return platform::process::run(args, o).ok;
}

// The row that holds `text`, or -1 once the wait is over.
int row_with(screen::Session& s, const std::string& text) {
    int found = -1;
    s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        for (size_t i = 0; i < rows.size(); ++i)
            if (rows[i].find(text) != std::string::npos) {
                found = int(i);
                return true;
            }
        return false;
    });
    return found;
}

const std::string bar = "\xE2\x96\x8E"; // ▎ added or changed lines
const std::string low = "\xE2\x96\x81"; // ▁ lines deleted below
const std::string dot = "\xE2\x80\xA2"; // • a directory with changes below it

TEST(GitScreen, StripesBranchAndTreeLetters) {
    if (platform::process::find_executable("git").empty()) GTEST_SKIP() << "no git";
    screen::Session s(12, 80);
    std::string repo = s.home / "r";
    ASSERT_TRUE(git(s.home.path, {"init", "-q", "r"}));
    write_text(repo + "/a.txt", "one\ntwo\nthree\nfour\n");
    ASSERT_TRUE(git(repo, {"checkout", "-qb", "feature/x"}));
    ::mkdir((repo + "/src").c_str(), 0700);
    write_text(repo + "/src/b.c", "b\n");
    ASSERT_TRUE(git(repo, {"add", "."}));
    ASSERT_TRUE(git(repo, {"commit", "-qm", "first"}));
    write_text(repo + "/src/b.c", "B\n");
    write_text(repo + "/new.txt", "n\n");

    ASSERT_TRUE(s.start({"-t", "a.txt"}, repo));
    ASSERT_GE(row_with(s, "-- NORMAL --"), 0);
    // Line 2 changed, line 4 deleted, a line added at the end; numbers on so the gutter shows.
    s.send(":set number\r");
    s.send("jccTWO\x1b");
    ASSERT_GE(row_with(s, "2:3"), 0);
    s.send("jjdd");
    ASSERT_GE(row_with(s, "4:1"), 0);
    s.send("kkoFIVE\x1b");
    ASSERT_GE(row_with(s, "3:4"), 0);
    // Changed lines carry a bar, the line above a deletion a low bar; the branch feature/x
    // shows as its last part left of the position.
    s.expect_screen({" 1  one", " 2 " + bar + "TWO", " 3 " + bar + "FIV^E", " 4 " + low + "three",
                     " 5", "", "", "", "", "", "",
                     " -- NORMAL --  a.txt [+]" + std::string(49, ' ') + "x  3:4"});

    // The tree: a dot on the directory with a change below it, "?" on the untracked file; the
    // edited buffer is not saved, so its file shows nothing yet.
    s.send("\\");
    // (The mark before ".git" is the tree's selected row.)
    std::vector<std::string> tree = {
        " r    + \xE2\x96\xA4 \xE2\x86\xBB \xE2\x8A\x9F \xE2\x86\x91  \xE2\x94\x82 1  one",
        "\xE2\x96\x8E\xE2\x96\xB8 .git          \xE2\x94\x82 2 " + bar + "TWO",
        " \xE2\x96\xB8 src        " + dot + "  \xE2\x94\x82 3 " + bar + "FIVE",
        "   a.txt         \xE2\x94\x82 4 " + low + "three",
        "   new.txt    ?  \xE2\x94\x82 5",
    };
    for (int i = 0; i < 6; ++i) tree.push_back("                 \xE2\x94\x82");
    tree.push_back(" -- RESULTS -2:1 \xE2\x94\x82 -- NORMAL --  a.txt [+]" + std::string(31, ' ') +
                   "x  3:4");
    s.expect_screen(tree, "");
    EXPECT_FALSE(s.style_at(4, 15).same_fg(s.style_at(2, 14)))
        << "untracked and modified marks have colours of their own";

    // Saved, the file is modified against HEAD: the tree's status follows the save. Its row bears
    // the mark of the focused editor's file, which it is again.
    s.send("\x17l:w\r");
    tree[3] = "\xE2\x96\x8E  a.txt      M  \xE2\x94\x82 4 " + low + "three";
    tree[11] =
        " -- RESULTS -2:1 \xE2\x94\x82 -- NORMAL --  a.txt" + std::string(35, ' ') + "x  3:4";
    s.expect_screen(tree, "");
    EXPECT_TRUE(s.style_at(3, 14).same_fg(s.style_at(2, 14))) << "M and the dot: both modified";
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
