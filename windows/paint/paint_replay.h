#pragma once
// The direct replay of a recorded frame: every command of the paint list drawn in order into a
// pixel buffer, with axis-aligned clips, antialiased shapes and text through the window's text
// engine. Used whenever the GPU path does not draw the frame.
#include <cstdint>

#include "windows/paint/raster.h"

namespace windows {

struct App;

inline constexpr int paint_replay_clip_limit = 32;

struct Paint_Replay_Result {
    int32_t unclosed = 0;   // pushes skipped past the limit and clips left open at the end
    int32_t stray_pops = 0; // pops without an open clip
};

// Clears `target` with the theme background and draws the paint list into it. An unbalanced
// frame is logged once per process.
Paint_Replay_Result paint_replay_d2d(const App& window, Raster_Buffer& target);

} // namespace windows
