/*
 * Exercises the shell panes end to end: real commands run through the shell, and their output
 * comes back as messages that the test hands to the window procedure itself. A test starts a
 * command by typing ":!" keys or calling shell_start, then pumps messages until the session's slot
 * is free, and only then compares the pane's text, title and status. Where exact chunk boundaries
 * or stale messages matter, the test builds the messages by hand and delivers them directly, with
 * a quiet "sleep 30" holding the session open. The output cap is tested without a process, on a
 * session that lives on the test's stack.
 */
#include "windows/workers/shell_proc.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/editor.h"
#include "core/panetree/ops.h"
#include "core/panetree/tree_test_support.h"
#include "core/run_cfg/run_cfg.h"
#include "core/term/sanitize.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tui/input.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/base/app.h"
#include "windows/key_test_support.h"
#include "windows/message_window.h"

namespace {

using windows::Shell_Session;

// Each test gets a fresh app, a message window, a fixed wall clock and a temporary directory.
// Slots, app and clock source are global state, so TearDown has to put back what SetUp changed.
struct Shell : panetree_test::Tree_Test {
    testsupport::Temp_Dir dir;

    void SetUp() override {
        Tree_Test::SetUp();
        windows::app = windows::App{};
        // A clock that stands still: the titles' seconds and the status's milliseconds are 0.
        platform::clock::set_wall_source([] { return platform::clock::Wall_Time{1700000000, 0}; });
        // The readers post to the UI thread, so the message queue has to exist before a command
        // starts. ASSERT stops the test here, since without it each pump would just run to its
        // deadline.
        ASSERT_TRUE(windows::create_message_window());
    }
    void TearDown() override {
        // The order matters: sessions are stopped first, then the messages they left are run
        // through the window procedure, because the handlers are what frees the payloads. Only
        // then can the queue and the app go away.
        windows::shell_stop_all();
        platform::event_loop::Message m;
        while (platform::event_loop::take(m)) windows::window_proc(m.id, m.wparam, m.lparam);
        platform::event_loop::destroy();
        windows::app = windows::App{};
        platform::clock::set_wall_source(nullptr);
        Tree_Test::TearDown();
    }
    // Sends the bytes as key presses, so that the command line and key bindings are tested along
    // with the shell code. A "\r" in them is the Enter key.
    void type(std::string_view bytes) { windows_test::type_keys(bytes); }
    // Runs the UI thread's messages until `done`; false after ten seconds.
    bool pump_until(const std::function<bool()>& done) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // `done` is tested again after each single message, so the loop stops at the first message
        // that makes it true and leaves later ones queued. With nothing queued it sleeps a
        // millisecond, which gives the reader threads time to post.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            platform::event_loop::Message m;
            if (platform::event_loop::take(m))
                windows::window_proc(m.id, m.wparam, m.lparam);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    static std::string text(editor::Editor* e) { return std::string(editor::_rope_text(e->rope)); }
    static std::string name(editor::Editor* e) { return std::string(editor::editor_path(e)); }
    Shell_Session* session_of(editor::Editor* pane) {
        for (Shell_Session& s : windows::shell_sessions())
            if (s.in_use && s.pane == pane && s.pane_id == pane->id) return &s;
        return nullptr;
    }
    // Looks at all slots, not at one pane's, so waiting on it works only when no other long
    // command is meant to keep running.
    bool no_session_left() {
        for (Shell_Session& s : windows::shell_sessions())
            if (s.in_use) return false;
        return true;
    }
    // Runs a command to its end and returns its pane, which stays open and focused for the caller
    // to inspect and destroy. The wait is for all slots to be free, so a command still running
    // from earlier in the test would make it fail after ten seconds.
    editor::Editor* run(std::string_view command) {
        editor::Editor* source = focused();
        type(":!" + std::string(command) + "\r");
        editor::Editor* pane = focused();
        EXPECT_NE(pane, source);
        EXPECT_TRUE(pump_until([&] { return no_session_left(); })) << command;
        return pane;
    }
};

TEST_F(Shell, ACommandStreamsIntoAFloatNamedAfterItAndEndsWithItsExitLine) {
    editor::Editor* source = focused();
    type(":!echo hi; echo err >&2\r");
    editor::Editor* pane = focused();
    ASSERT_NE(pane, source);
    // No message has been pumped by the test yet, so the title still shows the running state, even
    // if the process itself has already ended.
    EXPECT_EQ(name(pane), "[! echo hi; echo err >&2] (running)");
    EXPECT_EQ(pane->mode, editor::Mode::Results);
    EXPECT_EQ(pane->picker, editor::PickerKind::ShellOutput);
    ASSERT_TRUE(pump_until([&] { return no_session_left(); }));
    // Both streams arrive through the same output, so "err" follows "hi" in the order the shell
    // wrote them.
    EXPECT_EQ(text(pane), "hi\nerr\n");
    EXPECT_EQ(name(pane), "[! echo hi; echo err >&2] (exit 0, 0s)");
    // The picker kind marks a pane whose command is running; it goes back to None at the end,
    // while the text stays.
    EXPECT_EQ(pane->picker, editor::PickerKind::None);
    EXPECT_EQ(pane->status.view(), "$ echo hi; echo err >&2 -> exit 0 (0ms)");
    // The view follows the output: the cursor on the last line.
    EXPECT_EQ(pane->cursor->line, 2);
}

TEST_F(Shell, ExitCodesSilenceAndTerminalControlsShowAsThePaneSays) {
    struct Case {
        const char* command;
        const char* text;
        const char* title;
    };
    // The doubled backslashes leave the escapes for the shell's printf to produce. In the last
    // row, 10% is replaced by 50% and that by 100%, each after a lone CR; the CR before the line
    // feed is part of a line end, so "100%" stays. A command that prints nothing gets a
    // placeholder line instead of an empty pane.
    const Case cases[] = {
        {"true", "(no output)\n", "[! true] (exit 0, 0s)"},
        {"echo x; exit 3", "x\n", "[! echo x; exit 3] (exit 3, 0s)"},
        {"printf '\\033[31mred\\033[0m\\n'", "red\n",
         "[! printf '\\033[31mred\\033[0m\\n'] (exit 0, 0s)"},
        {"printf '10%%\\r50%%\\r100%%\\r\\ndone\\n'", "100%\ndone\n",
         "[! printf '10%%\\r50%%\\r100%%\\r\\ndone\\n'] (exit 0, 0s)"},
    };
    for (const Case& c : cases) {
        editor::Editor* pane = run(c.command);
        EXPECT_EQ(text(pane), c.text) << c.command;
        EXPECT_EQ(name(pane), c.title) << c.command;
        panetree::destroy_float(pane);
    }
}

TEST_F(Shell, TheCommandReachesTheShellWholeHoweverLong) {
    // Far longer than the 255 bytes a session keeps of its command for titles. The count printed
    // by wc is 6000 only if the shell was given the full text and not that shortened copy.
    std::string word(6000, 'w');
    windows::shell_start(windows::app, focused(), "printf %s " + word + " | wc -c", {});
    editor::Editor* pane = focused();
    ASSERT_TRUE(pump_until([&] { return no_session_left(); }));
    EXPECT_EQ(text(pane), "6000\n");
}

TEST_F(Shell, QStopsTheCommandAndEveryProcessItStarted) {
    std::string pids = dir / "pids";
    // The shell puts one sleep in the background, writes that process's id to the file and then
    // waits in a second sleep. Stopping the shell alone would leave the first one running.
    type(":!sleep 100 & echo $! > " + pids + "; sleep 100\r");
    editor::Editor* pane = focused();
    // Waits for the line end and not just for the file, since a file that exists may still be
    // empty or hold only part of the number.
    ASSERT_TRUE(
        pump_until([&] { return testsupport::read_text(pids).find('\n') != std::string::npos; }));
    pid_t helper = static_cast<pid_t>(std::stol(testsupport::read_text(pids)));
    // Signal 0 delivers nothing and only checks that the process exists. Without this check the
    // test could pass with a helper that never ran.
    ASSERT_EQ(::kill(helper, 0), 0);
    // While the command runs, q stops it and leaves the pane open; the second q below, after the
    // session has ended, closes the pane.
    type("q");
    ASSERT_TRUE(pump_until([&] { return no_session_left(); }));
    // The temporary path in the middle of the title differs from run to run, so only its start and
    // its last 14 characters are compared. A stopped command shows exit code 1.
    EXPECT_EQ(name(pane).rfind("[! sleep 100 & echo $! > ", 0), 0u);
    EXPECT_EQ(name(pane).substr(name(pane).size() - 14), "] (exit 1, 0s)") << name(pane);
    // The helper in the background went with the shell (it may linger a moment as a zombie of
    // the process that adopted it).
    auto gone = [&] {
        if (::kill(helper, 0) != 0) return true;
        // In this file the process state follows the name in parentheses, so ") Z " means a
        // zombie: dead, but not yet collected by its parent, and therefore still found by kill.
        std::string stat = testsupport::read_text("/proc/" + std::to_string(helper) + "/stat");
        return stat.find(") Z ") != std::string::npos;
    };
    // Five seconds is far below the helper's own 100, so a helper that is gone by then was stopped
    // and did not just finish.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!gone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(gone());
    // Once the session is over, q closes the pane.
    ASSERT_EQ(focused(), pane);
    type("q");
    EXPECT_FALSE(panetree::editor_is_open(pane));
}

TEST_F(Shell, APaneClosedWhileItsCommandRunsIsNotWrittenToAgain) {
    editor::Editor* source = focused();
    // The short sleep leaves time to destroy the pane before "late" is printed, so the output
    // arrives for a pane that no longer exists.
    windows::shell_start(windows::app, source, "sleep 0.2; echo late", {});
    editor::Editor* pane = focused();
    Shell_Session* s = session_of(pane);
    ASSERT_NE(s, nullptr);
    panetree::destroy_float(pane);
    // Another pane may take the closed one's place, even its address: it is not the session's.
    windows::shell_start(windows::app, source, "sleep 30", {});
    editor::Editor* other = focused();
    std::string before = text(other);
    // Waits for this one slot, because the second command sleeps on for 30 seconds and
    // no_session_left would not come true in time.
    ASSERT_TRUE(pump_until([&] { return !s->in_use; }));
    EXPECT_EQ(text(other), before);
    EXPECT_EQ(name(other), "[! sleep 30] (running)");
}

TEST_F(Shell, ASeventeenthCommandIsRefused) {
    editor::Editor* source = focused();
    for (int i = 0; i < 16; ++i) {
        windows::shell_start(windows::app, source, "sleep 30", {});
        // Each start moves the focus to its new float; going back to the source makes all the
        // starts come from the same editor.
        panetree::focus_editor(source);
    }
    int floats = static_cast<int>(t().float_count);
    windows::shell_start(windows::app, source, "sleep 30", {});
    // The refusal is reported in the editor the command was started from, and the unchanged float
    // count shows that no empty pane was opened for it.
    EXPECT_EQ(source->status.view(), "E: too many shell sessions (kill one with q)");
    EXPECT_EQ(t().float_count, floats);
}

TEST_F(Shell, AMessageForAnEarlierOccupantOfTheSlotIsDropped) {
    editor::Editor* first = run("echo one");
    // The first command has ended, so its slot is free again and the next start takes it. The
    // ASSERTs below confirm that the slot is the same and its id is not, which is the situation
    // this test needs.
    Shell_Session& slot = windows::shell_sessions()[0];
    uint64_t old_id = slot.id;
    windows::shell_start(windows::app, focused(), "sleep 30", {});
    editor::Editor* second = focused();
    ASSERT_EQ(session_of(second), &slot);
    ASSERT_NE(slot.id, old_id);
    std::string before = text(second);
    // A late chunk and a late end of the earlier command: dropped, and each record freed by its
    // handler exactly once (freeing it again is refused as a double free).
    testsupport::Log_Capture log;
    // The allocator logs this text when it refuses to free a block twice. That makes ownership
    // testable: a free done here on purpose is refused only if the handler has already freed the
    // block.
    const std::string refused = "double free?";
    auto* chunk = static_cast<windows::Shell_Output_Message*>(
        app_memory::c_malloc(sizeof(windows::Shell_Output_Message)));
    char* bytes = static_cast<char*>(app_memory::c_malloc(5));
    std::memcpy(bytes, "late\n", 5);
    *chunk = {&slot, old_id, bytes, 5};
    // WM_APP + 15 carries a chunk of output and WM_APP + 16 the end of a process. The payload is
    // the address of the message record.
    windows::window_proc(windows::WM_APP + 15, 0, reinterpret_cast<uintptr_t>(chunk));
    EXPECT_EQ(log.count(refused), 0u);
    app_memory::c_free(bytes);
    app_memory::c_free(chunk);
    // Two refusals, one for the bytes and one for the record: the handler freed both although it
    // dropped the message. The exit message below has no separate bytes and adds just one, making
    // three.
    EXPECT_EQ(log.count(refused), 2u);
    auto* end = static_cast<windows::Shell_Exit_Message*>(
        app_memory::c_malloc(sizeof(windows::Shell_Exit_Message)));
    *end = {&slot, old_id, 7};
    windows::window_proc(windows::WM_APP + 16, 0, reinterpret_cast<uintptr_t>(end));
    EXPECT_EQ(log.count(refused), 2u);
    app_memory::c_free(end);
    EXPECT_EQ(log.count(refused), 3u);
    EXPECT_EQ(text(second), before);
    // The exit code 7 belonged to the earlier command, so the session now in the slot has to stay
    // running and unfinished.
    EXPECT_TRUE(slot.in_use);
    EXPECT_FALSE(slot.finished);
    EXPECT_EQ(text(first), "one\n");
    // A nil payload is handled by doing nothing.
    windows::window_proc(windows::WM_APP + 15, 0, 0);
    windows::window_proc(windows::WM_APP + 16, 0, 0);
}

TEST_F(Shell, OutputIsKeptUpToFourMiBNewestBytesLast) {
    // A session outside the slots, with no process or pane: append_capped needs only the buffer
    // fields. Nothing else releases its buffer, so the test frees it at the end.
    Shell_Session s;
    const int64_t MiB = 1048576;
    auto fill = [](int64_t n, char c) { return std::string(static_cast<size_t>(n), c); };
    struct Step {
        int64_t count;
        char byte;
        int64_t want_length;
    };
    // Three MiB, then two more: the oldest two go. A chunk of four MiB or more replaces all. Past
    // six MiB in all, exactly the overflow goes.
    const Step steps[] = {
        {3 * MiB, 'a', 3 * MiB}, {2 * MiB, 'b', 3 * MiB},     {5 * MiB, 'c', 4 * MiB},
        {MiB, 'd', 3 * MiB},     {4 * MiB - 1, 'e', 4 * MiB},
    };
    for (const Step& st : steps) {
        std::string chunk = fill(st.count, st.byte);
        windows::append_capped(s, chunk.data(), st.count);
        ASSERT_EQ(s.length, st.want_length);
        EXPECT_LE(s.capacity, windows::shell_output_cap);
        // The chunk is at the end, whole or its newest part.
        int64_t tail = std::min(st.count, s.length);
        EXPECT_EQ(std::string(s.output + s.length - tail, static_cast<size_t>(tail)),
                  fill(tail, st.byte));
    }
    // Before the last step the buffer holds 2 MiB of 'c' and then 1 MiB of 'd'. Adding 4 MiB - 1
    // of 'e' is 3 MiB - 1 over the cap; dropping exactly that leaves a single 'd' in front of the
    // 'e's.
    EXPECT_EQ(std::string(s.output, 1), "d");
    windows::append_capped(s, "x", 0);
    EXPECT_EQ(s.length, 4 * MiB);
    app_memory::c_free(s.output);
}

TEST_F(Shell, PiecewiseOutputShowsWhatTheWholeOutputShows) {
    const std::string stream = "one\r\n\x1b[1mtwo\x1b[0m\n[ 5%]\r[50%]\r[99%]\rdone\nno end";
    // The stream is 46 bytes long: step 1 cuts through every escape and CR LF, the middle steps
    // cut at shifting places, and 64 delivers it whole.
    for (size_t step : {1u, 2u, 3u, 7u, 64u}) {
        windows::shell_start(windows::app, focused(), "sleep 30", {});
        editor::Editor* pane = focused();
        Shell_Session* s = session_of(pane);
        ASSERT_NE(s, nullptr);
        for (size_t at = 0; at < stream.size(); at += step) {
            std::string piece = stream.substr(at, step);
            // The record and its bytes come from app_memory because the handler takes both over
            // and frees them there. They must not be touched after the window_proc call.
            auto* m = static_cast<windows::Shell_Output_Message*>(
                app_memory::c_malloc(sizeof(windows::Shell_Output_Message)));
            char* bytes = static_cast<char*>(app_memory::c_malloc(piece.size()));
            std::memcpy(bytes, piece.data(), piece.size());
            *m = {s, s->id, bytes, static_cast<int32_t>(piece.size())};
            windows::window_proc(windows::WM_APP + 15, 0, reinterpret_cast<uintptr_t>(m));
        }
        EXPECT_EQ(text(pane), "one\ntwo\ndone\nno end") << "step " << step;
        EXPECT_EQ(pane->cursor->line, 3);
        panetree::destroy_float(pane);
    }
}

// Long lines without a line end, lines rewound after several pieces, a CR LF or an escape split
// between pieces, and a line past the kept four MiB: the pane shows the cleaned kept output.
TEST_F(Shell, APaneFedInPiecesShowsTheCleanedKeptOutput) {
    const std::string long_line(20000, 'a');
    // Past the cap, and no two stretches of it alike, so that its kept part shows which it is.
    std::string counted;
    // More than 5 MiB of rising numbers without a line end, so the front of this line has to be
    // dropped. Repeated text could not show whether the right part was kept.
    for (int i = 0; counted.size() <= 5u * 1048576; ++i) counted += std::to_string(i) + ' ';
    // `shown` is worked out by hand: escapes go, a CR LF is a line end, a lone CR starts its line
    // again.
    struct Row {
        const char* name;
        std::string stream;
        std::vector<size_t> steps;
        std::string shown;
    } rows[] = {
        {"a long line in pieces",
         long_line + "\x1b[1mb\x1b[0m" + long_line,
         {4096, 7},
         long_line + "b" + long_line},
        {"a long line rewound",
         "top\n" + long_line + "\rshort\nafter",
         {4096, 3},
         "top\nshort\nafter"},
        {"rewound to the same start",
         "top\n" + long_line + "\r" + long_line + "!\rend",
         {4096},
         "top\nend"},
        {"progress over pieces",
         "[  1%] step\r[ 50%] step\r[100%] step\ndone",
         {1, 2, 5},
         "[100%] step\ndone"},
        {"a CR LF and escapes split",
         "ab\r\ncd\x1b[31mef\x1b]0;t\x07gh\r\n",
         {1, 2, 3},
         "ab\ncdefgh\n"},
        {"past the kept output", counted + "\rdone", {65536}, "done"},
    };
    for (const Row& r : rows)
        for (size_t step : r.steps) {
            windows::shell_start(windows::app, focused(), "sleep 30", {});
            editor::Editor* pane = focused();
            Shell_Session* s = session_of(pane);
            ASSERT_NE(s, nullptr);
            // Feeds the stream in pieces of `step` bytes; substr shortens the last piece when the
            // length is not a multiple of it.
            for (size_t at = 0; at < r.stream.size(); at += step) {
                std::string piece = r.stream.substr(at, step);
                auto* m = static_cast<windows::Shell_Output_Message*>(
                    app_memory::c_malloc(sizeof(windows::Shell_Output_Message)));
                char* bytes = static_cast<char*>(app_memory::c_malloc(piece.size()));
                std::memcpy(bytes, piece.data(), piece.size());
                *m = {s, s->id, bytes, static_cast<int32_t>(piece.size())};
                windows::window_proc(windows::WM_APP + 15, 0, reinterpret_cast<uintptr_t>(m));
            }
            std::string kept(s->output, static_cast<size_t>(s->length));
            // 4194305 is one more than the cap, so a buffer filled to exactly the cap passes.
            EXPECT_LT(kept.size(), 4194305u);
            // What is kept is the newest part of the stream, all of it when it fits.
            ASSERT_FALSE(kept.empty()) << r.name;
            ASSERT_LE(kept.size(), r.stream.size()) << r.name;
            // Compares the kept bytes with the end of the raw stream. They must match byte for
            // byte, because the session stores output uncleaned and only the pane's text is
            // cleaned.
            EXPECT_EQ(r.stream.compare(r.stream.size() - kept.size(), kept.size(), kept), 0)
                << r.name;
            if (r.stream.size() <= size_t(windows::shell_output_cap)) {
                EXPECT_EQ(kept.size(), r.stream.size()) << r.name;
            }
            EXPECT_EQ(text(pane), r.shown) << r.name << " step " << step;
            // The pane was built piece by piece; cleaning the kept bytes in one go must give the
            // same text. The check above against the hand-written result catches a mistake that
            // both ways would share.
            EXPECT_EQ(text(pane), std::string(term::sanitize(kept, app_memory::pool_resource())))
                << r.name << " step " << step;
            EXPECT_EQ(pane->cursor->line, buffer::rope_newlines(pane->rope)) << r.name;
            // Closing stops the sleep; the slot is then waited for, so that the next round starts
            // with no session in use.
            windows::shell_close(pane);
            ASSERT_TRUE(pump_until([&] { return no_session_left(); }));
            panetree::destroy_float(pane);
        }
}

TEST_F(Shell, ABuildBeforeADebugRunReportsItsFailure) {
    editor::Editor* source = focused();
    run_cfg::run_cmd_set("./prog");
    // With a build command set, the debug run builds first. Exit code 3 ends it there, so "./prog"
    // is never launched and need not exist.
    run_cfg::build_cmd_set("exit 3");
    type(":run debug\r");
    ASSERT_TRUE(pump_until([&] { return no_session_left(); }));
    // The failure is read from whichever editor has the focus after the build. The three escaped
    // bytes are a dash in UTF-8.
    EXPECT_EQ(focused()->status.view(), "build failed (exit 3) \xE2\x80\x94 debugger not started");
    // The run configuration is set through free functions and not through the app that TearDown
    // resets, so each test that sets it clears it as well.
    run_cfg::run_cfg_clear();
    (void)source;
}

TEST_F(Shell, RunBuildRunsTheBuildCommandInAPane) {
    run_cfg::build_cmd_set("echo built");
    // A build without a debug run is an ordinary shell session: same title, same output and the
    // same end as a command typed after ":!".
    type(":run build\r");
    editor::Editor* pane = focused();
    ASSERT_TRUE(pump_until([&] { return no_session_left(); }));
    EXPECT_EQ(name(pane), "[! echo built] (exit 0, 0s)");
    EXPECT_EQ(text(pane), "built\n");
    run_cfg::run_cfg_clear();
}

} // namespace
