#include "platform/event_loop.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "platform/clock.h"

namespace platform::event_loop {

namespace {

std::mutex queue_lock;
std::deque<Message>* queue = nullptr; // guarded by queue_lock
int wake_fd = -1;
int signal_read = -1;
std::atomic<int> signal_write{-1};
std::atomic<bool> posted{false}; // the queue is not empty; set and cleared under queue_lock

// The reading wait. `reader_state` is 1 from just before the wait's last look at the queue until
// its read has returned: whoever makes the wait due after that look (a post, a signal, the timer
// of its limit) sends SIGURG to the UI thread. The handler, on that thread, points the descriptor
// the wait reads at an empty pipe that never blocks: a read not yet begun fails with EAGAIN at
// once, and a read that was asleep is begun again (SA_RESTART) on that pipe, with the same result.
// The wait points the descriptor back afterwards. Bytes a read has already taken are never lost:
// the handler does not leave the read, it only changes what the next read reads.
std::atomic<int> reader_state{0};
std::atomic<bool> signals_noted{false};
std::atomic<bool> read_fd_swapped{false};
std::atomic<bool> ui_known{false};
pthread_t ui_thread{};
int read_fd = -1;    // a duplicate of the input descriptor: the one the wait reads
int read_fd_of = -1; // the input descriptor it duplicates
bool read_fd_blocks = true;
int never_ready[2] = {-1, -1};
timer_t limit_timer{};
bool have_timer = false;
int64_t armed_ns = 0; // the timer's expiry, 0: none
std::atomic<void (*)()> before_read{nullptr};
// A limit armed up to early_wake_ns before the wait's own, or up to late_wake_ns after it, is
// kept: the limits come in whole milliseconds counted from a clock that moves on, and the timer
// is then set once per deadline rather than at every wait. An early wake only waits on.
constexpr int64_t early_wake_ns = 2'000'000;
constexpr int64_t late_wake_ns = 1'000'000;

void on_wake(int) {
    int saved_errno = errno;
    if (ui_known.load(std::memory_order_acquire) && pthread_equal(pthread_self(), ui_thread) &&
        reader_state.load() == 1 && !read_fd_swapped.exchange(true))
        (void)::dup3(never_ready[0], read_fd, O_CLOEXEC);
    errno = saved_errno;
}

// Async-signal-safe: ends a reading wait that has made its last look.
void wake_reader() {
    if (reader_state.load() == 1 && ui_known.load(std::memory_order_acquire))
        (void)::pthread_kill(ui_thread, SIGURG);
}

using platform::clock::monotonic_ns; // the timer's clock: CLOCK_MONOTONIC

void close_reader() {
    if (have_timer) ::timer_delete(limit_timer);
    have_timer = false;
    armed_ns = 0;
    ui_known.store(false);
    for (int* fd : {&read_fd, &never_ready[0], &never_ready[1]}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    read_fd_of = -1;
    read_fd_blocks = true;
}

// UI thread: the duplicate of `input_fd`, the empty pipe, the handler and the timer, once.
bool reader_setup(int input_fd) {
    if (read_fd_of == input_fd) return read_fd_blocks;
    if (read_fd >= 0) ::close(read_fd);
    read_fd = -1;
    read_fd_of = -1;
    int flags = ::fcntl(input_fd, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK)) {
        read_fd_of = input_fd; // polled from now on
        read_fd_blocks = false;
        return false;
    }
    if (never_ready[0] < 0 && ::pipe2(never_ready, O_CLOEXEC | O_NONBLOCK) != 0) {
        never_ready[0] = never_ready[1] = -1;
        return false;
    }
    int fd = ::fcntl(input_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return false;
    if (!ui_known.load()) {
        struct sigaction sa {};
        sa.sa_handler = on_wake;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        sigset_t urg;
        sigemptyset(&urg);
        sigaddset(&urg, SIGURG);
        sigevent ev{};
        ev.sigev_notify = SIGEV_THREAD_ID;
        ev.sigev_signo = SIGURG;
        ev._sigev_un._tid = static_cast<pid_t>(::syscall(SYS_gettid));
        if (::sigaction(SIGURG, &sa, nullptr) != 0 ||
            ::pthread_sigmask(SIG_UNBLOCK, &urg, nullptr) != 0 ||
            ::timer_create(CLOCK_MONOTONIC, &ev, &limit_timer) != 0) {
            ::close(fd);
            return false;
        }
        have_timer = true;
        ui_thread = pthread_self();
        ui_known.store(true, std::memory_order_release);
    }
    read_fd = fd;
    read_fd_of = input_fd;
    read_fd_blocks = true;
    return true;
}

// The timer ends the wait at `until_ns`, give or take the slack above.
bool arm(int64_t until_ns, int64_t now_ns) {
    if (armed_ns > now_ns && armed_ns >= until_ns - early_wake_ns &&
        armed_ns <= until_ns + late_wake_ns)
        return true;
    itimerspec its{};
    its.it_value.tv_sec = static_cast<time_t>(until_ns / 1'000'000'000);
    its.it_value.tv_nsec = static_cast<long>(until_ns % 1'000'000'000);
    if (::timer_settime(limit_timer, TIMER_ABSTIME, &its, nullptr) != 0) return false;
    armed_ns = until_ns;
    return true;
}

int64_t monotonic_ms() {
    return monotonic_ns() / 1'000'000;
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
    posted.store(false);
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
        posted.store(false);
    }
    close_reader();
    if (drop)
        for (const Message& m : *left) drop(m);
    delete left;
}

bool exists() {
    std::lock_guard<std::mutex> g(queue_lock);
    return queue != nullptr;
}

bool post(uint32_t id, uintptr_t wparam, uintptr_t lparam) {
    {
        std::lock_guard<std::mutex> g(queue_lock);
        if (!queue) return false;
        try {
            queue->push_back({id, wparam, lparam});
        } catch (...) {
            return false;
        }
        posted.store(true);
        uint64_t one = 1;
        // The counter only saturates after 2^64 - 2 unread posts; a wake-up is then pending anyway.
        (void)!::write(wake_fd, &one, sizeof one);
    }
    wake_reader();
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
    if (queue->empty()) posted.store(false);
    return true;
}

int signal_write_fd() {
    return signal_write.load();
}

void _set_before_read(void (*hook)()) {
    before_read.store(hook);
}

void note_signal() {
    signals_noted.store(true);
    wake_reader();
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

namespace {

int64_t ms_left(int64_t until_ns) {
    if (until_ns < 0) return -1;
    int64_t left = until_ns - monotonic_ns();
    return left <= 0 ? 0 : (left + 999'999) / 1'000'000;
}

// The poll, then one read of a descriptor it found readable.
Wait_Result wait_then_read(int input_fd, int64_t timeout_ms, uint8_t* buf, size_t cap) {
    Wait_Result r = wait(input_fd, timeout_ms);
    if (!r.input) return r;
    ssize_t k;
    do {
        k = ::read(input_fd, buf, cap);
    } while (k < 0 && errno == EINTR);
    if (k > 0)
        r.input_read = k;
    else if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        r.input = false; // taken by another reader in between
    else
        r.input_read = -1;
    return r;
}

void take_signals(Wait_Result& r) {
    if (!signals_noted.exchange(false)) return;
    unsigned char buf[32];
    ssize_t k;
    while (r.signal_count < 32 &&
           (k = ::read(signal_read, buf, sizeof buf - static_cast<size_t>(r.signal_count))) > 0)
        for (ssize_t i = 0; i < k; ++i) r.signals[r.signal_count++] = buf[i];
    if (r.signal_count == 32) signals_noted.store(true); // the rest at the next wait
}

} // namespace

Wait_Result wait_read(int input_fd, int64_t timeout_ms, uint8_t* buf, size_t cap) {
    if (timeout_ms == 0 || input_fd < 0 || cap == 0 || signal_read < 0 || !reader_setup(input_fd))
        return wait_then_read(input_fd, timeout_ms, buf, cap);
    const int64_t until = timeout_ms < 0 ? -1 : monotonic_ns() + timeout_ms * 1'000'000;
    Wait_Result r;
    for (;;) {
        int64_t now = monotonic_ns();
        if (until >= 0 && !arm(until, now))
            return wait_then_read(input_fd, ms_left(until), buf, cap);
        ssize_t n = -1;
        int err = 0;
        bool read_ran = false;
        reader_state.store(1);
        if (!posted.load() && !signals_noted.load() && (until < 0 || monotonic_ns() < until)) {
            if (void (*hook)() = before_read.load(std::memory_order_relaxed)) hook();
            n = ::read(read_fd, buf, cap);
            err = errno;
            read_ran = true;
        }
        reader_state.store(0);
        bool woken = read_fd_swapped.load();
        if (woken) {
            (void)::dup3(input_fd, read_fd, O_CLOEXEC);
            read_fd_swapped.store(false);
        }
        take_signals(r);
        r.messages = posted.load();
        if (read_ran && n > 0) {
            r.input = true;
            r.input_read = n;
            return r;
        }
        if (read_ran && (n == 0 || (err != EINTR && err != EAGAIN && err != EWOULDBLOCK))) {
            r.input = true; // at its end, or failed
            r.input_read = -1;
            return r;
        }
        if (r.messages || r.signal_count > 0) return r;
        if (read_ran && !woken && err != EINTR) {
            // The descriptor does not block after all (its flags changed): poll it from now on.
            read_fd_blocks = false;
            return wait_then_read(input_fd, ms_left(until), buf, cap);
        }
        if (until >= 0 && monotonic_ns() >= until) {
            r.timed_out = true;
            return r;
        }
        // Woken early by the timer, or by a SIGURG from elsewhere: wait on.
    }
}

} // namespace platform::event_loop
