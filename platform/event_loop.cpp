#include "platform/event_loop.h"

#include <atomic>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

namespace platform::event_loop {

namespace {

std::mutex queue_lock;
std::deque<Message>* queue = nullptr; // guarded by queue_lock
int wake_fd = -1;
int signal_read = -1;
std::atomic<int> signal_write{-1};

int64_t monotonic_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

void drain(int fd) {
    char buf[64];
    while (::read(fd, buf, sizeof buf) > 0) {
    }
}

} // namespace

bool create() {
    std::lock_guard<std::mutex> g(queue_lock);
    if (queue) return true;
    int efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (efd < 0) return false;
    int p[2];
    if (::pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
        ::close(efd);
        return false;
    }
    queue = new (std::nothrow) std::deque<Message>();
    if (!queue) {
        ::close(efd);
        ::close(p[0]);
        ::close(p[1]);
        return false;
    }
    wake_fd = efd;
    signal_read = p[0];
    signal_write.store(p[1]);
    return true;
}

void destroy(void (*drop)(const Message& m)) {
    std::deque<Message>* left = nullptr;
    {
        std::lock_guard<std::mutex> g(queue_lock);
        if (!queue) return;
        left = queue;
        queue = nullptr;
        ::close(wake_fd);
        wake_fd = -1;
        int w = signal_write.exchange(-1);
        ::close(w);
        ::close(signal_read);
        signal_read = -1;
    }
    if (drop)
        for (const Message& m : *left) drop(m);
    delete left;
}

bool exists() {
    std::lock_guard<std::mutex> g(queue_lock);
    return queue != nullptr;
}

bool post(uint32_t id, uintptr_t wparam, uintptr_t lparam) {
    std::lock_guard<std::mutex> g(queue_lock);
    if (!queue) return false;
    try {
        queue->push_back({id, wparam, lparam});
    } catch (...) {
        return false;
    }
    uint64_t one = 1;
    // The counter only saturates after 2^64 - 2 unread posts; a wake-up is then pending anyway.
    (void)!::write(wake_fd, &one, sizeof one);
    return true;
}

bool post_to_ui(Ui_Proc proc, void* arg) {
    return post(run_proc_message, reinterpret_cast<uintptr_t>(proc),
                reinterpret_cast<uintptr_t>(arg));
}

bool post_quit(int status) {
    return post(quit_message, static_cast<uintptr_t>(static_cast<intptr_t>(status)), 0);
}

bool take(Message& out) {
    std::lock_guard<std::mutex> g(queue_lock);
    if (!queue || queue->empty()) return false;
    out = queue->front();
    queue->pop_front();
    return true;
}

int signal_write_fd() {
    return signal_write.load();
}

Wait_Result wait(int input_fd, int64_t timeout_ms) {
    Wait_Result r;
    int efd, sfd;
    {
        std::lock_guard<std::mutex> g(queue_lock);
        efd = wake_fd;
        sfd = signal_read;
    }
    pollfd fds[3];
    nfds_t n = 0;
    int input_at = -1, wake_at = -1, signal_at = -1;
    if (input_fd >= 0) {
        input_at = static_cast<int>(n);
        fds[n++] = {input_fd, POLLIN, 0};
    }
    if (efd >= 0) {
        wake_at = static_cast<int>(n);
        fds[n++] = {efd, POLLIN, 0};
    }
    if (sfd >= 0) {
        signal_at = static_cast<int>(n);
        fds[n++] = {sfd, POLLIN, 0};
    }
    const int64_t until = timeout_ms >= 0 ? monotonic_ms() + timeout_ms : -1;
    int got = 0;
    for (;;) {
        int64_t left = -1;
        if (until >= 0) {
            left = until - monotonic_ms();
            if (left < 0) left = 0;
        }
        got = ::poll(fds, n, left > 2'000'000'000 ? 2'000'000'000 : static_cast<int>(left));
        if (got >= 0 || errno != EINTR) break;
    }
    if (got <= 0) {
        r.timed_out = got == 0;
        return r;
    }
    if (input_at >= 0 && fds[input_at].revents) r.input = true;
    if (wake_at >= 0 && fds[wake_at].revents & POLLIN) {
        drain(efd);
        r.messages = true;
    }
    if (signal_at >= 0 && fds[signal_at].revents & POLLIN) {
        unsigned char buf[32];
        ssize_t k;
        while (r.signal_count < 32 &&
               (k = ::read(sfd, buf, sizeof buf - static_cast<size_t>(r.signal_count))) > 0)
            for (ssize_t i = 0; i < k; ++i) r.signals[r.signal_count++] = buf[i];
    }
    return r;
}

} // namespace platform::event_loop
