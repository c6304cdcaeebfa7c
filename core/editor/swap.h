#pragma once
#include <cstdint>
#include <string_view>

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

// Whether the path names a file on disk by an absolute path, the only buffers with swap files.
bool _swap_path_is_real(std::string_view path);
// Replaces the text with the recovered swap body, keeping the view where it was.
void _swap_recover(Editor* e, std::string_view body);
// Deletes the swap file and ends the prompt, keeping the loaded text.
void _swap_discard(Editor* e);
// Ends the prompt and leaves the swap file alone.
void _swap_keep(Editor* e);
// Deletes the buffer's swap file (after a save).
void _swap_remove(Editor* e);

// The monotonic clock of the flush throttle, in nanoseconds; tests install their own.
using Swap_Clock = int64_t (*)();
void _set_swap_clock(Swap_Clock clock); // nullptr restores the system clock

} // namespace editor
