#pragma once
// The host as a debugger test drives it: a fresh App in terminal mode, the message window, the
// debugger's hooks with the file loader they open sources through, and no breakpoint or watch left
// over from another test.
#include <string>
#include <string_view>
#include <vector>

#include "core/api/load_file.h"
#include "core/debug/breakpoints.h"
#include "core/debug/rows.h"
#include "core/debug/session.h"
#include "core/panetree/panetree.h"
#include "platform/event_loop.h"
#include "platform/timers.h"
#include "windows/base/app.h"
#include "windows/host_hooks.h"
#include "windows/message_pump_test_support.h"
#include "windows/message_window.h"
#include "windows/workers/dbg_proc.h"

namespace windows_test {

// The closing hook the test found, called after the debugger is told of a closing pane.
inline void (*closing_before_debug_host)(editor::Editor*) = nullptr;

// The program tells the debugger of every pane that closes (through the plugins' detach); a test
// of the debugger host alone does it with this hook. A [debug] pane closed unseen would leave the
// debugger a pointer that a later test's editor, made at the same address, is taken for.
inline void tell_the_debugger(editor::Editor* e) {
    debug::editor_closing(e);
    if (closing_before_debug_host) closing_before_debug_host(e);
}

// False when the message window cannot be made.
inline bool debug_host_up() {
    if (panetree::editor_closing_hook != tell_the_debugger) {
        closing_before_debug_host = panetree::editor_closing_hook;
        panetree::editor_closing_hook = tell_the_debugger;
    }
    windows::app = windows::App{};
    windows::tui_mode = true;
    if (!windows::create_message_window()) return false;
    windows::install_debugger_hooks();
    api::load_file_hook = windows::load_file_c;
    debug::breakpoints_clear_all();
    debug::watches_clear_all();
    return true;
}

// After the test ended its session: what is still queued is handled, then the host goes.
inline void debug_host_down() {
    debug::breakpoints_clear_all();
    debug::watches_clear_all();
    pump_for(20);
    // The test's tree is destroyed after the host, with the hook the test found: the debugger
    // is told of the panes still open now.
    std::vector<editor::Editor*> all(size_t(
        panetree::max_floats + panetree::max_tabs * panetree::max_leaves * panetree::max_group));
    all.resize(size_t(panetree::collect_editors(all)));
    for (editor::Editor* e : all) debug::editor_closing(e);
    if (panetree::editor_closing_hook == tell_the_debugger) {
        panetree::editor_closing_hook = closing_before_debug_host;
        closing_before_debug_host = nullptr;
    }
    api::load_file_hook = nullptr;
    windows::destroy_message_window();
    platform::event_loop::destroy();
    platform::timers::clear();
}

// The stand-in adapter's script of a start that stops at line 2 of `src` with the local a = 3,
// answering initialize with `capabilities` and the breakpoints with `breakpoints`.
inline std::vector<std::string>
stop_script(const std::string& src,
            std::string_view capabilities = "{\"supportsSetVariable\":true}",
            std::string_view breakpoints = "[{\"id\":1,\"verified\":true,\"line\":2}]") {
    return {"expect initialize",
            "reply " + std::string(capabilities),
            "expect launch",
            "reply",
            "event initialized",
            "expect setBreakpoints",
            "reply {\"breakpoints\":" + std::string(breakpoints) + "}",
            "expect configurationDone",
            "reply",
            "event stopped {\"reason\":\"breakpoint\",\"threadId\":1}",
            "expect stackTrace",
            "reply {\"stackFrames\":[{\"id\":1,\"name\":\"main\",\"line\":2,\"source\":{"
            "\"path\":\"" +
                src + "\"}}]}",
            "expect scopes",
            "reply {\"scopes\":[{\"name\":\"Locals\",\"variablesReference\":5}]}",
            "expect variables",
            "reply {\"variables\":[{\"name\":\"a\",\"value\":\"3\",\"type\":\"int\","
            "\"variablesReference\":0}]}"};
}

} // namespace windows_test
