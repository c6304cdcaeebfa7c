#include "windows/service_tick.h"

#include <ctime>
#include <unistd.h>

#include "core/chat/agents.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/panetree.h"
#include "platform/fs.h"
#include "windows/base/app.h"
#include "windows/loop_services.h"
#include "windows/message_window.h"

namespace windows {

long long (*service_tick_now)() = [] { return static_cast<long long>(std::time(nullptr)); };

namespace {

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
    if (panetree::editor_is_open(e)) {
        editor::editor_set_status(e, "E: the MCP server is not running (:mcp)");
        editor::status_popup_push("E: the MCP server is not running (:mcp)", 3000);
    }
    request_repaint();
}

} // namespace

void service_tick_before_mcp() {
    api::tick();
    update::maybe_check();
}

void service_tick_mcp() {
    mcp_step();
}

void service_tick() {
    service_tick_before_mcp();
    service_tick_mcp();
}

} // namespace windows
