// Typing, saving, splitting and pasting in the real program, through a pseudo-terminal. After an
// Esc the tests wait for Normal mode on the status row: bytes sent within the lone-Esc window
// would make it an Alt key, as in any terminal.
#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

bool file_is(screen::Session& s, const std::string& path, const std::string& bytes) {
    return s.wait_until([&] { return read_text(path) == bytes; });
}

bool screen_shows(screen::Session& s, const std::string& text) {
    return s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find(text) != std::string::npos) return true;
        return false;
    });
}

bool in_normal_mode(screen::Session& s) {
    return screen_shows(s, "-- NORMAL --");
}

// One screen with `text` on row `row` and Normal mode on the status row.
bool normal_mode_with(screen::Session& s, size_t row, const std::string& text) {
    return s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        if (rows.size() <= row || rows[row].find(text) == std::string::npos) return false;
        for (const std::string& r : rows)
            if (r.find("-- NORMAL --") != std::string::npos) return true;
        return false;
    });
}

// Starts the editor on a.txt holding `bytes` in its home and waits until the screen shows `shown`.
bool start_on(screen::Session& s, const std::string& bytes, const std::string& shown) {
    write_text(s.home / "a.txt", bytes);
    return s.start({"-t", "a.txt"}) && screen_shows(s, shown);
}

// Leaves Insert mode and quits, throwing the edits away.
void quit_discarding(screen::Session& s) {
    s.send("\x1b");
    ASSERT_TRUE(in_normal_mode(s));
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Input, TypedTextAppearsAndColonWWritesTheFile) {
    screen::Session s;
    ASSERT_TRUE(start_on(s, "first\r\nsecond\r\n", "first"));
    s.send("ihello \x1b");
    ASSERT_TRUE(screen_shows(s, "hello first"));
    ASSERT_TRUE(in_normal_mode(s));
    s.send(":w\r");
    // The file keeps its CR LF line ends.
    EXPECT_TRUE(file_is(s, s.home / "a.txt", "hello first\r\nsecond\r\n"))
        << read_text(s.home / "a.txt");
    s.send(":w other.txt\r");
    EXPECT_TRUE(file_is(s, s.home / "other.txt", "hello first\r\nsecond\r\n"));
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A file named on the command line or with :e that is not there yet is made by the first :w.
TEST(Input, AFileNotThereYetIsMadeByColonW) {
    screen::Session s;
    ASSERT_TRUE(s.start({"-t", "new.c"}));
    ASSERT_TRUE(screen_shows(s, "new.c"));
    s.send("iint x;\x1b");
    ASSERT_TRUE(normal_mode_with(s, 0, "int x;"));
    s.send(":w\r");
    EXPECT_TRUE(file_is(s, s.home / "new.c", "int x;")) << read_text(s.home / "new.c");
    s.send(":e sub.txt\r");
    ASSERT_TRUE(screen_shows(s, "new file"));
    s.send("otwo\x1b");
    ASSERT_TRUE(normal_mode_with(s, 1, "two"));
    s.send(":wq\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(read_text(s.home / "sub.txt"), "\ntwo");
}

// Keys within a second of the last swap write are held back; they still reach the swap file
// when no key follows them, so a crash in the pause loses nothing.
TEST(Input, TheLastKeysBeforeAPauseReachTheSwapFile) {
    screen::Session s;
    std::string path = s.home / "a.txt";
    write_text(path, "text\n");
    ASSERT_TRUE(s.start({"-t", path}));
    ASSERT_TRUE(screen_shows(s, "text"));
    s.send("ia");
    ASSERT_TRUE(screen_shows(s, "atext"));
    s.send("bc");
    ASSERT_TRUE(screen_shows(s, "abctext"));
    EXPECT_TRUE(s.wait_until([&] {
        return screen::swap_files(s).find("abctext") != std::string::npos;
    })) << screen::swap_files(s);
    quit_discarding(s);
}

TEST(Input, QuitIsRefusedWhileABufferIsModified) {
    screen::Session s;
    ASSERT_TRUE(start_on(s, "text\n", "text"));
    s.send("x:q\r");
    ASSERT_TRUE(screen_shows(s, "E: unsaved changes in"));
    s.send(":wq\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(read_text(s.home / "a.txt"), "ext\n");
}

// A change command changes the text at every cursor, as x and dd do.
TEST(Input, ChangeAWordAtEveryCursor) {
    screen::Session s;
    ASSERT_TRUE(start_on(s, "foo one\nfoo two\nfoo three\n", "foo three"));
    s.send("\x0e\x0e");
    s.send("cwX\x1b");
    ASSERT_TRUE(normal_mode_with(s, 2, "Xthree"));
    s.send(":w\r");
    EXPECT_TRUE(file_is(s, s.home / "a.txt", "Xone\nXtwo\nXthree\n"))
        << read_text(s.home / "a.txt");
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The editor's own swap file is no crash backup: reloading the file it edits keeps it editable.
TEST(Input, ReloadingAnEditedFileOffersNoBackupOfItsOwn) {
    screen::Session s;
    write_text(s.home / "a.txt", "text\n");
    ASSERT_TRUE(s.start({"-t", s.home / "a.txt"}) && screen_shows(s, "text"));
    s.send("x");
    ASSERT_TRUE(s.wait_until([&] {
        std::error_code ec;
        return !std::filesystem::is_empty(s.home / ".editor.backups", ec) && !ec;
    })) << "the edit reached a swap file";
    s.send(":e! " + (s.home / "a.txt") + "\r");
    ASSERT_TRUE(normal_mode_with(s, 0, "text")) << s.screen_as_expectation();
    s.send("x:w\r");
    EXPECT_TRUE(file_is(s, s.home / "a.txt", "ext\n")) << s.screen_as_expectation();
    for (const std::string& row : s.rows())
        EXPECT_EQ(row.find("backup found"), std::string::npos) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A key that completes nothing after d runs as itself: the text and its modified flag stay, so
// that :q ends the program without asking.
TEST(Input, DFollowedByAKeyThatCompletesNothingLeavesTheBufferUnmodified) {
    screen::Session s;
    ASSERT_TRUE(start_on(s, "foo one\nfoo two\n", "foo one"));
    s.send("dw");
    ASSERT_TRUE(s.wait_until([&] { return s.rows().back().find("1:5") != std::string::npos; }))
        << s.screen_as_expectation();
    s.send("dj");
    ASSERT_TRUE(s.wait_until([&] { return s.rows().back().find("2:5") != std::string::npos; }))
        << s.screen_as_expectation();
    s.send("d$");
    ASSERT_TRUE(s.wait_until([&] { return s.rows().back().find("2:7") != std::string::npos; }))
        << s.screen_as_expectation();
    EXPECT_EQ(s.rows().back().find("[+]"), std::string::npos) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0) << "nothing to save";
    EXPECT_EQ(read_text(s.home / "a.txt"), "foo one\nfoo two\n");
}

TEST(Input, ALoneEscIsTheEscKeyOnceTheWindowHasPassed) {
    screen::Session s;
    write_text(s.home / "a.txt", "\n");
    ASSERT_TRUE(s.start({"-t", "a.txt"}));
    // The keys go only to a running loop: typed before it, they would all arrive in one read.
    ASSERT_TRUE(in_normal_mode(s));
    // A lone ESC with nothing after it becomes Esc once the window has passed, through the loop's
    // own time-out: Insert mode is left without another key, and j is then a motion, not text.
    // The screen from before the keys shows Normal mode too: wait for one that shows the typed
    // text and Normal mode together, or a slow run would send the next key inside the window.
    s.send("ix\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(normal_mode_with(s, 0, "x"));
    s.send("j");
    // ESC followed at once by "y" is Alt+y: a character typed in Insert mode.
    s.send("A\x1by\x1b");
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(normal_mode_with(s, 1, "y"));
    s.send(":w\r");
    EXPECT_TRUE(file_is(s, s.home / "a.txt", "x\ny")) << read_text(s.home / "a.txt");
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Input, ABracketedPasteIsOneUndoStep) {
    screen::Session s;
    ASSERT_TRUE(start_on(s, "start\n", "start"));
    s.send("o\x1b[200~one\r\ntwo\r\nthree\x1b[201~\x1b");
    ASSERT_TRUE(screen_shows(s, "three"));
    ASSERT_TRUE(in_normal_mode(s));
    s.send(":w\r");
    ASSERT_TRUE(file_is(s, s.home / "a.txt", "start\none\ntwo\nthree\n"))
        << read_text(s.home / "a.txt");
    s.send("u:w\r");
    EXPECT_TRUE(file_is(s, s.home / "a.txt", "start\n")) << read_text(s.home / "a.txt");
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A paste start whose end marker never comes: once the decoder's idle cap has passed, what came
// is shown as the paste without waiting for another key.
TEST(Input, APasteWithoutItsEndIsShownAfterTheIdleCap) {
    screen::Session s;
    ASSERT_TRUE(start_on(s, "text\n", "text"));
    s.send("i\x1b[200~stuck");
    EXPECT_TRUE(screen_shows(s, "stucktext"));
    quit_discarding(s);
}

TEST(Input, ASplitShowsTwoPanesWithTheDivider) {
    screen::Session s;
    ASSERT_TRUE(start_on(s, "left and right\n", "left and right"));
    s.send(":vsp\r");
    // The new pane is empty; the old one keeps its text left of a divider column.
    ASSERT_TRUE(s.wait_until([&] {
        for (const std::string& row : s.rows())
            if (row.find("left and right") != std::string::npos &&
                row.find("\xE2\x94\x82") != std::string::npos)
                return true;
        return false;
    })) << s.screen_as_expectation();
    s.send(":q\r:q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

} // namespace
