#pragma once
#include <cstddef>
#include <cstdint>

// Process and thread identity, where a thread stands (sampled from another thread), the
// program's load address, the return addresses of the calling thread, and the handler of the
// fatal signals.
namespace platform::diag {

int64_t process_id();
// The kernel's id of the calling thread; distinct among live threads of all processes.
int64_t thread_id();

// The address the program itself is loaded at: an instruction pointer minus this is the offset
// that the program file's symbols are given at.
uintptr_t program_base();

struct Registers {
    uintptr_t ip = 0;
    uintptr_t sp = 0;
    uintptr_t fp = 0;
};

// A thread of this process that another thread may sample.
struct Sampled_Thread {
    int64_t tid = 0;
};

// The calling thread, made ready to be sampled (the sampling signal's handler is installed once
// per process). False when the handler cannot be installed.
bool sampler_open_current(Sampled_Thread& out);

// Asks `thread` for its instruction, stack and frame pointers and waits up to `timeout_ms` for
// the answer. The sampled thread runs only a handler that copies three registers into fixed
// storage; this thread neither allocates nor takes a lock until the answer came or the time ran
// out. One sample at a time: a call while another runs fails. False when the thread is gone,
// blocks the signal or does not answer in time.
bool sample_registers(const Sampled_Thread& thread, Registers& out, int64_t timeout_ms);

// Up to `cap` return addresses of the calling thread, innermost first. Safe in a signal handler
// once install_crash_handler has run (which loads what the unwinder needs beforehand).
int capture_stack(uintptr_t* out, int cap);

// What a fatal signal reports to the crash filter.
struct Crash_Info {
    int signal = 0;
    uintptr_t address = 0; // the instruction pointer of the interrupted code, 0 when unknown
};

// On SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT, on any thread and on a stack of its own, runs
// `filter`, then lets the signal's default action end the process, so that it dies of that
// signal. `filter` runs in a signal handler: only async-signal-safe work.
void install_crash_handler(void (*filter)(const Crash_Info& info));

} // namespace platform::diag
