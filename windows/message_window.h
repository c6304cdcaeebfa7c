#pragma once
#include <cstdint>

#include "windows/post.h"

// The UI thread's message dispatch: the window procedure every queued message and timer tick
// goes through, the worker-result message numbers, the timers and the repaint rule.
namespace windows {

struct App;

constexpr uint32_t WM_TIMER = 0x0113;
constexpr uint32_t WM_CREATE = 0x0001;
constexpr uint32_t WM_DESTROY = 0x0002;
constexpr uint32_t WM_APP = 0x8000;
constexpr uint32_t WM_APP_RUN_PROC = WM_APP + 20;
constexpr uint32_t WM_APP_SERVICE_TICK = WM_APP + 21;
constexpr uint32_t WM_APP_CONSOLE_CLOSE = WM_APP + 40;

constexpr uint32_t TIMER_SPINNER = 0x4253;
constexpr uint32_t TIMER_CHAT_POLL = 0x4348;
constexpr uint32_t TIMER_FILE_WATCH = 0x4657;
constexpr uint32_t TIMER_NEXT_FRAME = 0x4E54;
constexpr uint32_t TIMER_RENDER_SNAPSHOT = 0x5253;
constexpr uint32_t TIMER_SWAP_FLUSH = 0x5357;
constexpr uint32_t TIMER_GHOST = 0x9301;

// Makes the message queue (the window's creation, which arms the file-watch timer). False when
// it cannot be made.
bool create_message_window();
// The window's destruction: the loop ends with status 0 once the queue reaches it.
void destroy_message_window();

int64_t window_proc(uint32_t msg, uintptr_t wparam, uintptr_t lparam);
// True when the message was a known timer or one of WM_APP+1..21 and was handled.
bool on_app_message(uint32_t msg, uintptr_t wparam, uintptr_t lparam, int64_t& result);

// Runs proc(arg) on the UI thread; false when there is no queue (the caller keeps arg).
bool post_to_ui(void (*proc)(void*), void* arg);

// Worker threads' way to the UI thread's queue (fails while there is no queue).
Post_Target ui_post_target();

// The repaint rule: in terminal mode the next pass draws a frame.
void request_repaint();

// Arms, re-arms or kills a timer of the message window, on the monotonic clock.
void set_timer(uint32_t id, int64_t period_ms, void (*proc)(uint32_t id) = nullptr);
bool kill_timer(uint32_t id);
// Fires the due timers; the ones without a procedure reach the window procedure as WM_TIMER.
void fire_timers();
// Milliseconds to the next timer, -1 without one.
int64_t timers_wait_ms();

} // namespace windows
