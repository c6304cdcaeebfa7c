#pragma once
#include <cstdint>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>

#include "core/app_memory/app_memory.h"

namespace editor {
struct Editor;
}

// Which client the UI shows, and the UI side of its events: the stop shown in a source editor,
// the [debug] pane opened, status messages, the hover float, the value tip and the inline
// evaluation text. Breakpoint changes, run control and evaluations go to the registered client.
// UI thread only.
namespace debug {

struct Client;

extern Client* session;
// Set at the first registration and never cleared: "session ended" rather than "no session".
extern bool session_seen;
// The [debug] pane was opened by an event of the current session.
extern bool pane_auto_opened;
// The output log of the last client that was unregistered or replaced, and its dropped count.
std::pmr::string& output_stash();
extern int64_t output_stash_dropped;
// The output serial the [debug] pane last rendered; -1 when none was.
extern int64_t output_shown_serial;

extern editor::Editor* hover_editor;
std::pmr::string& hover_expression();
std::pmr::string& inline_expression();
std::pmr::string& inline_text();
extern editor::Editor* inline_editor;
// The launch command line of the last debug start, kept for a restart.
std::pmr::string& launch_cmdline();

// Loads the file into the editor (the host's file loader, which reports its own failures).
// Empty: the editor keeps its text.
extern void (*open_file_hook)(editor::Editor* e, const char* path);

void session_register(Client* client);
void session_unregister();
void _stash_output(Client* client);
void stash_launch_cmdline(const char* cmdline);
void _inline_clear();

// Pops and handles every queued event of the registered client; true when one was the
// terminated event. `skip` lists editors the stop location must not go to.
bool drain_events(std::span<editor::Editor* const> skip = {});
// Shows the file at the 0-based line in a source editor and returns it (not focused); none when
// the file is empty, cannot be shown without throwing unsaved edits away, or was not loaded.
editor::Editor* _show_source(std::string_view file, int64_t line,
                             std::span<editor::Editor* const> skip = {});

// An editor is closing: the debugger forgets it wherever it kept it.
void editor_closing(editor::Editor* e);

// The editor is one of the debugger's own panes ([debug], [value], [memory]).
bool is_debugger_pane(const editor::Editor* e);

} // namespace debug
