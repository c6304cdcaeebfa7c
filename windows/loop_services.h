#pragma once
// What the program's start-up, loop, service tick and shutdown share: the subsystems' headers
// they call into, with the workers' loop services (the language-server pump, the debugger's
// evaluation at the cursor, the check of open files against the disk).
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
#include "windows/base/files.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/file_watch.h"
#include "windows/workers/lsp_host.h"

namespace editor {
struct Editor;
} // namespace editor
