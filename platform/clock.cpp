/*
 * Reads the system clocks and converts between Unix time, calendar fields and file-time ticks.
 * Wall_Time is the common form that the conversions start from or lead to. The only state that
 * callers can change is the atomic source pointer, which wall_now_injected consults; wall_now and
 * filetime_now go straight to the system clock and ignore it.
 */
#include "platform/clock.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

namespace platform::clock {

namespace {
std::atomic<Wall_Source> g_source{nullptr};

// Days since 1970-01-01 to a proleptic Gregorian date (Howard Hinnant's civil_from_days).
void civil_from_days(int64_t z, int64_t& y, int& m, int& d) {
    // Counts from 1 March of year 0, so that a leap day falls at the end of a counted year. Day 0
    // becomes 719468: era 4, year 369 of it, day 306, which is 1 January, and the last line moves
    // 1969 on to 1970.
    z += 719468;
    // Division truncates toward zero; the offset makes it round down for negative days.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    if (m <= 2) y += 1;
}
} // namespace

Wall_Time wall_now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<int64_t>(ts.tv_sec), static_cast<int32_t>(ts.tv_nsec)};
}

int64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int64_t filetime_now() {
    return to_filetime(wall_now());
}

Utc_Fields to_utc(Wall_Time t) {
    int64_t days = t.unix_seconds / 86400;
    int64_t secs = t.unix_seconds % 86400;
    // Before 1970 the remainder is negative, so a day is borrowed: -1 becomes day -1, second
    // 86399, or 23:59:59.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    Utc_Fields f;
    civil_from_days(days, f.year, f.month, f.day);
    f.hour = static_cast<int>(secs / 3600);
    f.minute = static_cast<int>(secs / 60 % 60);
    f.second = static_cast<int>(secs % 60);
    f.nanoseconds = t.nanoseconds;
    return f;
}

int64_t to_filetime(Wall_Time t) {
    // Nanoseconds below a full 100 are dropped.
    return t.unix_seconds * 10000000LL + t.nanoseconds / 100 + filetime_unix_epoch;
}

Wall_Time from_filetime(int64_t filetime) {
    int64_t ticks = filetime - filetime_unix_epoch;
    int64_t secs = ticks / 10000000LL;
    int64_t rem = ticks % 10000000LL;
    // Keeps the nanoseconds from being negative by borrowing a second, as to_utc does with days.
    if (rem < 0) {
        rem += 10000000LL;
        secs -= 1;
    }
    return {secs, static_cast<int32_t>(rem * 100)};
}

void set_wall_source(Wall_Source source) {
    g_source.store(source);
}

Wall_Time wall_now_injected() {
    Wall_Source s = g_source.load();
    // The pointer is loaded once, so the one tested is the one called even if another thread swaps
    // it.
    return s ? s() : wall_now();
}

int64_t process_start_ticks() {
    static const int64_t ticks = [] {
        std::ifstream in("/proc/self/stat");
        std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The name in parentheses may hold blanks: the fields are counted after its end.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) return int64_t{0};
        // What follows the parenthesis starts with field 3, hence the loop's first index.
        std::istringstream fields(stat.substr(close + 1));
        std::string field;
        // Field 22 of the line is the start time; the name was field 2.
        for (int i = 3; i <= 22 && (fields >> field); ++i)
            if (i == 22) return static_cast<int64_t>(std::strtoll(field.c_str(), nullptr, 10));
        return int64_t{0};
    }();
    return ticks;
}

} // namespace platform::clock
