// What was typed survives the end of the program, whatever name the file was opened by and however
// the program ends: the keys held back by the swap file's once-a-second throttle are written
// before the exit, and the next start offers them back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

size_t swap_file_count(screen::Session& s) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& f : std::filesystem::directory_iterator(s.home / ".editor.backups", ec))
        n += f.path().extension() == ".swp";
    return n;
}

enum class End { Hangup, Terminate, Terminal_Closed, Quit_Discarding };

struct End_Case {
    const char* name;
    End end;
    bool relative; // opened as "notes.txt" from its folder, else by its absolute path
};

class Typed_Text : public ::testing::TestWithParam<End_Case> {};

// The keys go in right after the first swap write, so that the end comes inside the second in
// which the throttle holds them back.
TEST_P(Typed_Text, ReachesTheSwapFileBeforeTheProgramEnds) {
    const End_Case& c = GetParam();
    std::string absolute;
    {
        screen::Session s;
        write_text(s.home / "notes.txt", "text\n");
        absolute = s.home / "notes.txt";
        ASSERT_TRUE(s.start({"-t", c.relative ? "notes.txt" : absolute}));
        ASSERT_TRUE(screen::shows_text(s, "text"));
        s.send("ione");
        ASSERT_TRUE(screen::shows_text(s, "onetext"));
        s.send(" two");
        ASSERT_TRUE(screen::shows_text(s, "one twotext"));
        switch (c.end) {
        case End::Hangup: s.signal(SIGHUP); break;
        case End::Terminate: s.signal(SIGTERM); break;
        case End::Terminal_Closed: s.hang_up(); break;
        case End::Quit_Discarding:
            s.send("\x1b");
            ASSERT_TRUE(screen::shows_text(s, "-- NORMAL --"));
            s.send(":q!\r");
            break;
        }
        EXPECT_EQ(s.wait_exit(), 0);
        EXPECT_EQ(read_text(s.home / "notes.txt"), "text\n") << "nothing saved";
        EXPECT_EQ(swap_file_count(s), 1u) << "one swap file, named by the file's identity";

        // Started again under the other name of the file, with the swap folder left behind:
        // the swap file is found and recovered.
        screen::Session again;
        std::filesystem::copy(s.home / ".editor.backups", again.home / ".editor.backups",
                              std::filesystem::copy_options::recursive);
        ASSERT_TRUE(again.start({"-t", c.relative ? absolute : "notes.txt"}, s.home.path));
        ASSERT_TRUE(screen::shows_text(again, "backup found")) << again.screen_as_expectation();
        again.send(":swap-recover\r");
        ASSERT_TRUE(screen::shows_text(again, "swap recovered")) << again.screen_as_expectation();
        std::vector<std::string> rows = again.rows();
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0], "one twotext") << again.screen_as_expectation();
        again.send(":wq\r");
        EXPECT_EQ(again.wait_exit(), 0);
        EXPECT_EQ(read_text(absolute), "one twotext\n");
    }
}

// "ln/../x.c" with ln a link into other/: the system opens other/x.c, and what was typed into it
// before a kill comes back to other/x.c, never offered for the x.c beside ln.
TEST(Swap_Name, TypedTextAfterAKillComesBackToTheFileThatWasOpened) {
    screen::Session s;
    ASSERT_EQ(::mkdir((s.home / "other").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((s.home / "other/sub").c_str(), 0700), 0);
    ASSERT_EQ(::symlink("other/sub", (s.home / "ln").c_str()), 0);
    write_text(s.home / "x.c", "lexical\n");
    write_text(s.home / "other/x.c", "opened\n");
    ASSERT_TRUE(s.start({"-t", "ln/../x.c"}));
    ASSERT_TRUE(screen::shows_text(s, "opened")) << s.screen_as_expectation();
    s.send("ityped ");
    ASSERT_TRUE(screen::shows_text(s, "typed opened"));
    // The throttle's later write holds every key typed.
    auto swapped = [&] { return screen::swap_files(s).find("typed opened") != std::string::npos; };
    for (int k = 0; k < 500 && !swapped(); ++k) ::usleep(10000);
    ASSERT_TRUE(swapped());
    ASSERT_EQ(swap_file_count(s), 1u);
    s.signal(SIGKILL);
    s.wait_exit();

    {
        screen::Session lexical;
        std::filesystem::copy(s.home / ".editor.backups", lexical.home / ".editor.backups",
                              std::filesystem::copy_options::recursive);
        ASSERT_TRUE(lexical.start({"-t", "x.c"}, s.home.path));
        ASSERT_TRUE(screen::shows_text(lexical, "lexical")) << lexical.screen_as_expectation();
        lexical.timeout_ms = 1500; // the check on open ran before the text was shown
        EXPECT_FALSE(screen::shows_text(lexical, "backup found"))
            << lexical.screen_as_expectation();
        lexical.send(":q!\r");
        EXPECT_EQ(lexical.wait_exit(), 0);
    }
    screen::Session again;
    std::filesystem::copy(s.home / ".editor.backups", again.home / ".editor.backups",
                          std::filesystem::copy_options::recursive);
    ASSERT_TRUE(again.start({"-t", "other/x.c"}, s.home.path));
    ASSERT_TRUE(screen::shows_text(again, "backup found")) << again.screen_as_expectation();
    again.send(":swap-recover\r");
    ASSERT_TRUE(screen::shows_text(again, "swap recovered")) << again.screen_as_expectation();
    again.send(":wq\r");
    EXPECT_EQ(again.wait_exit(), 0);
    EXPECT_EQ(read_text(s.home / "other/x.c"), "typed opened\n");
    EXPECT_EQ(read_text(s.home / "x.c"), "lexical\n");
}

// A link put where the swap file is, while the file is being edited, is replaced by the next
// swap write; the file it named keeps its bytes.
TEST(Swap, ALinkInTheSwapFilesPlaceIsReplacedNeverWrittenThrough) {
    screen::Session s;
    testsupport::Temp_Dir files;
    const std::string absolute = files / "notes.txt";
    write_text(absolute, "text\n");
    const std::string victim = s.home / "victim";
    write_text(victim, "precious\n");
    ASSERT_TRUE(s.start({"-t", absolute}));
    ASSERT_TRUE(screen::shows_text(s, "text"));
    s.send("ione");
    ASSERT_TRUE(screen::shows_text(s, "onetext"));
    ASSERT_TRUE(s.wait_until([&] { return swap_file_count(s) == 1; }));
    std::string swap;
    for (const auto& f : std::filesystem::directory_iterator(s.home / ".editor.backups"))
        if (f.path().extension() == ".swp") swap = f.path().string();
    ASSERT_EQ(::unlink(swap.c_str()), 0);
    std::filesystem::create_symlink(victim, swap);
    s.send("two");
    ASSERT_TRUE(screen::shows_text(s, "onetwotext"));
    s.send("\x1b");
    ASSERT_TRUE(screen::shows_text(s, "-- NORMAL --"));
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(read_text(victim), "precious\n");
    EXPECT_FALSE(std::filesystem::is_symlink(swap)) << "the swap file took the link's place";
    EXPECT_NE(read_text(swap).find("onetwotext"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, Typed_Text,
    ::testing::Values(End_Case{"SIGHUP_relative", End::Hangup, true},
                      End_Case{"SIGHUP_absolute", End::Hangup, false},
                      End_Case{"SIGTERM_relative", End::Terminate, true},
                      End_Case{"SIGTERM_absolute", End::Terminate, false},
                      End_Case{"terminal_closed_relative", End::Terminal_Closed, true},
                      End_Case{"quit_discarding_relative", End::Quit_Discarding, true},
                      End_Case{"quit_discarding_absolute", End::Quit_Discarding, false}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
