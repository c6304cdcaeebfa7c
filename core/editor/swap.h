#pragma once

namespace editor {

struct Editor;

// The swap check when a file is loaded.
void _swap_check_on_open(Editor* e);
// The message for a change refused while a found backup is unresolved.
const char* _backup_message(const Editor* e);
// True, with "read-only buffer" or the backup message as the status, when the buffer refuses
// changes.
bool _refuse_read_only(Editor* e);
// Writes the swap file when due (at most once a second, absolute paths only).
void _swap_flush(Editor* e);

} // namespace editor
