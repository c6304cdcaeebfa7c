/*
 * Starts child processes with posix_spawn, waits for or kills them by process group, and reads
 * their output on a thread or in one synchronous call. spawn fills a Child whose pid, reaped flag
 * and pipe ends the waiting and killing functions then share, so a Child must come from spawn
 * before it goes to them. A Reader takes over one pipe end and reports through callbacks until its
 * thread marks it done, which reader_join waits for. run ties spawn, a poll loop and the reaping
 * together under a single deadline.
 */
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace platform::process {

namespace {

// Monotonic time, so that setting the system clock neither shortens nor stretches a deadline
// counted from it.
int64_t now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// nanosleep writes the time left back into ts, so an interrupted sleep goes on with the rest
// instead of starting over. 1500 ms becomes 1 s and 500,000,000 ns.
void sleep_ms(int64_t ms) {
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// The regular-file test matters because a directory passes X_OK too, where it means search
// permission.
bool is_executable_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The parent's and the child's end of one standard stream.
struct Stream_Ends {
    // An end stays -1 when the mode opens nothing for it, and close_ends passes over such ends.
    int parent = -1;
    int child = -1;
};

// Inherit and Stdout succeed with both ends at -1: the first needs no descriptor, the second is
// wired up later in spawn. False leaves errno set by the failed call.
bool open_stream(Stream mode, bool child_reads, Stream_Ends& ends) {
    if (mode == Stream::Inherit || mode == Stream::Stdout) return true;
    if (mode == Stream::Null) {
        ends.child = open("/dev/null", O_RDWR | O_CLOEXEC);
        return ends.child >= 0;
    }
    int fds[2];
    // Both ends are close-on-exec, so other children never inherit them. The dup2 in the child
    // makes a copy without the flag, and that copy alone survives the exec.
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    ends.parent = child_reads ? fds[1] : fds[0];
    ends.child = child_reads ? fds[0] : fds[1];
    return true;
}

void close_ends(Stream_Ends* ends, int count, bool parent_too) {
    for (int i = 0; i < count; i++) {
        close_fd(ends[i].child);
        if (parent_too) close_fd(ends[i].parent);
    }
}

} // namespace

void ignore_sigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

void cloexec_from(int first) {
    // A negative start would turn into a huge unsigned number in the close_range call.
    if (first < 0) first = 0;
#ifdef CLOSE_RANGE_CLOEXEC
    // One call in place of a probe per descriptor number.
    if (::close_range(static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
#endif
    // Reached when close_range is not available or fails. An unknown or very large limit is cut to
    // 65536 probes; numbers above that are not visited.
    long open_max = sysconf(_SC_OPEN_MAX);
    int end = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536;
    for (int fd = first; fd < end; ++fd) {
        int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

std::vector<std::string> environment_with(std::span<const std::string_view> set) {
    // An entry without '=' counts as a name as a whole, because find then returns npos and substr
    // keeps everything.
    auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> out;
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        // Names are compared whole: "PATH=/x" in the set drops "PATH=/bin" but keeps "PATHEXT=a".
        // The new entries are appended after the loop.
        for (std::string_view s : set) replaced = replaced || name_of(s) == name_of(entry);
        if (!replaced) out.emplace_back(entry);
    }
    out.insert(out.end(), set.begin(), set.end());
    return out;
}

std::string find_executable(std::string_view command) {
    if (command.empty()) return {};
    std::string name(command);
    if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    // With PATH "/a::/b" and the name x this tries "/a/x", "./x" and "/b/x". The last entry has no
    // colon after it, so the loop ends there; a trailing colon leaves one more, empty entry to
    // try.
    while (true) {
        size_t colon = dirs.find(':');
        std::string_view dir = dirs.substr(0, colon);
        // An empty entry means the working directory.
        std::string candidate = dir.empty() ? "./" + name : std::string(dir) + "/" + name;
        if (is_executable_file(candidate)) return candidate;
        if (colon == std::string_view::npos) break;
        dirs.remove_prefix(colon + 1);
    }
    return {};
}

std::string spawn_error_text(std::string_view program, int error) {
    // Built by appending: GCC 12's optimiser warns wrongly about the operator+ chain here.
    std::string out;
    if (error != ENOENT) out = "cannot start ";
    out += '`';
    out += program;
    out += '`';
    if (error == ENOENT)
        out += program.find('/') == std::string_view::npos ? " not found on PATH" : " not found";
    else
        out += ": " + std::generic_category().message(error);
    return out;
}

Spawn_Result spawn(const Spawn_Options& options, Child& child) {
    ignore_sigpipe();
    // Reset first, so that after a failure the pid is -1 and the kill and wait functions do
    // nothing with it.
    child = Child{};
    if (options.argv.empty()) return {false, EINVAL};
    std::string program = find_executable(options.argv[0]);
    if (program.empty()) return {false, ENOENT};

    Stream_Ends ends[3];
    const Stream modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
    for (int i = 0; i < 3; i++) {
        if (!open_stream(modes[i], i == 0, ends[i])) {
            // Saved before the cleanup, since close may overwrite errno.
            int err = errno;
            close_ends(ends, 3, true);
            return {false, err};
        }
    }

    // The pointers lead into the caller's strings, which must stay unchanged until posix_spawn
    // returns. Both arrays need a closing null pointer.
    std::vector<char*> argv;
    for (const std::string& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // An extra descriptor whose number is one of the targets would be overwritten, or keep its
    // close-on-exec flag, before its own turn: such ones are handed over from a copy.
    const int first_extra = 3;
    const int extra_end = first_extra + static_cast<int>(options.extra_fds.size());
    std::vector<int> extra(options.extra_fds.begin(), options.extra_fds.end());
    std::vector<int> copies;
    for (int& fd : extra) {
        if (fd >= first_extra && fd < extra_end) {
            // The copy gets the lowest free number from extra_end up, so it cannot be a target
            // itself. With extras {7, 4} the targets are 3 and 4 and extra_end is 5: 7 stays, and
            // 4 is replaced by a copy numbered 5 or higher.
            const int copy = fcntl(fd, F_DUPFD_CLOEXEC, extra_end);
            if (copy < 0) {
                int err = errno;
                for (int& c : copies) close_fd(c);
                close_ends(ends, 3, true);
                return {false, err};
            }
            copies.push_back(copy);
            fd = copy;
        }
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    for (int i = 0; i < 3; i++)
        if (ends[i].child >= 0) posix_spawn_file_actions_adddup2(&actions, ends[i].child, i);
    // File actions run in the order they are added. This one must follow the loop above, so that
    // descriptor 1 is already the child's own standard output when it is copied to 2.
    if (options.stderr_mode == Stream::Stdout) posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // After the standard streams, because a pipe end opened above may itself be numbered 3 or
    // higher; by now it has been copied to its place and may be overwritten.
    for (size_t i = 0; i < extra.size(); i++)
        posix_spawn_file_actions_adddup2(&actions, extra[i], first_extra + static_cast<int>(i));
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    // The editor ignores SIGPIPE and may block signals in its threads; the child starts clean.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // A session of its own: the child has no controlling terminal, so that neither it nor its
    // helpers can open /dev/tty to paint over the screen, read the user's keys or change the
    // terminal's modes, and none stops on a terminal signal. It also leads its own process group
    // (a session leader may not change its group, so the group is not set apart).
    posix_spawnattr_setflags(&attr,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn returns the error number itself, so rc is used and not errno.
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(),
                         options.env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int& c : copies) close_fd(c);
    // The child's ends are closed in either case: while this process held the write end of the
    // output pipe, a reader would never see end of file. The parent's ends are closed only on
    // failure.
    close_ends(ends, 3, rc != 0);
    if (rc != 0) return {false, rc};
    child.pid = pid;
    child.stdin_fd = ends[0].parent;
    child.stdout_fd = ends[1].parent;
    child.stderr_fd = ends[2].parent;
    return {true, 0};
}

void kill_group(const Child& child, int signal) {
    // A negative pid addresses the whole group. The guard keeps an unset pid of -1 from becoming
    // process 1, and a reaped child's number, which the system may reuse, from being signalled.
    if (child.pid > 0 && !child.reaped) ::kill(-child.pid, signal);
}

bool wait_exit(Child& child, int64_t timeout_ms) {
    if (child.reaped) return true;
    if (child.pid <= 0) return false;
    // A negative time-out counts as 0, and the loop looks once before it checks the deadline, so 0
    // still notices a child that has already exited.
    int64_t deadline = now_ms() + std::max<int64_t>(timeout_ms, 0);
    int64_t pause = 1;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(child.pid, &status, WNOHANG);
        // ECHILD means there is nothing left to wait for, so more polling could not help; the
        // status is then recorded as 0.
        if (r == child.pid || (r < 0 && errno == ECHILD)) {
            child.reaped = true;
            child.wait_status = r == child.pid ? status : 0;
            return true;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0) return false;
        // The pauses grow 1, 2, 4, 8, then 10 ms: a quick exit is noticed soon and a long wait
        // stays cheap. None runs past the deadline.
        sleep_ms(std::min(pause, left));
        pause = std::min<int64_t>(pause * 2, 10);
    }
}

void kill_and_reap(Child& child) {
    if (child.pid <= 0 || child.reaped) return;
    // The leader may already be a zombie while helpers of its group still run.
    kill_group(child, SIGKILL);
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
    }
    child.reaped = true;
    child.wait_status = status;
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    // Clearing the caller's variable makes a second call harmless; otherwise it could close an
    // unrelated descriptor that had been given the same number.
    fd = -1;
}

int exit_code(const Child& child) {
    if (!child.reaped || !WIFEXITED(child.wait_status)) return -1;
    return WEXITSTATUS(child.wait_status);
}

namespace {

void reader_main(Reader* r) {
    std::vector<char> buf(r->read_size);
    for (;;) {
        ssize_t n = ::read(r->fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        // The stop flag is looked at only after a read returns, so setting it does not wake a
        // blocked read. The bytes just read are dropped and the thread ends.
        if (n <= 0 || r->stop.load()) break;
        if (r->procs.on_chunk) r->procs.on_chunk(r->ctx, buf.data(), size_t(n));
    }
    close_fd(r->fd);
    // Called after a stop or a read error as well as at end of file, and before done is set, so a
    // successful join means no callback is still running.
    if (r->procs.on_end) r->procs.on_end(r->ctx);
    std::lock_guard<std::mutex> g(r->lock);
    r->done = true;
    r->done_cv.notify_all();
}

} // namespace

bool reader_start(Reader& r, int fd, size_t read_size, Reader_Procs procs, void* ctx) {
    // Every field is set before the thread starts, because the thread reads them through a pointer
    // to this record. The record must therefore stay at its address while the thread runs.
    r.fd = fd;
    r.stop = false;
    r.done = false;
    r.abandoned = false;
    r.procs = procs;
    r.ctx = ctx;
    r.read_size = read_size ? read_size : 65536;
    try {
        r.thread = std::thread(reader_main, &r);
    } catch (...) {
        close_fd(r.fd);
        return false;
    }
    return true;
}

void reader_request_stop(Reader& r) {
    r.stop = true;
}

bool reader_join(Reader& r, int64_t timeout_ms) {
    if (r.abandoned) return false;
    // No thread to join: it was never started or has been joined already.
    if (!r.thread.joinable()) return true;
    std::unique_lock<std::mutex> g(r.lock);
    bool ended = r.done_cv.wait_for(g, std::chrono::milliseconds(std::max<int64_t>(timeout_ms, 0)),
                                    [&] { return r.done; });
    g.unlock();
    if (!ended) {
        // Remembered so that a later call returns false at once instead of taking the detached
        // thread for one that ended.
        r.abandoned = true;
        r.thread.detach();
        return false;
    }
    r.thread.join();
    return true;
}

Run_Result run(std::span<const std::string> argv, const Run_Options& options) {
    Run_Result result;
    Spawn_Options so;
    so.argv = argv;
    so.env = options.env;
    so.cwd = options.cwd;
    so.stdin_mode = Stream::Null;
    so.stdout_mode = Stream::Pipe;
    so.stderr_mode = Stream::Null;
    Child child;
    if (!spawn(so, child).ok) return result;
    result.started = true;
    // A deadline of 0 stands for no limit; time_left turns that into -1, while 0 from it means the
    // time is up.
    int64_t deadline = options.timeout_ms > 0 ? now_ms() + options.timeout_ms : 0;
    auto time_left = [&]() -> int64_t {
        return deadline ? std::max<int64_t>(deadline - now_ms(), 0) : -1;
    };

    // With a stop flag every wait is cut into slices, so that the flag is read while git or any
    // other child says nothing.
    constexpr int64_t stop_slice_ms = 50;
    auto stopped = [&] {
        if (!options.stop || !options.stop->load(std::memory_order_relaxed)) return false;
        result.interrupted = true;
        return true;
    };
    // Without a stop flag the wait is limited only to fit poll's int argument. With one, 120 ms
    // left is waited for in slices of about 50, 50 and 20 ms, and no limit means 50 ms each time.
    auto slice = [&](int64_t left) -> int64_t {
        if (!options.stop) return left < 0 ? -1 : std::min<int64_t>(left, 1 << 30);
        return left < 0 ? stop_slice_ms : std::min(left, stop_slice_ms);
    };
    std::vector<char> buf(32768);
    for (;;) {
        int64_t left = time_left();
        if (left == 0) {
            result.timed_out = true;
            break;
        }
        if (stopped()) break;
        pollfd p{child.stdout_fd, POLLIN, 0};
        int pr = poll(&p, 1, int(slice(left)));
        if (pr < 0 && errno == EINTR) continue;
        if (pr == 0) continue; // the deadline check above ends the loop
        ssize_t n = ::read(child.stdout_fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.output.append(buf.data(), size_t(n));
        // Only output beyond the cap counts as cut: with a cap of 6, six bytes pass, while a
        // seventh makes it cut and is trimmed off.
        if (options.output_cap && result.output.size() > options.output_cap) {
            result.output.resize(options.output_cap);
            result.cut = true;
            break;
        }
    }
    close_fd(child.stdout_fd);
    // End of file does not prove an exit, since a child can close its output and run on. The tests
    // run left to right, so a run that timed out or was cut is not marked interrupted as well.
    while (!result.timed_out && !result.cut && !stopped()) {
        int64_t left = time_left();
        if (!options.stop) {
            // A quarter of the maximum stands for no limit and leaves room for wait_exit to add
            // the current time without overflow.
            if (!wait_exit(child, left < 0 ? INT64_MAX / 4 : left)) result.timed_out = true;
            break;
        }
        if (wait_exit(child, slice(left))) break;
        // The slice just waited covered all the time that was left: with 30 ms left it was 30 ms,
        // so the deadline has passed. With 120 ms left the loop goes round again and reads the
        // stop flag.
        if (left >= 0 && left <= stop_slice_ms) result.timed_out = true;
    }
    // Also reaches helpers that outlive the leader and still hold the pipe.
    kill_and_reap(child);
    result.exit_code = exit_code(child);
    result.ok = !result.timed_out && !result.cut && !result.interrupted && result.exit_code == 0;
    return result;
}

} // namespace platform::process
