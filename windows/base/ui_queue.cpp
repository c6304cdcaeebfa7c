/*
 * Hands repaint requests, procedures, messages and timers for the UI thread to the platform's
 * event loop and timers. Arming a timer and computing the wait read the same monotonic clock, so
 * their times can be compared.
 */
#include "windows/base/ui_queue.h"

#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tui/tui.h"
#include "windows/base/app.h"

namespace windows {

void request_repaint() {
    // Only a flag is set, so several requests before the next frame merge into one.
    if (tui_mode) tui::dirty = true;
}

bool post_to_ui(void (*proc)(void*), void* arg) {
    if (!app.hwnd) return false;
    return platform::event_loop::post_to_ui(proc, arg);
}

Post_Target ui_post_target() {
    Post_Target t;
    t.post = [](void*, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        return platform::event_loop::post(message, wparam, static_cast<uintptr_t>(lparam));
    };
    return t;
}

void set_timer(uint32_t id, int64_t period_ms, void (*proc)(uint32_t id)) {
    platform::timers::set(id, period_ms, proc, platform::clock::monotonic_ns());
}

bool kill_timer(uint32_t id) {
    return platform::timers::kill(id);
}

int64_t timers_wait_ms() {
    return platform::timers::wait_ms(platform::clock::monotonic_ns());
}

} // namespace windows
