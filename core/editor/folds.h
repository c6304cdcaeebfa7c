#pragma once
#include <cstdint>

#include "core/buffer/rope.h"

// The editor's side of closed folds: the gutter marker and click, and the z commands.
namespace editor {

struct Editor;

// The gutter marker: 2 on a closed head, 1 where a fold could be closed, 0 otherwise.
int fold_marker_at(Editor* e, int64_t line);

// What the markers of one painted frame share: the opener memo brought up to the buffer once, and
// the buffer's kind. An edit after fold_markers_begin is noticed and caught up with.
struct Fold_Markers {
    Editor* e = nullptr;
    buffer::Rope_Tag root = 0;
    int64_t last_line = -1;
    uint64_t path_hash = 0;
    bool markdown = false;
};
Fold_Markers fold_markers_begin(Editor* e);
// The same as fold_marker_at for the buffer the markers were begun on.
int fold_marker(Fold_Markers& f, int64_t line);
// The gutter click: opens the fold of a closed head, else closes the region that starts on the
// line.
bool fold_toggle_at_line(Editor* e, int64_t line);
// Moves every cursor (and the Visual anchor) out of the lines start + 1 .. end onto the head.
void _cursors_to_fold_head(Editor* e, int64_t start, int64_t end);

void _cmd_fold_toggle(Editor* e);   // za
void _cmd_fold_open(Editor* e);     // zo
void _cmd_fold_close(Editor* e);    // zc
void _cmd_fold_open_all(Editor* e); // zR
void _cmd_fold_create(Editor* e);   // zf

} // namespace editor
