/*
 * Turns each queued message and timer tick into a call on the subsystem it belongs to, with the
 * shared `app` as the state they work on. window_proc is the one entry: it marks the UI thread
 * busy, offers the message to on_app_message, and handles creation, destruction and console
 * closing itself when that declines. Creation and destruction are plain calls into window_proc, so
 * they run at once and not through the queue. create_message_window has to succeed first, since it
 * makes the queue and arms the file-watch timer.
 */
#include "windows/message_window.h"
#include "windows/paint/render_capture.h"

#include "core/app_memory/app_memory.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "tui/tui.h"
#include "windows/action_services.h"
#include "windows/base/app.h"
#include "windows/base/app_messages.h"
#include "windows/base/busy.h"
#include "windows/loop_services.h"
#include "windows/service_tick.h"
#include "windows/workers/chat_ghost.h"
#include "windows/workers/chat_hook.h"
#include "windows/workers/chat_output.h"
#include "windows/workers/chat_proc.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/flutter_proc.h"
#include "windows/workers/git_glue.h"
#include "windows/workers/lsp_host.h"
#include "windows/workers/lsp_proc.h"
#include "windows/workers/payloads.h"
#include "windows/workers/shell_proc.h"
#include "windows/workers/stdin_writer.h"
#include "windows/workers/vm_connection.h"

namespace windows {

bool create_message_window() {
    if (!platform::event_loop::create()) return false;
    window_proc(WM_CREATE, 0, 0);
    return true;
}

void destroy_message_window() {
    window_proc(WM_DESTROY, 0, 0);
}

void fire_timers() {
    // Only timers without a procedure of their own come through the callback; the timer id travels
    // in wparam, where on_app_message switches on it.
    platform::timers::fire_due(platform::clock::monotonic_ns(),
                               [](uint32_t id) { window_proc(WM_TIMER, id, 0); });
}

namespace {

UI_State classify(uint32_t msg) {
    return msg == WM_TIMER ? UI_State::Timer : UI_State::Events;
}

} // namespace

bool on_app_message(uint32_t msg, uintptr_t wparam, uintptr_t lparam, int64_t& result) {
    if (msg == WM_TIMER) {
        switch (wparam) {
        case TIMER_SPINNER:
            // The tick is ignored once the label is gone, so a spinner timer that fires late does
            // not advance the frame.
            if (app.busy_label) {
                ++app.busy_frame;
                busy_tick(app);
            }
            break;
        case TIMER_FILE_WATCH: file_watch_check(app); break;
        case TIMER_NEXT_FRAME:
            // Stopping the timer makes it one-shot. The repaint it asks for composes a new frame,
            // and that frame arms it again if a toast is still waiting to expire.
            kill_timer(TIMER_NEXT_FRAME);
            request_repaint();
            break;
        case TIMER_CHAT_POLL: chat_proc_timer_tick(app); break;
        case TIMER_RENDER_SNAPSHOT: render_snapshot_on_timer(app); break;
        // An unknown timer leaves `result` alone and goes back to window_proc, which has no case
        // for it and returns 0.
        default: return false;
        }
        result = 0;
        return true;
    }
    // This range check guards the last branch below, which takes lparam for a payload to free. A
    // message handled in window_proc itself, such as WM_APP_CONSOLE_CLOSE, must therefore have an
    // id outside the range.
    if (msg < WM_APP + 1 || msg > WM_APP + 21) return false;
    if (msg == WM_APP_RUN_PROC) {
        // wparam carries a function pointer and lparam its argument; a null function is skipped.
        if (wparam) reinterpret_cast<void (*)(void*)>(wparam)(reinterpret_cast<void*>(lparam));
    } else if (msg == WM_APP_SERVICE_TICK) {
        service_tick();
    } else if (msg == wm_dbg_chunk) {
        dbg_on_chunk(app, reinterpret_cast<Dbg_Chunk*>(lparam));
        request_repaint();
    } else if (msg == wm_dbg_end) {
        dbg_on_output_end(app, wparam);
        request_repaint();
    } else if (msg == wm_run_output) {
        fp_on_output(app, reinterpret_cast<Output_Chunk_Msg*>(lparam));
        request_repaint();
    } else if (msg == wm_run_end) {
        fp_on_output_end(app, uint64_t(wparam));
        request_repaint();
    } else if (msg == wm_vm_message) {
        fp_on_vm_message(app, reinterpret_cast<Vm_Message_Msg*>(lparam));
    } else if (msg == wm_vm_closed) {
        fp_on_vm_closed(app, static_cast<int64_t>(wparam));
        request_repaint();
    } else if (msg == wm_flutter_devices) {
        fp_on_devices(app, reinterpret_cast<Flutter_Enum_Result*>(lparam));
        request_repaint();
    } else if (msg == WM_APP + 11) {
        on_chat_output(lparam);
    } else if (msg == WM_APP + 12) {
        chat_proc_exit(lparam);
    } else if (msg == WM_APP + 13) {
        chat_hook_request(lparam);
    } else if (msg == WM_APP + 14) {
        editor_chat_ghost_reply(lparam);
    } else if (msg == WM_APP + 15) {
        on_shell_output(lparam);
    } else if (msg == WM_APP + 16) {
        on_shell_exit(lparam);
    } else if (msg == WM_APP + 17) {
        on_git_diff_result(lparam);
    } else if (msg == WM_APP + 19) {
        on_git_status_result(lparam);
    } else if (msg == wm_lsp_output) {
        if (lparam) lsp_host_on_output(app, reinterpret_cast<Lsp_Output*>(lparam));
    } else if (msg == wm_lsp_end) {
        if (lparam) {
            // The handler gets the string as const and it is freed right after the call, so the
            // handler must not keep the pointer.
            lsp_host_on_end(app, reinterpret_cast<const char*>(lparam), uint64_t(wparam));
            app_memory::c_free(reinterpret_cast<void*>(lparam));
        }
    } else if (msg == wm_writer_failed) {
        // wparam says whose writer failed. Each owner has its own test, and a value that matches
        // none is still reported as handled.
        if (wparam == uintptr_t(Writer_Language_Server)) lsp_host_on_writer_failed();
        if (wparam == uintptr_t(Writer_Debug_Adapter)) {
            editor::status_popup_push(
                "dbg: write to adapter failed \xE2\x80\x94 session dead (:dbg restarts)", 3000);
            editor::status_focused("dbg: adapter stdin write failed");
            request_repaint();
        }
        if (wparam == uintptr_t(Writer_Flutter)) {
            fp_on_writer_failed(app);
            request_repaint();
        }
        if (wparam == uintptr_t(Writer_Chat)) {
            editor::status_popup_push("chat: write to the agent failed — send again to restart it",
                                      3000);
            request_repaint();
        }
    } else {
        // A worker result of a subsystem not in this program yet: released whole.
        free_app_payload(msg, reinterpret_cast<void*>(lparam));
    }
    result = 0;
    return true;
}

int64_t window_proc(uint32_t msg, uintptr_t wparam, uintptr_t lparam) {
    app_memory::initialize(1024);
    // Counts nested calls: a console close runs destroy_message_window, which enters here again,
    // so the depth goes 1, 2, 1, 0. Only the outermost return sets the state back to Idle.
    ++ui_depth;
    set_ui_state(classify(msg));
    int64_t result = 0;
    if (!on_app_message(msg, wparam, lparam, result)) {
        if (msg == WM_APP_CONSOLE_CLOSE) {
            elog::write(elog::Level::Info, "win/tui",
                        "console closing \xE2\x80\x94 saving and terminating");
            destroy_message_window();
        } else if (msg == WM_DESTROY) {
            platform::event_loop::post_quit(0);
        } else if (msg == WM_CREATE) {
            // Toasts arm their expiry timer only while this flag is set, so frames composed before
            // creation start no timer.
            app.hwnd = true;
            set_timer(TIMER_FILE_WATCH, 2000);
        }
    }
    if (--ui_depth <= 0) {
        ui_depth = 0;
        set_ui_state(UI_State::Idle);
    }
    return result;
}

} // namespace windows
