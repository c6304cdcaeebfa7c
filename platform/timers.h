#pragma once
#include <cstdint>

// Periodic timers of the UI thread, fired by the main loop between waits. Times are nanoseconds
// of one clock the caller chooses (the loop passes the monotonic clock; tests pass their own).
// UI thread only.
namespace platform::timers {

// A timer with a procedure of its own is handed to it; the others go to the loop's window
// procedure.
using Timer_Proc = void (*)(uint32_t id);

// Arms the timer, or re-arms it: its period then starts again at `now`. A period below 1 ms
// counts as 1 ms.
void set(uint32_t id, int64_t period_ms, Timer_Proc proc, int64_t now);
// False when it was not armed.
bool kill(uint32_t id);
bool armed(uint32_t id);
// When the timer fires next; 0 when it is not armed.
int64_t due(uint32_t id);
void clear();

// The earliest due time; 0 when no timer is armed.
int64_t next_due();
// Whole milliseconds from `now` until the earliest due time, rounded up (0 when due); -1 without
// a timer.
int64_t wait_ms(int64_t now);

// Fires every timer due at `now`, earliest first: however late it is it fires once, and its next
// period starts at `now`. Procedures may set and kill timers. Returns how many fired.
int fire_due(int64_t now, void (*to_window)(uint32_t id));

} // namespace platform::timers
