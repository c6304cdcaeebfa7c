/*
 * Starts a detached thread, handing it the function and argument in a heap-allocated Start. The
 * new thread frees that Start; when creation fails, spawn_detached does.
 */
#include "platform/threads.h"

#include <pthread.h>

namespace platform::threads {

namespace {
struct Start {
    void (*proc)(void*);
    void* arg;
};
void* trampoline(void* p) {
    // Copied and freed before the call, so nothing leaks if proc ends the thread itself.
    Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.proc(s.arg);
    return nullptr;
}
} // namespace

bool spawn_detached(void (*proc)(void* arg), void* arg) {
    auto* s = new Start{proc, arg};
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        delete s;
        return false;
    }
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, trampoline, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) delete s;
    return rc == 0;
}

} // namespace platform::threads
