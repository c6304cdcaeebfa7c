#pragma once
// Services of neighbouring packages that this package calls and that are not in the tree yet,
// declared with their own names and signatures, with their least bodies in neighbour_stubs.cpp.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/editor/commands.h"

#include "core/editor/run_command.h"
#include "core/host/pane_actions.h"

namespace editor {
// True while the MCP server runs with a known port (set by the host's per-pass tick).
extern bool mcp_server_up;
} // namespace editor
