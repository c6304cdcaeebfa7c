/*
 * Checks the sleep time, the environment flags and the input queue without a terminal. Times and
 * variables are passed in as table rows, so neither the clock nor the real environment affects the
 * result. The queue test runs one queue through a sequence in which each step depends on the bytes
 * left by the one before.
 */
#include <gtest/gtest.h>
#include <map>
#include <string>

#include "tui/tui.h"

namespace {

constexpr int64_t ms = 1'000'000;

TEST(WaitTime, SmallerOfEscWindowAndRedrawDeadline) {
    const int64_t now = 1'700'000'000'000'000'000;
    // esc and deadline are absolute times in nanoseconds, with 0 for none; want is in
    // milliseconds. In the last row 5 ms of the Esc window remain against 101 to the deadline, so
    // 5 is expected.
    struct Case {
        int64_t esc, deadline, want;
    } cases[] = {
        {0, 0, -1},                       // nothing pending: sleep without limit
        {now, 0, 25},                     // Esc just seen
        {now - 10 * ms - 999'999, 0, 15}, // whole milliseconds elapsed, truncated
        {now - 25 * ms, 0, 0},            // window over
        {now - 90 * ms, 0, 0},
        {0, now + 100 * ms, 101}, // deadline: whole ms plus one
        {0, now + 100 * ms + 500'000, 101},
        {0, now - 5 * ms, 0},   // deadline passed
        {0, now - 1, 1},        // truncated toward zero, then plus one
        {now, now + 3 * ms, 4}, // the smaller wins
        {now - 20 * ms, now + 100 * ms, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tui::wait_ms(now, c.esc, c.deadline), c.want) << c.esc << " " << c.deadline;
}

// Getenv is a plain function pointer and cannot capture, so lookup has to find the case's
// variables in a global.
std::map<std::string, std::string> env;
const char* lookup(const char* name) {
    auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
}

TEST(EnvFlags, RemoteUnderlinesAndColours) {
    struct Case {
        std::map<std::string, std::string> vars;
        bool remote, styled, truecolor;
    } cases[] = {
        {{}, false, false, true},
        {{{"SSH_CONNECTION", "1.2.3.4 5 6.7.8.9 22"}, {"SSH_TTY", ""}}, true, false, true},
        {{{"SSH_TTY", "/dev/pts/3"}}, true, false, true},
        {{{"TERM", "xterm-kitty"}}, false, true, true},
        {{{"TERM", "XTERM-KITTY"}}, false, false, true}, // case-sensitive
        {{{"TERM_PROGRAM", "WezTerm"}}, false, true, true},
        {{{"TERM_PROGRAM", "wezterm"}}, false, false, true},
        {{{"VTE_VERSION", "7006"}}, false, true, true},
        {{{"EDITOR_TUI_256", "1"}, {"COLORTERM", "truecolor"}}, false, false, false},
        {{{"EDITOR_TUI_256", ""}, {"COLORTERM", ""}}, false, false, true},
    };
    for (const Case& c : cases) {
        env = c.vars;
        tui::Env_Flags f = tui::env_flags(lookup);
        EXPECT_EQ(f.remote, c.remote);
        EXPECT_EQ(f.styled_underline, c.styled);
        EXPECT_EQ(f.truecolor, c.truecolor);
    }
}

TEST(InputQueue, ConsumesFromTheFrontAndCompacts) {
    tui::Input_Queue q;
    std::string big(5000, 'a');
    big += "tail";
    q.append(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    // Of 5004 bytes 4999 are consumed, which passes 4096 and half the size, so the 5 left move to
    // the front.
    q.consume(4999);
    EXPECT_EQ(q.pending(), "atail");
    EXPECT_EQ(q.read, 0u) << "compacted once the front outweighs the rest";
    // More than the 5 pending bytes: the count is clamped and the queue becomes empty.
    q.consume(100);
    EXPECT_EQ(q.pending(), "");
    q.append(reinterpret_cast<const uint8_t*>("xy"), 2);
    EXPECT_EQ(q.pending(), "xy");
    q.release();
    EXPECT_EQ(q.pending(), "");
}

} // namespace
