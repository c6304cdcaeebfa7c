/*
 * Runs the real monitor thread against scripted clocks and checks what it logs, then checks the
 * texts of the crash filter. Each monitor test installs a clock, starts the monitor from its own
 * thread, which thereby becomes the sampled UI thread, and puts the default clock back after
 * shutdown. The clocks are plain function pointers, so the state they need is static. The stall
 * tests move the monitor and the UI thread in lockstep through a phase variable, which makes the
 * logged ages exact without real waiting.
 */
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/app_memory/app_memory.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_pattern.h"
#include "windows/base/app.h"
#include "windows/message_window.h"
#include "windows/watchdog.h"

namespace {

// The monitor's clock is a number the monitor's own pauses advance. At the stall's start the
// pause hands over to the UI thread, which enters a handler through the window procedure and
// stays there until the clock reaches the stall's end; then the pause waits for the handler to
// be left before time goes on.
struct Stall_Script {
    // Guards now_ms and phase, which both threads use; the other numbers are set before the
    // monitor starts.
    std::mutex lock;
    std::condition_variable cv;
    int64_t now_ms = 0;
    int64_t stall_start_ms = 1000;
    int64_t stall_ms = 0;
    int64_t run_until_ms = 0;
    // The monitor sets Enter, Leave and Done; the UI thread sets Inside and After. Each side waits
    // for the other's phase before it sets its own, so no phase can be skipped unseen.
    enum Phase { Before, Enter, Inside, Leave, After, Done } phase = Before;

    // The clock functions cannot capture anything, so they find the running script here.
    static Stall_Script* current;

    static int64_t now_ns() {
        std::lock_guard<std::mutex> g(current->lock);
        return current->now_ms * 1000000;
    }
    static void sleep_ms(int64_t ms) {
        Stall_Script& s = *current;
        std::unique_lock<std::mutex> g(s.lock);
        s.now_ms += ms;
        // Both ends of the stall are matched by equality, so the monitor's pauses must land on
        // them exactly. With the cases below that holds for any constant pause that divides 250
        // ms; a pause that stepped over 1000 would never start the stall.
        if (s.now_ms == s.stall_start_ms) {
            s.phase = Enter;
            s.cv.notify_all();
            // The wait gives the lock up, so the UI thread can move on, while the clock stands
            // still until the handler is really entered.
            s.cv.wait(g, [&] { return s.phase == Inside; });
        } else if (s.now_ms == s.stall_start_ms + s.stall_ms) {
            s.phase = Leave;
            s.cv.notify_all();
            s.cv.wait(g, [&] { return s.phase == After; });
        } else if (s.now_ms >= s.run_until_ms && s.phase == After) {
            s.phase = Done;
            s.cv.notify_all();
        }
    }

    void wait_for(Phase p) {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return phase == p; });
    }
    void set(Phase p) {
        std::lock_guard<std::mutex> g(lock);
        phase = p;
        cv.notify_all();
    }

    // Runs on the test's thread, which is the UI thread the monitor samples.
    void run() {
        // Must come before the start, since the monitor may read the clock at once.
        current = this;
        windows::watchdog_clock = {now_ns, sleep_ms};
        windows::watchdog_start();
        ASSERT_NE(windows::watchdog_monitor, nullptr);
        windows::set_ui_state(windows::UI_State::Idle);
        wait_for(Enter);
        // The message carries a function and its argument as two integers. The unary plus turns
        // the lambda into a plain function pointer, which can be cast.
        windows::window_proc(windows::WM_APP_RUN_PROC, reinterpret_cast<uintptr_t>(+[](void* self) {
                                 Stall_Script& s = *static_cast<Stall_Script*>(self);
                                 s.set(Inside);
                                 s.wait_for(Leave);
                             }),
                             reinterpret_cast<uintptr_t>(this));
        set(After);
        // Shutdown has to wait for Done, or the monitor could be stopped before it has sampled the
        // end of the stall. It also joins the thread, so the script on the caller's stack outlives
        // its last use.
        wait_for(Done);
        windows::watchdog_shutdown();
        windows::watchdog_clock = windows::default_watchdog_clock();
    }
};
Stall_Script* Stall_Script::current = nullptr;

struct Stall_Case {
    const char* name;
    int64_t stall_ms;
    // The first report comes at 5000 ms and the next ones 10000 ms apart while the stall lasts:
    // 27000 gives 5000, 15000 and 25000, as 35000 is never reached.
    std::vector<int64_t> reported_ages;
};

class Stall : public ::testing::TestWithParam<Stall_Case> {};

// Expects a pair of lines for each report, headline and position, and then a single line for the
// end of the stall.
TEST_P(Stall, IsReportedAtItsAgesWithThePositionAndOnceWhenItEnds) {
    ASSERT_TRUE(app_memory::initialize(64));
    testsupport::log_path();
    testsupport::Log_Capture log;
    Stall_Script script;
    script.stall_ms = GetParam().stall_ms;
    // Leaves two seconds of scripted time after the stall for the closing line: a stall of 6000
    // runs until 9000.
    script.run_until_ms = script.stall_start_ms + script.stall_ms + 2000;
    script.run();
    EXPECT_EQ(windows::watchdog_monitor, nullptr);

    std::vector<int64_t> ages;
    std::vector<std::string> lines;
    std::string text = log.text();
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        std::string line = text.substr(at, end - at);
        if (line.find("win/watchdog") != std::string::npos) lines.push_back(line);
    }
    auto warn = [](const std::string& line) { return line.find(" WARN ") != std::string::npos; };
    std::vector<std::string> h;
    size_t i = 0;
    // Consumes the reports pair by pair and stops at the first line that is no headline, so i is
    // then the index of the closing line, if there is one.
    for (; i < lines.size(); ++i) {
        if (!warn(lines[i]) ||
            !testsupport::ends_with_pattern(
                lines[i],
                {"win/watchdog: UI thread stalled ", "ms in events \xE2\x80\x94 position follows"},
                h))
            break;
        ages.push_back(std::stoll(h[0]));
        ASSERT_LT(i + 1, lines.size());
        ASSERT_TRUE(warn(lines[i + 1]) &&
                    testsupport::ends_with_pattern(lines[i + 1],
                                                   {"win/watchdog: ui-thread ip=0x", " (rva=0x",
                                                    ") sp=0x", " fp=0x", " base=0x", ""},
                                                   h))
            << lines[i + 1];
        // h now holds the five captured numbers in the order ip, rva, sp, fp, base.
        for (const std::string& hex : h)
            EXPECT_EQ(hex.find_first_of("ABCDEF"), std::string::npos) << "lower case: " << hex;
        uint64_t ip = std::stoull(h[0], nullptr, 16), rva = std::stoull(h[1], nullptr, 16),
                 base = std::stoull(h[4], nullptr, 16);
        EXPECT_EQ(base, platform::diag::program_base());
        EXPECT_EQ(rva, ip - base);
        // Steps over the position line; the loop's own increment steps over the headline.
        ++i;
    }
    EXPECT_EQ(ages, GetParam().reported_ages);
    // A stall too short to be reported must not be announced as ended either.
    if (GetParam().reported_ages.empty()) {
        EXPECT_EQ(i, lines.size()) << "no line at all";
        return;
    }
    ASSERT_EQ(i + 1, lines.size()) << "one line after the reports";
    ASSERT_TRUE(warn(lines[i]) &&
                testsupport::ends_with_pattern(
                    lines[i], {"win/watchdog: UI thread resumed after ~", "ms stuck in events"}, h))
        << lines[i];
    // Exact despite the "~" in the text: the scripted clock reads 1000 on entry and, for the case
    // of 6000, 7000 on leaving.
    EXPECT_EQ(std::stoll(h[0]), GetParam().stall_ms);
}

INSTANTIATE_TEST_SUITE_P(
    Watchdog, Stall,
    ::testing::Values(Stall_Case{"under_five_seconds", 4750, {}},
                      Stall_Case{"six_seconds", 6000, {5000}},
                      Stall_Case{"twenty_seven_seconds", 27000, {5000, 15000, 25000}},
                      Stall_Case{"a_minute", 60000, {5000, 15000, 25000, 35000, 45000, 55000}}),
    [](const auto& info) { return std::string(info.param.name); });

// An idle UI thread is waiting, not stuck, however long it waits.
TEST(Watchdog, AnHourIdleIsNoStall) {
    ASSERT_TRUE(app_memory::initialize(64));
    testsupport::log_path();
    testsupport::Log_Capture log;
    // Not atomic: the test writes it before the monitor exists, and afterwards the monitor alone
    // uses it.
    static int64_t clock_ms = 0;
    static std::atomic<bool> done{false};
    clock_ms = 0;
    done = false;
    windows::watchdog_clock = {[] { return clock_ms * 1000000; },
                               [](int64_t ms) {
                                   clock_ms += ms;
                                   if (clock_ms >= 3600 * 1000) done = true;
                                   // After the hour the pause holds the monitor until the stop is
                                   // asked for, so the clock does not run on.
                                   while (done && windows::watchdog_stop.load() == 0)
                                       std::this_thread::yield();
                               }};
    windows::watchdog_start();
    std::thread* first = windows::watchdog_monitor;
    windows::set_ui_state(windows::UI_State::Idle);
    windows::watchdog_start();
    EXPECT_EQ(windows::watchdog_monitor, first) << "a second start while it runs does nothing";
    while (!done) std::this_thread::yield();
    windows::watchdog_shutdown();
    windows::watchdog_clock = windows::default_watchdog_clock();
    EXPECT_EQ(log.count("win/watchdog"), 0u) << log.text();
}

// Shutdown does not wait out the monitor's pause, however long the pause is. The stop is asked
// for only once the monitor sleeps in its pause, not while it is still on its way into it (where
// a stop seen on entry would end the pause without being woken).
TEST(Watchdog, ShutdownCutsTheMonitorsPauseShort) {
    ASSERT_TRUE(app_memory::initialize(64));
    static std::atomic<bool> pausing{false};
    static std::atomic<pid_t> monitor{0};
    pausing = false;
    windows::watchdog_clock = {windows::default_watchdog_clock().now_ns, [](int64_t) {
                                   // Stored before pausing is set, so the test has a valid thread
                                   // id once it sees the flag.
                                   monitor = ::gettid();
                                   pausing = true;
                                   windows::default_watchdog_clock().sleep_ms(3600 * 1000);
                               }};
    windows::watchdog_start();
    ASSERT_NE(windows::watchdog_monitor, nullptr);
    while (!pausing) std::this_thread::yield();
    // The kernel's run state of the monitor thread: 'S' once it waits.
    auto state = [] {
        std::string stat =
            testsupport::read_text("/proc/self/task/" + std::to_string(monitor.load()) + "/stat");
        // The thread's name stands in parentheses and may hold some itself, so the last one is
        // sought; the state letter follows it after one space. An unreadable file gives '?', and
        // the loop tries again.
        size_t end = stat.rfind(')');
        return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
    };
    while (state() != 'S') std::this_thread::yield();
    windows::watchdog_shutdown();
    EXPECT_EQ(windows::watchdog_monitor, nullptr);
    windows::watchdog_clock = windows::default_watchdog_clock();
}

TEST(Watchdog, StateNames) {
    const char* names[] = {"idle", "events", "draw", "key", "mouse", "timer", "teardown"};
    // The table's order is the numbering of UI_State; the values just outside it, 7 and -1,
    // follow.
    for (int32_t s = 0; s <= 6; ++s) EXPECT_EQ(windows::ui_state_name(s), names[s]);
    EXPECT_EQ(windows::ui_state_name(7), "?");
    EXPECT_EQ(windows::ui_state_name(-1), "?");
}

TEST(CrashFilter, TheTwoTexts) {
    char out[1024];
    // The texts are compared by their returned length, not by a terminating NUL.
    size_t n = windows::crash_code_text(out, 128, 11, 0x55d0c0ffeeu, 0x55d0000000u);
    EXPECT_EQ(std::string(out, n), "code=11 addr=0x55d0c0ffee base=0x55d0000000");
    n = windows::crash_code_text(out, 128, 6, 0, 0x1000);
    EXPECT_EQ(std::string(out, n), "code=6 addr=0x0 base=0x1000");

    uintptr_t frames[24];
    for (int i = 0; i < 24; ++i) frames[i] = 0xABCDEF00u + static_cast<uintptr_t>(i);
    n = windows::crash_stack_text(out, sizeof out, frames, 2);
    // Frames are padded to 16 upper-case digits with one space between them and none after
    // "stack", unlike the unpadded lower-case addresses above.
    EXPECT_EQ(std::string(out, n), "stack00000000ABCDEF00 00000000ABCDEF01");
    n = windows::crash_stack_text(out, sizeof out, frames, 24);
    // 5 for "stack", 384 digits and 23 spaces make 412.
    EXPECT_EQ(n, 5 + 24 * 16 + 23u);
    // Without frames there is no text at all, not a bare "stack".
    EXPECT_EQ(windows::crash_stack_text(out, sizeof out, frames, 0), 0u);
}

} // namespace
