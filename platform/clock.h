#pragma once
#include <cstdint>

namespace platform::clock {

// A UTC wall-clock instant: seconds since 1970-01-01 and the nanoseconds within that second.
struct Wall_Time {
    int64_t unix_seconds = 0;
    int32_t nanoseconds = 0;
};

// Broken-down UTC calendar time.
struct Utc_Fields {
    int64_t year = 1970;
    int month = 1; // 1..12
    int day = 1;   // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int32_t nanoseconds = 0;
};

// Windows file-time units: 100 ns ticks since 1601-01-01 UTC. Stored times use them.
constexpr int64_t filetime_unix_epoch = 116444736000000000LL;

Wall_Time wall_now();
int64_t monotonic_ns();
int64_t filetime_now();

// When this process started, in the kernel's clock ticks since boot: with the process id it names
// the process apart from a later one given the same id. 0 when it cannot be read.
int64_t process_start_ticks();

Utc_Fields to_utc(Wall_Time t);
int64_t to_filetime(Wall_Time t);
Wall_Time from_filetime(int64_t filetime);

// A clock that tests can set: when a source is installed, wall_now_injected() reads it.
using Wall_Source = Wall_Time (*)();
void set_wall_source(Wall_Source source); // nullptr restores the system clock
Wall_Time wall_now_injected();

} // namespace platform::clock
