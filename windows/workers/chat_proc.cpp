/*
 * Runs agent processes for chat panes, each in a slot of a fixed table. A send either starts an
 * agent in a free slot or passes the new text to a persistent one already running. A reader thread
 * posts the agent's output as messages, while bytes for the agent go through a queued writer or a
 * one-off prompt thread. The reader's last message leads to chat_proc_exit, which writes the
 * ending into the pane and frees the slot. Ending an agent sets its stop flag before killing it,
 * and the slot normally stays taken until that exit message arrives.
 */
#include "windows/workers/chat_proc.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/app_memory/app_memory.h"
#include "core/chat/agents.h"
#include "core/chat/commands.h"
#include "core/chat/permissions.h"
#include "core/chat/pump.h"
#include "core/chat/session.h"
#include "core/chat/status.h"
#include "core/chat/wire.h"
#include "core/editor/editor.h"
#include "core/editor/origin.h"
#include "core/editor/process_settings.h"
#include "core/editor/status.h"
#include "core/editor/stream_append.h"
#include "core/elog/elog.h"
#include "core/mcpserver/server.h"
#include "core/panetree/panetree.h"
#include "platform/clock.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/chat_hook.h"
#include "windows/workers/payloads.h"
#include "windows/workers/stdin_writer.h"

extern char** environ;

namespace windows {

// Mirrors whether TIMER_CHAT_POLL is set, so the code that sets and kills the timer must change
// this flag along with it.
bool chat_poll_armed = false;

// The closure holds its own share of the state, so a detached thread can still report that it is
// done. The record is captured by reference and must stay at its address, which the static slot
// table provides. If the thread can't be created, t is left unchanged.
bool chat_thread_start(Chat_Thread& t, void (*proc)(Chat_Proc&), Chat_Proc& record) {
    auto state = std::make_shared<Chat_Thread_State>();
    try {
        t.thread = std::thread([state, proc, &record] {
            proc(record);
            std::lock_guard<std::mutex> hold(state->lock);
            state->done = true;
            state->done_cv.notify_all();
        });
    } catch (...) {
        return false;
    }
    t.state = std::move(state);
    return true;
}

bool chat_thread_exists(const Chat_Thread& t) {
    return t.thread.joinable();
}

// True means that the thread has finished or that there is none, so callers needn't tell the two
// apart. The done flag is tested under the lock, so a finish before the wait isn't missed. A
// timeout of 0 only asks.
bool chat_thread_wait(Chat_Thread& t, int64_t timeout_ms) {
    if (!t.thread.joinable() || !t.state) return true;
    std::unique_lock<std::mutex> hold(t.state->lock);
    return t.state->done_cv.wait_for(hold, std::chrono::milliseconds(timeout_ms),
                                     [&] { return t.state->done; });
}

// Joins only a thread that has reported done, so the caller isn't held up by one still blocked in
// a read. Any other is detached, because destroying or overwriting a joinable std::thread would
// end the program.
void chat_thread_close(Chat_Thread& t) {
    if (t.thread.joinable()) {
        if (chat_thread_wait(t, 0))
            t.thread.join();
        else
            t.thread.detach();
    }
    t.state.reset();
}

// The table is a function-local static, so slots don't move while threads hold references to them.
// Slots are reused, and the generation number tells one use from the next.
std::array<Chat_Proc, chat_proc_slots>& chat_procs() {
    static std::array<Chat_Proc, chat_proc_slots> table;
    return table;
}

// An orphaned slot has a null pane and is not found here. Its old pane can therefore start a new
// agent while the previous one is still ending.
Chat_Proc* chat_proc_slot_for_pane(const editor::Editor* pane) {
    if (!pane) return nullptr;
    for (Chat_Proc& r : chat_procs())
        if (r.in_use && r.pane == pane) return &r;
    return nullptr;
}

namespace {

using namespace std::string_view_literals;

constexpr std::string_view user_heading = "\n\n### User\n\n";
// Compared with the combined length of the arguments plus one separator between neighbours.
// Arguments of 5, 2 and 4 characters count as 13.
constexpr size_t command_line_limit = 8191;

// Increased before each use, so a running slot has a generation of 1 or more and 0 marks a freed
// one.
uint64_t generation_counter = 0;

// Whole milliseconds from the monotonic clock, so a change of the wall clock can't shift a stop
// deadline. The division drops the rest: 2,500,000 ns gives 2.
uint64_t tick_ms() {
    return uint64_t(platform::clock::monotonic_ns() / 1000000);
}

bool live(const chat::Session* s) {
    return s && s->in_use;
}

// A session without stream_json is polled for as long as it lives, the other kind only during a
// turn. An idle persistent agent therefore doesn't keep the timer running.
bool needs_polling(const Chat_Proc& r) {
    return r.in_use && live(r.session) && (!r.session->stream_json || r.session->streaming);
}

bool pane_open(const editor::Editor* pane) {
    return pane && panetree::editor_is_open(pane);
}

void status(editor::Editor* pane, std::string_view text) {
    chat::_pane_status(pane, text.substr(0, std::min<size_t>(text.size(), 512)));
}

void arm_poll() {
    if (chat_poll_armed) return;
    set_timer(TIMER_CHAT_POLL, chat_poll_ms);
    chat_poll_armed = true;
}

// The editor ends the agent itself: the stop flag first, so that the threads report it.
void terminate(Chat_Proc& r) {
    r.stop.exchange(1);
    // The negative pid addresses the whole process group, so helpers the agent started in it are
    // killed too. The pid must be above 0, since a pid of 0 would hit the editor's own group. A
    // reaped child is skipped because the system may have given its pid to another process.
    if (r.process.pid > 0 && !r.reaped.load()) ::kill(-r.process.pid, SIGKILL);
}

// Without a writer this returns before popping anything, so the session keeps its outbound bytes.
// The first message of a new agent relies on this, as it is composed before the writer exists.
void hand_outbound(Chat_Proc& r) {
    if (!live(r.session) || !r.writer) return;
    chat_hand_to_writer(r, chat::pop_outbound(r.session));
}

// A user turn starts on a live agent: the heading the user writes next goes at the end.
void open_user_turn(chat::Session& s) {
    editor::editor_append_tail(s.editor, user_heading, true, editor::chat_autoscroll);
    s.assistant_heading_pending = true;
}

// After a steer line or an answer reached the agent mid-turn: the reply goes on below the
// user's text, and further thinking starts a block of its own.
void after_steer(chat::Session& s) {
    // Read first, because closing the block ends the state that decides whether a new one must be
    // opened below the user's text.
    bool was_open = s.thinking_open;
    chat::_think_close(s, false);
    open_user_turn(s);
    if (was_open) {
        s.thinking_open = true;
        s.thinking_header_written = false;
        s.thinking_line_has_text = false;
        s.thinking_pending_newlines = 0;
    }
}

// The pane's preferences without taking a slot for it.
chat::Pane_Prefs* prefs_of(const editor::Editor* pane) {
    if (!pane) return nullptr;
    for (chat::Pane_Prefs& p : chat::pane_prefs)
        if (p.editor == pane) return &p;
    return nullptr;
}

bool pane_has_session_id(editor::Editor* pane) {
    const chat::Pane_Prefs* p = prefs_of(pane);
    return p && !p->session_id.empty();
}

// A pane that already has a session id doesn't ask for the whole text, even for the first message
// of a new process. The counter, the streaming flag and the new heading change only when the
// message was sent, so a refused turn leaves the session as it was.
chat::Wire_Result begin_turn(chat::Session& s) {
    bool first = s.user_messages_sent == 0;
    bool whole = first && !pane_has_session_id(s.editor);
    chat::Wire_Result res = chat::_wire_message(s, whole, first, false);
    if (res == chat::Wire_Result::Sent) {
        ++s.user_messages_sent;
        s.streaming = true;
        open_user_turn(s);
    }
    return res;
}

void flash_and_status(chat::Session& s, editor::Editor* pane, std::string_view text) {
    chat::session_flash(&s, text);
    status(pane, text);
}

// A live persistent agent: steer, answer, a slash command, or a new turn.
void send_live(App& app, Chat_Proc& r, editor::Editor* pane) {
    r.app = &app;
    chat::Session* s = r.session;
    // Slash commands are handled here only while no stream_json turn is running or the session is
    // gone. During a turn the text goes on to the permission and steering steps below.
    if (!live(s) || (s->stream_json && !s->streaming)) {
        if (chat::slash_command(pane)) {
            // An agent that is already stopping is ended at once when a slash command is run.
            if (live(s) && s->stopping) terminate(r);
            chat_proc_flush(r);
            return;
        }
    }
    if (!live(s)) {
        status(pane, "E: empty chat");
        return;
    }
    // chat_hand_to_writer has already begun to end this agent. The slot stays taken until the exit
    // message arrives, and only a later send can start a new one.
    if (r.write_failed) {
        status(pane, "chat: write to the agent failed \xE2\x80\x94 send again to restart it");
        return;
    }
    // A waiting request takes the last user message before any steering does. For a question tool
    // the message is the answer, and for any other tool it denies the request with the message as
    // the reason.
    if (!s->permissions.empty()) {
        std::string msg = s->editor ? chat::_last_user_msg(s->editor) : std::string();
        if (msg.empty()) {
            flash_and_status(*s, pane, "E: empty chat");
            return;
        }
        bool question = chat::_is_question_tool(s->permissions.front().tool_name);
        chat::resolve_permission(s, question ? chat::Verdict::Answer : chat::Verdict::Deny, msg);
        after_steer(*s);
        chat_proc_flush(r);
        return;
    }
    if (!s->streaming) {
        if (!s->editor) {
            status(pane, "E: empty chat");
        } else if (s->stopping) {
            status(pane, "chat: the agent is restarting — send again");
        } else if (begin_turn(*s) != chat::Wire_Result::Sent) {
            status(pane, "E: empty chat");
        } else {
            chat_proc_flush(r);
        }
        return;
    }
    if (!s->editor || !s->stream_json) {
        flash_and_status(*s, pane, "E: empty chat");
        return;
    }
    // A turn that is being cancelled takes no more text, so the user is told to send again and the
    // text stays in the pane.
    if (s->stopping || s->cancelled) {
        chat::session_flash(s, "chat: the turn is ending — send again");
        return;
    }
    if (s->applying) {
        chat::session_flash(s, "chat: applying a setting — send again");
        return;
    }
    // From here the turn is running and the text steers it. A refused message returns without a
    // status from this function.
    switch (chat::_wire_message(*s, false, false, true)) {
    case chat::Wire_Result::Nothing: flash_and_status(*s, pane, "E: empty chat"); return;
    case chat::Wire_Result::Refused: return;
    case chat::Wire_Result::Sent: break;
    }
    after_steer(*s);
    chat_proc_flush(r);
}

// The views point into environ itself, so they must be used before the environment is changed.
std::vector<std::string_view> current_environment() {
    std::vector<std::string_view> out;
    for (char** e = environ; e && *e; ++e) out.emplace_back(*e);
    return out;
}

// An empty path means that there is no file. Clearing it after the unlink makes a second call
// harmless.
void delete_settings_file(Chat_Proc& r) {
    if (r.settings_path[0] == '\0') return;
    ::unlink(r.settings_path.data());
    r.settings_path[0] = '\0';
}

// The prompt writer of an agent run per `:send`: the pane text goes to its stdin, then the end
// of input. The prompt and the pipe end are the thread's from its start, so that the record can
// be freed while a write is still blocked.
struct Prompt_Job {
    int fd = -1;
    char* prompt = nullptr;
    uint32_t length = 0;
    std::shared_ptr<Chat_Thread_State> state;
    std::atomic<int32_t>* stop = nullptr;
};

void prompt_writer(Prompt_Job job) {
    uint32_t done = 0;
    bool failed = false;
    // A pipe may take only part of the data. With 10 bytes to send and 4 written, the next write
    // starts at offset 4 with 6 left. The stop flag is checked between writes, so a write that is
    // blocked has to return first.
    while (done < job.length && job.stop->load() == 0) {
        ssize_t n = ::write(job.fd, job.prompt + done, job.length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed = true;
            break;
        }
        done += uint32_t(n);
    }
    // A failed write is expected once the editor has stopped the agent, so only a failure without
    // the stop flag is logged.
    if (failed && job.stop->load() == 0)
        elog::write(elog::Level::Warn, "win/chat",
                    "writer: WriteFile to agent stdin failed; prompt truncated");
    ::close(job.fd);
    app_memory::c_free(job.prompt);
    std::lock_guard<std::mutex> hold(job.state->lock);
    job.state->done = true;
    job.state->done_cv.notify_all();
}

// Ownership moves only once the thread exists. On success the record gives up the pipe end and the
// prompt, which free_session would otherwise release a second time. On failure the record still
// has both, and free_session cleans them up.
bool start_prompt_writer(Chat_Proc& r) {
    Prompt_Job job;
    job.fd = r.stdin_write;
    job.prompt = r.prompt;
    job.length = r.prompt_len;
    job.state = std::make_shared<Chat_Thread_State>();
    job.stop = &r.stop;
    auto state = job.state;
    try {
        r.prompt_thread.thread = std::thread(prompt_writer, std::move(job));
    } catch (...) {
        return false;
    }
    r.prompt_thread.state = std::move(state);
    r.stdin_write = -1;
    r.prompt = nullptr;
    return true;
}

// Checks the pane and the agent first, then claims a slot, then starts the process and its
// threads. Before in_use is set, a failure has at most a settings file to remove. After that,
// failures go through free_session, and once the process runs it is terminated first.
void start_agent(App& app, editor::Editor* pane) {
    // A slash command is completed by the editor, so it takes no slot and starts no process.
    if (chat::slash_command(pane)) return;
    std::pmr::string text = editor::editor_buffer_text(pane, std::pmr::new_delete_resource());
    if (text.empty() || text[0] == '\0') {
        status(pane, "E: empty chat");
        return;
    }
    const chat::Agent& row = chat::agent_current();
    std::string executable(row.executable);
    if (row.needs_macos_app) {
        status(pane, "E: this chat agent needs the macOS app");
        return;
    }
    std::string settings_text;
    if (row.uses_hook) {
        std::string hook = chat_hook_program_path();
        if (hook.empty()) {
            status(pane, "E: hookling.exe not found next to editor.exe");
            return;
        }
        settings_text = editor_chat_settings_json(hook);
        if (settings_text.empty()) settings_text = "{}";
    }
    Chat_Proc* slot = nullptr;
    for (Chat_Proc& r : chat_procs())
        if (!r.in_use) {
            slot = &r;
            break;
        }
    if (!slot) {
        status(pane, "E: too many active chats");
        return;
    }
    Chat_Proc& r = *slot;
    // The file is written before the arguments are built, because they carry its path. The slot
    // isn't marked in use yet, so a failure here only has to return.
    if (row.uses_hook && editor_chat_settings_file(r, settings_text) != 0) {
        status(pane, "E: chat settings tmpfile failed");
        return;
    }
    std::vector<std::string> argv;
    if (!editor_chat_agent_argv(pane, row.uses_hook ? r.settings_path.data() : "", argv)) {
        status(pane, "E: agent argv build failed");
        delete_settings_file(r);
        return;
    }

    // From here on the slot counts as taken and must be given back through free_session.
    r.in_use = true;
    r.write_failed = false;
    r.too_large = 0;
    // The reader thread copies this number and returns it in the exit message, so a late message
    // can't end a newer agent in the same slot.
    r.generation = ++generation_counter;
    r.pane = pane;
    r.buffer_name = editor::editor_path(pane);
    r.app = &app;
    r.prompt = static_cast<char*>(app_memory::c_malloc(text.size() + 1));
    if (r.prompt) {
        std::memcpy(r.prompt, text.data(), text.size());
        r.prompt[text.size()] = '\0';
        r.prompt_len = uint32_t(text.size());
    }

    chat::Session* s = chat::session_new(pane, row.parser);
    r.session = s;
    if (!s) {
        status(pane, "E: chat session alloc failed");
        free_session(r);
        return;
    }
    // Only a stream_json session keeps its agent between sends. For that kind the first turn is
    // composed now and waits in the session until the writer exists.
    r.persistent = s->in_use && s->stream_json;
    if (r.persistent) {
        if (!s->editor || s->streaming || s->stopping ||
            begin_turn(*s) != chat::Wire_Result::Sent) {
            status(pane, "E: empty chat");
            free_session(r);
            return;
        }
    } else if (s->in_use) {
        // An agent run per send gets its prompt from the text copied above. The heading added here
        // is therefore not part of that prompt.
        open_user_turn(*s);
    }

    if (row.uses_hook && chat_hook_start(r) != 0) {
        status(pane, "E: hook pipe bind failed");
        free_session(r);
        return;
    }

    size_t line = 0;
    for (const std::string& a : argv) line += a.size() + (line ? 1 : 0);
    if (line > command_line_limit) {
        status(pane, "E: cmdline too long");
        free_session(r);
        return;
    }

    std::vector<std::string_view> inherited = current_environment();
    std::vector<std::string> env =
        chat::agent_environment(inherited, row, std::string_view(r.hook_pipe_name.data()));

    platform::process::Spawn_Options options;
    options.argv = argv;
    options.env = env;
    options.stdin_mode = platform::process::Stream::Pipe;
    options.stdout_mode = platform::process::Stream::Pipe;
    // Error output shares the pipe with normal output, so the one reader thread drains both.
    options.stderr_mode = platform::process::Stream::Stdout;
    platform::process::Child child;
    platform::process::Spawn_Result spawned = platform::process::spawn(options, child);
    if (!spawned.ok) {
        status(pane, "E: " + platform::process::spawn_error_text(executable, spawned.error));
        free_session(r);
        return;
    }
    // The agent may write the user's start-up files from now on.
    editor::note_peer_connected();
    r.stdin_write = child.stdin_fd;
    r.stdout_read = child.stdout_fd;
    // The descriptors now belong to the slot. They are cleared in the child before it is copied,
    // so that r.process doesn't name them as well.
    child.stdin_fd = child.stdout_fd = -1;
    r.process = child;
    r.reaped = false;

    // The reader uses the slot from now on. A failure after this point must wait for it before the
    // slot is freed.
    if (!chat_thread_start(r.reader_thread, chat_proc_reader_thread, r)) {
        status(pane, "E: reader thread create failed");
        terminate(r);
        free_session(r);
        return;
    }

    bool writer_ok = false;
    if (r.persistent) {
        auto* w = new Stdin_Writer;
        if (writer_start(*w, r.stdin_write, app.hwnd ? ui_post_target() : Post_Target{},
                         Writer_Chat)) {
            r.writer = w;
            r.stdin_write = -1;
            // Hands over the first turn, which was composed before there was a writer to take it.
            hand_outbound(r);
            writer_ok = true;
        } else {
            delete w;
        }
    } else {
        writer_ok = start_prompt_writer(r);
    }
    if (!writer_ok) {
        status(pane, "E: writer thread create failed");
        terminate(r);
        // If the killed agent's reader doesn't finish within the grace time, the slot stays in
        // use. The reader's exit message then lets chat_proc_exit free it.
        if (chat_thread_wait(r.reader_thread, chat_stop_grace_ms)) free_session(r);
        return;
    }

    arm_poll();
    editor_chat_session_status(r);
    request_repaint();
}

} // namespace

// Effort, mode and the session id to resume are filled in only for a persistent agent and stay
// empty for others. A pane without a model of its own uses the agent's default.
bool editor_chat_agent_argv(editor::Editor* pane, std::string_view settings_path,
                            std::vector<std::string>& argv) {
    argv.clear();
    const chat::Agent& row = chat::agent_current();
    std::string effort, mode, resume;
    if (row.persistent) {
        effort = chat::pane_effort(pane);
        mode = chat::pane_mode(pane);
        if (const chat::Pane_Prefs* p = prefs_of(pane)) resume = p->session_id;
    }
    std::string model = chat::pane_model(pane);
    if (model.empty()) model = std::string(row.default_model);
    chat::Agent_Options options{effort, mode, resume, chat::mcp_running};
    // The list is allocated from this local pool, so its strings are copied into argv before the
    // pool goes away.
    std::pmr::unsynchronized_pool_resource scratch;
    std::pmr::vector<std::pmr::string> list =
        chat::agent_argv(row, model, settings_path, options, &scratch);
    for (const std::pmr::string& a : list) argv.emplace_back(a);
    return !argv.empty();
}

// Runs off the UI thread, so it touches no editor and passes everything on as posted messages.
// Pane, generation, target and descriptor are copied at the start. The loop ends at end of input,
// on a read error, on the stop flag or when a message can't be made or posted.
void chat_proc_reader_thread(Chat_Proc& r) {
    editor::Editor* pane = r.pane;
    const uint64_t generation = r.generation;
    const Post_Target target = r.app && r.app->hwnd ? ui_post_target() : Post_Target{};
    const int fd = r.stdout_read;
    char buf[chat_read_size];
    while (r.stop.load() == 0) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is repeated and isn't taken for the end of the output.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        auto* m = static_cast<Chat_Output_Msg*>(app_memory::c_malloc(sizeof(Chat_Output_Msg)));
        char* bytes = static_cast<char*>(app_memory::c_malloc(size_t(n)));
        if (!m || !bytes) {
            app_memory::c_free(m);
            app_memory::c_free(bytes);
            break;
        }
        std::memcpy(bytes, buf, size_t(n));
        *m = {pane, bytes, int32_t(n)};
        // A posted message and its bytes belong to the receiver. If posting fails they are still
        // owned here and are freed at once.
        if (!post_message(target, wm_chat_output, 0, reinterpret_cast<intptr_t>(m))) {
            free_app_payload(wm_chat_output, m);
            break;
        }
    }
    auto* exit = static_cast<Chat_Exit_Msg*>(app_memory::c_malloc(sizeof(Chat_Exit_Msg)));
    int32_t code = -1;
    // Without an exit in 5000 ms the code stays -1 and reaped stays false, which leaves the
    // killing and reaping to free_session. A process ended by signal 15 without the stop flag
    // reports 143, and one the editor stopped reports 1.
    if (r.process.pid > 0 && platform::process::wait_exit(r.process, 5000)) {
        int st = r.process.wait_status;
        if (WIFEXITED(st))
            code = WEXITSTATUS(st);
        else if (WIFSIGNALED(st))
            code = r.stop.load() ? 1 : 128 + WTERMSIG(st);
        r.reaped = true;
    }
    // Checked only after the wait, so the child is reaped even when there is no memory for the
    // message.
    if (!exit) return;
    *exit = {pane, code, r.stop.load(), generation};
    if (!post_message(target, wm_chat_exit, 0, reinterpret_cast<intptr_t>(exit)))
        free_app_payload(wm_chat_exit, exit);
}

// Called after a change to a running session: it sends what is queued, makes sure the timer runs
// if a turn needs it, and redraws the status.
void chat_proc_flush(Chat_Proc& r) {
    hand_outbound(r);
    if (needs_polling(r)) arm_poll();
    editor_chat_session_status(r);
    request_repaint();
}

void editor_chat_session_status(Chat_Proc& r) {
    if (!r.pane || !r.session || !pane_open(r.pane)) return;
    status(r.pane, chat::session_status(r.session));
}

void chat_hand_to_writer(Chat_Proc& r, std::string_view bytes) {
    if (bytes.empty() || !r.writer) return;
    // Past the cap the length stays one over it: the writer refuses it whole.
    const auto length = int32_t(std::min<size_t>(bytes.size(), size_t(writer_queue_limit) + 1));
    // A refused write ends the agent, because part of the conversation would be missing. Only the
    // first failure is logged and recorded, and chat_proc_exit later uses write_failed and
    // too_large to word the notice in the pane.
    if (writer_enqueue(*r.writer, bytes.data(), length)) return;
    if (r.write_failed) return;
    r.write_failed = true;
    if (bytes.size() > size_t(writer_queue_limit)) r.too_large = bytes.size();
    elog::write(elog::Level::Warn, "win/chat",
                "writer: " + std::to_string(bytes.size()) +
                    " bytes for the agent could not be queued; ending the agent");
    terminate(r);
}

void chat_proc_send_for_pane(App& app, editor::Editor* pane) {
    // Slots whose pane now shows another buffer are dropped first, so the lookup below can't hand
    // this text to the old buffer's agent.
    chat_proc_drop_replaced();
    if (!editor::is_chat_buffer(pane)) {
        status(pane, "E: not a chat pane");
        return;
    }
    Chat_Proc* r = chat_proc_slot_for_pane(pane);
    if (r && !r->persistent) {
        status(pane, "chat: already streaming — :stop to cancel");
        return;
    }
    if (r)
        send_live(app, *r, pane);
    else
        start_agent(app, pane);
}

// An agent run per send is simply killed. A persistent one is asked to interrupt the turn and is
// killed only if the turn is still cancelled when the grace time is over.
void chat_proc_stop_for_pane(editor::Editor* pane) {
    Chat_Proc* r = chat_proc_slot_for_pane(pane);
    if (!r) return;
    if (!r->persistent) {
        terminate(*r);
        return;
    }
    chat::Session* s = r->session;
    if (!live(s) || !s->stream_json || !s->streaming) {
        status(pane, "chat: nothing to stop");
        return;
    }
    // Repeating the stop sends no second interrupt. It only moves the deadline, which starts again
    // from now.
    if (!s->cancelled) {
        chat::_wire_request(*s, "interrupt");
        s->cancelled = true;
        s->permissions.clear();
        s->permission_pending = false;
        s->question_pending = false;
    }
    hand_outbound(*r);
    r->stop_deadline = tick_ms() + uint64_t(chat_stop_grace_ms);
}

void chat_poll_disarm_when_idle() {
    if (!chat_poll_armed) return;
    for (const Chat_Proc& r : chat_procs())
        if (needs_polling(r)) return;
    kill_timer(TIMER_CHAT_POLL);
    chat_poll_armed = false;
}

// Each tick advances the spinner, enforces stop deadlines and redraws the status of the slots that
// need polling. When none does, the timer ends itself.
void chat_proc_timer_tick(App&) {
    if (!chat_poll_armed) return;
    chat_proc_drop_replaced();
    ++chat::spinner_tick;
    int polled = 0;
    for (Chat_Proc& r : chat_procs()) {
        if (!needs_polling(r)) continue;
        ++polled;
        if (r.stop_deadline && tick_ms() >= r.stop_deadline) {
            r.stop_deadline = 0;
            // The deadline passes without effect if the session is no longer marked as cancelled.
            if (r.session->cancelled) terminate(r);
        }
        editor_chat_session_status(r);
    }
    if (polled)
        request_repaint();
    else {
        kill_timer(TIMER_CHAT_POLL);
        chat_poll_armed = false;
    }
}

// Takes ownership of the message and frees it on both paths. The slot is found by generation and
// not by pane, because the pane may be gone or have a newer agent. With no match the message is
// simply dropped.
void chat_proc_exit(uintptr_t payload) {
    auto* m = reinterpret_cast<Chat_Exit_Msg*>(payload);
    if (!m) return;
    chat_proc_drop_replaced();
    Chat_Proc* r = nullptr;
    for (Chat_Proc& c : chat_procs())
        if (c.in_use && c.generation == m->generation) r = &c;
    if (!r) {
        app_memory::c_free(m);
        return;
    }
    chat::Session* s = r->session;
    if (live(s)) {
        // Kept before the flags are reset, since a stream_json session gets an ending notice only
        // if a turn was cut off.
        bool was_streaming = s->streaming;
        s->streaming = false;
        s->cancelled = false;
        s->permissions.clear();
        s->permission_pending = false;
        s->question_pending = false;
        const std::string last_line = s->parser ? s->parser->last_text_line : std::string();
        char text[400];
        if (s->stream_json) {
            chat::_think_close(*s, true);
            // The agent failed before it was initialized, so the stored session id is dropped. The
            // next start then passes no id to resume and sends the whole pane.
            if (m->exit_code != 0 && !s->initialized && s->editor)
                if (chat::Pane_Prefs* p = prefs_of(s->editor)) p->session_id.clear();
            if (was_streaming && s->editor) {
                // Goes from the most specific cause to the most general. Write failures also set
                // the stop flag, so they must be tested before the plain "[cancelled]" case. The
                // last output line is added if there is one, and snprintf cuts what doesn't fit
                // the buffer.
                if (m->stop && r->write_failed && r->too_large)
                    std::snprintf(text, sizeof text,
                                  "\n\n[not sent: the message is too large (%zu bytes; the agent "
                                  "takes at most %d)]\n",
                                  r->too_large, int(writer_queue_limit));
                else if (m->stop && r->write_failed)
                    std::snprintf(text, sizeof text,
                                  "\n\n[not sent: the write to the agent "
                                  "failed]\n");
                else if (m->stop)
                    std::snprintf(text, sizeof text, "\n\n[cancelled]\n");
                else if (!last_line.empty())
                    std::snprintf(text, sizeof text, "\n\n[agent exited %d: %s]\n", m->exit_code,
                                  last_line.c_str());
                else
                    std::snprintf(text, sizeof text, "\n\n[agent exited %d]\n", m->exit_code);
                // No reply text had arrived yet, so the assistant heading is written first and the
                // notice doesn't end up under the user's heading.
                if (s->assistant_heading_pending) {
                    s->assistant_heading_pending = false;
                    chat::_reply_append(*s, "\n\n### Assistant\n\n");
                }
                chat::_reply_append(*s, text);
                chat::_ensure_user_turn(*s, false);
            }
        } else if (m->stop) {
            chat::_text_append(*s, "\n\n[cancelled]\n");
        } else {
            if (s->parser && !s->parser->finished) {
                s->parser->finished = true;
                // A parser that works with events gets a closing event if the output ended without
                // one, so the pump below sees a finished reply.
                if (s->parser->has_events) {
                    chat::Event end;
                    end.kind = chat::Event_Kind::Reply_End;
                    s->parser->events.push_back(std::move(end));
                }
            }
            // The remaining output is pumped before responded is read. Otherwise a short reply
            // that was still queued would be reported as "[no response]".
            chat::session_pump(s);
            chat::_think_close(*s, true);
            if (!s->responded) {
                if (m->exit_code != 0 && !last_line.empty())
                    std::snprintf(text, sizeof text, "\n\n[no response — agent exited %d: %s]\n",
                                  m->exit_code, last_line.c_str());
                else if (m->exit_code != 0)
                    std::snprintf(text, sizeof text, "\n\n[no response — agent exited %d]\n",
                                  m->exit_code);
                else
                    std::snprintf(text, sizeof text, "\n\n[no response]\n");
                chat::_text_append(*s, text);
                chat::_ensure_user_turn(*s, false);
            }
        }
    }
    // Saved because free_session clears the slot's pane.
    editor::Editor* pane = r->pane;
    free_session(*r);
    if (pane) pane->status.clear();
    app_memory::c_free(m);
    chat_poll_disarm_when_idle();
    request_repaint();
}

// The command text is copied and cleared before it runs. A persistent agent is then flushed, so a
// change that queues bytes reaches it right away, and the command's own result replaces the
// session status.
void chat_proc_command_for_pane(App& app, editor::Editor* pane) {
    if (!pane) return;
    std::string text(pane->chat_command.view());
    pane->chat_command.clear();
    std::string result = chat::pane_command(pane, text);
    if (Chat_Proc* r = chat_proc_slot_for_pane(pane); r && r->persistent) {
        r->app = &app;
        chat_proc_flush(*r);
    }
    if (!result.empty()) status(pane, result);
    request_repaint();
}

// A persistent agent has its requests in the session, while others wait on the hook pipe, where
// hook_pending is 0 or more. The hook reply is one line: "allow", or "deny" followed by a reason.
void chat_proc_verdict_for_pane(App& app, editor::Editor* pane, bool allow) {
    Chat_Proc* r = chat_proc_slot_for_pane(pane);
    if (r && r->persistent) {
        if (chat::resolve_permission(r->session, allow ? chat::Verdict::Allow : chat::Verdict::Deny,
                                     "")) {
            r->app = &app;
            chat_proc_flush(*r);
            return;
        }
    } else if (r && r->hook_pending >= 0) {
        chat_hook_answer(*r, allow ? "allow\n"sv : "deny denied in editor\n"sv);
        return;
    }
    status(pane, "no pending tool request");
}

void chat_proc_answer_for_pane(App&, editor::Editor* pane) {
    Chat_Proc* r = chat_proc_slot_for_pane(pane);
    bool waiting = r && (r->persistent ? live(r->session) && r->session->permission_pending
                                       : r->hook_pending >= 0);
    if (!waiting) {
        status(pane, "no pending question");
        return;
    }
    std::string text(pane->chat_command.view());
    pane->chat_command.clear();
    // The request stays pending after an empty answer, so the user can try again.
    if (text.empty()) {
        status(pane, "E: :answer requires text");
        return;
    }
    if (r->persistent) {
        chat::resolve_permission(r->session, chat::Verdict::Answer, text);
        hand_outbound(*r);
        request_repaint();
    } else {
        // The hook reply has no form for an answer, so the text travels as the reason of a denial:
        // "use main" becomes "deny use main\n".
        chat_hook_answer(*r, "deny " + text + "\n");
    }
}

namespace {

// Sets one of the two flags and clears the other, so choosing "this turn" ends an earlier approval
// for the session. A request that is already waiting is then approved too, and doesn't need a
// separate verdict.
void auto_approve(editor::Editor* pane, bool session, std::string_view note) {
    Chat_Proc* r = chat_proc_slot_for_pane(pane);
    if (!r) {
        status(pane, "no active chat session");
        return;
    }
    if (live(r->session)) {
        r->session->auto_allow_session = session;
        r->session->auto_allow_turn = !session;
    }
    status(pane, note);
    if (r->persistent) {
        chat::auto_allow_pending(r->session);
        hand_outbound(*r);
        request_repaint();
    } else if (r->hook_pending >= 0) {
        chat_hook_answer_allow(*r);
    }
}

} // namespace

void chat_proc_allow_session_for_pane(App&, editor::Editor* pane) {
    auto_approve(pane, true, "chat: auto-approving (session)");
}

void chat_proc_allow_turn_for_pane(App&, editor::Editor* pane) {
    auto_approve(pane, false, "chat: auto-approving (this turn)");
}

// Affects later requests only: a request that is already waiting isn't answered, and earlier
// approvals stand.
void chat_proc_revoke_for_pane(editor::Editor* pane) {
    Chat_Proc* r = chat_proc_slot_for_pane(pane);
    if (!r) {
        status(pane, "no active chat session");
        return;
    }
    if (live(r->session)) {
        r->session->auto_allow_session = false;
        r->session->auto_allow_turn = false;
    }
    status(pane, "chat: auto-approve cancelled");
}

namespace {

// The agent is stopped and its output reaches no pane from here on.
void orphan(Chat_Proc& r) {
    // With no pane, lookups skip this slot and status updates stop. It stays in use until the exit
    // message is handled, because its threads still refer to it.
    r.pane = nullptr;
    if (live(r.session)) r.session->editor = nullptr;
    terminate(r);
}

// Reads the editor, so callers must know that the pane is still open. Both loops below test
// pane_open first for that reason.
bool left_its_buffer(const Chat_Proc& r) {
    return editor::editor_path(r.pane) != r.buffer_name;
}

} // namespace

// Covers closed panes as well as panes that now show another buffer, whereas
// chat_proc_drop_replaced handles only the second case.
void chat_proc_reap_orphans() {
    for (Chat_Proc& r : chat_procs())
        if (r.in_use && r.pane && (!pane_open(r.pane) || left_its_buffer(r))) orphan(r);
}

void chat_proc_drop_replaced() {
    for (Chat_Proc& r : chat_procs())
        if (r.in_use && pane_open(r.pane) && left_its_buffer(r)) orphan(r);
}

// Keeps the stored name in step with a rename, which would otherwise look like a replaced buffer
// and end the agent.
void chat_proc_buffer_renamed(const editor::Editor* pane) {
    for (Chat_Proc& r : chat_procs())
        if (r.in_use && r.pane == pane) r.buffer_name = editor::editor_path(pane);
}

// Also serves slots that were only partly set up: each resource is tested or has a value that
// means none. The agent should have been told to stop before this, unless it has ended by itself.
void free_session(Chat_Proc& r) {
    chat_hook_close(r);
    if (r.writer) {
        Stdin_Writer* w = r.writer;
        r.writer = nullptr;
        // The writer is stopped before the rest of the slot is taken apart and has 500 ms to
        // finish.
        writer_stop(*w);
        // A writer that does not end in time is abandoned and must stay allocated.
        if (writer_join(*w, 500)) delete w;
    }
    platform::process::close_fd(r.stdin_write);
    // The output pipe and the process are touched only after the reader has finished, since it may
    // still be reading the one or waiting for the other.
    const bool reader_done = chat_thread_wait(r.reader_thread, 0);
    if (reader_done) {
        platform::process::close_fd(r.stdout_read);
        if (r.process.pid > 0 && !r.reaped.load()) platform::process::kill_and_reap(r.process);
    }
    chat_thread_close(r.reader_thread);
    // The prompt writer owns its pipe end and prompt: a process gone makes its write fail.
    r.prompt_thread.state.reset();
    if (r.prompt_thread.thread.joinable()) r.prompt_thread.thread.detach();
    delete_settings_file(r);
    app_memory::c_free(r.prompt);
    if (live(r.session)) chat::session_free(r.session);

    // The slot returns to its empty state for the next agent. Clearing the generation also keeps a
    // late exit message from matching it.
    r.in_use = false;
    r.pane = nullptr;
    r.buffer_name.clear();
    r.app = nullptr;
    r.session = nullptr;
    r.process = {};
    r.reaped = false;
    r.stdin_write = -1;
    r.stdout_read = -1;
    r.prompt = nullptr;
    r.prompt_len = 0;
    r.stop = 0;
    r.hook_pipe_name.fill('\0');
    r.hook_pipe = -1;
    r.hook_pending = -1;
    r.settings_path.fill('\0');
    r.persistent = false;
    r.write_failed = false;
    r.too_large = 0;
    r.stop_deadline = 0;
    r.generation = 0;
}

// Ends the agents directly, without waiting for exit messages. Each slot gets up to 2000 ms per
// thread, and the prompt thread is waited for here because free_session only detaches it.
void chat_proc_shutdown() {
    for (Chat_Proc& r : chat_procs()) {
        if (!r.in_use) continue;
        terminate(r);
        chat_thread_wait(r.reader_thread, 2000);
        chat_thread_wait(r.prompt_thread, 2000);
        free_session(r);
    }
    chat_poll_disarm_when_idle();
}

} // namespace windows
