/*
 * Checks the time conversions against known instants, including ones before 1970, and the
 * behaviour of the monotonic and replaceable clocks.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace platform::clock;

TEST(Clock, UtcFieldsOfKnownInstants) {
    struct Case {
        int64_t unix_seconds;
        int64_t year;
        int month, day, hour, minute, second;
    } cases[] = {
        {0, 1970, 1, 1, 0, 0, 0},
        {951782400, 2000, 2, 29, 0, 0, 0}, // leap day of a century leap year
        {1772356502, 2026, 3, 1, 9, 15, 2},
        {-1, 1969, 12, 31, 23, 59, 59},
        {253402300799, 9999, 12, 31, 23, 59, 59},
    };
    for (const Case& c : cases) {
        Utc_Fields f = to_utc({c.unix_seconds, 0});
        EXPECT_EQ(f.year, c.year) << c.unix_seconds;
        EXPECT_EQ(f.month, c.month) << c.unix_seconds;
        EXPECT_EQ(f.day, c.day) << c.unix_seconds;
        EXPECT_EQ(f.hour, c.hour) << c.unix_seconds;
        EXPECT_EQ(f.minute, c.minute) << c.unix_seconds;
        EXPECT_EQ(f.second, c.second) << c.unix_seconds;
    }
}

TEST(Clock, FileTimeRoundTripsAndKeepsItsEpoch) {
    EXPECT_EQ(to_filetime({0, 0}), 116444736000000000LL);
    // The nanoseconds are a multiple of 100, so they fit whole ticks and come back exactly.
    Wall_Time t{1772356502, 481234500};
    Wall_Time back = from_filetime(to_filetime(t));
    EXPECT_EQ(back.unix_seconds, t.unix_seconds);
    EXPECT_EQ(back.nanoseconds, t.nanoseconds);
    // This is -49999999 ticks from the Unix epoch. Plain division gives -4 seconds; the borrow in
    // from_filetime makes it -5 with one tick left over.
    Wall_Time before{-5, 100};
    EXPECT_EQ(from_filetime(to_filetime(before)).unix_seconds, -5);
}

TEST(Clock, MonotonicNeverGoesBack) {
    int64_t a = monotonic_ns();
    int64_t b = monotonic_ns();
    // Two readings may be equal when the clock hasn't advanced between them.
    EXPECT_LE(a, b);
}

TEST(Clock, InjectedSourceReplacesTheSystemClock) {
    set_wall_source([] { return Wall_Time{42, 7}; });
    EXPECT_EQ(wall_now_injected().unix_seconds, 42);
    // The source is global, so it is reset here for later tests as well as for the next check.
    set_wall_source(nullptr);
    EXPECT_GT(wall_now_injected().unix_seconds, 1700000000);
}
