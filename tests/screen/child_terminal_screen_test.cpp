// Commands the user runs from the editor and the editor's own scripts never reach its terminal:
// what they write to /dev/tty never lands on the screen, a read of /dev/tty never stops them
// waiting for keys, and a change of the terminal's modes never takes the editor out of raw mode.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

void start_on_text(screen::Session& s) {
    write_text(s.home / "f.txt", "text\n");
    ASSERT_TRUE(s.start({"-t", "f.txt"}));
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "text"; })) << s.screen_as_expectation();
}

// What a child wrote since `before` holds none of `on_tty` (empty: none checked), and the
// terminal is still in the editor's mode.
void expect_terminal_left_alone(screen::Session& s, size_t before, const char* on_tty,
                                const std::string& raw_mode) {
    if (*on_tty) {
        EXPECT_EQ(s.raw_output().find(on_tty, before), std::string::npos);
    }
    EXPECT_EQ(s.stty_g(), raw_mode) << "the terminal stays in the editor's mode";
}

// Keys still arrive one by one, as in raw mode: no line break is needed to insert. Then quits.
void expect_raw_keys_then_quit(screen::Session& s) {
    s.send("ix\x1b");
    EXPECT_TRUE(s.wait_until([&] {
        return s.rows()[0] == "xtext" && s.rows()[23].find("INSERT") == std::string::npos;
    })) << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

TEST(ChildTerminal, ShellCommandsCannotOpenTheEditorsTerminal) {
    struct Case {
        const char* command; // the shell command after ":!"; it ends by echoing a marker
        // The output that shows it ended, at the start of the float's first row: the float's
        // title holds the command itself, marker and all, before the command has printed.
        const char* ended;
        const char* on_tty; // bytes that must not reach the terminal (empty: none checked)
    } cases[] = {
        // Would move the cursor to row 5, column 10 and paint an X over the screen.
        {"printf '\\033[5;10HX' > /dev/tty; echo painted=$?", "\u2502painted=", "\x1b[5;10HX"},
        // Would stop on the terminal's read signal and never end.
        {"cat /dev/tty; echo read=$?", "\u2502read=1", ""},
        // Would put the terminal back in cooked mode under the editor.
        {"stty -F /dev/tty sane; echo stty=$?", "\u2502stty=1", ""},
    };
    screen::Session s;
    start_on_text(s);
    if (HasFatalFailure()) return;
    const std::string raw_mode = s.stty_g();
    ASSERT_NE(raw_mode, s.stty_at_start());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        size_t before = s.raw_output().size();
        s.send(std::string(":!") + c.command + "\r");
        ASSERT_TRUE(screen::shows_text(s, c.ended)) << s.screen_as_expectation();
        expect_terminal_left_alone(s, before, c.on_tty, raw_mode);
        EXPECT_NE(s.rows()[4].substr(0, 10), "         X") << s.screen_as_expectation();
        // The float closes on q; the file's text is still what the screen shows.
        s.send("q");
        ASSERT_TRUE(s.wait_until([&] {
            if (s.rows()[0] != "text") return false;
            for (const std::string& row : s.rows())
                if (row.find("-- RESULTS --") != std::string::npos) return false;
            return true;
        })) << s.screen_as_expectation();
    }
    expect_raw_keys_then_quit(s);
}

// A script's shell commands (os.execute, io.popen) are children as well: the same three reaches
// for the terminal fail, what they print is shown in the status line, and their exit arrives.
TEST(ChildTerminal, ScriptShellCommandsCannotOpenTheEditorsTerminal) {
    struct Case {
        const char* chunk;  // the Lua after ":lua "
        const char* shown;  // what the status line shows once it ended
        const char* on_tty; // bytes that must not reach the terminal (empty: none checked)
    } cases[] = {
        {"os.execute(\"printf '\\\\033[5;10HX' > /dev/tty; echo painted=$?\")",
         "painted=", "\x1b[5;10HX"},
        {"os.execute('cat /dev/tty; echo read=$?')", "read=1", ""},
        {"os.execute('stty -F /dev/tty sane; echo stty=$?')", "stty=1", ""},
        {"print('popen ' .. io.popen('cat /dev/tty; echo read=$?'):read('l'))", "popen read=1", ""},
        {"print('exit=' .. select(3, os.execute('exit 7')))", "exit=7", ""},
        {"local f = io.popen('cat > piped.txt', 'w') f:write('through') "
         "print('closed=' .. tostring(f:close()))",
         "closed=true", ""},
    };
    screen::Session s;
    start_on_text(s);
    if (HasFatalFailure()) return;
    const std::string raw_mode = s.stty_g();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        size_t before = s.raw_output().size();
        s.send(std::string(":lua ") + c.chunk + "\r");
        ASSERT_TRUE(screen::shows_text(s, c.shown)) << s.screen_as_expectation();
        expect_terminal_left_alone(s, before, c.on_tty, raw_mode);
        EXPECT_EQ(s.rows()[0], "text") << s.screen_as_expectation();
    }
    EXPECT_EQ(testsupport::read_text(s.home / "piped.txt"), "through");
    expect_raw_keys_then_quit(s);
}

} // namespace
