#pragma once
// Least forms of what the language-server processes call in other areas that are not built yet:
// document synchronisation and the event drain.

namespace editor {
struct Editor;
}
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
