#pragma once
#include <cstddef>
#include <cstdint>

// The UI thread's message queue and its one wait: a FIFO of messages any thread may post to,
// woken through an eventfd, and a self-pipe on which signal handlers leave the signal's number.
// The terminal's wait reads while it waits (wait_read): a key then costs one system call on
// waking instead of a poll and a read. What else may end that wait interrupts the read: a post,
// a signal handler that calls note_signal, and a timer for the wait's limit send SIGURG to the
// waiting thread.
namespace platform::event_loop {

struct Message {
    uint32_t id = 0;
    uintptr_t wparam = 0;
    uintptr_t lparam = 0;
};

// Message ids the loop itself gives meaning to.
constexpr uint32_t quit_message = 0x0012;     // wparam: the exit status
constexpr uint32_t run_proc_message = 0x8014; // wparam: a Ui_Proc, lparam: its argument

using Ui_Proc = void (*)(void* arg);

// Makes the queue, its eventfd and the signal pipe (all close-on-exec). False when one cannot be
// made; nothing is then open.
bool create();
// Closes the queue: later posts fail. Messages still queued are handed to `drop` (when given) so
// that their payloads are freed.
void destroy(void (*drop)(const Message& m) = nullptr);
bool exists();

// From any thread; never blocks. False when there is no queue (not yet made or destroyed): the
// poster then still owns and frees its payload.
bool post(uint32_t id, uintptr_t wparam, uintptr_t lparam);
bool post_to_ui(Ui_Proc proc, void* arg);
bool post_quit(int status);

// UI thread: the oldest message, false when the queue is empty.
bool take(Message& out);

// The descriptor signal handlers write to; -1 without a loop. Read once per handler.
int signal_write_fd();
// Async-signal-safe, for a handler that has written to signal_write_fd: ends a wait_read now,
// whichever thread the signal came to.
void note_signal();

struct Wait_Result {
    bool input = false;    // the watched descriptor is readable (or hung up)
    bool messages = false; // something was posted
    bool timed_out = false;
    // Signal numbers that arrived, in order (at most 32 per wait).
    int signals[32] = {};
    int signal_count = 0;
    // wait_read only: the bytes read into the caller's buffer, -1 when `input` is set because the
    // descriptor is at its end or failed.
    int64_t input_read = 0;
};

// One poll on `input_fd` (-1: none), the queue's eventfd and the signal pipe, for at most
// `timeout_ms` (-1: no limit); an interrupted poll is resumed with what is left of the time.
Wait_Result wait(int input_fd, int64_t timeout_ms);

// UI thread: waits as `wait` does, blocked in a read of `input_fd` (at most `cap` bytes into
// `buf`), and reports what was read in `input_read`. A descriptor that does not block (or a
// process that cannot have the timer) is polled by `wait` and read after it instead.
Wait_Result wait_read(int input_fd, int64_t timeout_ms, uint8_t* buf, size_t cap);
// For tests: runs on the UI thread after wait_read's last look at the queue, before its read.
void _set_before_read(void (*hook)());

} // namespace platform::event_loop
