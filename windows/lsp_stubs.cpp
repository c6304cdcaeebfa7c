#include "windows/lsp_stubs.h"

#include "core/lsp/client.h"
#include "core/panetree/panetree.h"

namespace panetree {

namespace {

void walk(Pane* p, std::span<Pane*> out, size_t& n) {
    if (!p || n >= out.size()) return;
    if (p->kind == Pane_Kind::Leaf) {
        out[n++] = p;
        return;
    }
    walk(p->first, out, n);
    walk(p->second, out, n);
}

} // namespace

size_t collect_leaves(Pane* subtree, std::span<Pane*> leaves) {
    size_t n = 0;
    walk(subtree, leaves, n);
    return n;
}

size_t collect_editors(std::span<editor::Editor*> editors) {
    if (!state) return 0;
    size_t n = 0;
    for (int64_t i = 0; i < state->float_count && n < editors.size(); i++)
        if (state->floats[size_t(i)].editor) editors[n++] = state->floats[size_t(i)].editor;
    for (int64_t t = 0; t < state->tab_count && n < editors.size(); t++) {
        Pane* leaves[64];
        size_t count = collect_leaves(state->tabs[size_t(t)].root, leaves);
        for (size_t l = 0; l < count; l++)
            for (int64_t k = 0; k < leaves[l]->count && n < editors.size(); k++)
                if (leaves[l]->editors[size_t(k)]) editors[n++] = leaves[l]->editors[size_t(k)];
    }
    return n;
}

} // namespace panetree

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
