#pragma once
// Services of neighbouring packages that this package calls and that are not in the tree yet,
// declared with their own names and signatures. The definitions in neighbour_stubs.cpp are weak:
// the real ones replace them as soon as they are linked in.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/editor/commands.h"

namespace editor {
struct Editor;
// Runs a ':' command line given as text (cut to 255 bytes at a character boundary) as if typed on
// the pane's command line, keeping the pane's own command line; returns the action it asks for.
Action run_command(Editor* e, std::string_view command);
// True while the MCP server runs with a known port (set by the host's per-pass tick).
extern bool mcp_server_up;
} // namespace editor

namespace host {
// Carries out the pane and tab actions on the pane tree and returns what the front end still has
// to see.
editor::Action apply_pane_action(editor::Action action);
} // namespace host

namespace project {
// The loaded project: whether one is loaded and its root folder (possibly empty).
bool is_loaded();
std::string root();
} // namespace project
