#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "windows/base/post.h"

// The queue and thread that write to one child's stdin, so that the UI thread never blocks on a
// pipe. Chunks are written whole and in order. A writer that fails (write error or a queue past
// its cap) refuses further bytes and posts wm_writer_failed once.
namespace windows {

constexpr int32_t writer_queue_limit = 0x800000;

enum Writer_Tag : int32_t {
    Writer_Debug_Adapter = 1,
    Writer_Language_Server = 2,
    Writer_Flutter = 3,
    Writer_Chat = 4,
};

struct Writer_Chunk {
    Writer_Chunk* next = nullptr;
    char* data = nullptr;
    int32_t length = 0;
};

struct Stdin_Writer {
    int pipe = -1; // owned by the thread after a successful start
    std::thread thread;
    Post_Target notify;
    int32_t tag = 0;
    std::mutex lock;
    std::condition_variable wake;
    // Guarded by lock:
    Writer_Chunk* head = nullptr;
    Writer_Chunk* tail = nullptr;
    int32_t queued = 0;
    int32_t in_flight = 0; // length of the chunk being written, 0 when not busy
    bool busy = false;
    bool ended = false;
    std::atomic<int32_t> stop{0};
    std::atomic<int32_t> failed{0};
    std::atomic<int32_t> notified{0};
    std::atomic<int32_t> abandoned{0};
};

// False when the thread cannot start; the pipe then stays the caller's.
bool writer_start(Stdin_Writer& w, int pipe_fd, Post_Target notify, int32_t tag);
// False when the bytes were not queued: the writer failed, or they would pass the queue's cap
// (which fails it), or there was no memory for them.
bool writer_enqueue(Stdin_Writer& w, const char* bytes, int32_t length);
// Sets stop under the lock and wakes the thread; the chunk being written is finished first.
void writer_stop(Stdin_Writer& w);
// Waits until the queue is empty and nothing is being written, or the writer failed, for at
// most `budget_ms`. True when drained.
bool writer_wait_drained(Stdin_Writer& w, int64_t budget_ms);
// Bytes queued and not yet written (the chunk being written counts).
int64_t writer_pending_bytes(Stdin_Writer& w);
// True when the thread ended (queue freed); false on a time-out, when the writer is marked
// abandoned and must stay allocated for good.
bool writer_join(Stdin_Writer& w, int64_t timeout_ms);

} // namespace windows
