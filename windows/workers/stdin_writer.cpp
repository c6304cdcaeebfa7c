/*
 * Writes to a child's standard input from a thread of its own, so that a full pipe holds up that
 * thread and not the caller. Callers copy bytes into a capped linked queue; the thread takes one
 * chunk at a time under the lock and writes it with the lock released. One condition variable
 * serves both sides, waking the thread for work and the waiters for progress. Stopping discards
 * what is queued, so a caller that wants it delivered waits for the drain first, then stops, then
 * joins.
 */
#include "windows/workers/stdin_writer.h"

#include <errno.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/app_memory/app_memory.h"
#include "core/elog/elog.h"
#include "platform/process.h"

namespace windows {

namespace {

void free_chunk(Writer_Chunk* c) {
    if (!c) return;
    app_memory::c_free(c->data);
    app_memory::c_free(c);
}

// Both the enqueuing caller and the writer thread can get here. The exchange lets only the first
// of them post, so the owner gets one message per start: the errno of a failed write, or 0 for an
// overflow.
void report_once(Stdin_Writer& w, intptr_t error) {
    if (w.notified.exchange(1) == 0)
        post_message(w.notify, wm_writer_failed, uintptr_t(w.tag), error);
}

// Bytes that would pass the queue's cap fail the writer, which then refuses everything: one
// write larger than the cap, or a queue the child no longer empties.
void overflow(Stdin_Writer& w, bool alone) {
    // Set before the message is posted, so that whoever handles it already finds new writes
    // refused. The thread is not stopped by this and goes on with the chunks accepted earlier.
    w.failed.exchange(1);
    if (alone)
        elog::write(elog::Level::Warn, "win/writer",
                    "stdin writer: one write is larger than the queue's cap of " +
                        std::to_string(writer_queue_limit) + " bytes; dropping outbound");
    else
        elog::write(elog::Level::Warn, "win/writer",
                    "stdin writer queue overflow — child stopped reading; dropping outbound");
    report_once(w, 0);
}

// 0 on success, else the errno of the failed write.
int write_all(int fd, const char* data, int32_t length) {
    int32_t written = 0;
    while (written < length) {
        // A pipe may take only part: if 4 of 10 bytes go, the next round writes 6 from offset 4.
        ssize_t n = ::write(fd, data + written, size_t(length - written));
        if (n < 0 && errno == EINTR) continue;
        // A result of 0 counts as a broken pipe, since trying again could loop forever.
        if (n <= 0) return n < 0 ? errno : EPIPE;
        written += int32_t(n);
    }
    return 0;
}

void finish(Stdin_Writer& w) {
    // The pipe is closed before `ended` is set, so anyone who sees `ended` knows the descriptor is
    // no longer in use.
    platform::process::close_fd(w.pipe);
    std::lock_guard<std::mutex> g(w.lock);
    w.ended = true;
    w.wake.notify_all();
}

void writer_thread(Stdin_Writer* wp) {
    Stdin_Writer& w = *wp;
    for (;;) {
        std::unique_lock<std::mutex> g(w.lock);
        w.wake.wait(g, [&] { return w.head || w.stop.load(); });
        if (w.stop.load()) {
            g.unlock();
            finish(w); // what is still queued is freed by the join
            return;
        }
        Writer_Chunk* c = w.head;
        w.head = c->next;
        // Without this, the next enqueue would link its chunk to one that has been freed.
        if (!w.head) w.tail = nullptr;
        w.queued -= c->length;
        // The chunk moves from `queued` to `in_flight` in one locked step, so the pending count
        // never misses it. The cap looks at `queued` alone, so a chunk being written no longer
        // takes up room.
        w.busy = true;
        w.in_flight = c->length;
        g.unlock();

        int err = write_all(w.pipe, c->data, c->length);
        free_chunk(c);
        {
            std::lock_guard<std::mutex> g2(w.lock);
            w.busy = false;
            w.in_flight = 0;
        }
        w.wake.notify_all();
        if (err) {
            w.failed.exchange(1);
            // After a stop, a failed write is still recorded but neither logged nor posted.
            if (!w.stop.load()) {
                char text[96];
                std::snprintf(text, sizeof text, "stdin write failed (err %d, tag %d)", err,
                              int(w.tag));
                elog::write(elog::Level::Warn, "win/writer", text);
                report_once(w, err);
            }
            finish(w);
            return;
        }
    }
}

// Takes no lock itself: the caller holds it, and the thread has ended by then.
void free_queue(Stdin_Writer& w) {
    for (Writer_Chunk* c = w.head; c;) {
        Writer_Chunk* next = c->next;
        free_chunk(c);
        c = next;
    }
    w.head = w.tail = nullptr;
    w.queued = 0;
}

} // namespace

bool writer_start(Stdin_Writer& w, int pipe_fd, Post_Target notify, int32_t tag) {
    platform::process::ignore_sigpipe(); // a dead reader must fail the write, not end the editor
    w.pipe = pipe_fd;
    w.notify = notify;
    w.tag = tag;
    w.head = w.tail = nullptr;
    w.queued = 0;
    w.in_flight = 0;
    w.busy = false;
    w.ended = false;
    w.stop = 0;
    w.failed = 0;
    w.notified = 0;
    w.abandoned = 0;
    try {
        // All fields are set before this because the thread reads them at once. An earlier thread
        // must have been joined or detached, since assigning over a joinable one ends the program.
        // On failure the descriptor stays open and remains the caller's.
        w.thread = std::thread(writer_thread, &w);
    } catch (...) {
        w.pipe = -1;
        return false;
    }
    return true;
}

bool writer_enqueue(Stdin_Writer& w, const char* bytes, int32_t length) {
    if (!bytes || length <= 0) return true;
    if (!w.thread.joinable() || w.failed.load()) return false;
    // More than the whole queue may hold never fits, however long the writer is waited for.
    if (length > writer_queue_limit) {
        overflow(w, true);
        return false;
    }
    auto* c = static_cast<Writer_Chunk*>(app_memory::c_malloc(sizeof(Writer_Chunk)));
    char* data = static_cast<char*>(app_memory::c_malloc(size_t(length)));
    if (!c || !data) {
        app_memory::c_free(c);
        app_memory::c_free(data);
        return false;
    }
    std::memcpy(data, bytes, size_t(length));
    *c = Writer_Chunk{nullptr, data, length};
    std::unique_lock<std::mutex> g(w.lock);
    // Added in 64 bits so the sum cannot wrap. Filling the queue exactly to the limit is allowed;
    // one byte more fails the writer.
    if (int64_t(w.queued) + length > writer_queue_limit) {
        g.unlock();
        free_chunk(c);
        overflow(w, false);
        return false;
    }
    if (w.tail)
        w.tail->next = c;
    else
        w.head = c;
    w.tail = c;
    w.queued += length;
    g.unlock();
    w.wake.notify_all();
    return true;
}

void writer_stop(Stdin_Writer& w) {
    {
        // The lock keeps this store from falling between the thread's check of `stop` and its
        // going to sleep, where the wake-up would be lost.
        std::lock_guard<std::mutex> g(w.lock);
        w.stop.store(1);
    }
    w.wake.notify_all();
}

// True means there is nothing left to wait for, not that the bytes arrived: a failed or ended
// writer also gives true.
bool writer_wait_drained(Stdin_Writer& w, int64_t budget_ms) {
    if (!w.thread.joinable()) return true;
    std::unique_lock<std::mutex> g(w.lock);
    return w.wake.wait_for(g, std::chrono::milliseconds(budget_ms > 0 ? budget_ms : 0),
                           [&] { return (!w.head && !w.busy) || w.failed.load() || w.ended; });
}

int64_t writer_pending_bytes(Stdin_Writer& w) {
    std::lock_guard<std::mutex> g(w.lock);
    return int64_t(w.queued) + w.in_flight;
}

bool writer_join(Stdin_Writer& w, int64_t timeout_ms) {
    // Tested first, because a detached thread is no longer joinable and the next line would report
    // it as joined.
    if (w.abandoned.load()) return false;
    if (!w.thread.joinable()) return true;
    std::unique_lock<std::mutex> g(w.lock);
    bool ended = w.wake.wait_for(g, std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0),
                                 [&] { return w.ended; });
    g.unlock();
    if (!ended) {
        // The thread may still be blocked in a write and goes on using `w`, so `w` must outlive it
        // and its queue is left alone.
        w.abandoned.exchange(1);
        w.thread.detach();
        return false;
    }
    w.thread.join();
    std::lock_guard<std::mutex> g2(w.lock);
    free_queue(w);
    return true;
}

} // namespace windows
