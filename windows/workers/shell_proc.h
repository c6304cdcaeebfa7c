#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/term/sanitize.h"
#include "platform/process.h"

namespace editor {
struct Editor;
}

// Shell commands run into float panes: `/bin/sh -c` with the command whole as its one argument,
// standard error merged into the output, read by a thread per command that posts the bytes to
// the UI thread. Up to 16 run at once.
namespace windows {

struct App;

constexpr size_t max_shell_sessions = 16;
// The most output a session keeps; older bytes are dropped first.
constexpr int64_t shell_output_cap = 4194304;

struct Shell_Session {
    bool in_use = false;
    // Grows each time the slot is taken, so that a message for an earlier occupant is dropped.
    uint64_t id = 0;
    App* app = nullptr;
    editor::Editor* pane = nullptr;
    int64_t pane_id = 0; // the pane editor's id: a new editor at the same address is not it
    platform::process::Child child;
    std::atomic<bool> reaped{false};
    int stdout_fd = -1;
    bool has_reader = false;
    std::atomic<bool> reader_done{false};
    std::atomic<int32_t> stop{0};
    // Chunks posted and not yet handled: the reader waits while too many are, so that a command
    // printing faster than the pane takes its output is held up by its pipe instead.
    std::atomic<int32_t> in_flight{0};
    char* output = nullptr;
    int64_t length = 0;
    int64_t capacity = 0;
    // Counts the drops from the front, so that the pane knows its text no longer matches.
    uint64_t front_drops = 0;
    std::string command; // at most 255 bytes, for the title and the status
    int32_t exit_code = -1;
    bool finished = false;
    int64_t start_ms = 0; // milliseconds since 1601-01-01 UTC
    std::string launch;   // the debugger launch line after a successful build; empty for ":!"

    // What the pane shows, so that new output is appended instead of the text rebuilt: the
    // output up to `shown_raw` is in the pane, cleaned by `cleaner`, the last `shown_tail` bytes
    // of it the line still being written.
    bool mirror_valid = false;
    uint64_t mirror_drops = 0;
    int64_t mirror_rope_tag = 0;
    int64_t mirror_edit_count = 0;
    int64_t shown_raw = 0;
    int64_t shown_tail = 0;
    term::Stream_Cleaner cleaner;
};

// The 16 slots.
std::array<Shell_Session, max_shell_sessions>& shell_sessions();

// Posted by a session's reader: a chunk of output, and the end of the process.
struct Shell_Output_Message {
    Shell_Session* session;
    uint64_t id;
    char* bytes;
    int32_t length;
};
struct Shell_Exit_Message {
    Shell_Session* session;
    uint64_t id;
    int32_t exit_code;
};

void shell_start(App& app, editor::Editor* e, std::string_view command, std::string_view launch);
void append_capped(Shell_Session& s, const char* bytes, int64_t count);
void refresh_shell_pane(Shell_Session& s, bool running);
void shell_close(editor::Editor* e);
// Ends the reader and frees the slot; the pane keeps its text.
void shell_session_close(Shell_Session& s);
// Stops every running command and frees every slot (at shutdown).
void shell_stop_all();

// The UI thread's handling of the reader's two messages; each frees its payload.
void on_shell_output(uintptr_t payload);
void on_shell_exit(uintptr_t payload);

// The title of a session's pane.
std::string shell_title(const Shell_Session& s, bool running);

void shell_start(App& app, editor::Editor* e, std::string_view command, std::string_view launch);
void shell_close(editor::Editor* e);

} // namespace windows
