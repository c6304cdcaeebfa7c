#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The controlling terminal on standard input and output: the console test, raw mode with the
// saved state given back on every way out, the size, and the signals that stand for the
// console's events.
namespace platform::terminal {

// Standard input and standard output are both terminals.
bool is_console();

struct Size {
    int32_t width = 80;
    int32_t height = 24;
};
// The window size of standard output (else input); 80 x 24 when neither answers.
Size size();

// Saves the terminal's state once; false when it cannot be read.
bool save();
bool saved();
// Raw input and output: no echo, no line editing, no signals from keys (Ctrl+C, Ctrl+Z and
// Ctrl+backslash arrive as bytes), no flow control, no output processing. False when refused.
bool enter_raw();
// Writes `restore_bytes` and gives the saved state back; nothing when nothing is saved.
void restore(std::string_view restore_bytes);

// Writes all of `bytes` to standard output, resuming after partial writes and interruptions;
// stops quietly on a failure or a zero-byte write.
void write_all(std::string_view bytes);

// Reads what standard input has now into `buf`: the count, 0 when nothing is waiting, -1 at the
// end of input or on an error. Never blocks.
int64_t read_available(uint8_t* buf, size_t cap);

// SIGWINCH, SIGHUP, SIGTERM and SIGINT write their number to `pipe_fd`, then call `noted` (when
// given; it must be async-signal-safe), and do nothing else; the calling thread then stops
// blocking them, whatever mask the process was started with.
bool install_signal_handlers(int pipe_fd, void (*noted)() = nullptr);
// The same as restore for a signal handler: async-signal-safe, and the saved state is set at
// once instead of after the output drained.
void restore_in_handler(std::string_view restore_bytes);

// From the first SIGHUP or SIGTERM on, the program has `bound_ms` to end, whatever its other
// threads are doing. A thread of its own waits for that; when the time is up it gives the terminal
// back (unless the program already did), calls `expired` with the signal and ends the process
// with `status` at once, without running destructors. `expired` runs on that thread: it must not
// touch what another thread owns. False when the thread could not be started.
bool start_exit_bound(int64_t bound_ms, std::string_view restore_bytes, void (*expired)(int sig),
                      int status);

// While a chunk the user started may run for ever: SIGINT sets `flag` instead of what it did
// before, and in raw mode Ctrl+C raises it again (Ctrl+\\ and Ctrl+Z stay bytes, typed-ahead input
// is kept). catch_interrupt_end puts both back. Not nested.
void catch_interrupt_begin(std::atomic<bool>* flag);
void catch_interrupt_end();

// A broken pipe is an error return, never a signal.
void ignore_sigpipe();

} // namespace platform::terminal
