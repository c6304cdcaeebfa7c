#include "windows/service_tick.h"

#include <ctime>
#include <unistd.h>

#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/panetree.h"
#include "platform/fs.h"
#include "windows/app.h"
#include "windows/front_end_stubs.h"
#include "windows/message_window.h"

namespace windows {

long long (*service_tick_now)() = [] { return static_cast<long long>(std::time(nullptr)); };

namespace {

void release_check() {
    if (!update::post_to_ui_hook) return;
    if (!update::parse_version(update::running_version).ok) {
        update::check_forced = false;
        return;
    }
    const int64_t now = service_tick_now();
    if (update::fetch_started_at > 0 && now - update::fetch_started_at >= 0 &&
        now - update::fetch_started_at <= 59) {
        if (update::check_forced) update::fetch_forced = true;
        update::check_forced = false;
        return;
    }
    const bool forced = update::check_forced;
    update::check_forced = false;
    if (!update::updatecheck && !forced) return;
    const int64_t ahead = update::next_check_at - now;
    if (!forced && ahead >= 1 && ahead <= 600) return;
    update::next_check_at = now + 600;
    std::string home = platform::fs::home_dir();
    if (home.empty()) {
        if (forced)
            editor::status_popup_push("E: no home directory to keep the update check in", 10000);
        return;
    }
    const std::string path = home + "/.editor.update";
    update::State st = update::load_state(path);
    if (update::_adopt(st) && update::repaint_hook) update::repaint_hook();
    if (!forced && st.last_check > 0 && now - st.last_check >= 0 && now - st.last_check <= 3599)
        return;
    st.last_check = now;
    (void)platform::fs::replace_file_atomic(path, update::format_state(st), 0);
    ++update::fetch_generation;
    if (!update::start_fetch(update::fetch_generation)) {
        if (forced) editor::status_popup_push("E: could not start the update check", 10000);
        return;
    }
    update::fetch_started_at = now;
    update::fetch_forced = forced;
}

// The server follows the `mcp` setting once the pane tree exists; a ":mention" that finds no
// server is dropped with a message.
void mcp_step() {
    if (!frontend_ready) return;
    mcpserver::service_step(editor::mcp_enabled);
    const bool running = editor::mcp_server_up;
    chat::mcp_running = running;
    if (running || !editor::pending_mention) return;
    editor::Editor* e = editor::pending_mention;
    editor::pending_mention = nullptr;
    if (panetree::editor_is_open(e))
        editor::editor_set_status(e, "E: the MCP server is not running (:mcp)");
    request_repaint();
}

} // namespace

void service_tick() {
    api::tick();
    release_check();
    mcp_step();
}

} // namespace windows
