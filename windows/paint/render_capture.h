#pragma once
// Capturing the presented frame: read back after the post pass, then written as a snapshot file
// or compared with the reference, as the snapshot settings ask; and the timer that does it once
// and ends the process.
#include <cstdint>

namespace windows {

struct App;

// 0 written, matched or nothing asked; 1 differ; 2 error. Every result is a reported line.
int render_snapshot_capture();

// The snapshot timer: once per process, stages and splits as asked, paints, captures and ends
// the process with the capture's code.
void render_snapshot_on_timer(App& window);

// Splits the focused pane side by side and opens the split path in the new pane.
void render_snapshot_split_panes();

// The timer has fired in this process.
extern bool render_snapshot_fired;

} // namespace windows
