/*
 * Switches the terminal on standard input and output between its saved state and raw mode, and
 * handles the signals around it. save must succeed before enter_raw; after that restore and
 * restore_in_handler compete for the have_saved flag, so the state is given back once even when a
 * handler or the exit thread gets there first. on_signal passes signal numbers to the caller's
 * pipe and, once start_exit_bound has armed it, also wakes the thread that ends the process.
 * catch_interrupt_begin and catch_interrupt_end swap the SIGINT handler and key settings for a
 * while.
 */
#include "platform/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <system_error>
#include <thread>

namespace platform::terminal {

namespace {

termios saved_state{};
std::atomic<bool> have_saved{false};
// While this is -1 the handler writes nothing and does not call signal_noted either.
std::atomic<int> signal_pipe{-1};
std::atomic<void (*)()> signal_noted{nullptr};

// What catch_interrupt_begin changed, for catch_interrupt_end.
std::atomic<std::atomic<bool>*> interrupt_flag{nullptr};
struct sigaction interrupt_before {};
termios keys_before{};
// Tells catch_interrupt_end whether keys_before must be put back; it stays false when the terminal
// was left alone or refused the change.
bool keys_changed = false;

void on_interrupt(int) {
    if (std::atomic<bool>* flag = interrupt_flag.load()) flag->store(true);
}

// The exit bound: the first SIGHUP or SIGTERM wakes its thread.
sem_t bound_wake;
// Zero until a signal arrives with the bound armed. Only the exchange that finds zero posts the
// semaphore, so further signals do not start the wait again.
std::atomic<int> bound_signal{0};
std::atomic<bool> bound_armed{false};

// Uses nothing but write, which lets restore_in_handler call it from a signal handler.
void raw_write(const char* p, size_t n) {
    while (n > 0) {
        ssize_t k = ::write(STDOUT_FILENO, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return;
        p += k;
        n -= static_cast<size_t>(k);
    }
}

void on_signal(int sig) {
    // The calls below may change errno, and the interrupted code may be about to read it.
    int saved_errno = errno;
    if ((sig == SIGHUP || sig == SIGTERM) && bound_armed.load() && bound_signal.exchange(sig) == 0)
        ::sem_post(&bound_wake);
    int fd = signal_pipe.load();
    if (fd >= 0) {
        unsigned char b = static_cast<unsigned char>(sig);
        (void)!::write(fd, &b, 1);
        if (void (*noted)() = signal_noted.load()) noted();
    }
    errno = saved_errno;
}

} // namespace

bool is_console() {
    return ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1;
}

Size size() {
    winsize ws{};
    // A reported size with zero columns or rows counts as no answer, so the next descriptor is
    // tried.
    for (int fd : {STDOUT_FILENO, STDIN_FILENO})
        if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0)
            return {ws.ws_col, ws.ws_row};
    return {};
}

bool save() {
    if (have_saved.load()) return true;
    if (::tcgetattr(STDIN_FILENO, &saved_state) != 0) return false;
    have_saved.store(true);
    return true;
}

bool saved() {
    return have_saved.load();
}

bool enter_raw() {
    if (!have_saved.load()) return false;
    termios raw = saved_state;
    raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF);
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
    raw.c_cflag |= CS8;
    // A read waits for one byte and has no timer; read_available polls first so that it does not
    // wait here.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    int rc;
    do {
        rc = ::tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

void restore(std::string_view restore_bytes) {
    if (!have_saved.exchange(false)) return;
    // The bytes go out before the mode changes, and TCSADRAIN then waits until they are sent.
    raw_write(restore_bytes.data(), restore_bytes.size());
    int rc;
    do {
        rc = ::tcsetattr(STDIN_FILENO, TCSADRAIN, &saved_state);
    } while (rc != 0 && errno == EINTR);
}

void restore_in_handler(std::string_view restore_bytes) {
    // Only async-signal-safe calls: write and tcsetattr.
    if (!have_saved.exchange(false)) return;
    raw_write(restore_bytes.data(), restore_bytes.size());
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_state);
}

void write_all(std::string_view bytes) {
    raw_write(bytes.data(), bytes.size());
}

int64_t read_available(uint8_t* buf, size_t cap) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return -1;
    if (r == 0) return 0;
    if (!(p.revents & POLLIN)) return -1; // hung up or an error without data
    ssize_t k;
    do {
        k = ::read(STDIN_FILENO, buf, cap);
    } while (k < 0 && errno == EINTR);
    // On a non-blocking descriptor the input may be gone between poll and read; that means nothing
    // is waiting, not that input ended.
    if (k < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
    return k <= 0 ? -1 : k;
}

bool install_signal_handlers(int pipe_fd, void (*noted)()) {
    // Stored before the pipe, because on_signal looks at it only after finding a pipe: a new pipe
    // is never paired with the previous callback.
    signal_noted.store(noted);
    signal_pipe.store(pipe_fd);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    bool ok = true;
    sigset_t handled;
    sigemptyset(&handled);
    for (int sig : {SIGWINCH, SIGHUP, SIGTERM, SIGINT}) {
        // The call stands before the && so that a failure for one signal does not skip the others.
        ok = ::sigaction(sig, &sa, nullptr) == 0 && ok;
        sigaddset(&handled, sig);
    }
    ::pthread_sigmask(SIG_UNBLOCK, &handled, nullptr);
    return ok;
}

bool start_exit_bound(int64_t bound_ms, std::string_view restore_bytes, void (*expired)(int sig),
                      int status) {
    // Once armed, a further call changes nothing: the first bound, bytes and callback stay in
    // force.
    if (bound_armed.load()) return true;
    if (::sem_init(&bound_wake, 0, 0) != 0) return false;
    // Copied once: the thread may outlive every object of the caller.
    const std::string* bytes = new std::string(restore_bytes);
    auto run = [bound_ms, bytes, expired, status] {
        // With signals blocked here, those sent to the process are handled on its other threads.
        sigset_t all;
        sigfillset(&all);
        ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
        while (::sem_wait(&bound_wake) != 0 && errno == EINTR) {
        }
        timespec due{};
        ::clock_gettime(CLOCK_MONOTONIC, &due);
        // Splits the bound and carries the overflow: 1500 ms on a clock at 10 s and 700,000,000 ns
        // gives 11 s and 1,200,000,000 ns, which becomes 12 s and 200,000,000 ns.
        due.tv_sec += static_cast<time_t>(bound_ms / 1000);
        due.tv_nsec += static_cast<long>(bound_ms % 1000) * 1'000'000;
        if (due.tv_nsec >= 1'000'000'000) {
            due.tv_sec += 1;
            due.tv_nsec -= 1'000'000'000;
        }
        // The deadline is absolute, so sleeping again after an interruption does not lengthen it.
        while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) == EINTR) {
        }
        restore_in_handler(*bytes);
        if (expired) expired(bound_signal.load());
        ::_exit(status);
    };
    try {
        std::thread(run).detach();
    } catch (const std::system_error&) {
        // No thread took over the bytes, so they still belong to this call.
        delete bytes;
        ::sem_destroy(&bound_wake);
        return false;
    }
    // Set last, so that on_signal cannot post before the semaphore and its waiting thread exist.
    bound_armed.store(true);
    return true;
}

void catch_interrupt_begin(std::atomic<bool>* flag) {
    // The flag is in place before its handler, and catch_interrupt_end removes them in reverse
    // order, so a SIGINT in between still finds it.
    interrupt_flag.store(flag);
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, &interrupt_before);
    keys_changed = false;
    termios t{};
    // With ISIG already on, Ctrl+C raises SIGINT by itself and the keys need no change.
    if (!have_saved.load() || ::tcgetattr(STDIN_FILENO, &t) != 0 || (t.c_lflag & ISIG)) return;
    keys_before = t;
    // Without NOFLSH the driver would discard queued input when Ctrl+C raises the signal.
    t.c_lflag |= ISIG | NOFLSH;
    t.c_cc[VINTR] = 0x03;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    keys_changed = ::tcsetattr(STDIN_FILENO, TCSANOW, &t) == 0;
}

void catch_interrupt_end() {
    if (keys_changed) ::tcsetattr(STDIN_FILENO, TCSANOW, &keys_before);
    keys_changed = false;
    ::sigaction(SIGINT, &interrupt_before, nullptr);
    interrupt_flag.store(nullptr);
}

void ignore_sigpipe() {
    struct sigaction sa {};
    sa.sa_handler = SIG_IGN;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGPIPE, &sa, nullptr);
}

} // namespace platform::terminal
