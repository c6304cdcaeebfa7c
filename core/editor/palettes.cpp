#include "core/editor/palettes.h"

#include "core/app_memory/app_memory.h"
#include "core/editor/cmdline_input.h"
#include "core/editor/editor.h"
#include "core/editor/exec_command.h"
#include "core/float/float.h"

namespace editor {

// The palettes come with the floating list and the project file list; until then they open nothing.
void _open_command_palette(Editor*) {}
void _open_file_palette(Editor*) {}
void _open_project_files_float(Editor*, std::string_view) {}

Action _accept_command_float_item(Editor* e) {
    std::pmr::string payload = float_::accept_payload(app_memory::pool_resource());
    float_::close();
    if (payload.empty()) return Action::None;
    if (payload.back() == ' ' || payload.back() == '/') {
        enter_cmdline_with(e, payload);
        return Action::None;
    }
    Text_Field<256> saved = e->cmdline;
    e->cmdline.set(payload, 255);
    Action a = _exec_command(e);
    e->cmdline = saved;
    return a;
}

} // namespace editor
