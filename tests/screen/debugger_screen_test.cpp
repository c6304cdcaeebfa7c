// The debugger as a user drives it in the terminal: breakpoints, `:run debug`, the stop shown in
// the source, the [debug] pane, a struct expanded in it, inline values and evaluation. First with
// the scripted stand-in adapter, then with the real lldb-dap on a C program.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/screen/screen_harness.h"
#include "tests/support/ptrace.h"

namespace {

using testsupport::write_text;

const std::string src_text = "int main(void) {\n"
                             "    int a = 3;\n"
                             "    struct point pt = {1, 2};\n"
                             "    return a;\n"
                             "}\n";

// A row address as the [memory] pane writes it.
std::string fmt_hex(uint64_t v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

bool screen_has(const screen::Session& s, std::string_view text) {
    for (const std::string& r : s.rows())
        if (r.find(text) != std::string::npos) return true;
    return false;
}

// The part of each row from column `from` (byte-wise on one-column text).
std::vector<std::string> right_part(const screen::Session& s, size_t from, int first, int count) {
    std::vector<std::string> rows = s.rows(), out;
    for (int i = first; i < first + count && i < int(rows.size()); ++i) {
        const std::string& r = rows[size_t(i)];
        // Columns are characters: skip `from` of them.
        size_t at = 0, col = 0;
        while (at < r.size() && col < from) {
            ++at;
            while (at < r.size() && (uint8_t(r[at]) & 0xC0) == 0x80) ++at;
            ++col;
        }
        out.push_back(at < r.size() ? r.substr(at) : "");
    }
    return out;
}

struct Fake_Adapter : ::testing::Test {
    screen::Session s{24, 100};
    std::string script = s.home / "script";

    void SetUp() override {
        write_text(s.home / "t.c", src_text);
        s.env.push_back(std::string("LLDB_DAP=") + FAKE_DAP);
        s.env.push_back("FAKE_DAP_SCRIPT=" + script);
    }
    void write_script(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l + "\n";
        write_text(script, text);
    }
    std::vector<std::string> stop_script() {
        std::string path = s.home / "t.c";
        return {"auto evaluate {\"result\":\"3\",\"type\":\"int\",\"variablesReference\":0}",
                "expect initialize",
                "reply {}",
                "expect launch",
                "reply",
                "event initialized",
                "expect setBreakpoints",
                "reply {\"breakpoints\":[{\"id\":1,\"verified\":true,\"line\":2}]}",
                "expect configurationDone",
                "reply",
                "event stopped {\"reason\":\"breakpoint\",\"threadId\":1}",
                "expect stackTrace",
                "reply {\"stackFrames\":[{\"id\":1,\"name\":\"main\",\"line\":2,\"source\":{"
                "\"path\":\"" +
                    path +
                    "\"}},{\"id\":2,\"name\":\"__libc_start_call_main\","
                    "\"line\":0}]}",
                "expect scopes",
                "reply {\"scopes\":[{\"name\":\"Locals\",\"variablesReference\":5}]}",
                "expect variables",
                "reply {\"variables\":[{\"name\":\"a\",\"value\":\"3\",\"type\":\"int\","
                "\"variablesReference\":0},{\"name\":\"pt\",\"value\":\"{...}\",\"type\":"
                "\"point\",\"variablesReference\":9}]}",
                "auto variables {\"variables\":[{\"name\":\"x\",\"value\":\"1\",\"type\":\"int\","
                "\"variablesReference\":0},{\"name\":\"y\",\"value\":\"2\",\"type\":\"int\","
                "\"variablesReference\":0}]}"};
    }
    // Opens t.c, sets a breakpoint on line 2 and starts debugging ./t.
    void start_debugging() {
        ASSERT_TRUE(s.start({"-t", "t.c"}));
        ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "int main(void) {"); }));
        break_on_line_2();
        debug_t();
    }
    void break_on_line_2() {
        s.send(":2\r:break\r");
        ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: breakpoint set at t.c:2"); }))
            << s.screen_as_expectation();
    }
    // Sets the debug command to ./t and starts it.
    void debug_t() {
        s.send(":run debug set ./t\r");
        ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "debug command set to: ./t"); }))
            << s.screen_as_expectation();
        s.send(":run debug\r");
    }
};

TEST_F(Fake_Adapter, AStopShowsTheSourceThePaneAStructExpandedAndInlineValues) {
    write_script(stop_script());
    start_debugging();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: paused at t.c:2"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "pt = {...} (point)"); }))
        << s.screen_as_expectation();
    // Once the status popups are gone, the [debug] pane on the right 40 columns reads:
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "\xE2\x96\x8C"); }))
        << s.screen_as_expectation();
    const std::vector<std::string> pane = {
        "\xE2\x94\x8C" +
            [] {
                std::string line;
                for (int i = 0; i < 38; ++i) line += "\xE2\x94\x80";
                return line;
            }() +
            "\xE2\x94\x90",
        "\xE2\x94\x82 \xE2\x96\xB6  \xE2\x86\xB7  \xE2\x86\x93  \xE2\x86\x91  \xE2\x86\xBB  "
        "\xE2\x96\xA0  paused \xE2\x80\x94 breakpoint\xE2\x94\x82",
        "\xE2\x94\x82 \xE2\x96\xBE Stack (2)                          \xE2\x94\x82",
        "\xE2\x94\x82   \xE2\x96\xB8 #0  main                    t.c:2\xE2\x94\x82",
        "\xE2\x94\x82     #1  __libc_start_call_main       \xE2\x94\x82",
        "\xE2\x94\x82 \xE2\x96\xBE Variables (frame #0 main)          \xE2\x94\x82",
        "\xE2\x94\x82     a  = 3 (int)                     \xE2\x94\x82",
        "\xE2\x94\x82   \xE2\x96\xB8 pt = {...} (point)               \xE2\x94\x82",
        "\xE2\x94\x82 \xE2\x96\xBE Watches                            \xE2\x94\x82",
        "\xE2\x94\x82   (none \xE2\x80\x94 `:watch <expr>` to add)    \xE2\x94\x82",
        "\xE2\x94\x82 \xE2\x96\xBE Output                             \xE2\x94\x82",
        "\xE2\x94\x82   (no output)                        \xE2\x94\x82",
    };
    EXPECT_EQ(right_part(s, 60, 0, 12), pane) << s.screen_as_expectation();
    // The stopped line shows the local it names, dim, after its text.
    EXPECT_TRUE(screen_has(s, "    int a = 3; a = 3")) << s.screen_as_expectation();

    // A click on pt's chevron in the pane opens its members beneath it; Tab on the row (the
    // click put the cursor there) folds them again.
    int row = -1, col = -1;
    std::vector<std::string> rows = s.rows();
    for (size_t r = 0; r < rows.size() && row < 0; ++r)
        if (size_t at = rows[r].find("pt = {...} (point)"); at != std::string::npos) {
            row = int(r);
            col = int(at);
        }
    ASSERT_GE(row, 0);
    // The screen column: the row's characters before it (a border glyph is several bytes).
    std::string before = rows[size_t(row)].substr(0, size_t(col));
    int cells = 0;
    for (unsigned char ch : before) cells += (ch & 0xC0) != 0x80;
    std::string at = std::to_string(cells - 2 + 1) + ";" + std::to_string(row + 1);
    s.send("\x1b[<0;" + at + "M\x1b[<0;" + at + "m");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "y                = 2 (int)"); }))
        << s.screen_as_expectation();
    EXPECT_TRUE(screen_has(s, "x                = 1 (int)")) << s.screen_as_expectation();
    s.send("\t");
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "y                = 2 (int)"); }))
        << s.screen_as_expectation();
    // The pane has the focus: the first :q! closes it, the second the editor.
    s.send("\x1b:q!\r");
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "[debug]"); }))
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

// The value tip opened by K on a variable and a nested member opened by a double click in it;
// `:float dbg` hides and shows the [debug] pane.
// `:dbg stop` to an adapter that never answers: it is killed after the bound with a message,
// the pane keeps none of the session's variables, and `:run debug` starts a new session.
TEST_F(Fake_Adapter, StopEndsAnAdapterThatNeverAnswersAndRunDebugWorksAgain) {
    write_script(stop_script()); // past the script it answers nothing, disconnect included
    start_debugging();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "= 3 (int)"); }))
        << s.screen_as_expectation();
    s.send(":dbg stop\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: shutting down"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] {
        return screen_has(s, "dbg: the adapter did not end after :dbg stop");
    })) << s.screen_as_expectation();
    EXPECT_FALSE(screen_has(s, "= 3 (int)")) << s.screen_as_expectation();
    write_script({"expect initialize", "reply {}", "expect launch", "reply"});
    s.send(":run debug\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: booting"); }))
        << s.screen_as_expectation();
    s.send(":dbg stop\r:q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

TEST_F(Fake_Adapter, ADoubleClickInTheValueTipOpensAMemberAndFloatDbgTogglesThePane) {
    std::vector<std::string> script = stop_script();
    // Every evaluation is a struct whose member `inner` is that struct again.
    script.front() = "auto evaluate {\"result\":\"{...}\",\"type\":\"point\","
                     "\"variablesReference\":9}";
    script.back() = "auto variables {\"variables\":[{\"name\":\"x\",\"value\":\"1\","
                    "\"type\":\"int\",\"variablesReference\":0},{\"name\":\"inner\","
                    "\"value\":\"{...}\",\"type\":\"point\",\"variablesReference\":9}]}";
    write_script(script);
    start_debugging();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: paused at t.c:2"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "Variables (frame #0 main)"); }))
        << s.screen_as_expectation();
    s.send(":float dbg\r");
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "Variables (frame #0 main)"); }))
        << s.screen_as_expectation();
    s.send(":float dbg\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "Variables (frame #0 main)"); }))
        << s.screen_as_expectation();

    // K on `pt` in the source opens the tip with the struct's members.
    s.send("jwwK");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "inner"); })) << s.screen_as_expectation();
    auto count = [&](std::string_view text) {
        int n = 0;
        for (const std::string& r : s.rows())
            for (size_t at = r.find(text); at != std::string::npos; at = r.find(text, at + 1)) ++n;
        return n;
    };
    int before = count("inner");
    // Two presses on `inner` close together: its own members open beneath it.
    std::vector<std::string> rows = s.rows();
    int row = -1, col = -1;
    for (size_t r = 0; r < rows.size() && row < 0; ++r)
        if (size_t at = rows[r].find("inner"); at != std::string::npos) {
            row = int(r);
            int cells = 0;
            for (size_t i = 0; i < at; ++i) cells += (uint8_t(rows[r][i]) & 0xC0) != 0x80;
            col = cells;
        }
    ASSERT_GE(row, 0);
    std::string at = std::to_string(col + 1) + ";" + std::to_string(row + 1);
    s.send("\x1b[<0;" + at + "M\x1b[<0;" + at + "m\x1b[<0;" + at + "M\x1b[<0;" + at + "m");
    ASSERT_TRUE(s.wait_until([&] { return count("inner") > before; })) << s.screen_as_expectation();
    s.send("\x1b");
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

// A stop in a file the user opened by a relative name and has edited is shown in that very editor:
// no reload from disk, no second editor of the file; the edit and its undo stay, inline values
// show.
TEST_F(Fake_Adapter, AStopInTheUsersOwnEditedFileShowsItThereWithItsEditsAndUndo) {
    write_script(stop_script());
    ASSERT_TRUE(s.start({"-t", "t.c"}));
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "int main(void) {"); }));
    s.send(":3\rA // mine\x1b");
    ASSERT_TRUE(s.wait_until([&] {
        return screen_has(s, "{1, 2}; // mine") && screen_has(s, "-- NORMAL --");
    })) << s.screen_as_expectation();
    break_on_line_2();
    debug_t();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: paused at t.c:2"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "    int a = 3; a = 3"); }))
        << "inline values in the user's editor\n"
        << s.screen_as_expectation();
    EXPECT_TRUE(screen_has(s, "{1, 2}; // mine")) << s.screen_as_expectation();
    std::vector<std::string> rows = s.rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_NE(rows[0].find("int main(void) {"), std::string::npos) << "one tab, no tab bar\n"
                                                                   << s.screen_as_expectation();
    // The stop focused the user's editor.
    s.send("u");
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "// mine"); }))
        << "the edit is still in the editor's undo\n"
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

// Through a linked folder: the breakpoint set on the file's name there is drawn, and a stop the
// adapter reports under the resolved folder is shown in the same editor.
TEST_F(Fake_Adapter, ABreakpointThroughALinkedFolderIsDrawnAndItsStopFound) {
    std::string real = s.home / "real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    write_text(real + "/t.c", src_text);
    ASSERT_EQ(::symlink(real.c_str(), (s.home / "link").c_str()), 0);
    char resolved[4096];
    ASSERT_NE(::realpath(real.c_str(), resolved), nullptr);
    std::vector<std::string> script = stop_script();
    for (std::string& line : script)
        if (size_t at = line.find(s.home / "t.c"); at != std::string::npos)
            line.replace(at, (s.home / "t.c").size(), std::string(resolved) + "/t.c");
    write_script(script);
    ASSERT_TRUE(s.start({"-t", "link/t.c"}));
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "int main(void) {"); }));
    break_on_line_2();
    // Not verified yet: the hollow sign, in the gutter of the breakpoint's row.
    ASSERT_TRUE(s.wait_until([&] {
        return s.rows().size() > 1 && s.rows()[1].find("\xE2\x97\x8B") == 0;
    })) << s.screen_as_expectation();
    debug_t();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: paused at t.c:2"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "    int a = 3; a = 3"); }))
        << s.screen_as_expectation();
    std::vector<std::string> rows = s.rows();
    ASSERT_GT(rows.size(), 1u);
    EXPECT_NE(rows[0].find("int main(void) {"), std::string::npos) << s.screen_as_expectation();
    EXPECT_EQ(rows[1].find("\xE2\x96\xB6"), 0u) << "the stopped line's chevron\n"
                                                << s.screen_as_expectation();
    s.send(":breakpoints\r");
    // The breakpoint's row names the file and carries the line's source text.
    ASSERT_TRUE(s.wait_until([&] {
        for (const std::string& r : s.rows())
            if (r.find("link/t.c:2:") != std::string::npos)
                return r.find("int a = 3;") != std::string::npos;
        return false;
    })) << s.screen_as_expectation();
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

const std::string c_program = "typedef struct { const char *data; long long len; } string;\n"
                              "int main(void) {\n"
                              "    string s = {\"hello odin\", 10};\n"
                              "    int a = 3, b = 4;\n"
                              "    int c = a + b;\n"
                              "    return c - 7 + (int)s.len - 10;\n"
                              "}\n";

// Builds the C program in `dir` (the home folder when empty), opens its source as `folder` + "t.c",
// sets a breakpoint on line 5 and debugs `folder` + "t" to that stop under lldb-dap.
void paused_on_line_5(screen::Session& s, const std::string& dir = "",
                      const std::string& folder = "") {
    s.timeout_ms = 60000;
    std::string built_in = dir.empty() ? s.home.path : dir;
    write_text(built_in + "/t.c", c_program);
    std::string build = "cd '" + built_in + "' && gcc -g -O0 -o t t.c";
    ASSERT_EQ(std::system(build.c_str()), 0);
    s.env.push_back(std::string("LLDB_DAP=") + LLDB_DAP_PATH);
    ASSERT_TRUE(s.start({"-t", folder + "t.c"}));
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "int main(void) {"); }));
    s.send(":5\r:break\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: breakpoint set at t.c:5"); }))
        << s.screen_as_expectation();
    s.send(":run debug set ./" + folder + "t\r:run debug\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: paused at t.c:5"); }))
        << s.screen_as_expectation();
}

// The text of the lowest status popup on the screen (the newest), without its bar and frame.
std::string newest_popup(const screen::Session& s) {
    const std::string bar = "\xE2\x96\x8C ";
    std::string text;
    for (const std::string& r : s.rows()) {
        size_t at = r.rfind(bar);
        if (at == std::string::npos) continue;
        text = r.substr(at + bar.size());
        if (size_t end = text.rfind("\xE2\x94\x82"); end != std::string::npos) text.resize(end);
        while (!text.empty() && text.back() == ' ') text.pop_back();
    }
    return text;
}

#define SKIP_WITHOUT_LLDB_DAP()                                                                    \
    if (std::string(LLDB_DAP_PATH).empty()) GTEST_SKIP() << "lldb-dap is not installed";           \
    if (!testsupport::ptrace_allowed())                                                            \
    GTEST_SKIP() << "this machine refuses ptrace: nothing can be debugged"

TEST(Lldb_Dap, BreakRunEvaluateStepAndStopUnderTheRealAdapter) {
    SKIP_WITHOUT_LLDB_DAP();
    screen::Session s{24, 100};
    paused_on_line_5(s);
    if (HasFatalFailure()) return;
    // The whole status text, as the newest status popup shows it.
    s.send(":eval a+b\r");
    ASSERT_TRUE(s.wait_until([&] { return newest_popup(s).starts_with("= "); }))
        << s.screen_as_expectation();
    EXPECT_EQ(newest_popup(s), "= 7 (int)") << s.screen_as_expectation();
    s.send(":eval s\r");
    ASSERT_TRUE(s.wait_until([&] { return newest_popup(s) != "= 7 (int)"; }))
        << s.screen_as_expectation();
    EXPECT_EQ(newest_popup(s), "= \"hello odin\" (string)") << s.screen_as_expectation();
    s.send(":next\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: paused at t.c:6"); }))
        << s.screen_as_expectation();
    s.send(":dbg stop\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: terminated"); }))
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

// The program built in its own folder, its source opened through a link to that folder: the
// breakpoint set there is hit, and the stop is shown in the same editor.
TEST(Lldb_Dap, ABreakpointSetThroughALinkedFolderIsHit) {
    SKIP_WITHOUT_LLDB_DAP();
    screen::Session s{24, 100};
    std::string real = s.home / "real";
    ASSERT_EQ(::mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(real.c_str(), (s.home / "link").c_str()), 0);
    paused_on_line_5(s, real, "link/");
    if (HasFatalFailure()) return;
    std::vector<std::string> rows = s.rows();
    ASSERT_GT(rows.size(), 4u);
    EXPECT_EQ(rows[4].find("\xE2\x96\xB6"), 0u) << s.screen_as_expectation();
    EXPECT_NE(rows[0].find("typedef struct"), std::string::npos) << s.screen_as_expectation();
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

// The first row of the screen that holds `text`, or an empty string.
std::string row_with(const screen::Session& s, std::string_view text) {
    for (const std::string& r : s.rows())
        if (r.find(text) != std::string::npos) return r;
    return "";
}

// The address after "@ 0x" in the [memory] pane's header.
uint64_t shown_address(const screen::Session& s) {
    std::string r = row_with(s, "  @ 0x");
    size_t at = r.find("  @ 0x");
    return at == std::string::npos ? 0 : std::stoull(r.substr(at + 6), nullptr, 16);
}

// Under lldb-dap, which has no readMemory, the bytes come from lldb's own memory command.
TEST(Lldb_Dap, TheMemoryViewDumpsPagesSwitchesToBitsAndFollowsAStep) {
    SKIP_WITHOUT_LLDB_DAP();
    screen::Session s{30, 120};
    paused_on_line_5(s);
    if (HasFatalFailure()) return;
    // A string is read at its data pointer.
    s.send(":mem s 16\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "s  @ 0x"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "|hello od in"); }))
        << s.screen_as_expectation();
    EXPECT_TRUE(screen_has(s, "68 65 6c 6c 6f 20 6f 64  69 6e 00")) << s.screen_as_expectation();
    s.send("\x1b");
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "[memory]"); }))
        << s.screen_as_expectation();

    // The struct itself: 32 bytes, paged forward and back, then as bits.
    s.send(":mem &s 32\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "&s  @ 0x"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "32 bytes  hex"); }))
        << s.screen_as_expectation();
    uint64_t base = shown_address(s);
    ASSERT_NE(base, 0u) << s.screen_as_expectation();
    // Its second 8 bytes are the length, 10.
    std::string first = fmt_hex(base);
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, first); })) << s.screen_as_expectation();
    EXPECT_NE(row_with(s, first).find(" 0a 00 00 00 00 00 00 00  |"), std::string::npos)
        << s.screen_as_expectation();
    s.send("]");
    ASSERT_TRUE(s.wait_until([&] { return shown_address(s) == base + 32; }))
        << s.screen_as_expectation();
    s.send("[");
    ASSERT_TRUE(s.wait_until([&] { return shown_address(s) == base; }))
        << s.screen_as_expectation();
    s.send("b");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "32 bytes  binary"); }))
        << s.screen_as_expectation();
    EXPECT_NE(row_with(s, fmt_hex(base + 8)).find("00001010 00000000"), std::string::npos)
        << s.screen_as_expectation();
    s.send("b");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "32 bytes  hex"); }))
        << s.screen_as_expectation();
    s.send("\x1b");
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "[memory]"); }))
        << s.screen_as_expectation();

    // c is not yet computed on line 5; after the step the dump read again shows 7.
    s.send(":mem &c 16\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "&c  @ 0x"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "16 bytes  hex"); }))
        << s.screen_as_expectation();
    uint64_t c_at = shown_address(s);
    // Back to the source, leaving the pane open, and step.
    s.send("\x17\x17");
    s.send(":next\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: paused at t.c:6"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] {
        return row_with(s, fmt_hex(c_at)).find(fmt_hex(c_at) + "  07 00 00 00") !=
               std::string::npos;
    })) << s.screen_as_expectation();
    s.send(":dbg stop\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: terminated"); }))
        << s.screen_as_expectation();
    EXPECT_TRUE(s.wait_until([&] { return !screen_has(s, "[memory]"); }))
        << "the pane ends with the session\n"
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

// Sends a press and release of the left button on the screen cell of `text`'s first character in
// the first row holding it; false when no row holds it.
bool click_on(screen::Session& s, std::string_view text) {
    std::vector<std::string> rows = s.rows();
    for (size_t r = 0; r < rows.size(); ++r) {
        size_t at = rows[r].find(text);
        if (at == std::string::npos) continue;
        int cells = 0;
        for (size_t i = 0; i < at; ++i) cells += (uint8_t(rows[r][i]) & 0xC0) != 0x80;
        std::string cell = std::to_string(cells + 1) + ";" + std::to_string(r + 1);
        s.send("\x1b[<0;" + cell + "M\x1b[<0;" + cell + "m");
        return true;
    }
    return false;
}

// lldb-dap sets variables but not expressions: the value prompt says which rows it can edit.
TEST(Lldb_Dap, TheSetValuePromptSaysWhatTheAdapterCanSet) {
    SKIP_WITHOUT_LLDB_DAP();
    screen::Session s{30, 120};
    paused_on_line_5(s);
    if (HasFatalFailure()) return;
    s.send(":watch a\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: watch #1 added"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "1.     a = 3 (int)"); }))
        << s.screen_as_expectation();
    // A local (the first row naming a): the prompt holds its value, and the new one reaches
    // the program.
    // The status popups cover the pane's right part: rows are clicked once they are gone.
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "\xE2\x96\x8C"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(click_on(s, "a = 3 (int)"));
    s.send("i");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, ":dbg-set 3"); }))
        << s.screen_as_expectation();
    EXPECT_TRUE(screen_has(s, "dbg: set a =")) << s.screen_as_expectation();
    s.send("\x7f"
           "9\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "    a = 9 (int)"); }))
        << s.screen_as_expectation();
    // A watch would need setExpression, which lldb-dap does not offer.
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "1.     a = 9 (int)"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(s.wait_until([&] { return !screen_has(s, "\xE2\x96\x8C"); }))
        << s.screen_as_expectation();
    ASSERT_TRUE(click_on(s, "1.     a = 9 (int)"));
    s.send("i");
    ASSERT_TRUE(s.wait_until([&] {
        return screen_has(s, "dbg: this adapter cannot assign to expressions");
    })) << s.screen_as_expectation();
    EXPECT_FALSE(screen_has(s, ":dbg-set")) << s.screen_as_expectation();
    // Back in the source by a click, the session ends.
    ASSERT_TRUE(click_on(s, "int main(void)"));
    s.send(":dbg stop\r");
    ASSERT_TRUE(s.wait_until([&] { return screen_has(s, "dbg: terminated"); }))
        << s.screen_as_expectation();
    s.send(":q!\r");
    EXPECT_EQ(s.wait_exit(), 0) << s.screen_as_expectation();
}

} // namespace
