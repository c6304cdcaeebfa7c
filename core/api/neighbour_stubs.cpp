#include "core/api/neighbour_stubs.h"

#include "core/buffer/utf8.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"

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
