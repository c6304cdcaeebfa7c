/*
 * Watches the UI thread for stalls and writes the last log lines of a crash. A monitor thread
 * polls a heartbeat counter; when it stands still outside the idle state for long enough, the
 * monitor logs the state and the UI thread's sampled registers. Starting it records the calling
 * thread as the one to sample, so it belongs on the UI thread, and stopping it joins the monitor
 * before that record is cleared. The crash path is separate: it gives the terminal back, then
 * builds its text in stack buffers.
 */
#include "windows/watchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fmt/format.h>
#include <mutex>

#include "core/elog/elog.h"
#include "core/elog/elog_internal.h"
#include "platform/clock.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/tui_main.h"

namespace windows {

namespace {

int64_t system_now_ns() {
    return platform::clock::monotonic_ns();
}

// The monitor's pause ends early when the stop is asked for, so that shutdown never waits out a
// poll.
std::mutex stop_lock;
std::condition_variable stop_asked;

// The predicate makes a stop requested before the wait begins return at once, and sends a spurious
// wakeup back to waiting.
void system_sleep_ms(int64_t ms) {
    std::unique_lock<std::mutex> lock(stop_lock);
    stop_asked.wait_for(lock, std::chrono::milliseconds(ms),
                        [] { return watchdog_stop.load() != 0; });
}

constexpr int64_t poll_ms = 250;
constexpr int64_t first_report_ms = 5000;
constexpr int64_t report_every_ms = 10000;
constexpr int64_t sample_timeout_ms = 200;

// Runs on the monitor thread. The stall line is logged before the sample is tried, so it survives
// a sample that fails or times out. The rva is the instruction pointer less the program's base: ip
// 0x401234 with base 0x400000 gives 0x1234.
void report_stall(int64_t age_ms, int32_t state) {
    elog::write(elog::Level::Warn, "win/watchdog",
                fmt::format("UI thread stalled {}ms in {} \xE2\x80\x94 position follows", age_ms,
                            ui_state_name(state)));
    if (watchdog_ui_thread.tid == 0) return;
    // Nothing between the request and the answer allocates or logs: the UI thread may hold the
    // allocator's or the log's lock at the moment it is interrupted.
    platform::diag::Registers r;
    if (!platform::diag::sample_registers(watchdog_ui_thread, r, sample_timeout_ms)) return;
    elog::write(elog::Level::Warn, "win/watchdog",
                fmt::format("ui-thread ip=0x{:x} (rva=0x{:x}) sp=0x{:x} fp=0x{:x} base=0x{:x}",
                            r.ip, r.ip - watchdog_base, r.sp, r.fp, watchdog_base));
}

// ---- crash filter helpers: no allocation, no formatting library

struct Text {
    char* out;
    size_t cap;
    size_t len = 0;
    void put(char c) {
        if (len < cap) out[len++] = c;
    }
    void put(const char* s) {
        while (*s) put(*s++);
    }
    // Digits come out lowest first and are then reversed. The digits argument is a minimum width:
    // 0x1f with 4 gives 001f. Zero still yields one digit.
    void hex(uintptr_t v, int digits, bool upper) {
        const char* d = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        char tmp[2 * sizeof(uintptr_t)];
        int n = 0;
        do {
            tmp[n++] = d[v & 15];
            v >>= 4;
        } while ((v != 0 || n < digits) && n < static_cast<int>(sizeof tmp));
        while (n > 0) put(tmp[--n]);
    }
    void dec(int64_t v) {
        if (v < 0) {
            put('-');
            v = -v;
        }
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        while (n > 0) put(tmp[--n]);
    }
};

void write_fatal(int fd, const char* text, size_t len) {
    char line[elog::line_capacity];
    std::memset(line, 0, sizeof line);
    size_t n = elog::format_line(line, elog::Level::Fatal, "win/main", std::string_view(text, len));
    platform::fs::write_all(fd, std::string_view(line, n)); // a plain write loop
}

} // namespace

Watchdog_Clock default_watchdog_clock() {
    return {system_now_ns, system_sleep_ms};
}

Watchdog_Clock watchdog_clock = default_watchdog_clock();
std::thread* watchdog_monitor = nullptr;
std::atomic<int32_t> watchdog_stop{0};
platform::diag::Sampled_Thread watchdog_ui_thread;
uintptr_t watchdog_base = 0;

std::string_view ui_state_name(int32_t state) {
    static constexpr std::string_view names[] = {"idle",  "events", "draw",    "key",
                                                 "mouse", "timer",  "teardown"};
    // The bound must grow with the table, whose order has to match the numeric values of UI_State.
    if (state < 0 || state > 6) return "?";
    return names[state];
}

void watchdog_start() {
    if (watchdog_monitor) return;
    platform::diag::Sampled_Thread self;
    watchdog_ui_thread =
        platform::diag::sampler_open_current(self) ? self : platform::diag::Sampled_Thread{};
    watchdog_base = platform::diag::program_base();
    // Cleared before the thread exists: the monitor checks the flag on entry and would leave at
    // once if an earlier shutdown's value remained.
    watchdog_stop.store(0);
    set_ui_state(UI_State::Events);
    try {
        watchdog_monitor = new std::thread(watchdog_thread);
    } catch (...) {
        watchdog_monitor = nullptr;
        elog::write(elog::Level::Warn, "win/watchdog",
                    "monitor thread create failed; stalls will go unreported");
    }
}

void watchdog_thread() {
    // Copied once, so a replacement clock has to be set before the monitor starts.
    const Watchdog_Clock clock = watchdog_clock;
    uint64_t last = ui_heartbeat.load();
    int64_t since = clock.now_ns();
    int64_t reported = 0; // the stall age of the last report, in milliseconds
    int32_t reported_state = 0;
    if (watchdog_stop.load()) return;
    for (;;) {
        clock.sleep_ms(poll_ms);
        uint64_t beat = ui_heartbeat.load();
        int64_t now = clock.now_ns();
        if (beat == last) {
            int32_t state = ui_state.load(std::memory_order_relaxed);
            if (state != static_cast<int32_t>(UI_State::Idle)) {
                int64_t age = (now - since) / 1000000;
                // Reports thin out during one stall: the first comes at 5000 ms, and the next
                // waits until 10000 ms past the age last reported, so 5100 is followed at 15100 or
                // later.
                int64_t threshold = reported == 0 ? first_report_ms : reported + report_every_ms;
                if (age >= threshold) {
                    report_stall(age, state);
                    reported_state = state;
                    reported = age;
                }
            }
        } else {
            // The resume line is written just for stalls that were reported, under the state seen
            // at the last report, since the current state has already moved on.
            if (reported > 0)
                elog::write(elog::Level::Warn, "win/watchdog",
                            fmt::format("UI thread resumed after ~{}ms stuck in {}",
                                        (now - since) / 1000000, ui_state_name(reported_state)));
            last = beat;
            since = now;
            reported = 0;
        }
        if (watchdog_stop.load()) return;
    }
}

void watchdog_shutdown() {
    if (!watchdog_monitor) return;
    {
        std::lock_guard<std::mutex> lock(stop_lock);
        // Set under the lock so that it cannot fall between the monitor's predicate check and its
        // sleep, where the notification would be missed and the join would wait out the poll.
        watchdog_stop.exchange(1);
    }
    stop_asked.notify_all();
    if (watchdog_monitor->joinable()) watchdog_monitor->join();
    delete watchdog_monitor;
    watchdog_monitor = nullptr;
    watchdog_ui_thread = {};
}

// Code 11, address 0 and base 0x400000 give "code=11 addr=0x0 base=0x400000".
size_t crash_code_text(char* out, size_t cap, int code, uintptr_t address, uintptr_t base) {
    Text t{out, cap};
    t.put("code=");
    t.dec(code);
    t.put(" addr=0x");
    t.hex(address, 1, false);
    t.put(" base=0x");
    t.hex(base, 1, false);
    return t.len;
}

size_t crash_stack_text(char* out, size_t cap, const uintptr_t* frames, int count) {
    Text t{out, cap};
    if (count <= 0) return 0;
    t.put("stack");
    for (int i = 0; i < count && t.len < 1000; ++i) {
        if (i > 0) t.put(' ');
        t.hex(frames[i], 16, true);
    }
    return t.len;
}

void crash_filter(const platform::diag::Crash_Info& info) {
    if (tui::console_saved) {
        // Cleared first, so that a crash during the restore does not start it again.
        tui::console_saved = false;
        platform::terminal::restore_in_handler(tui_restore_sequence);
    }
    int fd = elog::_handle();
    char text[128];
    size_t n = crash_code_text(text, sizeof text, info.signal, info.address, module_instance);
    // Written before the stack is captured, so the code and address are kept if the capture fails.
    if (fd >= 0) write_fatal(fd, text, n);
    uintptr_t frames[24];
    int count = platform::diag::capture_stack(frames, 24);
    if (count < 1) return;
    char stack[1024];
    n = crash_stack_text(stack, sizeof stack, frames, count);
    if (fd >= 0) write_fatal(fd, stack, n);
}

} // namespace windows
