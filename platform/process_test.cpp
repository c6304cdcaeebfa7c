#include "platform/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace platform::process;

// Collects what a reader hands on, for a test thread to wait on.
struct Collected {
    std::mutex lock;
    std::condition_variable cv;
    std::string bytes;
    bool ended = false;

    static void on_chunk(void* ctx, const char* b, size_t n) {
        auto* c = static_cast<Collected*>(ctx);
        std::lock_guard<std::mutex> g(c->lock);
        c->bytes.append(b, n);
        c->cv.notify_all();
    }
    static void on_end(void* ctx) {
        auto* c = static_cast<Collected*>(ctx);
        std::lock_guard<std::mutex> g(c->lock);
        c->ended = true;
        c->cv.notify_all();
    }
    bool wait_for(std::string_view want, int ms = 5000) {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, std::chrono::milliseconds(ms),
                           [&] { return bytes.find(want) != std::string::npos; });
    }
    bool wait_end(int ms) {
        std::unique_lock<std::mutex> g(lock);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] { return ended; });
    }
};

constexpr Reader_Procs collect_procs{Collected::on_chunk, Collected::on_end};

bool is_gone_or_zombie(pid_t pid) {
    for (int i = 0; i < 200; i++) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        if (!stat) return true;
        std::string line;
        std::getline(stat, line);
        size_t close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
            return true;
        usleep(10000);
    }
    return false;
}

TEST(Process, ArgumentsReachTheChildExactly) {
    const std::vector<std::string> args = {"printf",     "[%s]\n",      "two words", "",
                                           "say \"hi\"", "back\\slash", "$HOME;ls",  "'q'"};
    Run_Result r = run(args, {});
    ASSERT_TRUE(r.ok) << r.exit_code;
    EXPECT_EQ(r.output, "[two words]\n[]\n[say \"hi\"]\n[back\\slash]\n[$HOME;ls]\n['q']\n");
}

// Further descriptors arrive as 3, 4, ... whatever their numbers in the editor, the ones that
// collide with a target number included; nothing else leaks.
TEST(Process, ExtraDescriptorsArriveInOrder) {
    // Every end far from the low numbers, then the read end of `b` at 4, one of the targets,
    // after `a`'s target 3.
    int a[2], b[2];
    ASSERT_EQ(pipe2(a, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(b, O_CLOEXEC), 0);
    for (int* end : {&a[0], &a[1], &b[0], &b[1]}) {
        const int high = fcntl(*end, F_DUPFD_CLOEXEC, 50);
        ASSERT_GE(high, 0);
        close(*end);
        *end = high;
    }
    ASSERT_EQ(fcntl(4, F_GETFD), -1) << "descriptor 4 must be free for the test";
    const int four = 4;
    ASSERT_EQ(dup3(b[0], four, O_CLOEXEC), four);
    close(b[0]);
    ASSERT_EQ(write(a[1], "first\n", 6), 6);
    ASSERT_EQ(write(b[1], "second\n", 7), 7);
    close(a[1]);
    close(b[1]);
    const int extra[] = {a[0], four};
    const std::vector<std::string> argv = {
        "sh", "-c", "cat <&3; cat <&4; test -e /proc/self/fd/5 || echo nothing-more"};
    Spawn_Options options;
    options.argv = argv;
    options.extra_fds = extra;
    options.stdin_mode = Stream::Null;
    options.stderr_mode = Stream::Null;
    Child child;
    ASSERT_TRUE(spawn(options, child).ok);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(child.stdout_fd, buf, sizeof buf)) > 0) out.append(buf, size_t(n));
    EXPECT_TRUE(wait_exit(child, 5000));
    close_fd(child.stdout_fd);
    close(a[0]);
    close(four);
    EXPECT_EQ(out, "first\nsecond\nnothing-more\n");
    EXPECT_EQ(fcntl(four, F_GETFD), -1) << "the caller's descriptors are its own to close";
}

TEST(Process, RunnerReportsExitCodesAndMissingPrograms) {
    Run_Result fail = run(std::vector<std::string>{"sh", "-c", "echo out; exit 3"}, {});
    EXPECT_TRUE(fail.started);
    EXPECT_FALSE(fail.ok);
    EXPECT_EQ(fail.exit_code, 3);
    EXPECT_EQ(fail.output, "out\n");

    Run_Result missing = run(std::vector<std::string>{"no-such-program-here-xyz"}, {});
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.ok);

    Run_Result empty = run(std::vector<std::string>{}, {});
    EXPECT_FALSE(empty.started);
}

// A failed start says what could not be started and why.
TEST(Process, AFailedSpawnSaysWhatAndWhy) {
    char dir[] = "/tmp/spawn_error_XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string garbage = std::string(dir) + "/garbage";
    std::ofstream(garbage) << "\x7f\x01 not a program\n";
    ASSERT_EQ(::chmod(garbage.c_str(), 0755), 0);
    struct Case {
        std::string program;
        std::string text;
    } cases[] = {
        {"no-such-program-here-xyz", "`no-such-program-here-xyz` not found on PATH"},
        {"/nonexistent/tool", "`/nonexistent/tool` not found"},
        {garbage, "cannot start `" + garbage + "`: Exec format error"},
    };
    for (const Case& k : cases) {
        const std::string argv[] = {k.program};
        Spawn_Options o;
        o.argv = argv;
        Child child;
        Spawn_Result r = spawn(o, child);
        ASSERT_FALSE(r.ok) << k.program;
        EXPECT_EQ(spawn_error_text(k.program, r.error), k.text);
    }
    EXPECT_EQ(spawn_error_text("git", EACCES), "cannot start `git`: Permission denied");
    ::unlink(garbage.c_str());
    ::rmdir(dir);
}

TEST(Process, RunnerCapsOutputAndKillsTheWriter) {
    Run_Options o;
    o.output_cap = 4096;
    o.timeout_ms = 10000;
    Run_Result r = run(std::vector<std::string>{"yes"}, o);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.cut);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.output.size(), 4096u);

    Run_Options exact;
    exact.output_cap = 6;
    Run_Result fits = run(std::vector<std::string>{"printf", "abcdef"}, exact);
    EXPECT_TRUE(fits.ok);
    EXPECT_EQ(fits.output, "abcdef");
}

// The time-out reaches the helpers a child started too: the group is killed and nothing
// keeps the pipe open.
TEST(Process, RunnerTimeOutKillsTheWholeGroup) {
    // Named for this process: runs of the suite side by side must not read each other's helper.
    std::string pid_file =
        testing::TempDir() + "/runner_helper_pid." + std::to_string(static_cast<long>(getpid()));
    Run_Options o;
    o.timeout_ms = 1500;
    Run_Result r =
        run(std::vector<std::string>{"sh", "-c",
                                     "sleep 30 & echo $! > " + pid_file + "; echo started; wait"},
            o);
    EXPECT_TRUE(r.timed_out);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.output, "started\n");
    std::ifstream in(pid_file);
    pid_t helper = 0;
    ASSERT_TRUE(in >> helper);
    EXPECT_TRUE(is_gone_or_zombie(helper));
    unlink(pid_file.c_str());
}

// Two children side by side: when one ends, its reader sees end of file at once and the other
// keeps working. A descriptor leaked into the second child would keep the first one's pipes open.
TEST(Process, TwoChildrenOneEndsTheOtherKeepsWorking) {
    Child a, b;
    Spawn_Options o;
    const std::vector<std::string> cat = {"cat"};
    o.argv = cat;
    o.stderr_mode = Stream::Null;
    ASSERT_TRUE(spawn(o, a).ok);
    ASSERT_TRUE(spawn(o, b).ok);
    Collected ca, cb;
    Reader ra, rb;
    ASSERT_TRUE(reader_start(ra, a.stdout_fd, 65536, collect_procs, &ca));
    ASSERT_TRUE(reader_start(rb, b.stdout_fd, 65536, collect_procs, &cb));
    a.stdout_fd = b.stdout_fd = -1;

    ASSERT_EQ(write(a.stdin_fd, "one\n", 4), 4);
    ASSERT_EQ(write(b.stdin_fd, "two\n", 4), 4);
    EXPECT_TRUE(ca.wait_for("one\n"));
    EXPECT_TRUE(cb.wait_for("two\n"));

    close_fd(a.stdin_fd); // cat sees end of input and exits
    EXPECT_TRUE(ca.wait_end(3000));
    EXPECT_TRUE(wait_exit(a, 3000));
    EXPECT_EQ(exit_code(a), 0);

    ASSERT_EQ(write(b.stdin_fd, "still\n", 6), 6);
    EXPECT_TRUE(cb.wait_for("still\n"));
    EXPECT_FALSE(cb.wait_end(50));

    kill_and_reap(b); // a kill also ends the reader at once
    EXPECT_TRUE(cb.wait_end(3000));
    close_fd(b.stdin_fd);
    EXPECT_TRUE(reader_join(ra, 2000));
    EXPECT_TRUE(reader_join(rb, 2000));
    EXPECT_EQ(waitpid(a.pid, nullptr, WNOHANG), -1); // reaped: no zombie is left
    EXPECT_EQ(waitpid(b.pid, nullptr, WNOHANG), -1);
}

TEST(Process, KillReachesGrandchildrenAndLeavesNoZombie) {
    Child c;
    Spawn_Options o;
    const std::vector<std::string> argv = {"sh", "-c", "sleep 30 & echo $!; wait"};
    o.argv = argv;
    o.stdin_mode = Stream::Null;
    o.stderr_mode = Stream::Null;
    ASSERT_TRUE(spawn(o, c).ok);
    Collected out;
    Reader r;
    ASSERT_TRUE(reader_start(r, c.stdout_fd, 4096, collect_procs, &out));
    c.stdout_fd = -1;
    ASSERT_TRUE(out.wait_for("\n"));
    pid_t helper = std::stoi(out.bytes);
    EXPECT_EQ(getpgid(helper), c.pid); // the child leads its own group
    EXPECT_FALSE(wait_exit(c, 20));
    kill_and_reap(c);
    EXPECT_TRUE(c.reaped);
    EXPECT_TRUE(WIFSIGNALED(c.wait_status));
    EXPECT_EQ(exit_code(c), -1);
    EXPECT_TRUE(is_gone_or_zombie(helper));
    // The helper held the stdout pipe; with it dead the reader ends.
    EXPECT_TRUE(out.wait_end(3000));
    EXPECT_TRUE(reader_join(r, 2000));
    EXPECT_EQ(waitpid(c.pid, nullptr, WNOHANG), -1);
}

TEST(Process, ChildStartsWithDefaultSignalsAndGivenEnvironment) {
    ignore_sigpipe();
    // SIGPIPE is ignored here but must not be in the child, or its pipelines would not end.
    Run_Result r = run(std::vector<std::string>{"grep", "SigIgn", "/proc/self/status"}, {});
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.output.rfind("SigIgn:\t", 0), 0u);
    uint64_t ignored = std::stoull(r.output.substr(8), nullptr, 16);
    EXPECT_EQ(ignored & (uint64_t(1) << (SIGPIPE - 1)), 0u) << r.output;
    EXPECT_EQ(signal(SIGPIPE, SIG_IGN), SIG_IGN); // and the editor itself ignores it

    Run_Options o;
    const std::vector<std::string> env = {"ONLY=this", "PATH=/usr/bin:/bin"};
    o.env = env;
    o.cwd = "/";
    Run_Result e = run(std::vector<std::string>{"sh", "-c", "echo $ONLY $HOME; pwd"}, o);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(e.output, "this\n/\n");
}

// A child leads a session and a process group of its own, with no controlling terminal: the
// fields after the command name in /proc/PID/stat are state, parent, group, session, terminal.
TEST(Process, ChildLeadsItsOwnSessionWithoutATerminal) {
    Run_Result r = run(std::vector<std::string>{"sh", "-c", "echo $$; cat /proc/$$/stat"}, {});
    ASSERT_TRUE(r.ok) << r.output;
    size_t line_end = r.output.find('\n');
    ASSERT_NE(line_end, std::string::npos);
    const std::string pid = r.output.substr(0, line_end);
    size_t close = r.output.rfind(')');
    ASSERT_NE(close, std::string::npos) << r.output;
    std::istringstream fields(r.output.substr(close + 2));
    std::string state, parent, group, session, terminal;
    fields >> state >> parent >> group >> session >> terminal;
    EXPECT_EQ(parent, std::to_string(getpid()));
    EXPECT_EQ(group, pid);
    EXPECT_EQ(session, pid);
    EXPECT_EQ(terminal, "0");
    EXPECT_NE(std::to_string(getsid(0)), session);
}

TEST(Process, FindExecutable) {
    EXPECT_EQ(find_executable("sh").empty(), false);
    EXPECT_EQ(find_executable("/bin/sh"), "/bin/sh");
    EXPECT_EQ(find_executable("/etc/passwd"), ""); // not executable
    EXPECT_EQ(find_executable("no-such-program-here-xyz"), "");
    EXPECT_EQ(find_executable(""), "");
}

TEST(Process, ReaderJoinTimesOutAndAbandons) {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    Collected c;
    Reader r;
    ASSERT_TRUE(reader_start(r, fds[0], 16, collect_procs, &c));
    EXPECT_FALSE(reader_join(r, 30)); // nobody closes the write end
    EXPECT_TRUE(r.abandoned);
    EXPECT_FALSE(reader_join(r, 1000));
    // Let the detached thread end while its record is still alive.
    reader_request_stop(r);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    EXPECT_TRUE(c.wait_end(3000));
    {
        std::unique_lock<std::mutex> g(r.lock);
        r.done_cv.wait(g, [&] { return r.done; });
    }
    usleep(20000);          // the detached thread still leaves the lock it signalled under
    EXPECT_EQ(c.bytes, ""); // read after the stop: dropped
    close(fds[1]);
}

// Descriptors from the first named up come out close-on-exec, past the old 1,024 probe limit
// too; those below are left as they were.
TEST(CloexecFrom, MarksEveryDescriptorFromTheFirstUp) {
    int base = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(base, 0);
    int below = ::dup(base), low = ::dup(base);
    ASSERT_GE(below, 0);
    ASSERT_GT(low, below);
    std::vector<int> marked = {low};
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur > 1500) {
        ASSERT_EQ(::dup2(base, 1500), 1500);
        marked.push_back(1500);
    }
    ::fcntl(base, F_SETFD, FD_CLOEXEC);
    cloexec_from(low);
    for (int fd : marked) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    EXPECT_FALSE(::fcntl(below, F_GETFD) & FD_CLOEXEC) << "below the first: untouched";
    for (int fd : marked) ::close(fd);
    ::close(below);
    ::close(base);
}

} // namespace
