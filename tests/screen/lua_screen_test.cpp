// A user's ~/.editor.lua on a real terminal: a key it binds inserts text, another opens its
// picker, and the row chosen there reaches the script's accept function.
#include <gtest/gtest.h>
#include <signal.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/screen/screen_harness.h"

namespace {

using testsupport::write_text;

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
        return screen::row_holds(s, "alpha") && screen::row_holds(s, "beta");
    })) << s.screen_as_expectation();
    s.send("\x1b[B\r"); // Down, then Return on "beta"
    ASSERT_TRUE(s.wait_until([&] {
        std::vector<std::string> rows = s.rows();
        return rows[0] == "Bbeta" && rows[1] == "hello world" && !screen::row_holds(s, "alpha");
    })) << s.screen_as_expectation();

    // An error of a chunk typed on the command line names the chunk and the line.
    s.send(":lua editor.nope()\r");
    ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, "(cmdline):1: attempt to call"); }))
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
        return rows[0] == "text" && screen::row_holds(s, "from lua");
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
            return rows[0] == "text" && screen::row_holds(s, c.shown);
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
    ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, ":q! to force quit"); }))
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
        ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, "text"); }));
        s.send(":lua " + loop + "\r");
    }
    ASSERT_TRUE(s.wait_until([&] { return ::access(started.c_str(), F_OK) == 0; }));
    s.send("\x03");
    ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, "Lua: interrupted"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, "text"); }))
        << s.screen_as_expectation();
    // Keys are keys again: Ctrl+C no longer ends anything, and the typed text arrives.
    s.send("ix");
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "xtext"; })) << s.screen_as_expectation();
    s.send("\x1b");
    ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, "-- NORMAL --"); }))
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

namespace {

// The Lua function that never returns, defined by a chunk or the start-up file; it says when it
// has started, so that Ctrl+C comes while it runs.
constexpr const char* spin_function = "function spin() "
                                      "io.open(os.getenv('HOME') .. '/started', 'w'):close() "
                                      "while true do end end ";

// After Ctrl+C has interrupted the Lua, the next key is answered within this time.
constexpr int next_key_ms = 200;

// Interrupts what runs once `started` exists and the editor has `children` processes below it
// (their ids are returned) and checks that "Lua: interrupted" is shown, that the
// first row reads `text`, and that the next key moves the cursor within next_key_ms.
std::vector<pid_t> interrupt_and_check(screen::Session& s, const std::string& text,
                                       size_t children_below = 0) {
    std::string started = s.home / "started";
    std::vector<pid_t> children;
    EXPECT_TRUE(s.wait_until([&] {
        if (::access(started.c_str(), F_OK) != 0) return false;
        children = screen::descendants(s.pid());
        return children.size() >= children_below;
    })) << s.screen_as_expectation();
    s.send("\x03");
    EXPECT_TRUE(s.wait_until([&] { return screen::row_holds(s, "Lua: interrupted"); }))
        << s.screen_as_expectation();
    EXPECT_EQ(s.rows()[0], text);
    screen::answers_next_key(s, next_key_ms);
    return children;
}

struct Callback_Case {
    const char* name;
    const char* start_up; // ~/.editor.lua after spin's definition, or nullptr
    const char* typed;    // a :lua chunk after spin's definition, or nullptr
    const char* shown;    // what the screen shows before `keys` go, or nullptr
    const char* keys;     // the keys upon which the editor calls spin
    const char* text;     // the first row once it is interrupted
    const char* swapped;  // what the swap files hold while it runs, or nullptr
};

class Called_Back : public ::testing::TestWithParam<Callback_Case> {};

// Every way the editor calls a script back: Ctrl+C ends a callback that never returns, and the
// editor answers the next key with the buffer as the callback found it.
TEST_P(Called_Back, CtrlCInterruptsTheCallback) {
    const Callback_Case& c = GetParam();
    screen::Session s;
    write_text(s.home / "f.txt", "text\n");
    if (c.start_up) write_text(s.home / ".editor.lua", std::string(spin_function) + c.start_up);
    ASSERT_TRUE(s.start({"-t", "f.txt"}));
    ASSERT_TRUE(s.wait_until([&] { return s.rows()[0] == "text"; })) << s.screen_as_expectation();
    if (c.typed) s.send(std::string(":lua ") + spin_function + c.typed + "\r");
    if (c.shown) {
        ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, c.shown); }))
            << s.screen_as_expectation();
    }
    s.send(c.keys);
    if (c.swapped) {
        EXPECT_TRUE(s.wait_until([&] {
            return screen::swap_files(s).find(c.swapped) != std::string::npos;
        })) << "the edit before the callback is in no swap file";
    }
    interrupt_and_check(s, c.text);
    if (HasFailure()) return;
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

INSTANTIATE_TEST_SUITE_P(
    Routes, Called_Back,
    ::testing::Values(
        Callback_Case{"text_changed_listener", nullptr, "editor.on_text_changed(spin)", nullptr,
                      "x", "ext", "ext\n"},
        Callback_Case{"listener_of_the_start_up_file", "editor.on_text_changed(spin)\n", nullptr,
                      nullptr, "x", "ext", "ext\n"},
        // Inside the chunk's own call: both end.
        Callback_Case{"listener_of_a_chunks_key", nullptr,
                      "editor.on_text_changed(spin) editor.handle_key(8, string.byte('x'))",
                      nullptr, "", "ext", nullptr},
        Callback_Case{"key_bound_command", nullptr,
                      "editor.register_command('spin', spin) "
                      "editor.map_cmd('n', '<leader>s', 'spin')",
                      nullptr, "\\s", "text", nullptr},
        Callback_Case{"float_accept", nullptr,
                      "editor.float.open({{label = 'alpha', payload = 'A'}}, {on_accept = spin})",
                      "alpha", "\r", "text", nullptr},
        Callback_Case{"api_callback", nullptr, "editor.api.command.run({command = '1'}, spin)",
                      nullptr, "", "text", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A shell command a script waits for: Ctrl+C ends the wait and the command's whole group.
TEST(LuaScreen, CtrlCEndsTheShellCommandsWait) {
    struct Case {
        const char* chunk;
    } cases[] = {
        {"os.execute('sleep 20; sleep 20')"},
        {"io.popen('sleep 20; sleep 20'):read('a')"},
        {"io.popen('sleep 20; sleep 20', 'w'):write(string.rep('x', 1 << 20))"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        screen::Session s;
        start_on_text(s);
        if (HasFatalFailure()) return;
        s.send(std::string(":lua io.open(os.getenv('HOME') .. '/started', 'w'):close() ") +
               c.chunk + "\r");
        std::vector<pid_t> children = interrupt_and_check(s, "text", 2);
        for (pid_t p : children) EXPECT_TRUE(screen::ends(p)) << "process " << p << " lives on";
        s.send(":q!\r");
        EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
    }
}

// The shell commands' results are those of the standard library: os.execute's and a closed
// io.popen file's true or fail, "exit" or "signal" and the code, and a file read and written as
// any other.
TEST(LuaScreen, ShellCommandsAnswerAsTheStandardLibraryDoes) {
    screen::Session s;
    start_on_text(s);
    if (HasFatalFailure()) return;
    constexpr const char* show =
        "function show(...) local t = table.pack(...) for i = 1, t.n do t[i] = tostring(t[i]) end "
        "print('got ' .. table.concat(t, ' ')) end ";
    struct Case {
        const char* chunk;
        const char* shown;
    } cases[] = {
        {"show(1, os.execute())", "got 1 true"},
        {"show(2, os.execute('true'))", "got 2 true exit 0"},
        {"show(3, os.execute('exit 3'))", "got 3 nil exit 3"},
        {"show(4, os.execute('kill -9 $$'))", "got 4 nil signal 9"},
        {"local f = io.popen('printf \"a\\nb\\n\"') local l = {} "
         "for x in f:lines() do l[#l + 1] = x end show(5, table.concat(l, ','), f:close())",
         "got 5 a,b true exit 0"},
        {"local f = io.popen('echo one; exit 5') local l, t = f:read('l'), io.type(f) "
         "show(6, l, t, f:close())",
         "got 6 one file nil exit 5"},
        {"local f = io.popen('cat > written.txt', 'w') f:write('to', 'cat') show(7, f:close())",
         "got 7 true exit 0"},
    };
    s.send(std::string(":lua ") + show + "\r");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        s.send(std::string(":lua ") + c.chunk + "\r");
        ASSERT_TRUE(s.wait_until([&] { return screen::row_holds(s, c.shown); }))
            << s.screen_as_expectation();
    }
    EXPECT_EQ(testsupport::read_text(s.home / "written.txt"), "tocat");
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A child whose io.popen file is never closed neither holds a later key nor the editor's exit,
// and ends with the editor.
TEST(LuaScreen, AnUnclosedPopenChildEndsWithTheEditor) {
    screen::Session s;
    start_on_text(s);
    if (HasFatalFailure()) return;
    s.send(":lua pending = io.popen('sleep 40') io.popen('sleep 40') collectgarbage()\r");
    std::vector<pid_t> children;
    ASSERT_TRUE(s.wait_until([&] {
        children = screen::descendants(s.pid());
        return children.size() >= 2;
    })) << s.screen_as_expectation();
    s.send("l");
    ASSERT_TRUE(s.wait_until([&] { return s.cursor_col() == 1; })) << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
    for (pid_t p : children) EXPECT_TRUE(screen::ends(p)) << "process " << p << " outlived it";
}

// A shell command still waited for when the exit bound ends the program is ended with it.
TEST(LuaScreen, TheExitBoundEndsAWaitedForShellCommand) {
    screen::Session s;
    start_on_text(s);
    if (HasFatalFailure()) return;
    s.send(":lua os.execute('sleep 300; sleep 300')\r");
    std::vector<pid_t> children;
    ASSERT_TRUE(s.wait_until([&] {
        children = screen::descendants(s.pid());
        return children.size() >= 2;
    })) << s.screen_as_expectation();
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 1) << s.screen_as_expectation();
    for (pid_t p : children) EXPECT_TRUE(screen::ends(p)) << "process " << p << " outlived it";
}

} // namespace
