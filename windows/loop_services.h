#pragma once
// What the program's start-up, loop, service tick and shutdown share: the subsystems' headers
// they call into, and the few loop services defined in their own files (the language-server
// pump, the debugger's evaluation at the cursor, the check of open files against the disk).
#include <cstdint>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/api/queue.h"
#include "core/editor/cmd_files.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/commands.h"
#include "core/editor/keys.h"
#include "core/mcp/proposals.h"
#include "core/mcp/protocol.h"
#include "core/mcpserver/relay.h"
#include "core/mcpserver/server.h"
#include "core/panetree/ops.h"
#include "core/update/update.h"
#include "tui/clipboard.h"
#include "tui/frame.h"
#include "tui/input.h"
#include "tui/screen.h"
#include "tui/tui.h"
#include "windows/actions.h"
#include "windows/files.h"

namespace editor {
struct Editor;
} // namespace editor

namespace windows {

struct App;

void lsp_pump(App& app);
void dbg_auto_eval_at_cursor(App& app);

// The 2-second check of open files against the disk.
void file_watch_check(App& app);
// The file tree's index time at the previous check; 0 before the first read.
extern int64_t watch_index_stamp;

} // namespace windows
