#pragma once
#include <atomic>
#include <cstdint>
#include <string_view>
#include <thread>

#include "platform/diag.h"

// The UI-stall watchdog and the crash filter: a monitor thread that logs when the UI thread has
// been busy for seconds without its heartbeat moving, with where it stood, and the handler of
// fatal signals that gives the terminal back and logs the signal and the return addresses.
namespace windows {

// The monitor's clock (monotonic nanoseconds) and pause; tests install their own before the
// start.
struct Watchdog_Clock {
    int64_t (*now_ns)() = nullptr;
    void (*sleep_ms)(int64_t ms) = nullptr;
};
extern Watchdog_Clock watchdog_clock;
// The system's monotonic clock, and a pause that ends early once the stop is asked for.
Watchdog_Clock default_watchdog_clock();

extern std::thread* watchdog_monitor;
extern std::atomic<int32_t> watchdog_stop;
// The UI thread as the monitor samples it; tid 0 when it could not be prepared.
extern platform::diag::Sampled_Thread watchdog_ui_thread;
extern uintptr_t watchdog_base;

// On the UI thread, once the terminal is set up; nothing while the monitor exists.
void watchdog_start();
// The monitor thread's procedure.
void watchdog_thread();
// Ends the monitor (its pause is cut short), joins and frees it, forgets the UI thread.
void watchdog_shutdown();

// The name the log gives a UI_State value; "?" for one outside the table.
std::string_view ui_state_name(int32_t state);

// The fatal-signal filter: terminal given back when the front end changed it, then the two
// Fatal lines written straight to the log's descriptor.
void crash_filter(const platform::diag::Crash_Info& info);
// Builds the two Fatal texts into `out` (at most `cap` bytes each); their lengths.
size_t crash_code_text(char* out, size_t cap, int code, uintptr_t address, uintptr_t base);
size_t crash_stack_text(char* out, size_t cap, const uintptr_t* frames, int count);

} // namespace windows
