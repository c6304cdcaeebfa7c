/*
 * Tests the timers with times passed in by hand, so nothing sleeps. to_window and own record the
 * ids of ticks without and with a procedure, in firing order. The table and both lists outlive a
 * test, so the fixture empties them before each one.
 */
#include <gtest/gtest.h>
#include <vector>

#include "platform/timers.h"

namespace {

namespace timers = platform::timers;
constexpr int64_t ms = 1'000'000;

std::vector<uint32_t> window_ticks;
std::vector<uint32_t> own_ticks;

void to_window(uint32_t id) {
    window_ticks.push_back(id);
}
void own(uint32_t id) {
    own_ticks.push_back(id);
}

struct Timers : ::testing::Test {
    void SetUp() override {
        timers::clear();
        window_ticks.clear();
        own_ticks.clear();
    }
    void TearDown() override { timers::clear(); }
};

TEST_F(Timers, PeriodicRearmRestartsThePeriodKillStops) {
    EXPECT_EQ(timers::wait_ms(0), -1);
    timers::set(0x4657, 2000, nullptr, 0);
    EXPECT_EQ(timers::wait_ms(0), 2000);
    // 1 ns past 1999 ms leaves 999,999 ns, which counts as a whole millisecond.
    EXPECT_EQ(timers::wait_ms(1999 * ms + 1), 1) << "rounded up, never early";
    EXPECT_EQ(timers::fire_due(1999 * ms, to_window), 0);
    EXPECT_EQ(timers::fire_due(2000 * ms, to_window), 1);
    EXPECT_EQ(timers::next_due(), 4000 * ms);

    timers::set(0x4657, 2000, nullptr, 3000 * ms); // re-arm: the period starts again
    // The re-arm at 3000 ms moved the due time from 4000 to 5000 ms.
    EXPECT_EQ(timers::fire_due(4000 * ms, to_window), 0);
    EXPECT_EQ(timers::fire_due(5000 * ms, to_window), 1);

    EXPECT_TRUE(timers::kill(0x4657));
    EXPECT_FALSE(timers::kill(0x4657));
    EXPECT_FALSE(timers::armed(0x4657));
    EXPECT_EQ(timers::fire_due(100000 * ms, to_window), 0);
    EXPECT_EQ(window_ticks, (std::vector<uint32_t>{0x4657, 0x4657}));
}

TEST_F(Timers, ALateTickFiresOnceAndOwnProceduresSkipTheWindow) {
    timers::set(1, 80, nullptr, 0);
    timers::set(0x9301, 250, own, 0);
    // Ten periods late: one tick each, and the next period counts from now.
    EXPECT_EQ(timers::fire_due(2500 * ms, to_window), 2);
    EXPECT_EQ(window_ticks, std::vector<uint32_t>{1});
    EXPECT_EQ(own_ticks, std::vector<uint32_t>{0x9301});
    // Timer 1 is next: 2500 + 80 = 2580 ms, ahead of the other at 2500 + 250 = 2750 ms.
    EXPECT_EQ(timers::next_due(), 2580 * ms);
    EXPECT_EQ(timers::wait_ms(2500 * ms), 80);
    // Each timer's own next time, the earliest or not.
    EXPECT_EQ(timers::due(1), 2580 * ms);
    EXPECT_EQ(timers::due(0x9301), 2750 * ms);
    EXPECT_EQ(timers::due(7), 0);
}

TEST_F(Timers, AProcedureMayKillOrRearmTimersDueInTheSamePass) {
    timers::set(
        1, 10,
        [](uint32_t) {
            timers::kill(2);
            timers::set(3, 10, own, 20 * ms);
        },
        0);
    timers::set(2, 15, own, 0);
    timers::set(3, 15, own, 0);
    timers::set(
        4, 5, [](uint32_t id) { timers::kill(id); }, 0);
    // All four are due, at 5 ms (4), 10 ms (1) and 15 ms (2 and 3). Timer 3 is on the list of this
    // pass, but its new due time of 30 ms makes it skip.
    EXPECT_EQ(timers::fire_due(20 * ms, to_window), 2) << "4 then 1; 2 killed, 3 re-armed";
    EXPECT_FALSE(timers::armed(4));
    EXPECT_TRUE(own_ticks.empty());
    // Timers 1 and 3 are both due at 30 ms and 1 goes first. It sets 3 to 20 + 10 = 30 ms again,
    // so 3 still fires in this pass.
    EXPECT_EQ(timers::fire_due(30 * ms, to_window), 2);
    EXPECT_EQ(own_ticks, std::vector<uint32_t>{3});
    // Timers 1 and 3 now wait for 40 ms, so this one decides the result.
    timers::set(5, 0, own, 0);
    EXPECT_EQ(timers::wait_ms(0), 1) << "a period below 1 ms counts as 1 ms";
}

} // namespace
