#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace syntax {
struct Span;
}

namespace editor {

struct Editor;

// Host services the core calls through slots the host fills at start; an empty slot switches the
// feature off as each line says.

// Closing the focused pane would leave no window. Empty: never the last window.
extern bool (*last_window_hook)();
// The first editor with unsaved changes, over every tab. Empty: none is found.
extern Editor* (*find_modified_hook)();

// Frees the value-tip rows and closes the debugger's value tip. Empty: the key path closes it.
extern void (*debug_tip_close_hook)();

// The colour spans of one row of the [debug] pane, written to `out` (at most `capacity`) with
// their number in `count`; false for rows it does not handle. Empty: the lexer colours every row.
extern bool (*debug_row_spans_hook)(const Editor* e, int64_t line, std::string_view text,
                                    syntax::Span* out, int32_t capacity, int32_t* count);

// The last window would close: the hook says so, no float has the focus, one tab, one leaf.
bool closing_last_window();
// This editor when modified; else, when closing the last window, the first modified editor.
Editor* find_unsaved_editor(Editor* e, bool closing_last);
// "E: unsaved changes in <path or [No Name]> — use <hint>".
std::string _unsaved_changes_message(const Editor* unsaved, std::string_view hint);

} // namespace editor
