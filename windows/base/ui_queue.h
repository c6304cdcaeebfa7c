#pragma once
#include <cstdint>

#include "windows/base/post.h"

// The UI thread's queue as the wings below the message window reach it: the message and timer
// numbers, running a procedure on the UI thread, the repaint rule and the timers.
namespace windows {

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

// Runs proc(arg) on the UI thread; false when there is no queue (the caller keeps arg).
bool post_to_ui(void (*proc)(void*), void* arg);

// Worker threads' way to the UI thread's queue (fails while there is no queue).
Post_Target ui_post_target();

// The repaint rule: in terminal mode the next pass draws a frame.
void request_repaint();

// Arms, re-arms or kills a timer of the message window, on the monotonic clock.
void set_timer(uint32_t id, int64_t period_ms, void (*proc)(uint32_t id) = nullptr);
bool kill_timer(uint32_t id);
// Milliseconds to the next timer, -1 without one.
int64_t timers_wait_ms();

} // namespace windows
