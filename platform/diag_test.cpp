/*
 * Checks the diag functions against a live process: the load address is compared with the kernel's
 * mapping list, registers are sampled from a thread that never idles, and stacks are captured at a
 * known call depth. Sampling targets come from Busy_Thread, whose constructor waits until the
 * worker has published its id. Fatal signals are raised in forked children, where the filter
 * writes its findings to the pipe in report_fd; the parent reads that record first and the wait
 * status second.
 */
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/diag.h"

namespace {

namespace diag = platform::diag;

// The start of the lowest mapping of the running program file, read from the kernel's list.
uintptr_t first_mapping_of_program() {
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return 0;
    std::string self(exe, static_cast<size_t>(n));
    std::ifstream maps("/proc/self/maps");
    // The kernel lists mappings by rising address with the path last on the line, so the first
    // line ending in the program's path holds its lowest mapping.
    for (std::string line; std::getline(maps, line);)
        if (line.size() > self.size() &&
            line.compare(line.size() - self.size(), self.size(), self) == 0)
            return static_cast<uintptr_t>(std::stoull(line.substr(0, line.find('-')), nullptr, 16));
    return 0;
}

TEST(ProgramBase, IsWhereTheProgramFileIsMapped) {
    uintptr_t base = diag::program_base();
    uintptr_t mapped = first_mapping_of_program();
    ASSERT_NE(mapped, 0u);
    EXPECT_EQ(base, mapped);
    struct stat st {};
    ASSERT_EQ(stat("/proc/self/exe", &st), 0);
    uintptr_t code = reinterpret_cast<uintptr_t>(&first_mapping_of_program);
    EXPECT_GT(code, base);
    // The subtraction is unsigned: a base above the code would wrap to a huge value and fail here
    // too.
    EXPECT_LT(code - base, static_cast<uintptr_t>(st.st_size)) << "an offset into the file";
}

// A thread that allocates and takes a lock without pause, the two things a sampling handler
// must never do: any such work in the handler would deadlock it sooner or later.
struct Busy_Thread {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> tid{0};
    std::atomic<uintptr_t> stack_mark{0};
    std::atomic<uint64_t> rounds{0};
    std::mutex lock;
    // Declared last because members are initialised in order: the worker starts at once and uses
    // all the fields above.
    std::thread thread;

    void run(bool block_sampling) {
        if (block_sampling) {
            // The mask covers this thread alone. A sampling signal sent to it stays pending, so
            // the sender gets no answer.
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_BLOCK, &all, nullptr);
        }
        diag::Sampled_Thread self;
        if (!diag::sampler_open_current(self)) return;
        int local = 0;
        stack_mark = reinterpret_cast<uintptr_t>(&local);
        // Stored after stack_mark: the constructor waits for this value, so both are set when it
        // returns.
        tid = self.tid;
        while (!stop.load()) {
            std::vector<std::string> junk;
            // Lengths of 100 to 107 exceed the string's internal buffer, so each one allocates.
            for (int i = 0; i < 8; ++i) junk.emplace_back(100 + i, 'x');
            std::lock_guard<std::mutex> guard(lock);
            rounds.fetch_add(1);
        }
    }
    explicit Busy_Thread(bool block_sampling = false)
        : thread([this, block_sampling] { run(block_sampling); }) {
        while (tid.load() == 0) std::this_thread::yield();
    }
    ~Busy_Thread() {
        stop = true;
        thread.join();
    }
};

TEST(Sampling, ABusyThreadAnswersEveryTimeWithItsOwnRegisters) {
    Busy_Thread busy;
    for (int i = 0; i < 300; ++i) {
        diag::Registers r;
        ASSERT_TRUE(diag::sample_registers({busy.tid.load()}, r, 2000)) << "sample " << i;
        EXPECT_NE(r.ip, 0u);
        // The stack pointer lies within the sampled thread's stack, near a local of its own.
        uintptr_t mark = busy.stack_mark.load();
        EXPECT_LT(r.sp > mark ? r.sp - mark : mark - r.sp, uintptr_t(1) << 20) << "sample " << i;
    }
    // One more finished round shows that the last sample left the worker running.
    uint64_t before = busy.rounds.load();
    while (busy.rounds.load() == before) std::this_thread::yield();
}

TEST(Sampling, AThreadThatCannotAnswerFailsInBoundedTime) {
    {
        Busy_Thread blocked(true);
        diag::Registers r;
        EXPECT_FALSE(diag::sample_registers({blocked.tid.load()}, r, 100))
            << "the signal is blocked there";
    }
    diag::Registers r;
    EXPECT_FALSE(diag::sample_registers({0}, r, 100));
    // A thread that has ended.
    std::atomic<int64_t> gone{0};
    std::thread([&] {
        diag::Sampled_Thread t;
        diag::sampler_open_current(t);
        gone = t.tid;
    }).join();
    EXPECT_FALSE(diag::sample_registers({gone.load()}, r, 100));
    // Sampling still works afterwards: a late answer does not count for a later request.
    Busy_Thread busy;
    // The blocked request took this test's first ticket and the ended thread its second; id 0 was
    // refused before taking one. Only an answer to the third counts here.
    EXPECT_TRUE(diag::sample_registers({busy.tid.load()}, r, 2000));
}

// Reading `keep` after the inner call rules out a tail call, so each level above 0 keeps its own
// frame. The sum returned is still n.
__attribute__((noinline)) int nested(int depth, uintptr_t* out, int cap) {
    if (depth == 0) return diag::capture_stack(out, cap);
    volatile int keep = depth;
    int n = nested(depth - 1, out, cap);
    return n + keep - depth;
}

TEST(Stack, CapturesTheCallersAndKeepsToTheCap) {
    uintptr_t frames[24] = {};
    int n = nested(5, frames, 24);
    ASSERT_GE(n, 6) << "the capture and the five nested calls at least";
    for (int i = 0; i < n; ++i) EXPECT_NE(frames[i], 0u);
    uintptr_t few[3] = {};
    // The walk's count goes from -1 through 0, 1 and 2 to 3, where it stops: four frames visited,
    // three stored.
    EXPECT_EQ(nested(5, few, 3), 3);
}

// ---- the crash handler, in child processes

int report_fd = -1;

// Runs inside the signal handler, hence the fixed arrays and a bare write.
void report_filter(const diag::Crash_Info& info) {
    uintptr_t frames[24];
    int depth = diag::capture_stack(frames, 24);
    int64_t record[3] = {info.signal, info.address != 0, depth};
    (void)!write(report_fd, record, sizeof record);
}

volatile int overflow_limit = 1 << 30;

// Recurses until the stack runs out (the limit is never reached).
__attribute__((noinline)) int overflow(int n) {
    // Each call takes at least 4 KiB, so an 8 MiB stack is gone within 2048 calls. Adding pad[0]
    // after the call keeps the frame alive.
    volatile char pad[4096];
    pad[0] = static_cast<char>(n);
    if (n > overflow_limit) return n;
    return overflow(n + 1) + pad[0];
}

struct Crash_Case {
    const char* name;
    int signal;
    void (*crash)();
};

class Crash : public ::testing::TestWithParam<Crash_Case> {};

TEST_P(Crash, TheFilterRunsAndTheProcessDiesOfTheSignal) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(p[0]);
        report_fd = p[1];
        diag::install_crash_handler(report_filter);
        GetParam().crash();
        // Reached only if the crash returned; the parent then sees a normal exit with status 3.
        _exit(3);
    }
    // With this end still open, the read below would never see end of file if the child died
    // without reporting.
    close(p[1]);
    int64_t record[3] = {};
    ssize_t got = read(p[0], record, sizeof record);
    close(p[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof record)) << "the filter reported";
    EXPECT_EQ(record[0], GetParam().signal);
    EXPECT_EQ(record[1], 1) << "the interrupted instruction's address";
    EXPECT_GE(record[2], 1) << "return addresses";
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);
}

// The cases cover both ways out of the handler: a fault recurs when the handler returns, while a
// signal from abort, kill or raise has si_code <= 0 and is raised again. The stack overflow also
// needs the alternate stack.
INSTANTIATE_TEST_SUITE_P(
    Signals, Crash,
    ::testing::Values(Crash_Case{"fault", SIGSEGV,
                                 [] {
                                     void* page = mmap(nullptr, 4096, PROT_NONE,
                                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
                                     *static_cast<volatile int*>(page) = 1;
                                 }},
                      Crash_Case{"stack_overflow", SIGSEGV, [] { (void)overflow(0); }},
                      Crash_Case{"abort", SIGABRT, [] { std::abort(); }},
                      Crash_Case{"sent_bus", SIGBUS, [] { kill(getpid(), SIGBUS); }},
                      Crash_Case{"sent_fpe", SIGFPE, [] { raise(SIGFPE); }},
                      Crash_Case{"sent_ill", SIGILL, [] { raise(SIGILL); }}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
