/*
 * Turns a pause in typing into a curl request and its answer into ghost text. Edits arm a debounce
 * timer; its tick builds the prompt, starts curl and hands the request to two detached threads,
 * one feeding the body and one collecting the output. The reader posts the result back as a window
 * message, and the reply handler applies it if the editor and its text are still those of the
 * request. The module's state belongs to the UI thread, while a request is shared by reference
 * count, so cancelling kills curl and lets go without waiting for the threads.
 */
#include "windows/workers/chat_ghost.h"

#include <fcntl.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <strings.h>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/chat/agents.h"
#include "core/chat/ghost.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/editor.h"
#include "core/editor/ghost.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/panetree/panetree.h"
#include "platform/clock.h"
#include "platform/threads.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/payloads.h"

extern char** environ;

namespace windows {

int64_t (*ghost_clock_ns)() = platform::clock::monotonic_ns;

namespace {

// Goes up when a record is created and down after it is deleted, so zero means that no thread
// holds a request any more.
std::atomic<int64_t> alive{0};

// The marker named here must stay the one that editor_ai_assemble_prompt puts into the text.
constexpr std::string_view instruction =
    "You are an inline code-completion engine. The user is typing in a code editor; finish what "
    "they were about to write.\nReply with the raw continuation text only \xE2\x80\x94 no fences, "
    "no commentary, no labels.\nKeep it short (\xE2\x89\xA4 6 lines). Preserve the surrounding "
    "indentation and language.\nThe cursor is marked with <CURSOR>. Continue from there.\n\n";
// Shown for every failed start, whatever the cause; causes other than a missing or empty key go to
// the log.
constexpr std::string_view no_key_text = "ghost: no ANTHROPIC_API_KEY";
constexpr std::string_view key_variable = "ANTHROPIC_API_KEY";
constexpr int64_t window_ms = 60000;
constexpr int64_t exit_wait_ms = 5000;

// UI thread only.
struct Ghost_State {
    // Set between install and shutdown; without it an edit arms no timer.
    bool window = false;
    editor::Editor* target = nullptr;
    // Kept beside the pointer because a closed editor's address may be used again by a new one.
    int64_t target_id = 0;
    bool armed = false;
    // Owns one of the request's users until it is cleared.
    Oneshot_Request* current = nullptr;
    // Start times of the latest requests in nanoseconds, overwritten in a circle; 0 marks an
    // unused slot.
    std::array<int64_t, ghost_ring_size> times{};
    int64_t ring_index = 0;
};
Ghost_State state;

void show(editor::Editor* e, std::string_view text) {
    editor::editor_set_status(e, text);
    editor::status_popup_push(text, 3000);
    request_repaint();
}

void log_warn(std::string_view text) {
    elog::write(elog::Level::Warn, "chat_ghost", text);
}

void sleep_ms(int64_t ms) {
    // nanosleep writes the remaining time back into ts, so a sleep broken by a signal goes on with
    // the rest. 1500 ms becomes 1 s and 500000000 ns.
    timespec ts{time_t(ms / 1000), long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void oneshot_request_free(Oneshot_Request* r) {
    platform::process::close_fd(r->stdin_write);
    platform::process::close_fd(r->stdout_read);
    {
        // The block ends before the delete, since the mutex is part of the record and must be
        // unlocked when it is destroyed.
        std::lock_guard<std::mutex> g(r->process_lock);
        platform::process::kill_and_reap(r->process);
    }
    delete r;
    alive.fetch_sub(1);
}

// The last user to let go frees the record: no one touches it afterwards.
void release(Oneshot_Request* r) {
    // fetch_sub gives the count before the subtraction, so 1 means this was the last user.
    if (r->users.fetch_sub(1) == 1) oneshot_request_free(r);
}

void terminate(Oneshot_Request* r) {
    // The flag is raised before the kill: the reader that wakes at the end of the output then
    // finds it set and passes no text on.
    r->cancelled.exchange(1);
    // Keeps the signal from crossing the reader's wait for the same child.
    std::lock_guard<std::mutex> g(r->process_lock);
    platform::process::kill_group(r->process, SIGKILL);
}

void cancel_current() {
    Oneshot_Request* r = state.current;
    if (!r) return;
    // Cleared first, because the release may free the record.
    state.current = nullptr;
    terminate(r);
    release(r);
}

void writer_thread(void* arg) {
    auto* r = static_cast<Oneshot_Request*>(arg);
    const char* data = r->body.data();
    size_t left = r->body.size();
    while (left > 0) {
        // Blocks while the pipe is full, which is why the body is not written on the UI thread. A
        // short write advances data and goes round again; an error such as a broken pipe ends the
        // loop.
        const ssize_t n = ::write(r->stdin_write, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data += n;
        left -= size_t(n);
    }
    // curl reads the body up to the end of its standard input.
    platform::process::close_fd(r->stdin_write);
    release(r);
}

void reader_thread(void* arg) {
    auto* r = static_cast<Oneshot_Request*>(arg);
    // Without a buffer held stays 0, and the reply goes out without text.
    r->output.reset(new (std::nothrow) char[ghost_output_cap + 1]);
    size_t held = 0;
    if (r->output) {
        // Output beyond the cap is left unread, and the first 65536 bytes are passed on; the extra
        // byte is for the NUL.
        while (held < ghost_output_cap) {
            const ssize_t n =
                ::read(r->stdout_read, r->output.get() + held, ghost_output_cap - held);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            held += size_t(n);
        }
        r->output[held] = '\0';
    }
    r->output_length = uint32_t(held);
    // Polls for curl's exit in steps of 10 ms for about five seconds. The lock is dropped between
    // polls, so a cancel on the UI thread is not held up for the whole wait.
    for (int64_t waited = 0; waited < exit_wait_ms; waited += 10) {
        {
            std::lock_guard<std::mutex> g(r->process_lock);
            if (platform::process::wait_exit(r->process, 0)) break;
        }
        sleep_ms(10);
    }
    auto* reply = static_cast<Ghost_Result_Msg*>(app_memory::c_malloc(sizeof(Ghost_Result_Msg)));
    if (reply) {
        *reply = {r->editor_id, r->editor, r->edit_counter, nullptr};
        // A cancelled or empty request still sends its message, with a null output, so that the UI
        // thread can let go of a current request.
        if (!r->cancelled.load() && held > 0) {
            reply->output = static_cast<char*>(app_memory::c_malloc(held + 1));
            if (reply->output) std::memcpy(reply->output, r->output.get(), held + 1);
        }
        // Once posted, the message belongs to the handler; if posting fails it is still owned
        // here.
        if (!post_message(ui_post_target(), WM_APP + 14, 0, reinterpret_cast<intptr_t>(reply)))
            free_app_payload(WM_APP + 14, reply);
    }
    release(r);
}

// How long the command line would be with each argument quoted as a command interpreter needs.
size_t quoted_length(const std::vector<std::string>& argv) {
    size_t length = 0;
    for (const std::string& a : argv) {
        // One space goes between arguments, two quotes around an empty one or one with blanks or
        // quotes, and one more character for each inner quote: curl and "a b" count 4 + 1 + 5 =
        // 10.
        if (length > 0) ++length;
        const bool quote = a.empty() || a.find_first_of(" \t\"") != std::string::npos;
        length += a.size() + (quote ? 2 : 0);
        for (char c : a)
            if (c == '"') ++length;
    }
    return length;
}

// The editor's environment without the API key variables: curl needs neither.
std::vector<std::string> curl_environment() {
    std::vector<std::string_view> inherited;
    for (char** p = environ; p && *p; ++p) inherited.emplace_back(*p);
    return chat::agent_environment(inherited, chat::ghost_agent, "");
}

// A pipe whose read end holds the key header, to be read once by curl. -1 on failure.
int key_header_pipe(std::string_view key) {
    int fds[2];
    // Nothing reads the pipe yet, so a blocking write of an oversized key would hang the UI
    // thread; non-blocking, it comes back short or fails.
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        log_warn("ghost: key pipe: " + std::string(std::strerror(errno)));
        return -1;
    }
    std::string header = "x-api-key: ";
    header.append(key);
    header += '\n';
    const ssize_t n = ::write(fds[1], header.data(), header.size());
    // Saved at once, as the calls before the log line may change errno.
    const int err = errno;
    // The copy of the key dies here; only the pipe holds it until curl reads it.
    explicit_bzero(header.data(), header.size());
    ::close(fds[1]);
    // 12 is the 11 characters of "x-api-key: " and the line break: a key of 24 characters must
    // give 36 bytes. A partial header is refused.
    if (n != static_cast<ssize_t>(key.size() + 12)) {
        log_warn(n < 0 ? "ghost: key pipe: " + std::string(std::strerror(err))
                       : std::string("ghost: key too long for its pipe"));
        ::close(fds[0]);
        return -1;
    }
    // curl reads it as a file: a blocking descriptor.
    ::fcntl(fds[0], F_SETFL, 0);
    // The write end is closed by now, so curl finds the end of the file after the header. F_SETFL
    // leaves close-on-exec set, so the descriptor reaches curl through extra_fds.
    return fds[0];
}

// Starts curl for the body; nullptr after logging the cause.
Oneshot_Request* start_request(editor::Editor* e, int64_t edit_counter, std::string body) {
    const char* key = std::getenv(std::string(key_variable).c_str());
    if (!key || !*key) return nullptr;
    // Each line of the header file is a header to curl, so a break within the key would split it
    // into two.
    if (std::strpbrk(key, "\r\n")) {
        log_warn("ghost: ANTHROPIC_API_KEY holds a line break");
        return nullptr;
    }
    const std::vector<std::string> argv = editor_chat_ghost_argv();
    // Checked before the pipe and the record exist, so there is nothing to undo.
    if (quoted_length(argv) > ghost_cmdline_cap) {
        log_warn("ghost: command line too long");
        return nullptr;
    }
    const int header_fd = key_header_pipe(key);
    if (header_fd < 0) return nullptr;

    auto* r = new (std::nothrow) Oneshot_Request;
    if (!r) {
        ::close(header_fd);
        log_warn("ghost: out of memory");
        return nullptr;
    }
    // Counted before the spawn, because oneshot_request_free takes one off on the failure path
    // too.
    alive.fetch_add(1);
    const std::vector<std::string> env = curl_environment();
    const int extra[] = {header_fd};
    platform::process::Spawn_Options options;
    options.argv = argv;
    options.env = env;
    options.stdin_mode = platform::process::Stream::Pipe;
    options.stdout_mode = platform::process::Stream::Pipe;
    // What curl prints as an error therefore arrives in the same output as a reply.
    options.stderr_mode = platform::process::Stream::Stdout;
    options.extra_fds = extra;
    const platform::process::Spawn_Result started = platform::process::spawn(options, r->process);
    ::close(header_fd);
    if (!started.ok) {
        log_warn("ghost: curl failed to start: " + std::string(std::strerror(started.error)));
        // The users are still 0 here, so the record is freed directly and not through release.
        oneshot_request_free(r);
        return nullptr;
    }
    r->editor_id = e->id;
    r->editor = e;
    r->edit_counter = edit_counter;
    r->stdin_write = r->process.stdin_fd;
    r->stdout_read = r->process.stdout_fd;
    // The descriptors now belong to the record; left in the child as well, they would have two
    // owners.
    r->process.stdin_fd = r->process.stdout_fd = -1;
    r->body = std::move(body);
    // The UI thread's hold, then one per thread, taken before the thread may let go.
    r->users.store(3);
    if (!platform::threads::spawn_detached(writer_thread, r)) {
        log_warn("ghost: writer thread failed to start");
        terminate(r);
        platform::process::close_fd(r->stdin_write);
        // 3 - 2 leaves the UI thread's hold, and the release below frees the record at once.
        r->users.fetch_sub(2); // neither thread runs
        release(r);
        return nullptr;
    }
    if (!platform::threads::spawn_detached(reader_thread, r)) {
        log_warn("ghost: reader thread failed to start");
        terminate(r); // the writer ends at its broken pipe
        // The reader's hold goes here and the UI thread's in the release; the writer may still
        // have its own and then frees the record.
        r->users.fetch_sub(1);
        release(r);
        return nullptr;
    }
    return r;
}

bool limit_reached(int64_t now_ns) {
    const int64_t limit = editor::ai_suggestions_max_per_minute;
    // Zero or less switches requests off.
    if (limit <= 0) return true;
    // Counts the starts of the last 60000 ms; one exactly that old still counts.
    int64_t recent = 0;
    for (int64_t t : state.times)
        if (t != 0 && double(now_ns - t) / 1e6 <= double(window_ms)) ++recent;
    return recent >= limit;
}

// Drops blanks and line breaks at the end but just line breaks at the front, so the first line
// keeps its indentation: a break, four spaces, "x;" and a break become four spaces and "x;".
std::string_view trim_suggestion(std::string_view text) {
    while (!text.empty() && std::strchr(" \t\r\n", text.back())) text.remove_suffix(1);
    while (!text.empty() && (text.front() == '\r' || text.front() == '\n')) text.remove_prefix(1);
    return text;
}

} // namespace

std::string editor_ai_assemble_prompt(editor::Editor* e) {
    std::string prompt(instruction);
    const std::string_view path = editor::editor_path(e);
    if (!path.empty()) {
        prompt += "File: ";
        prompt += path;
        prompt += "\n\n";
    }
    prompt += "```\n";
    buffer::Scratch_Region scratch = editor::scratch_begin();
    const int64_t cursor_line = e->cursor ? e->cursor->line : 0;
    // The number of line breaks is also the index of the last line, the text after the final
    // break, which may be empty.
    const int64_t breaks = buffer::rope_newlines(e->rope);
    const int64_t first = std::max<int64_t>(0, cursor_line - 200);
    const int64_t last = std::min(breaks, cursor_line + 50);
    for (int64_t line = first; line <= last; ++line) {
        const std::pmr::string text = buffer::rope_get_line(e->rope, line, scratch.resource());
        if (line == cursor_line) {
            // The column may lie past the end of the line: 40 on "cd" becomes 2.
            const size_t col = size_t(std::clamp<int64_t>(e->cursor->col, 0, int64_t(text.size())));
            prompt.append(text.data(), col);
            prompt += "<CURSOR>";
            prompt.append(text.data() + col, text.size() - col);
        } else {
            prompt += text;
        }
        prompt += '\n';
    }
    prompt += "```\n";
    return prompt;
}

std::string editor_chat_ghost_body(const std::string& prompt) {
    return chat::agent_ghost_body(chat::agent_ghost_model(), prompt);
}

std::vector<std::string> editor_chat_ghost_argv() {
    const std::pmr::vector<std::pmr::string> row = chat::agent_argv(
        chat::ghost_agent, chat::agent_ghost_model(), "", {}, std::pmr::get_default_resource());
    std::vector<std::string> argv;
    for (const std::pmr::string& a : row) {
        // Both replacements match a whole argument exactly, so they depend on the wording of the
        // agent's row; an argument that differs is passed on unchanged.
        if (a == "x-api-key: %anth_key%")
            argv.emplace_back("@/dev/fd/3"); // curl reads that header from the key's pipe
        else if (a == editor::ai_suggestions_default_url)
            argv.emplace_back(editor::ai_suggestions_url);
        else
            argv.emplace_back(a);
    }
    return argv;
}

void editor_chat_ghost_schedule(editor::Editor* e) {
    // Recorded even when no timer can be armed. A null editor gets id 0, which the tick turns
    // away.
    state.target = e;
    state.target_id = e ? e->id : 0;
    if (!state.window || !app.hwnd) return;
    // Starting over makes the wait run from the latest edit.
    if (state.armed) kill_timer(TIMER_GHOST);
    set_timer(TIMER_GHOST, ghost_debounce_ms, editor_chat_ghost_tick);
    state.armed = true;
}

void editor_chat_ghost_cancel() {
    if (state.armed) {
        kill_timer(TIMER_GHOST);
        state.armed = false;
    }
    state.target = nullptr;
    state.target_id = 0;
    cancel_current();
}

void editor_chat_ghost_tick(uint32_t timer_id) {
    if (timer_id != TIMER_GHOST) return;
    kill_timer(TIMER_GHOST);
    editor::Editor* e = state.target;
    const int64_t id = state.target_id;
    // Cleared before the checks below, so each early return leaves nothing armed and no target
    // behind.
    state.target = nullptr;
    state.target_id = 0;
    state.armed = false;

    // The editor must be found open before its id is read, as the pointer may be stale by now.
    if (!e || id == 0 || !panetree::editor_is_open(e) || e->id != id) return;
    const int64_t now = ghost_clock_ns();
    // At the limit the tick ends without a message, and a request already in flight goes on.
    if (limit_reached(now) || !e->cursor) return;

    // Taken with the prompt; the reply is used only if the editor's value is still the same.
    const int64_t edit_counter = e->ghost_generation;
    std::string body = editor_chat_ghost_body(editor_ai_assemble_prompt(e));
    cancel_current();
    // An attempt counts against the limit even if curl then fails to start.
    state.times[size_t(state.ring_index)] = now;
    state.ring_index = (state.ring_index + 1) % ghost_ring_size;

    Oneshot_Request* r = start_request(e, edit_counter, std::move(body));
    if (!r) {
        show(e, no_key_text);
        return;
    }
    // No reply can be handled before this line, since replies are handled on this same thread.
    state.current = r;
    show(e, "ghost: requesting...");
}

void editor_chat_ghost_reply(uintptr_t payload) {
    auto* reply = reinterpret_cast<Ghost_Result_Msg*>(payload);
    if (!reply) return;
    // A cancelled request has already lost the UI thread's hold, so its late reply must not
    // release the newer one; the edit counter tells them apart.
    if (state.current && state.current->editor == reply->editor &&
        state.current->edit_counter == reply->edit_generation) {
        Oneshot_Request* r = state.current;
        state.current = nullptr;
        release(r);
    }
    editor::Editor* e = reply->editor;
    if (reply->output && e && panetree::editor_is_open(e) && e->id == reply->editor_id) {
        const chat::Ghost_Extract got = chat::agent_ghost_extract(reply->output);
        if (got.ok) {
            // If the text has changed or insert mode has been left, the suggestion is dropped
            // without a message.
            if (e->ghost_generation == reply->edit_generation && e->mode == editor::Mode::Insert) {
                const std::string_view text = trim_suggestion(got.text);
                if (!text.empty()) editor::editor_set_ghost(e, text, editor::Ghost_Ai);
                request_repaint();
            }
        } else {
            if (got.api_error && !got.error_message.empty())
                log_warn("API error: " + got.error_message);
            show(e, "ghost: parse error");
        }
    }
    free_app_payload(WM_APP + 14, reply);
}

void install_ghost_slots() {
    state.window = true;
    editor::ghost_schedule_hook = editor_chat_ghost_schedule;
    editor::ghost_cancel_hook = editor_chat_ghost_cancel;
}

void ghost_shutdown() {
    // The hooks go first, so that no edit can schedule a request during the rest.
    editor::ghost_schedule_hook = nullptr;
    editor::ghost_cancel_hook = nullptr;
    if (state.armed) kill_timer(TIMER_GHOST);
    state.armed = false;
    state.target = nullptr;
    state.target_id = 0;
    // Does not wait for the threads, which may still be finishing when this returns.
    cancel_current();
    state.window = false;
}

pid_t ghost_current_pid() {
    return state.current ? state.current->process.pid : -1;
}

int64_t ghost_requests_alive() {
    return alive.load();
}

void ghost_reset_limit() {
    state.times.fill(0);
    state.ring_index = 0;
}

} // namespace windows
