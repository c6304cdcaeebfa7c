#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/editor/commands.h"
#include "core/editor/keys.h"
#include "windows/base/action_text.h"

namespace editor {
struct Editor;
}

// Carrying out the Actions the editor core returns: the key path, the pane actions and the
// dispatcher, whose rows live by family in actions_*.cpp.
namespace windows {

struct App;

enum Row_Flags : uint8_t {
    // The project is saved afterwards (when one is loaded and not loading).
    Then_Save = 1,
    // Only a real key press or click may do it: a tool call, a script or a plugin is refused.
    Needs_User = 2,
};

struct Action_Row {
    editor::Action action;
    void (*run)(App& app, editor::Editor* e);
    uint8_t flags = 0;
    const char* name = nullptr; // the Action's name, for refusals
};

std::span<const Action_Row> file_rows();
std::span<const Action_Row> lsp_rows();
std::span<const Action_Row> debug_rows();
std::span<const Action_Row> flutter_rows();
std::span<const Action_Row> tree_rows();
std::span<const Action_Row> chat_rows();
std::span<const Action_Row> list_rows();

// Ends the program after the current message (the message window's destruction); tests watch it.
extern void (*quit_hook)();

// The focused float's editor, else the visible editor of the active tab's focused leaf.
editor::Editor* focused_editor();
// The pane and tab actions (the same operation as host::apply_pane_action).
editor::Action apply_pane_action(editor::Action action);
// One key to the focused editor and everything that follows from it.
void handle_key(App& app, editor::Key key, char32_t rune);
void handle_action(App& app, editor::Editor* e, editor::Action action);

// Takes the key as the answer to an open prompt about a project file's commands (y runs them, n
// or Esc does not, any other key asks again); false when no such prompt is open.
bool answer_command_prompt(App& app, editor::Key key, char32_t rune);

// Drops the command line's Tab candidates: the line they were made for changed.
void forget_completion();

// The terminal front end's key and paste hooks.
void _tui_on_key(editor::Key key, char32_t rune, uint32_t mods);
void _tui_paste(editor::Editor* e, std::string_view text);

void action_set_mark(editor::Editor* e);
void action_toggle_inline_values();
void run_prompt_command(App& app, editor::Editor* menu);
// Saves the project session when one is loaded and no load is in progress.
void save_project_if_loaded();

} // namespace windows
