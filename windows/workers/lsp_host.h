#pragma once
#include <cstdint>
#include <string_view>

namespace editor {
struct Editor;
}

// The language servers as the program meets them: the pump after keys, the messages the server
// threads post, the `:lsp` status and the definition request.
namespace windows {

struct App;
struct Lsp_Output;

// The wm_lsp_output row: the messages the server's reader read and decoded applied and drained,
// documents synced, the output flushed.
void lsp_host_on_output(App& app, Lsp_Output* payload);
// The wm_lsp_end row (the caller frees the name).
void lsp_host_on_end(App& app, const char* name, uint64_t generation);
// The wm_writer_failed row for a language server's writer.
void lsp_host_on_writer_failed();
// Step of start-up: the `lsp on` line of the configuration starts the servers.
void lsp_host_autostart(App& app);
// How long a document held back by a busy server waits before the next try.
constexpr int64_t lsp_retry_ms = 50;
constexpr uint32_t TIMER_LSP_SYNC = 0x4C53;

// Language servers.
void lsp_pump(App& app);
void lsp_stop_all();
void action_lsp_status(editor::Editor* e);
bool action_lsp_definition(App& app, editor::Editor* e);
void action_lsp_hover(App& app, editor::Editor* e);
void action_lsp_completion(App& app, editor::Editor* e);
void action_lsp_signature_help(App& app, editor::Editor* e);
void action_lsp_references(App& app, editor::Editor* e);
void action_lsp_document_symbols(App& app, editor::Editor* e);
void action_lsp_workspace_symbols(App& app, editor::Editor* e, std::string_view query);

} // namespace windows
