#pragma once
#include <cstdint>
#include <string_view>

#include "core/files/files.h"

// The file palette's rows of a freshly walked project list, built with their ranking tables on the
// walker's thread as soon as the walk ends, so that the first palette over the list only swaps
// them in. The builder touches no editor or float state: it hands its result over, and from then
// on the UI thread owns it and frees it.
namespace editor {

// Any thread but the UI thread: builds the rows of the root's list cached under `serial` and hands
// them over. Gives up, freeing what it built, once the list is no longer the root's, the UI thread
// built the same rows itself, or the hand-over is closed. True when the rows were handed over.
bool _build_file_rows_ahead(std::string_view root, uint64_t serial, const files::File_List& paths);

// UI thread: takes the rows handed over. Rows of a list that is still the root's and that the
// float holds no list for are kept by the float under the list's serial; the others are freed
// unread. While the float shows a kept list of its own, they wait for the next call unless a
// palette is `opening` (it calls this first, and takes them before the shown list is kept).
void _adopt_file_rows(bool opening);

// UI thread: the rows of the list numbered `serial` are being built here; a builder of the same
// rows stops.
void _file_rows_built_here(uint64_t serial);

// UI thread, once at shutdown: frees the rows not yet taken and closes the hand-over; a builder
// that ends afterwards frees its own rows.
void _close_file_rows();
// Opens the hand-over again after _close_file_rows (tests).
void _reopen_file_rows();

// Rows handed over and not yet taken, and builders running (tests).
int64_t _file_rows_waiting();
int64_t _file_rows_building();

} // namespace editor
