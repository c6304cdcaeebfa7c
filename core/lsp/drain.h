#pragma once
#include <cstdint>
#include <span>
#include <string_view>

#include "core/editor/editor.h"
#include "core/lsp/client.h"

// What the servers' replies do to the editors: diagnostics and semantic spans stored on the
// editor whose file they name, definition replies moving the cursor. UI thread only.
namespace lsp {

// Shows a file as the host opens one (the pane already showing it, else a new tab, else the
// focused editor unless that holds unsaved changes) and returns its editor; nullptr, with the
// reason on the status line, when it could not. A definition in a file that is not open is
// opened only when this is filled.
extern editor::Editor* (*open_path_hook)(std::string_view path);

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
