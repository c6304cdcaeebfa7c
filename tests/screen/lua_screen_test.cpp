// A user's ~/.editor.lua on a real terminal: a key it binds inserts text, another opens its
// picker, and the row chosen there reaches the script's accept function.
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

bool some_row_holds(screen::Session& s, const std::string& text) {
    for (const std::string& row : s.rows())
        if (row.find(text) != std::string::npos) return true;
    return false;
}

// Starts the editor on a file of one line, "text", and waits until it shows it.
void start_on_text(screen::Session& s) {
    write_text(s.home / "f.txt", "text\n");
    ASSERT_TRUE(s.start({"-t", "f.txt"}));
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "text"; })) << s.screen_as_expectation();
}

TEST(LuaScreen, StartUpScriptBindsAKeyAndOpensAPicker) {
    screen::Session s(12, 40);
    write_text(s.home / "f.txt", "world\n");
    write_text(s.home / ".editor.lua", R"(
editor.register_command("greet", function()
    editor.buffer.insert(editor.cursor.byte_offset(), "hello ")
end)
editor.map_cmd("n", "<leader>g", "greet")
editor.register_command("pick", function()
    editor.float.open({{label = "alpha", payload = "A"}, {label = "beta", payload = "B"}}, {
        on_accept = function()
            local _, label, payload = editor.float.selected()
            editor.buffer.insert(0, payload .. label .. "\n")
        end,
    })
end)
editor.map_cmd("n", "P", "pick")
)");
    ASSERT_TRUE(s.start({"-t", "f.txt"}));
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "world"; })) << s.screen_as_expectation();

    s.send("\\g");
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "hello world"; }))
        << s.screen_as_expectation();
    EXPECT_EQ(s.cursor_row(), 0);
    EXPECT_EQ(s.cursor_col(), 0);

    s.send("P");
    ASSERT_TRUE(s.wait_until([&] {
        return some_row_holds(s, "alpha") && some_row_holds(s, "beta");
    })) << s.screen_as_expectation();
    s.send("\x1b[B\r"); // Down, then Return on "beta"
    ASSERT_TRUE(s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        return rows[0] == "Bbeta" && rows[1] == "hello world" && !some_row_holds(s, "alpha");
    })) << s.screen_as_expectation();

    // An error of a chunk typed on the command line names the chunk and the line.
    s.send(":lua editor.nope()\r");
    ASSERT_TRUE(s.wait_until([&] { return some_row_holds(s, "(cmdline):1: attempt to call"); }))
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// print() from a script is a status message, never bytes written over the screen.
TEST(LuaScreen, PrintGoesToTheStatusLine) {
    screen::Session s(12, 40);
    start_on_text(s);
    if (HasFatalFailure()) return;
    size_t before = s.raw_output().size();
    s.send(":lua print('from lua')\r");
    ASSERT_TRUE(s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        return rows[0] == "text" && some_row_holds(s, "from lua");
    })) << s.screen_as_expectation();
    EXPECT_EQ(s.raw_output().find("from lua\r", before), std::string::npos);
    EXPECT_EQ(s.raw_output().find("from lua\n", before), std::string::npos)
        << "nothing is written as a plain line";
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// What a script writes to its standard streams is a status message too, and a read of its
// standard input finds nothing instead of taking the user's keys from the terminal.
TEST(LuaScreen, StandardStreamsStayOffTheTerminal) {
    screen::Session s(12, 40);
    start_on_text(s);
    if (HasFatalFailure()) return;
    struct Case {
        const char* chunk;
        const char* shown;
        const char* not_written; // as a plain line on the terminal
    } cases[] = {
        {"io.write('w1 ', 'w2', '\\n')", "w1 w2", "w1 w2\n"},
        {"io.stdout:write('s1\\n')", "s1", "s1\n"},
        {"io.stderr:write('e1\\n')", "e1", "e1\n"},
        {"print(io.read() == nil and 'read-nil' or 'read-got')", "read-nil", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        size_t before = s.raw_output().size();
        s.send(std::string(":lua ") + c.chunk + "\r");
        ASSERT_TRUE(s.wait_until([&] {
            std::vector<std::string> rows = s.rows();
            return rows[0] == "text" && some_row_holds(s, c.shown);
        })) << s.screen_as_expectation();
        if (*c.not_written) {
            EXPECT_EQ(s.raw_output().find(c.not_written, before), std::string::npos);
        }
    }
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// os.exit is the editor's own quit: refused while a buffer holds unsaved changes, and once
// they are written it ends the program with the terminal given back as it was.
TEST(LuaScreen, OsExitQuitsThroughTheEditor) {
    screen::Session s;
    start_on_text(s);
    if (HasFatalFailure()) return;
    s.send("ix\x1b");
    ASSERT_TRUE(s.wait_until([&] {
        return s.rows()[0] == "xtext" && s.rows()[23].find("INSERT") == std::string::npos;
    })) << s.screen_as_expectation();
    s.send(":lua os.exit(0)\r");
    ASSERT_TRUE(s.wait_until([&] { return some_row_holds(s, ":q! to force quit"); }))
        << s.screen_as_expectation();
    s.send(":w\r");
    s.send(":lua os.exit(3)\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
    EXPECT_EQ(s.stty_g(), s.stty_at_start());
    EXPECT_EQ(testsupport::read_text(s.home / "f.txt"), "xtext\n");
}

} // namespace

namespace {

struct Runaway_Case {
    const char* name;
    bool from_start_up_file; // else typed as :lua
    bool with_pcall;         // the loop catches errors itself
};

class Runaway : public ::testing::TestWithParam<Runaway_Case> {};

// Ctrl+C ends a chunk that never returns, also one that catches errors, and the editor goes on.
// The chunk says when it has started, so that the key comes while it runs.
TEST_P(Runaway, CtrlCInterruptsALuaLoop) {
    const Runaway_Case& c = GetParam();
    screen::Session s;
    write_text(s.home / "f.txt", "text\n");
    std::string started = s.home / "started";
    std::string loop = "io.open(os.getenv('HOME') .. '/started', 'w'):close() ";
    loop += c.with_pcall ? "while true do pcall(function() while true do end end) end"
                         : "while true do end";
    if (c.from_start_up_file) write_text(s.home / ".editor.lua", loop + "\n");
    ASSERT_TRUE(s.start({"-t", "f.txt"}));
    if (!c.from_start_up_file) {
        ASSERT_TRUE(s.wait_until([&] { return some_row_holds(s, "text"); }));
        s.send(":lua " + loop + "\r");
    }
    ASSERT_TRUE(s.wait_until([&] { return ::access(started.c_str(), F_OK) == 0; }));
    s.send("\x03");
    ASSERT_TRUE(s.wait_until([&] { return some_row_holds(s, "Lua: interrupted"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return some_row_holds(s, "text"); }))
        << s.screen_as_expectation();
    // Keys are keys again: Ctrl+C no longer ends anything, and the typed text arrives.
    s.send("ix");
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "xtext"; })) << s.screen_as_expectation();
    s.send("\x1b");
    ASSERT_TRUE(s.wait_until([&] { return some_row_holds(s, "-- NORMAL --"); }))
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

INSTANTIATE_TEST_SUITE_P(Chunks, Runaway,
                         ::testing::Values(Runaway_Case{"typed", false, false},
                                           Runaway_Case{"typed_with_pcall", false, true},
                                           Runaway_Case{"start_up_file", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
