/*
 * Ties editor actions, timer ticks and messages posted by the server threads to the
 * language-server slots and clients. An action builds a target from the focused editor, not from
 * the editor it is handed, queues a request on that server's client, and ends by flushing queued
 * output to the writer threads. Ids of requests whose replies must be matched later are kept in
 * the server's registry entry. The pump and the output handler also sync documents, and arm a
 * timer when a busy server made one wait.
 */
#include "windows/workers/lsp_host.h"
#include "windows/base/app.h"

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
#include "core/panetree/ops.h"
#include "windows/base/ui_queue.h"
#include "windows/workers/lsp_proc.h"

namespace windows {

namespace {

// The timer is killed first, which makes it one-shot: the pump arms it again only if a document is
// still held back.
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

// Takes ownership of the payload, which is freed even when its generation no longer matches a live
// server. Handling output syncs documents too, so the held-back check is needed here as well as in
// the pump.
void lsp_host_on_output(App& a, Lsp_Output* payload) {
    lsp_on_server_output(payload);
    retry_held_back(a);
    request_repaint();
}

// The generation keeps a late end message from stopping a newer server started under the same
// name.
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
    // Must be set before the pump, which returns at once while LSP is disabled.
    lsp::enabled = true;
    lsp_pump(a);
}

void action_lsp_status(editor::Editor*) {
    std::string line = lsp::status_line();
    editor::status_focused(std::string_view(line).substr(0, 512));
}

namespace {

// The document and position of a request from the focused editor.
struct Request_Target {
    editor::Editor* e = nullptr;
    lsp::Server_Entry* entry = nullptr;
    std::string_view shown; // the path as the editor names it; empty for a pseudo-buffer
    std::pmr::string path{app_memory::pool_resource()};
    // `character` is counted in the units the server uses, so it can differ from the cursor's
    // column.
    int64_t line = 0, character = 0;
};

// Servers started and (for the requests about the text under the cursor) the documents synced;
// no entry when the focused editor has no ready server.
Request_Target request_target(bool sync) {
    lsp_ensure_servers(event_loop_target());
    if (sync) lsp::sync_buffer();
    Request_Target t;
    t.e = panetree::focused_editor();
    t.entry = t.e && t.e->cursor ? lsp::server_for_editor(t.e) : nullptr;
    // `e` stays set without an entry, so that the caller can still report on that editor.
    if (!t.entry) return t;
    t.shown = lsp::_editor_file_path(t.e);
    t.path = lsp::_absolute_path(t.shown, app_memory::pool_resource());
    t.line = t.e->cursor->line;
    t.character = t.e->cursor->col;
    // The column counts UTF-8 bytes, so other servers need it converted: with "é=x" and the cursor
    // on x, byte column 3 becomes 2 UTF-16 units.
    if (!t.entry->client->utf8_positions && t.e->rope)
        t.character = lsp::utf16_units_before(
            buffer::rope_get_line(t.e->rope, t.line, app_memory::pool_resource()), t.character);
    return t;
}

void not_active(const Request_Target& t, std::string_view what) {
    if (t.e) editor::editor_set_status(t.e, std::string(what) + ": lsp not active for this file");
}

} // namespace

// False tells the caller to fall back to ctags; true means a server was ready, even if no request
// id came back.
bool action_lsp_definition(App&, editor::Editor*) {
    Request_Target t = request_target(true);
    // Again: when the first pass opened the document, the second asks for its tokens.
    lsp::sync_buffer();
    if (!t.entry) {
        elog::write(elog::Level::Debug, "core/lsp",
                    "definition: no ready server \xE2\x80\x94 falling back to ctags");
        // Flushed even without a target, since the syncs above may have queued document messages
        // for other servers.
        lsp_flush_all();
        return false;
    }
    // The hook gets the editor's own path and byte column, not the absolute path and converted
    // column sent to the server.
    if (lsp::push_tag_hook) lsp::push_tag_hook(t.shown, t.line, t.e->cursor->col);
    if (lsp::request_definition(t.entry->client, t.path, t.line, t.character) != 0) {
        char text[4600];
        std::snprintf(text, sizeof text, "definition: requested %s:%lld:%lld via %s",
                      t.path.c_str(), static_cast<long long>(t.line),
                      static_cast<long long>(t.character), t.entry->name.c_str());
        elog::write(elog::Level::Debug, "core/lsp", text);
    }
    lsp_flush_all();
    return true;
}

void action_lsp_hover(App&, editor::Editor*) {
    Request_Target t = request_target(true);
    if (t.entry) lsp::request_hover(t.entry->client, t.path, t.line, t.character);
    lsp_flush_all();
}

void action_lsp_completion(App&, editor::Editor*) {
    Request_Target t = request_target(true);
    if (!t.entry) {
        not_active(t, "completion");
    } else if (int64_t id = lsp::request_completion(t.entry->client, t.path, t.line, t.character)) {
        t.entry->completion_id = id;
        t.entry->completion_editor = t.e;
    }
    lsp_flush_all();
}

void action_lsp_signature_help(App&, editor::Editor*) {
    Request_Target t = request_target(true);
    if (t.entry) {
        if (int64_t id =
                lsp::request_signature_help(t.entry->client, t.path, t.line, t.character)) {
            t.entry->signature_id = id;
            t.entry->signature_editor = t.e;
        }
    }
    lsp_flush_all();
}

void action_lsp_references(App&, editor::Editor*) {
    Request_Target t = request_target(false);
    if (!t.entry)
        not_active(t, "references");
    else if (int64_t id = lsp::request_references(t.entry->client, t.path, t.line, t.character))
        t.entry->references_id = id;
    lsp_flush_all();
}

void action_lsp_document_symbols(App&, editor::Editor*) {
    Request_Target t = request_target(false);
    if (!t.entry) {
        not_active(t, "symbols");
    } else {
        t.entry->symbols_editor = t.e;
        if (int64_t id = lsp::request_document_symbols(t.entry->client, t.path))
            t.entry->symbols_id = id;
    }
    lsp_flush_all();
}

void action_lsp_workspace_symbols(App&, editor::Editor*, std::string_view query) {
    // The focused editor only selects the server here; its path and position are not sent with the
    // query.
    Request_Target t = request_target(false);
    if (!t.entry)
        not_active(t, "symbols");
    else if (int64_t id = lsp::request_workspace_symbols(t.entry->client, query))
        t.entry->workspace_symbols_id = id;
    lsp_flush_all();
}

} // namespace windows
