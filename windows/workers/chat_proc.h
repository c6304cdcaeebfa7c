#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/process.h"

namespace editor {
struct Editor;
}
namespace chat {
struct Session;
}

// The host side of chat agents: one process record per chat pane with a running agent (16 at
// most), the threads that move the agent's bytes, and the UI-thread handlers that start agents,
// feed them, stop them and clean up after them.
namespace windows {

struct App;
struct Stdin_Writer;

constexpr size_t chat_proc_slots = 16;
// TIMER_CHAT_POLL is armed.
extern bool chat_poll_armed;
constexpr uint32_t wm_chat_output = 0x800B;
constexpr uint32_t wm_chat_exit = 0x800C;
constexpr uint32_t wm_hook_request = 0x800D;
constexpr int64_t chat_poll_ms = 80;
constexpr int64_t chat_stop_grace_ms = 2000;
constexpr size_t chat_read_size = 4096;

// A worker thread the UI thread can wait for with a time limit. The done flag lives apart from
// the record so that a thread left running past its wait never touches freed state of its own.
struct Chat_Thread_State {
    std::mutex lock;
    std::condition_variable done_cv;
    bool done = false;
};
struct Chat_Thread {
    std::thread thread;
    std::shared_ptr<Chat_Thread_State> state;
};

struct Chat_Proc;

// Starts proc(record) on a new thread; false when it cannot start.
bool chat_thread_start(Chat_Thread& t, void (*proc)(Chat_Proc&), Chat_Proc& record);
// True when the thread is running or ended and not yet closed.
bool chat_thread_exists(const Chat_Thread& t);
// Waits up to `timeout_ms` for the thread to end; true when it has ended (or never existed).
bool chat_thread_wait(Chat_Thread& t, int64_t timeout_ms);
// Lets go of the thread: joined when it has ended, else left to finish on its own.
void chat_thread_close(Chat_Thread& t);

struct Chat_Proc {
    bool in_use = false;
    // Grows each time the record is taken, so that an exit message of an earlier occupant (or
    // of an agent whose pane was closed) finds its own record and no other.
    uint64_t generation = 0;
    editor::Editor* pane = nullptr;
    // The pane's name when the agent started: its chat buffer. A pane that has since loaded
    // another buffer is no longer the agent's.
    std::string buffer_name;
    App* app = nullptr;
    chat::Session* session = nullptr;
    platform::process::Child process; // pid -1: none
    std::atomic<bool> reaped{false};  // the reader thread reaped `process`
    int stdin_write = -1;             // handed to `writer` for persistent agents
    int stdout_read = -1;             // the agent's stdout and stderr, merged
    Chat_Thread reader_thread;
    Chat_Thread prompt_thread;
    // The whole pane text (app_memory::c_malloc), NUL-terminated; it and stdin_write pass to the
    // prompt writer when that starts.
    char* prompt = nullptr;
    uint32_t prompt_len = 0;
    std::atomic<int32_t> stop{0};
    std::array<char, 256> hook_pipe_name{}; // NUL-terminated; the hook socket's path
    int hook_pipe = -1;                     // the listening hook socket
    Chat_Thread hook_thread;
    int hook_pending = -1;                 // a connected hook client waiting for its verdict
    std::array<char, 260> settings_path{}; // NUL-terminated; empty: no settings file
    Stdin_Writer* writer = nullptr;
    // Bytes for the agent could not be handed to its writer: the agent was ended for it.
    bool write_failed = false;
    // The size of a message refused for being larger than the writer takes; 0: none was.
    size_t too_large = 0;
    bool persistent = false;
    uint64_t stop_deadline = 0; // monotonic milliseconds; 0: none
};

// Hands bytes to a persistent agent's writer. When they cannot be queued (the writer failed, or
// they would pass its cap) the agent is ended, so that its turn ends and the next `:send`
// starts a new one; the writer's failure has been reported.
void chat_hand_to_writer(Chat_Proc& r, std::string_view bytes);

// The 16 records.
std::array<Chat_Proc, chat_proc_slots>& chat_procs();
// The in-use record serving the pane, or nil.
Chat_Proc* chat_proc_slot_for_pane(const editor::Editor* pane);

// Hands the session's outbound bytes to the writer, arms the poll timer while needed, refreshes
// the status and requests a repaint.
void chat_proc_flush(Chat_Proc& r);
// Puts the session's status text on the pane (and a 3000 ms popup).
void editor_chat_session_status(Chat_Proc& r);

// The agent's argument list for the pane: the selected row's template expanded with the pane's
// model, effort, mode and resume id. False when the list is empty.
bool editor_chat_agent_argv(editor::Editor* pane, std::string_view settings_path,
                            std::vector<std::string>& argv);

// Posts each chunk of the agent's output (4096 bytes at most), then the exit.
void chat_proc_reader_thread(Chat_Proc& r);

// Kills TIMER_CHAT_POLL when no agent's turn needs polling any more.
void chat_poll_disarm_when_idle();
// WM_TIMER of TIMER_CHAT_POLL.
void chat_proc_timer_tick(App& app);
// WM_APP+12 (a Chat_Exit_Msg, freed here).
void chat_proc_exit(uintptr_t payload);
// Ends everything the record holds and clears it.
void free_session(Chat_Proc& r);
// At shutdown: ends every agent and frees every record.
void chat_proc_shutdown();

// Chat panes.
void editor_chat_open(App& app, editor::Editor* e);
void chat_proc_send_for_pane(App& app, editor::Editor* e);
void chat_proc_stop_for_pane(editor::Editor* e);
void chat_proc_verdict_for_pane(App& app, editor::Editor* e, bool allow);
void chat_proc_allow_session_for_pane(App& app, editor::Editor* e);
void chat_proc_allow_turn_for_pane(App& app, editor::Editor* e);
void chat_proc_revoke_for_pane(editor::Editor* e);
void chat_proc_answer_for_pane(App& app, editor::Editor* e);
void chat_proc_command_for_pane(App& app, editor::Editor* e);
// Stops the agent of every chat pane that closed or has loaded another buffer since its start;
// their output reaches no pane.
void chat_proc_reap_orphans();
// The same for the open panes only: those that loaded another buffer.
void chat_proc_drop_replaced();
// The pane's buffer was saved under another name: it is still its agent's.
void chat_proc_buffer_renamed(const editor::Editor* pane);

} // namespace windows
