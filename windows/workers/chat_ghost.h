#pragma once
#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace editor {
struct Editor;
}

// Inline AI suggestions: a pause in typing (250 ms after the last edit) sends the text around the
// cursor to the Messages API through curl, within a per-minute limit, and the reply becomes the
// editor's ghost text. The key travels to curl through a pipe, never on its command line.
namespace windows {

inline constexpr int64_t ghost_debounce_ms = 250;
inline constexpr size_t ghost_output_cap = 65536;
inline constexpr int64_t ghost_ring_size = 64;
inline constexpr size_t ghost_cmdline_cap = 2047;

// One request in flight. Its users are the UI thread (while it is the current request) and the
// writer and reader threads; the last of them to let go frees it.
struct Oneshot_Request {
    int64_t editor_id = 0;
    editor::Editor* editor = nullptr;
    int64_t edit_counter = 0;
    std::mutex process_lock; // the child is waited for by the reader and killed by the UI thread
    platform::process::Child process;
    int stdin_write = -1;
    int stdout_read = -1;
    std::string body;
    std::unique_ptr<char[]> output; // ghost_output_cap + 1 bytes, NUL-terminated
    uint32_t output_length = 0;
    std::atomic<int32_t> cancelled{0};
    std::atomic<int32_t> users{0};
};

// The core's slots.
void editor_chat_ghost_schedule(editor::Editor* e);
void editor_chat_ghost_cancel();
// The debounce timer's procedure; acts only for TIMER_GHOST.
void editor_chat_ghost_tick(uint32_t timer_id);
// The WM_APP+14 handler: takes the message record and everything it holds.
void editor_chat_ghost_reply(uintptr_t payload);

// The prompt for the text around the editor's cursor.
std::string editor_ai_assemble_prompt(editor::Editor* e);
// The request body for a prompt, with the current model.
std::string editor_chat_ghost_body(const std::string& prompt);
// curl's arguments: the header with the key is read from descriptor 3.
std::vector<std::string> editor_chat_ghost_argv();

// Fills the core's suggestion and model slots and adopts the message window as the owner of the
// timer and of the replies; shutdown undoes it and cancels what is in flight.
void install_ghost_slots();
void ghost_shutdown();

// Monotonic nanoseconds for the request limit (tests set their own clock).
extern int64_t (*ghost_clock_ns)();
// The request in flight (nullptr when none) and curl's process id, for tests.
pid_t ghost_current_pid();
// Requests whose threads have not all let go yet.
int64_t ghost_requests_alive();
// Forgets the start times of past requests.
void ghost_reset_limit();

} // namespace windows
