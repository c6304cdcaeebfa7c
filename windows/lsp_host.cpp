#include "windows/lsp_host.h"

#include <cstdio>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/rope.h"
#include "core/editor/cmd_debug.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/elog/elog.h"
#include "core/lsp/drain.h"
#include "core/lsp/paths.h"
#include "core/lsp/positions.h"
#include "core/lsp/registry.h"
#include "core/lsp/requests.h"
#include "core/lsp/sync.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/lsp_proc.h"
#include "windows/message_window.h"

namespace windows {

namespace {

void on_retry(uint32_t id) {
    kill_timer(id);
    lsp_pump(app);
}

// A document a busy server could not take yet is tried again without waiting for a key.
void retry_held_back(App&) {
    if (lsp::sync_held_back) set_timer(TIMER_LSP_SYNC, lsp_retry_ms, on_retry);
}

} // namespace

void lsp_pump(App& a) {
    if (!lsp::enabled) return;
    lsp_pump(event_loop_target());
    retry_held_back(a);
}

void lsp_host_on_output(App& a, Lsp_Output* payload) {
    lsp_on_server_output(payload);
    retry_held_back(a);
    request_repaint();
}

void lsp_host_on_end(App&, const char* name, uint64_t generation) {
    lsp_on_server_end(name, generation);
    request_repaint();
}

void lsp_host_on_writer_failed() {
    editor::status_popup_push("lsp: write to server failed \xE2\x80\x94 restart with :lsp", 3000);
    request_repaint();
}

void lsp_host_autostart(App& a) {
    if (!editor::lsp_autostart) return;
    lsp::enabled = true;
    lsp_pump(a);
}

void action_lsp_status(editor::Editor*) {
    std::string line = lsp::status_line();
    editor::status_focused(std::string_view(line).substr(0, 512));
}

bool action_lsp_definition(App&, editor::Editor*) {
    lsp_ensure_servers(event_loop_target());
    // Twice: when the first pass opens the document, the second asks for its tokens.
    lsp::sync_buffer();
    lsp::sync_buffer();
    editor::Editor* e = focused_editor();
    lsp::Server_Entry* entry = lsp::server_for_editor(e);
    if (!entry || !e->cursor) {
        elog::write(elog::Level::Debug, "core/lsp",
                    "definition: no ready server \xE2\x80\x94 falling back to ctags");
        lsp_flush_all();
        return false;
    }
    std::string_view shown = lsp::_editor_file_path(e);
    std::pmr::string path = lsp::_absolute_path(shown, app_memory::pool_resource());
    int64_t line = e->cursor->line, col = e->cursor->col, character = col;
    if (!entry->client->utf8_positions && e->rope)
        character = lsp::utf16_units_before(
            buffer::rope_get_line(e->rope, line, app_memory::pool_resource()), col);
    if (lsp::push_tag_hook) lsp::push_tag_hook(shown, line, col);
    if (lsp::request_definition(entry->client, path, line, character) != 0) {
        char text[4600];
        std::snprintf(text, sizeof text, "definition: requested %s:%lld:%lld via %s", path.c_str(),
                      static_cast<long long>(line), static_cast<long long>(character),
                      entry->name.c_str());
        elog::write(elog::Level::Debug, "core/lsp", text);
    }
    lsp_flush_all();
    return true;
}

} // namespace windows
