#pragma once
// Test helpers: one ':' line run as the executor runs a typed line.
#include <string>
#include <string_view>

#include "core/editor/editor.h"
#include "core/editor/exec_command.h"

namespace editor_test {

inline editor::Action run_line(editor::Editor* e, std::string_view text) {
    e->cmdline.set(text, 255);
    e->status.clear();
    return editor::_exec_command(e);
}

inline std::string status_of(editor::Editor* e) {
    return std::string(e->status.view());
}

} // namespace editor_test
