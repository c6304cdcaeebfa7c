#pragma once
#include <string_view>

namespace editor {
struct Editor;
}

// The debugger requests the editor's Actions make of the registered session: evaluations (for
// the user, the hover and the word under the cursor) and the value edit's prompt. UI thread only.
namespace debug {

// Sends the expression for the user while paused; nothing otherwise.
void evaluate_once(std::string_view expression);
// True when a paused session took the hover of the word under the focused editor's cursor.
bool action_eval_hover_at(editor::Editor* e);
// Evaluates the word under the cursor once per word while paused, else shows the last result
// again; true when a request was queued.
bool action_eval_inline_at();
// Prefills "dbg-set <value>" on the [debug] pane's command line for the row of its action line.
void action_set_value_prompt(editor::Editor* e);

} // namespace debug
