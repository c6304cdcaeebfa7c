#pragma once
// A thread-safe message queue standing in for the host's UI-thread queue in tests.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "windows/base/post.h"

namespace windows::testing {

struct Posted {
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
};

struct Post_Queue {
    std::mutex lock;
    std::condition_variable cv;
    std::deque<Posted> items;
    bool refuse = false; // makes every post fail, as with no window

    static bool post(void* ctx, uint32_t message, uintptr_t wparam, intptr_t lparam) {
        auto* q = static_cast<Post_Queue*>(ctx);
        std::lock_guard<std::mutex> g(q->lock);
        if (q->refuse) return false;
        q->items.push_back({message, wparam, lparam});
        q->cv.notify_all();
        return true;
    }
    Post_Target target() { return {&Post_Queue::post, this}; }

    // Takes the oldest message, waiting up to `ms` for one.
    bool pop(Posted& out, int ms) {
        std::unique_lock<std::mutex> g(lock);
        if (!cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return !items.empty(); }))
            return false;
        out = items.front();
        items.pop_front();
        return true;
    }
    size_t count_of(uint32_t message) {
        std::lock_guard<std::mutex> g(lock);
        size_t n = 0;
        for (const Posted& p : items) n += p.message == message;
        return n;
    }
};

} // namespace windows::testing
