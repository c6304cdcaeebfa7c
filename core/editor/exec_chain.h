#pragma once
#include <span>
#include <string_view>

#include "core/editor/exec_command.h"

// The ':' chain in its order of precedence, as groups of rows. Each command family defines its own
// groups in its cmd_*.cpp file; the executor tries the groups in the order listed here. A group a
// family has not filled is empty and matches nothing.
namespace editor::chain {

using Run = Action (*)(Editor* e, std::string_view argument);

// The length dispatch and the words it looks at before the chain (nullptr: not a command yet).
extern const Run run_q;            // "q" (cmd_files)
extern const Run run_q_bang;       // "q!" (cmd_files)
extern const Run run_help;         // "help" (cmd_files)
extern const Run run_project;      // "project" (cmd_project)
extern const Run run_project_sub;  // "project " with its trimmed subcommand (cmd_project)
extern const Run run_swap_recover; // "swap-recover" (cmd_project)
extern const Run run_swap_discard; // "swap-discard" (cmd_project)

using Group = std::span<const Exec_Entry>;

// Row builders for the families' tables.
constexpr Exec_Entry exact(std::string_view word, Run run) {
    return {Exec_Entry::Kind::Exact, word, false, run};
}
// A prefix form; `bare_ok` when it also takes the bare prefix with an empty argument.
constexpr Exec_Entry prefix(std::string_view word, Run run, bool bare_ok = false) {
    return {Exec_Entry::Kind::Prefix, word, bare_ok, run};
}

// 1. The first group: buffers, MCP, the release check and proposals.
extern const Group swap_abort;          // cmd_project
extern const Group buffers;             // cmd_files: buffer switching and closing
extern const Group mcp_command;         // cmd_project: "mcp"
extern const Group mcp_setting;         // cmd_settings: the MCP setting
extern const Group release;             // cmd_project: "checkupdate", "version", "download"
extern const Group updatecheck_setting; // cmd_settings
extern const Group proposals;           // cmd_files: "mention", "accept", "reject", the pane guard
// 2. Saving, opening, splits, tabs, new buffers.
extern const Group files_windows; // cmd_files
// 3. Per-editor display settings, with the diff commands between git-diff and wrap.
extern const Group display_settings_before_diff; // cmd_settings
extern const Group diff;                         // cmd_tools
extern const Group display_settings_after_diff;  // cmd_settings
// 4. Log, log level and AI settings, fonts, LSP, debugger, runs.
extern const Group log;           // cmd_files: "log", "logs"
extern const Group loglevel_ai;   // cmd_settings: log level and AI settings
extern const Group font;          // cmd_settings
extern const Group fontsize;      // cmd_settings: "fontsize"
extern const Group lsp;           // cmd_debug
extern const Group debug_panes;   // cmd_debug
extern const Group floats;        // cmd_tools
extern const Group dbg_test;      // cmd_debug
extern const Group debug_control; // cmd_debug: breakpoints, stepping, watches, eval, memory, frames
extern const Group run;           // cmd_debug: run configuration and control
// 5. The rest, with the number test after the substitute forms.
extern const Group fontsize_bang;   // cmd_settings: "fontsize!"
extern const Group pane_styles;     // cmd_theme: "pane" forms and "debugfontsize"
extern const Group fontsize_prefix; // cmd_settings: "fontsize ", "fontsize! "
extern const Group theme;           // cmd_theme: theme and colours
extern const Group noh;             // cmd_files
extern const Group ghost;           // cmd_tools
extern const Group search;          // cmd_files: "find", "Find", "grep", "files"
extern const Group lists_debug;     // cmd_debug: "diag", "breaks"
extern const Group lists_tools;     // cmd_tools: "marks", "assoc", "tree"
extern const Group tree_prompts;    // cmd_tools
extern const Group debug_prompts;   // cmd_debug
extern const Group refs_symbols;    // cmd_debug
extern const Group substitute;      // cmd_files
// (the number test)
extern const Group map_leader;    // cmd_theme: "leader", "map"
extern const Group plugins_lua;   // cmd_project
extern const Group shell;         // cmd_files
extern const Group chat;          // cmd_tools
extern const Group chat_settings; // cmd_settings: chat setting lines and "set!"
extern const Group cwd;           // cmd_project: "pwd", "cd"

// The groups before the number test and after it, in order.
std::span<const Group* const> before_number();
std::span<const Group* const> after_number();

} // namespace editor::chain
