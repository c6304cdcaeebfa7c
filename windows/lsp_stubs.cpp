#include "windows/lsp_stubs.h"

#include "core/lsp/client.h"

namespace lsp {
void sync_buffer() {}
void close_editor(editor::Editor*) {}
} // namespace lsp

namespace windows {
void (*lsp_event_observer)(const char* server, const void* event) = nullptr;

void lsp_drain_events(const char* server, lsp::Client* client) {
    for (;;) {
        const lsp::Event& e = lsp::pop_event(client);
        if (e.index() == 0) break;
        if (lsp_event_observer) lsp_event_observer(server, &e);
    }
}
} // namespace windows
