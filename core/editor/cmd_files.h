#pragma once
#include <string_view>

namespace editor {

struct Editor;

// The editor named by the last ":mention", waiting to be sent to the agents (the MCP server reads
// and clears it).
extern Editor* pending_mention;

// The user manual shown by ":help" (Markdown, first line "# Editor Help").
std::string_view help_text();

// ":help": the buffer shows the manual, read-only, as "help.md".
void _load_help(Editor* e);

} // namespace editor
