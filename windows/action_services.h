#pragma once
// The services the action dispatcher hands work to that live in other parts of the host: the
// workers' actions (language servers, the debugger, flutter, chat, shells and git, each declared
// in its worker's header), the results panes and the program's own loop.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/debug/actions.h"
#include "core/debug/inline_values.h"
#include "core/debug/pane_rows.h"
#include "core/filetree/filetree.h"
#include "core/project/project.h"
#include "windows/base/app.h"
#include "windows/loop_services.h"
#include "windows/search.h"
#include "windows/workers/chat_proc.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/dbg_test_build.h"
#include "windows/workers/flutter_proc.h"
#include "windows/workers/git_glue.h"
#include "windows/workers/lsp_host.h"
#include "windows/workers/shell_proc.h"

namespace editor {
struct Editor;
}

namespace windows {

struct App;

// The program's loop and its one App record.
extern App app;
extern bool tui_mode;
// The terminal's height in rows.
int32_t terminal_rows();
// The font size setting in points (0: the default size).
int64_t font_size();
void destroy_message_window();
void request_repaint();

} // namespace windows

namespace editor {
// Deletes the editor's swap file (after a successful save).
void _swap_remove(Editor* e);
} // namespace editor
