#pragma once
#include "core/editor/commands.h"
#include "core/editor/keys.h"
#include "core/editor/run_command.h"

namespace editor {

struct Editor;

// What the open float did with a key: consumed it (with the action to return), or passed it on
// to the binding tables.
struct Float_Key {
    bool consumed = false;
    Action action = Action::None;
};
Float_Key _float_key(Editor* e, Key key, char32_t rune);

// Accepts the selected completion (a click on its row): replaces the typed word with its text
// in an edit batch of its own.
void accept_completion(Editor* e);

// The context menu's selected row (the command-line picker's accept is cmdline_submit).
Action _run_context_menu_item(Editor* e);

} // namespace editor
