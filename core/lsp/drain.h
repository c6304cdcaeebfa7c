#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/editor/editor.h"
#include "core/lsp/client.h"

// What the servers' replies do to the editors: diagnostics and semantic spans stored on the
// editor whose file they name, definition replies moving the cursor. UI thread only.
namespace lsp {

// Loads a file into an editor (the host's file loader); a definition in a file that is not open
// opens it in a new tab only when this is filled.
extern void (*load_file_hook)(editor::Editor* e, std::string_view path);

// Pops and handles every queued event of every registered server.
void drain_events();
void handle_event(Client* client, const Event& event);

void _drain_diagnostics(Client* client, const Event_Diagnostics& event);
// Replaces the editor's marks; the highest severity value first, so errors paint last.
void set_diagnostics(editor::Editor* e, std::span<const editor::Diagnostic_Row> marks);
void _drain_definition(Client* client, const Event_Definition& event);
void set_semantic_tokens_from_event(Client* client, const Event_Semantic_Tokens& event);

// The span kind of a semantic-token legend name; -1 for a name whose tokens are dropped.
int32_t _span_kind_of(std::string_view legend_name);

} // namespace lsp
