#pragma once
// The host's message loop for a test: every posted message through the window procedure.
#include <chrono>
#include <functional>

#include "platform/event_loop.h"
#include "windows/message_window.h"

namespace windows_test {

// Waits up to `wait_ms` for a message, then handles every one queued.
inline void pump_once(int wait_ms) {
    platform::event_loop::wait(-1, wait_ms);
    platform::event_loop::Message m;
    while (platform::event_loop::take(m)) {
        if (m.id == platform::event_loop::quit_message) continue;
        windows::window_proc(m.id, m.wparam, m.lparam);
    }
}

inline void pump_for(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do pump_once(1);
    while (std::chrono::steady_clock::now() < end);
}

// False when `done` still does not hold after `ms` (generous on a loaded machine).
inline bool pump_until(const std::function<bool()>& done, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump_once(20);
    }
    return true;
}

} // namespace windows_test
