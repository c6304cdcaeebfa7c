#pragma once
// The window frame's composition: everything a window frame shows, recorded into the paint list.
namespace windows {

struct App;

// Records the frame (tab bar, panes, floats, overlays, toasts) after paint_begin; arms or kills
// the next-frame timer.
void compose_window_frame(App& window);

} // namespace windows
