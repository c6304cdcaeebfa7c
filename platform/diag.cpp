#include "platform/diag.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <link.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>
#include <unwind.h>

namespace platform::diag {

namespace {

uintptr_t context_ip(const void* context) {
    if (!context) return 0;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

Registers context_registers(const void* context) {
    Registers r;
    if (!context) return r;
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    r.ip = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
    r.fp = static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
    r.ip = static_cast<uintptr_t>(uc->uc_mcontext.pc);
    r.sp = static_cast<uintptr_t>(uc->uc_mcontext.sp);
    r.fp = static_cast<uintptr_t>(uc->uc_mcontext.regs[29]);
#else
    (void)uc;
#endif
    return r;
}

// ---- sampling

int sample_signal() {
    return SIGRTMIN + 4;
}

std::atomic<bool> sampler_installed{false};
std::atomic<bool> sampling{false};
std::atomic<uint64_t> sample_asked{0};
std::atomic<uint64_t> sample_answered{0};
std::atomic<uintptr_t> sampled_ip{0}, sampled_sp{0}, sampled_fp{0};

// Runs on the sampled thread: three stores and the answer, nothing else.
void on_sample(int, siginfo_t*, void* context) {
    int saved_errno = errno;
    Registers r = context_registers(context);
    sampled_ip.store(r.ip, std::memory_order_relaxed);
    sampled_sp.store(r.sp, std::memory_order_relaxed);
    sampled_fp.store(r.fp, std::memory_order_relaxed);
    sample_answered.store(sample_asked.load(std::memory_order_relaxed), std::memory_order_release);
    errno = saved_errno;
}

int64_t monotonic_ms() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// ---- the crash handler

void (*crash_filter)(const Crash_Info&) = nullptr;
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
alignas(16) char crash_stack[64 * 1024];

void on_crash(int sig, siginfo_t* info, void* context) {
    // Whatever the filter does, the signal ends the process by its default action below.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    if (void (*filter)(const Crash_Info&) = crash_filter) {
        crash_filter = nullptr; // a fault inside the filter goes straight to the default action
        filter(Crash_Info{sig, context_ip(context)});
    }
    // A fault happens again on return, now with the default action; a sent signal is sent again.
    if (!info || info->si_code <= 0) ::raise(sig);
}

} // namespace

int64_t process_id() {
    return static_cast<int64_t>(getpid());
}

int64_t thread_id() {
    return static_cast<int64_t>(syscall(SYS_gettid));
}

uintptr_t program_base() {
    // The first object the loader lists is the program itself.
    uintptr_t base = 0;
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            *static_cast<uintptr_t*>(data) = static_cast<uintptr_t>(info->dlpi_addr);
            return 1;
        },
        &base);
    return base;
}

bool sampler_open_current(Sampled_Thread& out) {
    if (!sampler_installed.load()) {
        struct sigaction sa {};
        sa.sa_sigaction = on_sample;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
        if (::sigaction(sample_signal(), &sa, nullptr) != 0) return false;
        sampler_installed.store(true);
    }
    out.tid = thread_id();
    return true;
}

bool sample_registers(const Sampled_Thread& thread, Registers& out, int64_t timeout_ms) {
    if (thread.tid <= 0 || !sampler_installed.load()) return false;
    if (sampling.exchange(true)) return false;
    uint64_t ticket = sample_asked.fetch_add(1) + 1;
    bool answered = false;
    if (::syscall(SYS_tgkill, static_cast<pid_t>(getpid()), static_cast<pid_t>(thread.tid),
                  sample_signal()) == 0) {
        int64_t deadline = monotonic_ms() + timeout_ms;
        for (;;) {
            if (sample_answered.load(std::memory_order_acquire) == ticket) {
                answered = true;
                break;
            }
            if (monotonic_ms() >= deadline) break;
            timespec pause{0, 200 * 1000};
            ::nanosleep(&pause, nullptr);
        }
    }
    if (answered) {
        out.ip = sampled_ip.load(std::memory_order_relaxed);
        out.sp = sampled_sp.load(std::memory_order_relaxed);
        out.fp = sampled_fp.load(std::memory_order_relaxed);
    }
    sampling.store(false);
    return answered;
}

namespace {

struct Stack_Walk {
    uintptr_t* out;
    int cap;
    int count; // -1 while at the walker's own frame, which is not reported
};

_Unwind_Reason_Code take_frame(_Unwind_Context* context, void* arg) {
    auto* walk = static_cast<Stack_Walk*>(arg);
    uintptr_t ip = _Unwind_GetIP(context);
    if (walk->count >= 0) {
        if (ip == 0) return _URC_END_OF_STACK;
        walk->out[walk->count] = ip;
    }
    return ++walk->count < walk->cap ? _URC_NO_REASON : _URC_END_OF_STACK;
}

} // namespace

// The unwinder linked into the program, called directly: the C library's wrapper would load a
// shared copy of it at start-up, only to have it ready for a crash.
int capture_stack(uintptr_t* out, int cap) {
    if (cap <= 0) return 0;
    Stack_Walk walk{out, cap < 64 ? cap : 64, -1};
    _Unwind_Backtrace(take_frame, &walk);
    return walk.count > 0 ? walk.count : 0;
}

void install_crash_handler(void (*filter)(const Crash_Info& info)) {
    // The unwinder is prepared on its first use; that must not happen inside the handler.
    uintptr_t warm[4];
    (void)capture_stack(warm, 4);
    crash_filter = filter;
    // A stack overflow leaves no stack for the handler: it runs on one of its own.
    stack_t ss{};
    ss.ss_sp = crash_stack;
    ss.ss_size = sizeof crash_stack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = on_crash;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    for (int sig : crash_signals) ::sigaction(sig, &sa, nullptr);
}

} // namespace platform::diag
