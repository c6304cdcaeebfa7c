// Language-server requests and the ctags fallback.
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/buffer/cursor.h"
#include "core/editor/editor.h"
#include "core/lsp/registry.h"
#include "core/tags/tags.h"
#include "windows/action_services.h"
#include "windows/actions.h"
#include "windows/base/files.h"

namespace windows {

using editor::Action;
using editor::Editor;

namespace {

// The flag is set before the pump, so this very pass already runs with language servers enabled.
void lsp_start(App& app, Editor*) {
    lsp::enabled = true;
    lsp_pump(app);
}

// The debugger gets the first chance at a hover. When it takes it, its outgoing messages are
// flushed at once and no language server is asked; otherwise the hover goes to the server.
void hover_at(App& app, Editor* e) {
    if (debug::action_eval_hover_at(e))
        dbg_flush_outbound(app);
    else
        action_lsp_hover(app, e);
}

// An empty query is passed on as it is, not dropped as an empty search word would be.
void workspace_symbols(App& app, Editor* e) {
    std::string query = take_text(e);
    action_lsp_workspace_symbols(app, e, query);
}

// An empty path means a place in the focused editor, so a tag from an unnamed buffer can still be
// returned to. When no editor results, the jump is dropped.
void goto_tag(std::string_view path, int64_t line, int64_t col) {
    Editor* target = !path.empty() ? open_path(path) : focused_editor();
    if (target && target->cursor) buffer::cursor_set(target->cursor, target->rope, line, col, true);
}

// The language server first (it keeps the jump's origin on the tag stack when it sends), ctags
// when no server is ready: either way one jump leaves one entry.
void lookup_definition(App& app, Editor* e) {
    // The server is asked only while e still has the focus. A true result ends the lookup here, so
    // ctags adds no second entry.
    if (e == focused_editor() && action_lsp_definition(app, e)) return;
    std::string word = take_word(e);
    std::string path(editor::editor_path(e));
    tags::Found found = tags::find_for_file(path, word, app_memory::pool_resource());
    if (!found.ok) return;
    // The push follows a successful find, so a failed lookup leaves the stack alone. It precedes
    // the jump, which may move this same cursor and lose the origin.
    tags::push(path, e->cursor ? e->cursor->line : 0, e->cursor ? e->cursor->col : 0);
    goto_tag(found.path, found.line, 0);
}

// An empty stack gives an entry that is not ok, and the cursor stays where it is.
void tag_jump_back(App&, Editor*) {
    tags::Popped entry = tags::pop(app_memory::pool_resource());
    if (entry.ok) goto_tag(entry.path, entry.line, entry.column);
}

constexpr Action_Row rows[] = {
    {Action::LspStart, lsp_start},
    {Action::LspStop, [](App&, Editor*) { lsp_stop_all(); }},
    {Action::LspStatus, [](App&, Editor* e) { action_lsp_status(e); }},
    {Action::HoverAt, hover_at},
    {Action::CompletionAt, [](App& app, Editor* e) { action_lsp_completion(app, e); }},
    {Action::SignatureHelpAt, [](App& app, Editor* e) { action_lsp_signature_help(app, e); }},
    {Action::LspReferences, [](App& app, Editor* e) { action_lsp_references(app, e); }},
    {Action::LspDocumentSymbols, [](App& app, Editor* e) { action_lsp_document_symbols(app, e); }},
    {Action::LspWorkspaceSymbols, workspace_symbols},
    {Action::LookupDefinition, lookup_definition},
    {Action::TagJumpBack, tag_jump_back},
};

} // namespace

std::span<const Action_Row> lsp_rows() {
    return rows;
}

} // namespace windows
