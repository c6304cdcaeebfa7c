#pragma once
#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Child processes: started with posix_spawn from an argument list (never through a shell unless
// the caller names one), each in a session and process group of its own without the editor's
// terminal, so that a kill reaches its helpers and none of them touches the screen, with
// close-on-exec pipes for the standard streams. SIGPIPE is ignored in the editor so that a write
// to a dead child is an error the writer sees.
namespace platform::process {

// Idempotent; spawn calls it too.
void ignore_sigpipe();

// Marks every descriptor from `first` up close-on-exec, so that none this process was handed
// leaks into the children it starts. Call it before any thread starts.
void cloexec_from(int first);

// Stdout (for standard error only): the same pipe or file as standard output, so that the two
// streams arrive merged in the order they were written.
enum class Stream { Pipe, Null, Inherit, Stdout };

struct Spawn_Options {
    std::span<const std::string>
        argv; // argv[0] is the program: a path, or a name looked up in PATH
    // The child's environment as "NAME=value" entries; empty: a copy of the editor's own.
    std::span<const std::string> env;
    std::string cwd; // empty: the editor's working directory
    Stream stdin_mode = Stream::Pipe;
    Stream stdout_mode = Stream::Pipe;
    Stream stderr_mode = Stream::Pipe;
    // Further descriptors the child receives as 3, 4, ... in order (the caller keeps its own).
    std::span<const int> extra_fds;
};

struct Child {
    pid_t pid = -1;     // also the process group id
    int stdin_fd = -1;  // write end, or -1
    int stdout_fd = -1; // read end, or -1
    int stderr_fd = -1; // read end, or -1
    bool reaped = false;
    int wait_status = 0; // as waitpid reports it, once reaped
};

struct Spawn_Result {
    bool ok = false;
    int error = 0; // errno of the failed step
};

// On failure nothing is left open or running.
Spawn_Result spawn(const Spawn_Options& options, Child& child);
// What a failed spawn of `program` means, for a message: "`git` not found on PATH", "`/x/y` not
// found", "cannot start `y`: Permission denied".
std::string spawn_error_text(std::string_view program, int error);

// Signals the child's whole process group, helpers that outlived the leader included.
void kill_group(const Child& child, int signal);
// Reaps the child when it has exited within `timeout_ms` (0: only a look); true once reaped.
bool wait_exit(Child& child, int64_t timeout_ms);
// SIGKILL to the group, then reaps the child (a killed child is reaped at once).
void kill_and_reap(Child& child);
void close_fd(int& fd);
// The exit code of a reaped child that exited normally, else -1.
int exit_code(const Child& child);

// A copy of the editor's environment in which each "NAME=value" entry of `set` takes the place
// of the entry of that name, or is added.
std::vector<std::string> environment_with(std::span<const std::string_view> set);

// The absolute path of `command`: a name with a '/' is taken as it is when it is an executable
// file; a bare name is searched in $PATH. Empty when not found.
std::string find_executable(std::string_view command);

// A thread that reads one pipe until end of file and hands every chunk to `on_chunk`, then calls
// `on_end` once. The callbacks run on the reader thread and must only move bytes (post them to
// the UI thread); `ctx` is theirs.
struct Reader_Procs {
    void (*on_chunk)(void* ctx, const char* bytes, size_t length) = nullptr;
    void (*on_end)(void* ctx) = nullptr;
};

struct Reader {
    std::thread thread;
    int fd = -1; // owned by the reader until the join
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false; // guarded by lock
    bool abandoned = false;
    Reader_Procs procs;
    void* ctx = nullptr;
    size_t read_size = 65536;
};

// Takes ownership of `fd`. False when the thread cannot start (the fd is closed).
bool reader_start(Reader& reader, int fd, size_t read_size, Reader_Procs procs, void* ctx);
// Chunks read after this are dropped instead of handed on.
void reader_request_stop(Reader& reader);
// Waits up to `timeout_ms` for the thread to end. True when it ended (fd closed). False on a
// time-out: the thread is detached and the record must stay allocated for good.
bool reader_join(Reader& reader, int64_t timeout_ms);

// The synchronous runner: starts argv with stdin and stderr on /dev/null, collects stdout until
// end of file, and waits for the child. A run that passes `timeout_ms` (0: none) or prints more
// than `output_cap` bytes (0: no cap) has its process group killed, as has one whose `stop` is
// set meanwhile (Ctrl+C on the UI thread, read within 50 ms).
struct Run_Options {
    int64_t timeout_ms = 0;
    size_t output_cap = 0;
    std::span<const std::string> env;
    std::string cwd;
    const std::atomic<bool>* stop = nullptr;
};

struct Run_Result {
    bool ok = false; // started, exited with code 0, output not cut, no time-out
    bool started = false;
    bool timed_out = false;
    bool cut = false;         // output passed the cap
    bool interrupted = false; // `stop` was set before it ended
    int exit_code = -1;
    std::string output; // at most output_cap bytes when a cap is set
};

Run_Result run(std::span<const std::string> argv, const Run_Options& options);

} // namespace platform::process
