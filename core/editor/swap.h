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
// Starts the swap write when due (at most once a second, named files only): a worker thread
// writes the text of a held rope root, and the UI thread takes the result when the worker posts
// it, at the editor's next flush, or at _swap_flush_wait.
void _swap_flush(Editor* e);
// Waits for the editor's swap write in flight, if any, and takes its result. Needed before the
// editor's rope pool is reset or destroyed, and before its swap file is removed or read.
void _swap_flush_wait(Editor* e);
// Writes the editor's text to its swap file now when it is not there yet, whatever the throttle
// says, and waits for the write: the program is about to end.
void _swap_flush_now(Editor* e);
// The same without waiting for the new write, before the UI thread runs what may not return (a
// script): the worker finishes it whatever the UI thread does. A write still in flight is waited
// for first, since the UI thread may never come back to retry.
void _swap_flush_start(Editor* e);
// How many swap writes are running on their workers; any thread may ask.
int _swap_writes_running();
// Told before every call the editor makes into Lua (filled by the host: every open editor's
// _swap_flush_start).
extern void (*swap_before_script_hook)();
// Takes the results of every finished swap write (UI thread).
void _swap_collect();
// Whether a swap write of the editor is still in flight.
bool _swap_flush_pending(const Editor* e);
// How a worker wakes the UI thread to take its result (filled by the host; empty: the result
// waits for the editor's next flush).
extern bool (*swap_post_hook)(void (*proc)(void*), void* arg);

// Told when a due write had to wait (the last one is less than a second old, or still running),
// with the milliseconds after which _swap_flush of the editor can write it: the host calls it
// then, so that the text of a buffer whose edits stopped is written too. Empty: the editor's next
// batch writes it.
extern void (*swap_deferred_hook)(Editor* e, int64_t wait_ms);

// Whether the path names a file with an identity, the only buffers with swap files. The swap file
// is named and headed by the identity, so that "a.c" and "./a.c" share one and an absolute name
// keeps the swap file it always had.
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
