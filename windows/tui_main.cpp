#include "windows/tui_main.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "core/editor/ghost.h"
#include "core/editor/swap.h"
#include "core/elog/elog.h"
#include "core/interrupt/interrupt.h"
#include "core/mcpserver/server.h"
#include "core/panetree/panetree.h"
#include "core/script/script.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/fs.h"
#include "platform/terminal.h"
#include "tui/input.h"
#include "tui/mouse.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/loop_services.h"
#include "windows/message_window.h"
#include "windows/service_tick.h"
#include "windows/shutdown.h"
#include "windows/watchdog.h"
#include "windows/workers/chat_ghost.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/lsp_host.h"
#include "windows/workers/payloads.h"
#include "windows/workers/script_shell.h"
#include "windows/workers/vm_connection.h"

namespace windows {

const std::string_view tui_setup_sequence = "\x1b[?1049h"
                                            "\x1b[22;0t"
                                            "\x1b[?7l"
                                            "\x1b[?1000h"
                                            "\x1b[?1003h"
                                            "\x1b[?1006h"
                                            "\x1b[?2004h"
                                            "\x1b[?1004h"
                                            "\x1b[>1u"
                                            "\x1b[>4;2m"
                                            "\x1b[?u"
                                            "\x1b[H"
                                            "\x1b[2J";

const std::string_view tui_restore_sequence = "\x1b[<u"
                                              "\x1b[>4;0m"
                                              "\x1b[?1004l"
                                              "\x1b[?2004l"
                                              "\x1b[?1006l"
                                              "\x1b[?1003l"
                                              "\x1b[?1002l"
                                              "\x1b[?1000l"
                                              "\x1b[?7h"
                                              "\x1b[0m"
                                              "\x1b[0 q"
                                              "\x1b[?25h"
                                              "\x1b[?1049l"
                                              "\x1b[23;0t";

namespace {

void tui_after_key() {
    lsp_pump(app);
    dbg_auto_eval_at_cursor(app);
}

void tui_action(editor::Editor* e, editor::Action action) {
    handle_action(app, e, action);
}

debug::Client* tui_debug_session() {
    if (app.vm && app.vm->debug) return app.vm->debug;
    return app.dbg ? app.dbg->client : nullptr;
}

void tui_debug_flush() {
    dbg_flush_outbound(app);
}

// The form breakpoints are kept under: the file's identity, as the breakpoint commands use it.
std::pmr::string canon_path(std::string_view path, std::pmr::memory_resource* allocator) {
    std::string id = platform::fs::file_identity(path);
    return std::pmr::string(id.empty() ? path : std::string_view(id), allocator);
}

// The longest the loop spends on queued messages before it draws and reads keys again.
constexpr int64_t message_slice_ns = 16'000'000;

// The screen follows the terminal's size; the next frame repaints everything.
void resize_screen() {
    tui::screen_resize();
    tui::dirty = true;
}

const tui::Host_Hooks builtin_hooks = {
    _tui_on_key,       _tui_paste,      tui_action, tui_after_key,       tui::clipboard_set,
    tui_debug_session, tui_debug_flush, canon_path, read_clipboard_text, true,
};

// How long SIGTERM and SIGHUP give the program to end, as the console's close handler is given.
constexpr int64_t exit_bound_ms = 4500;

// The exit bound's thread, once the time is up: it owns no editor state, so it writes no swap
// file itself; it lets the writes already running end (each replaces its file whole), so that
// every swap written before the UI thread stopped answering is kept.
void exit_bound_expired(int sig) {
    elog::write(elog::Level::Warn, "win/main",
                fmt::format("{}: not ended within {} ms \xE2\x80\x94 terminal restored, exiting",
                            sig == SIGHUP ? "SIGHUP" : "SIGTERM", exit_bound_ms));
    // A script's shell child would live on in its own session.
    script_shells_kill_all();
    for (int i = 0; i < 100 && editor::_swap_writes_running() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

[[noreturn]] void no_console() {
    std::fputs("editor: terminal mode needs a console\n", stderr);
    std::exit(2);
}

int64_t now_ns() {
    platform::clock::Wall_Time t = platform::clock::wall_now_injected();
    return t.unix_seconds * 1'000'000'000 + t.nanoseconds;
}

// Moves what the terminal has into the input queue; false when the terminal is gone.
// What the wait read (`first`, -1 at the end of input) and what else is waiting behind it.
bool read_console(int64_t first, uint8_t* staging, size_t cap) {
    for (int64_t n = first;; n = platform::terminal::read_available(staging, cap)) {
        if (n < 0) return false;
        if (n == 0) return true;
        tui::input_queue.append(staging, static_cast<size_t>(n));
        if (n < static_cast<int64_t>(cap)) return true;
    }
}

void on_signals(const platform::event_loop::Wait_Result& r) {
    for (int i = 0; i < r.signal_count; ++i) {
        int sig = r.signals[i];
        if (sig == SIGWINCH)
            tui::resize_pending = true;
        else if (sig == SIGHUP || sig == SIGTERM || sig == SIGINT)
            window_proc(WM_APP_CONSOLE_CLOSE, 0, 0);
    }
}

// What is still queued at the end: the MCP server's messages hold records that their handler
// frees (with the server stopped it answers nothing).
// The device enumeration's result holds its worker, ended by the shutdown and joined here.
void drop_posted(const platform::event_loop::Message& m) {
    if (m.id == platform::event_loop::run_proc_message &&
        m.wparam == reinterpret_cast<uintptr_t>(&mcpserver::_on_ui))
        mcpserver::_on_ui(reinterpret_cast<void*>(m.lparam));
    if (m.id == wm_flutter_devices) free_app_payload(m.id, reinterpret_cast<void*>(m.lparam));
}

} // namespace

void ui_interruptible(bool running) {
    static int depth = 0;
    if (running ? depth++ > 0 : --depth > 0) return;
    // The keyboard protocols send Ctrl+C as an escape sequence: the plain byte comes back while
    // the work runs, so that the terminal turns it into SIGINT. The terminal turns it into a
    // signal only from the moment that is on, so the protocols are asked to stop only then: a
    // Ctrl+C sent as soon as they stopped is not left behind as a key.
    if (running) {
        platform::terminal::catch_interrupt_begin(&interrupt::requested);
        if (tui::running) platform::terminal::write_all("\x1b[<u\x1b[>4;0m");
    } else {
        platform::terminal::catch_interrupt_end();
        if (tui::running) platform::terminal::write_all("\x1b[>1u\x1b[>4;2m");
    }
}

[[noreturn]] void tui_exit(int status) {
    if (tui::running) {
        if (tui::console_saved) {
            platform::terminal::restore(tui_restore_sequence);
            tui::console_saved = false;
        }
        tui::screen_destroy();
        tui::input_queue.release();
        tui::running = false;
    }
    shutdown();
    platform::event_loop::destroy(drop_posted);
    std::exit(status);
}

void install_terminal_slots() {
    tui::host_hooks = builtin_hooks;
    tui::mouse_hook = tui::route_mouse;
    install_ghost_slots();
}

[[noreturn]] void tui_main() {
    install_terminal_slots();
    if (!platform::terminal::is_console()) no_console();
    // From here on SIGTERM, SIGHUP and SIGINT end the loop in order: the handlers are in place
    // before the terminal is changed, so that no signal leaves it raw in the alternate screen.
    platform::terminal::install_signal_handlers(platform::event_loop::signal_write_fd(),
                                                platform::event_loop::note_signal);
    if (!platform::terminal::start_exit_bound(exit_bound_ms, tui_restore_sequence,
                                              exit_bound_expired, 1))
        elog::write(elog::Level::Warn, "win/main", "no exit bound: its thread could not start");
    if (!platform::terminal::save()) no_console();
    if (!platform::terminal::enter_raw()) {
        platform::terminal::restore("");
        no_console();
    }
    tui::console_saved = true;
    platform::terminal::write_all(tui_setup_sequence);
    tui::running = true;
    tui::has_focus = true;
    tui::Env_Flags env =
        tui::env_flags([](const char* name) -> const char* { return std::getenv(name); });
    tui::remote = env.remote;
    tui::styled_underline = env.styled_underline;
    tui::truecolor = env.truecolor;
    tui::screen.last_shape = 0xFF;
    panetree::cell_width_units = panetree::cell_height_units = true;
    panetree::cell_grab_units = panetree::cell_drag_units = true;
    resize_screen();
    elog::write(elog::Level::Info, "win/tui", "terminal mode");
    lsp_host_autostart(app);
    watchdog_start();
    elog::write(elog::Level::Info, "win/main", "editor ready");

    // Set when the last pass left messages queued: the next wait then only looks.
    bool messages_left = false;
    for (bool first_pass = true;; first_pass = false) {
        if (first_pass) {
            service_tick_before_mcp();
            dbg_refresh_deferred();
            tui::frame();
            service_tick_mcp();
        } else {
            service_tick();
            dbg_refresh_deferred();
            tui::frame();
        }

        int64_t now = now_ns();
        int64_t wait = tui::wait_ms(now, tui::esc_since, tui::redraw_deadline);
        for (int64_t other : {timers_wait_ms(), tui::paste_wait_ms(tui::decoder, now)})
            if (other >= 0 && (wait < 0 || other < wait)) wait = other;
        if (messages_left) wait = 0;

        set_ui_state(UI_State::Idle);
        uint8_t staging[4096];
        platform::event_loop::Wait_Result r =
            platform::event_loop::wait_read(STDIN_FILENO, wait, staging, sizeof staging);
        set_ui_state(UI_State::Key);

        on_signals(r);
        if (r.input && !read_console(r.input_read, staging, sizeof staging)) {
            elog::write(elog::Level::Info, "win/tui", "console closed \xE2\x80\x94 terminating");
            tui_exit(0);
        }
        if (tui::resize_pending) {
            tui::resize_pending = false;
            resize_screen();
        }
        if (r.input) tui::_drain(false);

        fire_timers();
        // A stream of worker results (a command printing without pause) is taken in slices, so
        // that frames and keys keep their turn.
        platform::event_loop::Message m;
        messages_left = false;
        int64_t drain_until = platform::clock::monotonic_ns() + message_slice_ns;
        while (platform::event_loop::take(m)) {
            if (m.id == platform::event_loop::quit_message)
                tui_exit(static_cast<int>(static_cast<intptr_t>(m.wparam)));
            window_proc(m.id, m.wparam, m.lparam);
            if (platform::clock::monotonic_ns() >= drain_until) {
                messages_left = true;
                break;
            }
        }

        now = now_ns();
        if (tui::esc_since > 0 && now - tui::esc_since >= tui::esc_window_ns) tui::_drain(true);
        // A paste whose end marker never came is given up by the decoder's idle cap.
        if (tui::paste_wait_ms(tui::decoder, now) == 0) tui::_drain(false, now);
        if (tui::redraw_deadline > 0 && now >= tui::redraw_deadline) {
            tui::redraw_deadline = 0;
            tui::dirty = true;
        }
    }
}

} // namespace windows
