// The program's start and end in a real pseudo-terminal: what it writes to take the terminal
// over and to give it back, the terminal's state afterwards, the signals that end it, the log,
// and what it does without a terminal.
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <vector>

#include "tests/screen/screen_harness.h"
#include "tests/support/text_pattern.h"

namespace {

// Written out here from the terminal's protocol, not taken from the program.
const std::string setup = "\x1b[?1049h\x1b[22;0t\x1b[?7l\x1b[?1000h\x1b[?1003h\x1b[?1006h"
                          "\x1b[?2004h\x1b[?1004h\x1b[>1u\x1b[>4;2m\x1b[?u\x1b[H\x1b[2J";
const std::string restore = "\x1b[<u\x1b[>4;0m\x1b[?1004l\x1b[?2004l\x1b[?1006l\x1b[?1003l"
                            "\x1b[?1002l\x1b[?1000l\x1b[?7h\x1b[0m\x1b[0 q\x1b[?25h\x1b[?1049l"
                            "\x1b[23;0t";

std::vector<std::string> log_lines(const screen::Session& s) {
    std::ifstream in(s.home / ".editor.log");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// The message part of each log line, in order.
std::vector<std::string> log_messages(const screen::Session& s) {
    std::vector<std::string> out;
    for (const std::string& line : log_lines(s)) {
        size_t colon = line.find(": ", line.find(']'));
        out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
    }
    return out;
}

bool ready(screen::Session& s) {
    return s.wait_until([&] {
        for (const std::string& m : log_messages(s))
            if (m == "editor ready") return true;
        return false;
    });
}

TEST(Program, TakesTheTerminalOverAndGivesItBackByteForByte) {
    screen::Session s;
    ASSERT_TRUE(s.start({"-t"}));
    ASSERT_TRUE(s.wait_for_output(setup));
    EXPECT_EQ(s.raw_output().substr(0, setup.size()), setup) << "nothing before the set-up";
    ASSERT_TRUE(ready(s));
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string& out = s.raw_output();
    ASSERT_GE(out.size(), restore.size());
    EXPECT_EQ(out.substr(out.size() - restore.size()), restore) << "nothing after the restore";
}

struct Quit_Case {
    const char* name;
    int sig;         // 0: typed
    const char* log; // what the log says of the end
};

const char* const closing = "console closing \xE2\x80\x94 saving and terminating";

class Quit : public ::testing::TestWithParam<Quit_Case> {};

TEST_P(Quit, LeavesTheTerminalAsItWasAndShutsDownCleanly) {
    screen::Session s;
    ASSERT_TRUE(s.start({"-t", "notes.txt"}));
    std::string before = s.stty_at_start();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(ready(s));
    EXPECT_NE(s.stty_g(), before) << "raw mode while it runs";
    if (GetParam().sig)
        s.signal(GetParam().sig);
    else
        s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.stty_g(), before);
    std::vector<std::string> messages = log_messages(s);
    std::vector<std::string> want = {"editor starting", "terminal mode", "editor ready"};
    if (*GetParam().log) want.push_back(GetParam().log);
    want.push_back("clean shutdown complete");
    if (!*GetParam().log) {
        for (const std::string& m : messages) EXPECT_NE(m, closing);
    }
    std::vector<std::string> seen;
    for (const std::string& m : messages)
        for (const std::string& w : want)
            if (m == w) seen.push_back(m);
    EXPECT_EQ(seen, want);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "clean shutdown complete");
}

INSTANTIATE_TEST_SUITE_P(Ends, Quit,
                         ::testing::Values(Quit_Case{"SIGTERM", SIGTERM, closing},
                                           Quit_Case{"SIGHUP", SIGHUP, closing},
                                           Quit_Case{"SIGINT", SIGINT, closing},
                                           Quit_Case{"typed_quit", 0, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Program, AHungUpTerminalEndsTheProgramCleanly) {
    screen::Session s;
    ASSERT_TRUE(s.start({"-t"}));
    ASSERT_TRUE(ready(s));
    s.hang_up();
    EXPECT_EQ(s.wait_exit(), 0);
    std::vector<std::string> messages = log_messages(s);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "clean shutdown complete");
}

TEST(Program, WithoutATerminalItSaysSoAndExitsTwo) {
    testsupport::Temp_Dir home;
    testsupport::write_text(home / ".editor", "memorylimit 64\n");
    for (std::vector<std::string> args :
         {std::vector<std::string>{"-t"}, std::vector<std::string>{"notes.txt"},
          std::vector<std::string>{"--tui", "notes.txt"}}) {
        screen::Run_Result r = screen::run_without_terminal(args, home.path);
        EXPECT_EQ(r.status, 2) << args[0];
        EXPECT_EQ(r.err, "editor: terminal mode needs a console\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(Program, EveryDescriptorBeyondTheStandardOnesIsCloseOnExec) {
    screen::Session s;
    ASSERT_TRUE(s.start({"-t"}));
    ASSERT_TRUE(ready(s));
    std::string dir = "/proc/" + std::to_string(s.pid()) + "/fdinfo";
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    ASSERT_NE(d, nullptr);
    int checked = 0;
    while (dirent* ent = readdir(d.get())) {
        std::string name = ent->d_name;
        if (name == "." || name == ".." || std::stoi(name) <= 2) continue;
        // A descriptor the program held only for a moment (a file being read) can be gone
        // between the listing and the open; there is nothing left of it to check.
        std::ifstream in(dir + "/" + name);
        std::string key, flags;
        while (in >> key && key != "flags:") {
        }
        in >> flags;
        if (flags.empty()) continue;
        EXPECT_NE(std::stoul(flags, nullptr, 8) & 02000000, 0u) << "descriptor " << name;
        ++checked;
    }
    EXPECT_GE(checked, 3) << "the log, the queue's eventfd and the signal pipe";
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0);
}

// Idle, the loop sleeps in one read of the terminal, and a timer (the file-watch timer's, at most
// 2 s ahead) sends SIGURG to its thread to end that read.
TEST(Program, IdleItSleepsInOneReadOfTheTerminal) {
    screen::Session s;
    ASSERT_TRUE(s.start({"-t"}));
    ASSERT_TRUE(ready(s));
    std::string proc = "/proc/" + std::to_string(s.pid());
    std::vector<std::string> fields;
    bool sleeping = s.wait_until([&] {
        std::ifstream in(proc + "/syscall");
        fields.clear();
        for (std::string f; in >> f;) fields.push_back(f);
        return fields.size() >= 4 && fields[0] == std::to_string(SYS_read); // (fd, buf, count)
    });
    if (fields.empty()) GTEST_SKIP() << "cannot read " << proc << "/syscall";
    ASSERT_TRUE(sleeping) << (fields.empty() ? "" : fields[0]);
    long fd = std::stol(fields[1], nullptr, 16);
    struct stat read_st {
    }, tty_st{};
    ASSERT_EQ(stat((proc + "/fd/" + std::to_string(fd)).c_str(), &read_st), 0);
    ASSERT_EQ(stat((proc + "/fd/0").c_str(), &tty_st), 0);
    EXPECT_EQ(read_st.st_rdev, tty_st.st_rdev) << "the read is of the terminal";

    std::ifstream timers(proc + "/timers");
    std::string all((std::istreambuf_iterator<char>(timers)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("signal: " + std::to_string(SIGURG) + "/"), std::string::npos) << all;
    EXPECT_NE(all.find("tid." + std::to_string(s.pid()) + "\n"), std::string::npos) << all;

    // Asleep, the thread is woken only by its timers: a few times in a second, not more.
    auto switches = [&] {
        std::ifstream in(proc + "/task/" + std::to_string(s.pid()) + "/status");
        for (std::string line; std::getline(in, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        return -1L;
    };
    long before = switches();
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LE(switches() - before, 4);
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Program, AResizeIsTakenUp) {
    screen::Session s(24, 80);
    ASSERT_TRUE(s.start({"-t"}));
    ASSERT_TRUE(ready(s));
    size_t before = s.raw_output().size();
    s.resize(30, 100);
    // The next frame after a resize clears the whole terminal again.
    EXPECT_TRUE(
        s.wait_until([&] { return s.raw_output().find("\x1b[2J", before) != std::string::npos; }));
    s.signal(SIGTERM);
    EXPECT_EQ(s.wait_exit(), 0);
}

// A command that keeps the UI thread busy for over 5 s is logged as a stall with where the thread
// stood, and once more when it is over; the editor goes on as before.
TEST(Program, AStallOfTheUiThreadIsLoggedWithItsPositionAndItsEnd) {
    screen::Session s;
    ASSERT_TRUE(s.start({"-t", "notes.txt"}));
    ASSERT_TRUE(ready(s));
    s.send(":lua local t = os.time() while os.time() - t < 7 do end\r");
    s.timeout_ms = 60000;
    auto has = [&](const std::string& start) {
        for (const std::string& m : log_messages(s))
            if (m.rfind(start, 0) == 0) return true;
        return false;
    };
    ASSERT_TRUE(s.wait_until([&] { return has("UI thread resumed after ~"); }));
    // "<head><ms><middle><state><tail>": the milliseconds and the state, or nothing.
    auto parse = [](const std::string& m, std::string_view head, std::string_view middle,
                    std::string_view tail, int64_t& ms, std::string& state) {
        if (m.rfind(head, 0) != 0) return false;
        size_t num = head.size(), mid = m.find(middle, num);
        if (mid == std::string::npos || mid == num) return false;
        ms = std::stoll(m.substr(num, mid - num));
        size_t at = mid + middle.size();
        size_t end = tail.empty() ? m.size() : m.find(tail, at);
        if (end == std::string::npos) return false;
        state = m.substr(at, end - at);
        return true;
    };
    std::vector<std::string> seen;
    for (const std::string& m : log_messages(s)) {
        int64_t ms = 0;
        std::string state;
        if (parse(m, "UI thread stalled ", "ms in ", " \xE2\x80\x94 position follows", ms, state)) {
            seen.push_back("stalled in " + state);
            EXPECT_GE(ms, 5000);
            EXPECT_LT(ms, 15000);
        } else if (m.rfind("ui-thread ip=0x", 0) == 0) {
            seen.push_back("position");
        } else if (parse(m, "UI thread resumed after ~", "ms stuck in ", "", ms, state)) {
            seen.push_back("resumed in " + state);
            EXPECT_GE(ms, 5000);
        }
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"stalled in key", "position", "resumed in key"}));
    s.timeout_ms = 15000;
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

struct Bound_Case {
    const char* name;
    int sig;
    const char* log;
};

class Exit_Bound : public ::testing::TestWithParam<Bound_Case> {};

// A Lua loop holds the UI thread: the signal still ends the program once its bound is over, the
// terminal given back as it was, the log saying why, and the keys typed before the loop (held back
// by the swap throttle) in the swap file.
TEST_P(Exit_Bound, EndsTheProgramWhateverTheUiThreadIsDoing) {
    screen::Session s;
    testsupport::write_text(s.home / "notes.txt", "text\n");
    ASSERT_TRUE(s.start({"-t", "notes.txt"}));
    std::string before = s.stty_at_start();
    ASSERT_TRUE(ready(s));
    s.send("ione");
    ASSERT_TRUE(screen::shows_text(s, "onetext"));
    s.send(" two\x1b");
    ASSERT_TRUE(screen::shows_text(s, "-- NORMAL --"));
    s.send(":lua while true do end\r");
    ASSERT_TRUE(s.wait_until([&] {
        return screen::swap_files(s).find("one twotext") != std::string::npos;
    })) << screen::swap_files(s);
    s.signal(GetParam().sig);
    EXPECT_EQ(s.wait_exit(), 1) << s.screen_as_expectation();
    EXPECT_EQ(s.stty_g(), before);
    const std::string& out = s.raw_output();
    ASSERT_GE(out.size(), restore.size());
    EXPECT_EQ(out.substr(out.size() - restore.size()), restore) << "the terminal given back";
    std::vector<std::string> messages = log_messages(s);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), GetParam().log);
    EXPECT_NE(screen::swap_files(s).find("one twotext"), std::string::npos)
        << "the swap file is kept";
}

INSTANTIATE_TEST_SUITE_P(
    Signals, Exit_Bound,
    ::testing::Values(
        Bound_Case{"SIGTERM", SIGTERM,
                   "SIGTERM: not ended within 4500 ms \xE2\x80\x94 terminal restored, exiting"},
        Bound_Case{"SIGHUP", SIGHUP,
                   "SIGHUP: not ended within 4500 ms \xE2\x80\x94 terminal restored, exiting"}),
    [](const auto& info) { return std::string(info.param.name); });

// A crash gives the terminal back as it was, logs the signal and the return addresses as the
// log's last two lines, and the process dies of the signal itself.
class Crash : public ::testing::TestWithParam<int> {};

TEST_P(Crash, RestoresTheTerminalLogsTwoFatalLinesAndDiesOfTheSignal) {
    screen::Session s;
    ASSERT_TRUE(s.start({"-t", "notes.txt"}));
    std::string before = s.stty_at_start();
    ASSERT_TRUE(ready(s));
    ASSERT_NE(s.stty_g(), before);
    size_t shown = s.raw_output().size();
    s.signal(GetParam());
    EXPECT_EQ(s.wait_exit(), 128 + GetParam());
    EXPECT_EQ(s.stty_g(), before);
    const std::string& out = s.raw_output();
    ASSERT_GE(out.size(), shown + restore.size());
    EXPECT_EQ(out.substr(out.size() - restore.size()), restore);
    std::vector<std::string> lines = log_lines(s);
    ASSERT_GE(lines.size(), 2u);
    const std::string& code = lines[lines.size() - 2];
    std::vector<std::string> h;
    std::string head = "win/main: code=" + std::to_string(GetParam()) + " addr=0x";
    EXPECT_NE(code.find(" FATAL "), std::string::npos) << code;
    ASSERT_TRUE(testsupport::ends_with_pattern(code, {head, " base=0x", ""}, h)) << code;
    for (const std::string& hex : h) {
        EXPECT_NE(hex[0], '0') << "no leading zeros: " << code;
        EXPECT_EQ(hex.find_first_of("ABCDEF"), std::string::npos) << "lower case: " << code;
    }
    // The stack: 16 upper-case digits an address, the first right after the word.
    const std::string& stack = lines.back();
    EXPECT_NE(stack.find(" FATAL "), std::string::npos) << stack;
    size_t at = stack.find("win/main: stack");
    ASSERT_NE(at, std::string::npos) << stack;
    std::string addresses = stack.substr(at + 15);
    ASSERT_EQ((addresses.size() + 1) % 17, 0u) << stack;
    for (size_t i = 0; i < addresses.size(); ++i) {
        char c = addresses[i];
        if (i % 17 == 16)
            EXPECT_EQ(c, ' ') << stack;
        else
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << stack;
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, Crash,
                         ::testing::Values(SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A SIGTERM that comes while the terminal is already raw but the program is still setting up
// (here: its first write to the terminal is held back) ends it in order like any other.
TEST(Program, ASignalDuringTheTakeOverStillGivesTheTerminalBack) {
    screen::Session s;
    s.output_suspended_at_start = true;
    ASSERT_TRUE(s.start({"-t"}));
    std::string before = s.stty_at_start();
    ASSERT_TRUE(s.wait_until([&] { return s.stty_g() != before; })) << "raw mode";
    s.signal(SIGTERM);
    s.resume_output();
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.stty_g(), before);
    const std::string& out = s.raw_output();
    ASSERT_GE(out.size(), restore.size());
    EXPECT_EQ(out.substr(out.size() - restore.size()), restore);
    std::vector<std::string> messages = log_messages(s);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "clean shutdown complete");
}

// `--register-assoc -t` writes the desktop entry and the icon and ends; `--unregister-assoc -t`
// removes them; a write that fails ends the program with status 1 and an Error line.
TEST(Program, FileAssociationsFromTheCommandLine) {
    screen::Session reg;
    testsupport::Temp_Dir data;
    reg.env.push_back("LOCALAPPDATA=" + data.path);
    ASSERT_TRUE(reg.start({"--register-assoc", "-t"}));
    EXPECT_EQ(reg.wait_exit(), 0);
    std::string entry = testsupport::read_text(data / "applications/editor.desktop");
    EXPECT_NE(entry.find("Exec=\"" + screen::editor_binary() + "\" -t %f\n"), std::string::npos)
        << entry;
    EXPECT_EQ(testsupport::read_text(data / "Editor/editor.ico").size(), 285478u);
    std::vector<std::string> lines = log_lines(reg);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("INFO "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find("win/assoc: assoc: registered 39 extensions (18 types)"),
              std::string::npos)
        << lines.back();

    screen::Session unreg;
    unreg.env.push_back("LOCALAPPDATA=" + data.path);
    ASSERT_TRUE(unreg.start({"--unregister-assoc", "-t"}));
    EXPECT_EQ(unreg.wait_exit(), 0);
    EXPECT_FALSE(std::ifstream(data / "applications/editor.desktop").good());
    EXPECT_FALSE(std::ifstream(data / "Editor/editor.ico").good());
    EXPECT_EQ(log_messages(unreg).back(), "assoc: unregistered 39 extensions");

    screen::Session failing;
    testsupport::Temp_Dir blocked;
    testsupport::write_text(blocked / "applications", "not a folder");
    failing.env.push_back("LOCALAPPDATA=" + blocked.path);
    ASSERT_TRUE(failing.start({"--register-assoc", "-t"}));
    EXPECT_EQ(failing.wait_exit(), 1);
    lines = log_lines(failing);
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("ERROR"), std::string::npos) << lines.back();
    EXPECT_EQ(log_messages(failing).back(), "E: assoc: cannot write editor.desktop");
}

// Of several one-shot tools only the first in argument order runs: a registration before a
// snapshot comparison registers, and a comparison before a registration compares and registers
// nothing.
TEST(Program, TheFirstOneShotToolInArgumentOrderRuns) {
    struct Case {
        std::vector<std::string> args;
        int status;
        bool registered;
    } cases[] = {
        {{"-t", "--register-assoc", "--render-diff=missing-a:missing-b:0:0"}, 0, true},
        {{"-t", "--render-diff=missing-a:missing-b:0:0", "--register-assoc"}, 2, false},
    };
    for (const Case& c : cases) {
        screen::Session s;
        testsupport::Temp_Dir data;
        s.env.push_back("LOCALAPPDATA=" + data.path);
        ASSERT_TRUE(s.start(c.args));
        EXPECT_EQ(s.wait_exit(), c.status) << c.args[1];
        EXPECT_EQ(std::ifstream(data / "applications/editor.desktop").good(), c.registered)
            << c.args[1];
    }
}

TEST(Program, AssocCommandReportsOnTheStatusLine) {
    screen::Session s;
    testsupport::Temp_Dir data;
    s.env.push_back("LOCALAPPDATA=" + data.path);
    ASSERT_TRUE(s.start({"-t"}));
    ASSERT_TRUE(ready(s));
    auto shows = [&](const std::string& text) {
        return s.wait_until([&] {
            for (const std::string& row : s.rows())
                if (row.find(text) != std::string::npos) return true;
            return false;
        });
    };
    s.send(":assoc\r");
    EXPECT_TRUE(shows("assoc: registered 39 extensions")) << s.screen_as_expectation();
    s.send(":unassoc\r");
    EXPECT_TRUE(shows("assoc: unregistered 39 extensions")) << s.screen_as_expectation();
    s.send(":q\r");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A shell command still running and a language server that ignores the exit notification are
// both ended by the shutdown: once the editor is gone, no process it started is left.
TEST(Program, ShutdownLeavesNoChildBehind) {
    screen::Session s;
    testsupport::write_text(s.home / "a.c", "int main(void) { return 0; }\n");
    std::string argv_file = s.home / "server.argv";
    ASSERT_TRUE(s.start({"-t", "a.c"}));
    ASSERT_TRUE(ready(s));
    s.send(":lsp server c " + std::string(FAKE_LSP) + " --argv " + argv_file + " --no-exit\r");
    s.send(":lsp on\r");
    s.send(":!sleep 300; echo never\r");
    std::vector<pid_t> started;
    ASSERT_TRUE(s.wait_until([&] {
        started = screen::descendants(s.pid());
        for (pid_t p : started) {
            std::ifstream in("/proc/" + std::to_string(p) + "/cmdline");
            std::string cmd((std::istreambuf_iterator<char>(in)), {});
            if (cmd.find("sleep") != std::string::npos) return true;
        }
        return false;
    })) << s.screen_as_expectation();
    // The language server joins when this build starts one on :lsp on.
    s.timeout_ms = 3000;
    pid_t server = 0;
    if (s.wait_until([&] {
            std::ifstream in(argv_file);
            return static_cast<bool>(in >> server) && server > 0;
        }))
        started.push_back(server);
    s.timeout_ms = 15000;
    s.signal(SIGHUP);
    EXPECT_EQ(s.wait_exit(), 0);
    std::vector<std::string> messages = log_messages(s);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "clean shutdown complete");
    for (pid_t p : started)
        EXPECT_TRUE(screen::ends(p)) << "process " << p << " outlived the editor";
}

} // namespace
