#include "core/api/neighbour_stubs.h"

#include <algorithm>

#include "core/api/paths.h"
#include "core/buffer/utf8.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/panetree/panetree.h"

#define NEIGHBOUR_STUB __attribute__((weak))

namespace editor {

NEIGHBOUR_STUB bool mcp_server_up = false;

NEIGHBOUR_STUB Action run_command(Editor* e, std::string_view command) {
    if (!e) return Action::None;
    if (command.size() > 255) {
        int64_t cut = buffer::utf8::prev_char_start(command, 255);
        command = command.substr(0, static_cast<size_t>(cut));
    }
    Text_Field<256> saved = e->cmdline;
    int64_t saved_cursor = e->cmdline_cursor;
    e->cmdline.set(command);
    e->cmdline_cursor = e->cmdline.len;
    Action a = _exec_command(e);
    e->cmdline = saved;
    e->cmdline_cursor = saved_cursor;
    return a;
}

} // namespace editor

namespace panetree {

namespace {

void collect_from(Pane* p, std::span<editor::Editor*> out, int64_t& n) {
    if (!p) return;
    if (p->kind != Pane_Kind::Leaf) {
        collect_from(p->first, out, n);
        collect_from(p->second, out, n);
        return;
    }
    for (int64_t k = 0; k < p->count && n < static_cast<int64_t>(out.size()); ++k)
        if (p->editors[static_cast<size_t>(k)])
            out[static_cast<size_t>(n++)] = p->editors[static_cast<size_t>(k)];
}

editor::Editor* find_in(Pane* p, std::string_view clean) {
    if (!p) return nullptr;
    if (p->kind != Pane_Kind::Leaf) {
        if (editor::Editor* e = find_in(p->first, clean)) return e;
        return find_in(p->second, clean);
    }
    for (int64_t k = 0; k < p->count; ++k) {
        editor::Editor* e = p->editors[static_cast<size_t>(k)];
        if (!e || e->mode == editor::Mode::Results) continue;
        std::string_view path = editor::editor_path(e);
        if (!path.empty() && api::clean_path(path) == clean) return e;
    }
    return nullptr;
}

} // namespace

NEIGHBOUR_STUB int64_t collect_editors(std::span<editor::Editor*> out) {
    int64_t n = 0;
    if (!state) return 0;
    for (int64_t k = 0; k < state->float_count && n < static_cast<int64_t>(out.size()); ++k)
        if (state->floats[static_cast<size_t>(k)].editor)
            out[static_cast<size_t>(n++)] = state->floats[static_cast<size_t>(k)].editor;
    for (int64_t t = 0; t < state->tab_count; ++t)
        collect_from(state->tabs[static_cast<size_t>(t)].root, out, n);
    return n;
}

NEIGHBOUR_STUB bool editor_is_open(const editor::Editor* e) {
    if (!e || !state) return false;
    static editor::Editor* all[4112];
    int64_t n = collect_editors(all);
    return std::find(all, all + n, e) != all + n;
}

NEIGHBOUR_STUB editor::Editor* find_editor_by_path(std::string_view path) {
    if (!state || path.empty()) return nullptr;
    std::string clean = api::clean_path(path);
    if (editor::Editor* e =
            find_in(state->tabs[static_cast<size_t>(state->active_tab)].root, clean))
        return e;
    for (int64_t t = 0; t < state->tab_count; ++t) {
        if (t == state->active_tab) continue;
        if (editor::Editor* e = find_in(state->tabs[static_cast<size_t>(t)].root, clean)) return e;
    }
    return nullptr;
}

} // namespace panetree

namespace host {

NEIGHBOUR_STUB editor::Action apply_pane_action(editor::Action action) {
    return action;
}

} // namespace host

namespace project {

NEIGHBOUR_STUB bool is_loaded() {
    return false;
}

NEIGHBOUR_STUB std::string root() {
    return {};
}

} // namespace project
