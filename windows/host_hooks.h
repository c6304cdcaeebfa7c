#pragma once

#include "core/editor/commands.h"

namespace editor {
struct Editor;
}

// Host procedures the core reaches through its slots.
namespace windows {

// The first editor with unsaved changes, tab by tab and leaf by leaf; floats are not searched.
editor::Editor* first_modified_editor();
// Closing the focused pane would end the program: one tab, its root a leaf of at most one
// editor, no float focused.
bool is_last_window();
// The core's file loader: the file at the NUL-terminated path into the editor.
void load_file_c(editor::Editor* e, const char* path);
// Carries out an action the editor API or the MCP tools hand back for a pane.
void hook_handle_action(editor::Editor* e, editor::Action action);
// Has the UI thread run `procedure` soon (nothing without the message window).
void post_api_drain(void (*procedure)(void* param));

// Writes the swap file of every open editor whose text is not in it yet, at once (the end of
// the program): what was typed just before a quit or a signal survives it.
void flush_all_swaps_now();
// Drops the host's own references to an editor being closed.
void forget_editor(editor::Editor* e);
// Fills the slot told of every closed pane; the first of all, before group A.
void install_closed_editor_slot();
// Fills the slots the core offers before the plugins and the first editor (group A).
void install_hook_group_a();
// Fills the slots that need the pane tree (group B).
void install_hook_group_b();

} // namespace windows
