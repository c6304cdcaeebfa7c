#pragma once
#include <cstdint>
#include <string_view>

namespace editor {

struct Editor;

// The one input line of Command and Search mode (at most 255 bytes of UTF-8) and the history of
// the last 50 command lines.
void enter_cmdline_with(Editor* e, std::string_view text);
void cmdline_insert_text(Editor* e, std::string_view text);
void cmdline_insert_rune(Editor* e, char32_t rune);
int64_t cmdline_rune_len(const Editor* e, int64_t index);
void cmdline_backspace(Editor* e);
void cmdline_history_push(Editor* e);

// The commands that edit the input.
void _cmd_enter_command(Editor* e);
void _cmd_enter_search(Editor* e);
// CommandBackspace and SearchBackspace: an empty input leaves the mode.
void _cmd_input_backspace(Editor* e);
void _cmd_cursor_left(Editor* e);
void _cmd_cursor_right(Editor* e);
void _cmd_delete(Editor* e);
void _cmd_command_cancel(Editor* e);
void _cmd_search_cancel(Editor* e);
// Leaves Command mode (to Results when it was entered from there) before the line runs.
void _cmd_leave_command(Editor* e);
void _cmd_leave_search(Editor* e);
void _cmd_history_up(Editor* e);
void _cmd_history_down(Editor* e);

} // namespace editor
