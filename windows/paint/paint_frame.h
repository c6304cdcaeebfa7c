#pragma once
// One window frame: recorded, then drawn by the GPU path when it can take the whole frame, or
// else by the direct replay, and presented.
#include "windows/paint/paint_replay.h"

namespace windows {

struct App;

// Paints one frame of the window into the scene (or the window target without a device).
void gpu_paint_frame(App& window);

// The direct replay's result of the last frame it drew.
extern Paint_Replay_Result last_replay;

} // namespace windows
