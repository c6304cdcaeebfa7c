#pragma once
// Least forms of what the language-server processes call in other areas that are not built yet:
// the pane-tree walks, document synchronisation and the event drain.
#include <cstddef>
#include <span>

namespace editor {
struct Editor;
}
namespace panetree {
struct Pane;
// The leaves of a subtree, first child before second; at most leaves.size().
size_t collect_leaves(Pane* subtree, std::span<Pane*> leaves);
// Every open editor: floating panes first, then each tab's leaves in tree order.
size_t collect_editors(std::span<editor::Editor*> editors);
} // namespace panetree

namespace lsp {
struct Client;
// Document synchronisation: feature off.
void sync_buffer();
void close_editor(editor::Editor* e);
} // namespace lsp

namespace windows {
// The event drain: hands every queued event to the observer, when one is set, and drops it, so
// that queues stay bounded.
extern void (*lsp_event_observer)(const char* server, const void* event);
void lsp_drain_events(const char* server, lsp::Client* client);
} // namespace windows
