#pragma once
#include <cstdint>

#include "windows/base/ui_queue.h"

// The UI thread's message dispatch: the window procedure every queued message and timer tick
// goes through.
namespace windows {

struct App;

// Makes the message queue (the window's creation, which arms the file-watch timer). False when
// it cannot be made.
bool create_message_window();
// The window's destruction: the loop ends with status 0 once the queue reaches it.
void destroy_message_window();

int64_t window_proc(uint32_t msg, uintptr_t wparam, uintptr_t lparam);
// True when the message was a known timer or one of WM_APP+1..21 and was handled.
bool on_app_message(uint32_t msg, uintptr_t wparam, uintptr_t lparam, int64_t& result);

// Fires the due timers; the ones without a procedure reach the window procedure as WM_TIMER.
void fire_timers();

} // namespace windows
