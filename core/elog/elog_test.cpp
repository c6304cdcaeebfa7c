/*
 * Checks the log in three ways: lines are formatted at a fixed time and compared byte by byte,
 * files are written and rotated in a temporary folder, and init runs in a forked child. The log's
 * state belongs to the whole process, so the file tests reset it before and after each run, and
 * the format tests set the process id they expect. The child keeps init's changes to the
 * environment, the level and the standard error out of the test process.
 */
#include "core/elog/elog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/elog/elog_internal.h"
#include "tests/support/temp_dir.h"

namespace {

using platform::clock::Wall_Time;

// 2026-03-01T09:15:02.481Z
constexpr Wall_Time fixed_time{1772356502, 481999999};

// The string is built from the returned length, so a wrong length shows up in the comparison just
// as a wrong byte does.
std::string format(elog::Level level, std::string_view category, std::string_view message) {
    char buf[elog::line_capacity];
    std::memset(buf, 0, sizeof buf);
    size_t n = elog::format_line_at(buf, fixed_time, level, category, message);
    return std::string(buf, n);
}

using testsupport::read_text;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// Starts each test with a closed log at level Info. `tmp` is declared first because `dir` and
// `path` are initialised from it, and TearDown closes the log before `tmp` is destroyed.
class LogFile : public ::testing::Test {
  protected:
    void SetUp() override { elog::_reset(); }
    void TearDown() override { elog::_reset(); }
    testsupport::Temp_Dir tmp;
    std::string dir = tmp.path;
    std::string path = tmp / ".editor.log";
};

} // namespace

TEST(LogFormat, LineIsByteExact) {
    elog::_set_pid(4312);
    // The second blank after INFO is the padding to five characters. Process id 0 below removes
    // the brackets together with their blank.
    EXPECT_EQ(format(elog::Level::Info, "win/main", "editor starting"),
              "2026-03-01T09:15:02.481Z INFO  [4312] win/main: editor starting\n");
    elog::_set_pid(0);
    EXPECT_EQ(format(elog::Level::Warn, "app_memory", "x"),
              "2026-03-01T09:15:02.481Z WARN  app_memory: x\n");
}

TEST(LogFormat, LevelsArePaddedToFiveAndUnknownIsQuestionMarks) {
    elog::_set_pid(0);
    struct Case {
        int level;
        const char* text;
    } cases[] = {{0, "TRACE"}, {1, "DEBUG"}, {2, "INFO "}, {3, "WARN "},
                 {4, "ERROR"}, {5, "FATAL"}, {7, "?????"}, {-1, "?????"}};
    for (const Case& c : cases) {
        std::string line = format(static_cast<elog::Level>(c.level), "c", "m");
        // The stamp takes 24 characters and a blank follows, so the level starts at 25; six
        // characters cover its five and the blank after it.
        EXPECT_EQ(line.substr(25, 6), std::string(c.text) + " ") << c.level;
    }
}

TEST(LogFormat, ControlBytesBecomeBlanksAndLongMessagesAreCut) {
    elog::_set_pid(0);
    std::string msg("a\r\nb", 4);
    // Added separately because a NUL inside a literal would end the text there. CR and LF each
    // give a blank of their own, hence two between a and b.
    msg.push_back('\0');
    msg += "c";
    EXPECT_EQ(format(elog::Level::Error, "core/lsp", msg),
              "2026-03-01T09:15:02.481Z ERROR core/lsp: a  b c\n");

    std::string line = format(elog::Level::Info, "c", std::string(2000, 'x'));
    EXPECT_EQ(line.size(), 1280u);
    EXPECT_EQ(line.back(), '\n');
    // The only line break sits in the last of the 1280 bytes, so the cut message still ends its
    // line.
    EXPECT_EQ(line.find('\n'), 1279u);
}

// A peer's text reaches the log as it came; a terminal showing the log must not act on it.
TEST(LogFormat, ControlsAndInvalidUtf8AreEscapedAndValidTextStays) {
    elog::_set_pid(0);
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"\x1b]52;c;cHduZWQ=\x07", "\\x1b]52;c;cHduZWQ=\\x07"},
        {"\x1b[2J\x1b]0;title\x1b\\", "\\x1b[2J\\x1b]0;title\\x1b\\"},
        {"del\x7f bs\b tab\tok", "del\\x7f bs\\x08 tab\tok"},
        // C1 controls as UTF-8 (CSI, OSC) and as lone bytes.
        {"\xc2\x9b"
         "31m \xc2\x9d"
         "0;t",
         "\\xc2\\x9b31m \\xc2\\x9d0;t"},
        {"\x9b"
         "31m",
         "\\x9b31m"},
        // Invalid sequences: a stray continuation, a cut character, an overlong form, a
        // surrogate, a lead byte at the end.
        {"a\x80z \xe2\x82 \xc0\xaf \xed\xa0\x80 \xf0",
         "a\\x80z \\xe2\\x82 \\xc0\\xaf \\xed\\xa0\\x80 \\xf0"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(format(elog::Level::Debug, "win/lsp", c.message),
                  "2026-03-01T09:15:02.481Z DEBUG win/lsp: " + c.shown + "\n")
            << c.shown;

    // A line that is full ends before an escape or a character that would not fit whole.
    std::string head = "2026-03-01T09:15:02.481Z INFO  c: ";
    for (const char* tail : {"\x1b", "\xe2\x82\xac"}) {
        // The head has 34 bytes and the fill 1243, which leaves two free bytes before the one kept
        // for the LF. Neither the four-byte escape nor the three-byte character fits.
        std::string fill(elog::line_capacity - 1 - head.size() - 2, 'x');
        std::string line = format(elog::Level::Info, "c", fill + tail + "yz");
        // "yz" would fit into those two bytes, but must not appear after a piece that was left
        // out.
        EXPECT_EQ(line, head + fill + "\n") << tail;
        // Here the plain "y" takes one of the two bytes and stays; only the piece after it is
        // dropped.
        line = format(elog::Level::Info, "c", fill + "y" + tail);
        EXPECT_EQ(line, head + fill + "y\n") << tail;
    }
}

TEST(LogFormat, PidLongerThanEightDigitsShowsItsLeadingEight) {
    elog::_set_pid(1234567890);
    EXPECT_EQ(format(elog::Level::Info, "c", "m"),
              "2026-03-01T09:15:02.481Z INFO  [12345678] c: m\n");
    // The process id outlives the test, so it is cleared for the tests that follow.
    elog::_set_pid(0);
}

TEST(LogLevel, ParseAcceptsTheNamesInAnyCase) {
    // A name that is not recognised has to report Info as well as ok false. The last case shows
    // that blanks are not trimmed.
    struct Case {
        const char* text;
        elog::Level level;
        bool ok;
    } cases[] = {
        {"trace", elog::Level::Trace, true},   {"DEBUG", elog::Level::Debug, true},
        {"Info", elog::Level::Info, true},     {"warn", elog::Level::Warn, true},
        {"Warning", elog::Level::Warn, true},  {"ERR", elog::Level::Error, true},
        {"error", elog::Level::Error, true},   {"FaTaL", elog::Level::Fatal, true},
        {"verbose", elog::Level::Info, false}, {"", elog::Level::Info, false},
        {"warn ", elog::Level::Info, false},
    };
    for (const Case& c : cases) {
        elog::Parsed_Level p = elog::parse_level(c.text);
        EXPECT_EQ(p.level, c.level) << c.text;
        EXPECT_EQ(p.ok, c.ok) << c.text;
    }
}

TEST_F(LogFile, WritesBelowTheMinimumAreDropped) {
    ASSERT_TRUE(elog::_open_at(path, false));
    elog::set_min_level(elog::Level::Warn);
    elog::write(elog::Level::Info, "t", "dropped");
    elog::write(elog::Level::Warn, "t", "kept");
    std::vector<std::string> lines = lines_of(read_text(path));
    // The opening line and "kept"; the opening line was written while the level was still Info.
    ASSERT_EQ(lines.size(), 2u);
    // The bracket shows that the process id was recorded before the first line went out.
    EXPECT_NE(lines[0].find("INFO  ["), std::string::npos);
    EXPECT_NE(lines[0].find("core/log: logger initialised"), std::string::npos);
    EXPECT_NE(lines[1].find("WARN "), std::string::npos);
    EXPECT_NE(lines[1].find("t: kept"), std::string::npos);
}

TEST_F(LogFile, WritesBeforeOpeningAreDropped) {
    elog::write(elog::Level::Fatal, "t", "nowhere");
    EXPECT_FALSE(elog::is_open());
    ASSERT_TRUE(elog::_open_at(path, false));
    // Only the opening line is there: a record written before the opening is dropped, not held
    // back for later.
    EXPECT_EQ(lines_of(read_text(path)).size(), 1u);
}

TEST_F(LogFile, UnopenableFileLeavesTheLogClosed) {
    EXPECT_FALSE(elog::_open_at(dir + "/missing/dir/.editor.log", false));
    EXPECT_FALSE(elog::is_open());
    // Writing to a closed log has to return without any effect.
    elog::write(elog::Level::Error, "t", "m");
}

TEST_F(LogFile, RotationKeepsThreeOlderFilesAndStartsWithLogRotated) {
    ASSERT_TRUE(elog::_open_at(path, false));
    // The "log rotated" line is of level Info and must still appear, because rotation writes it
    // without the level check.
    elog::set_min_level(elog::Level::Error);
    std::string big(1000, 'z');
    // Each line is about 1 KiB: 1100 lines cross 1 MiB once; do it four times over.
    for (int round = 0; round < 4; ++round) {
        // A line takes 1039 to 1046 bytes, depending on the process id, so about 1000 to 1010 of
        // them fill a file. Each round carries some 90 lines over, which is too few after four
        // rounds to cause a second rotation within one.
        for (int i = 0; i < 1100; ++i) elog::write(elog::Level::Error, "t", big);
        std::string text = read_text(path);
        ASSERT_FALSE(text.empty());
        std::vector<std::string> lines = lines_of(text);
        EXPECT_NE(lines[0].find("INFO "), std::string::npos) << round;
        EXPECT_NE(lines[0].find("core/log: log rotated"), std::string::npos) << round;
    }
    struct stat st {};
    EXPECT_EQ(stat((path + ".1").c_str(), &st), 0);
    // Rotation follows the write that reaches the limit, so the old file is never smaller than it.
    EXPECT_GE(st.st_size, elog::rotate_at);
    EXPECT_EQ(stat((path + ".2").c_str(), &st), 0);
    EXPECT_EQ(stat((path + ".3").c_str(), &st), 0);
    // Four rotations produce four old files, and the oldest must have been removed.
    EXPECT_NE(stat((path + ".4").c_str(), &st), 0);
    // The line that crossed the limit ends the old file.
    std::string first_old = read_text(path + ".1");
    EXPECT_EQ(first_old.back(), '\n');
    // The last record ends in 1000 z and an LF, 1001 bytes, so the final 1010 bytes contain the
    // whole message.
    EXPECT_NE(first_old.substr(first_old.size() - 1010).find(big), std::string::npos);
}

TEST_F(LogFile, RotationThatCannotReopenLeavesTheLogClosedForGood) {
    std::string sub = dir + "/logs";
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    std::string log = sub + "/.editor.log";
    ASSERT_TRUE(elog::_open_at(log, false));
    elog::set_min_level(elog::Level::Error);
    // The folder goes away under the open log, so the rotation cannot open a new file.
    ASSERT_EQ(rename(sub.c_str(), (dir + "/moved").c_str()), 0);
    std::string big(1000, 'z');
    // Writes go on through the open descriptor after the folder has moved; the loop ends with the
    // rotation, which finds no folder at the old path.
    for (int i = 0; i < 1100 && elog::is_open(); ++i) elog::write(elog::Level::Error, "t", big);
    EXPECT_FALSE(elog::is_open());
    // With the folder back, opening the file would succeed, so its absence below proves that write
    // does not try.
    ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
    elog::write(elog::Level::Error, "t", "after");
    EXPECT_FALSE(elog::is_open());
    struct stat st {};
    EXPECT_NE(stat(log.c_str(), &st), 0) << "no later write reopens the log";
}

TEST_F(LogFile, ConcurrentWritersNeverInterleaveInsideALine) {
    ASSERT_TRUE(elog::_open_at(path, false));
    auto writer = [](char fill) {
        std::string msg(600, fill);
        for (int i = 0; i < 400; ++i) elog::write(elog::Level::Info, "t", msg);
    };
    // All three write lines of the same length but with different letters, so a mixed line would
    // show a foreign letter or a wrong size.
    std::thread a(writer, 'a'), b(writer, 'b'), c(writer, 'c');
    a.join();
    b.join();
    c.join();
    int counts[3] = {0, 0, 0};
    // 1200 lines of at most 646 bytes stay below 1 MiB, so no rotation is due; reading ".1" as
    // well keeps the counts right if the sizes ever grow past the limit.
    for (const char* p : {".1", ""}) {
        std::string text = read_text(path + p);
        for (const std::string& line : lines_of(text)) {
            size_t colon = line.find("t: ");
            // Skips the log's own lines, whose category "core/log" does not end in t.
            if (colon == std::string::npos) continue;
            std::string body = line.substr(colon + 3);
            ASSERT_EQ(body.size(), 600u);
            ASSERT_EQ(body.find_first_not_of(body[0]), std::string::npos);
            // The letters a, b and c select the counters 0, 1 and 2.
            counts[body[0] - 'a']++;
        }
    }
    EXPECT_EQ(counts[0], 400);
    EXPECT_EQ(counts[1], 400);
    EXPECT_EQ(counts[2], 400);
}

TEST(LogInit, EnvironmentSetsLevelAndHomeSetsPath) {
    testsupport::Temp_Dir tmp;
    std::string dir = tmp.path;
    pid_t pid = fork();
    if (pid == 0) {
        // The child's standard error becomes the log; check it from the parent.
        elog::_reset();
        setenv("USERPROFILE", dir.c_str(), 1);
        setenv("EDITOR_LOG", "WARNING", 1);
        elog::init();
        elog::write(elog::Level::Info, "t", "dropped");
        elog::write(elog::Level::Warn, "t", "kept");
        fprintf(stderr, "from stderr\n");
        // _exit does not flush stdio buffers, so the text has to be pushed out here to reach the
        // file.
        fflush(stderr);
        // Leaves without running the test program's exit handlers a second time in the child; 3
        // reports a wrong level to the parent.
        _exit(elog::min_level() == elog::Level::Warn ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that was killed by a signal has no exit code, so this is checked before the code is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> lines = lines_of(read_text(dir + "/.editor.log"));
    // The opening line, "kept" and the raw text from the standard error, which carries no stamp.
    // The opening line is there although the level is already Warn, since it skips the level
    // check.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[0].find("logger initialised"), std::string::npos);
    EXPECT_NE(lines[1].find("t: kept"), std::string::npos);
    EXPECT_EQ(lines[2], "from stderr");
}

TEST(LogInit, UnknownLevelNameKeepsInfo) {
    pid_t pid = fork();
    if (pid == 0) {
        elog::_reset();
        // Without either variable there is no home folder, so the default path is empty and init
        // returns before it opens anything.
        unsetenv("USERPROFILE");
        unsetenv("HOME");
        setenv("EDITOR_LOG", "loud", 1);
        elog::init();
        // The child succeeds only when both hold: "loud" has left the level at Info and the log is
        // closed.
        _exit(elog::min_level() == elog::Level::Info && !elog::is_open() ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
