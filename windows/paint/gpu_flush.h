#pragma once
// The GPU path's draw of a built frame, done on the CPU: the atlas changes copied into the
// executor's glyph texture, the instances into one of four rotating instance buffers, and every
// batch drawn under its scissor into the scene.
#include <array>
#include <cstdint>
#include <vector>

#include "windows/paint/raster.h"

namespace windows {

struct App;

inline constexpr int64_t gpu_instance_buffer_minimum = 65536;
inline constexpr int gpu_instance_buffer_count = 4;

struct Gpu_Executor {
    // The glyph texture: a copy of the atlas bitmap as last uploaded.
    std::vector<uint8_t> atlas_texture;
    int32_t atlas_side = 0;
    int64_t uploaded_generation = -1;
    int64_t uploads = 0;           // uploads since the texture was made
    Raster_Clip last_upload;       // the region of the last upload
    int64_t instance_capacity = 0; // bytes of each of the four buffers
    int64_t buffer_creations = 0;  // times the four buffers were made
    // The largest buffer the device makes, in bytes; a bigger one fails.
    int64_t buffer_limit = int64_t(1) << 40;
    std::array<std::vector<Gpu_Instance>, gpu_instance_buffer_count> instance_buffers;
    int rotation = 0;
    float constants[4] = {}; // client width, client height, 0, 0
};
extern Gpu_Executor gpu_executor;

// The capacity that holds `needed` bytes, grown from `current` as the buffers grow.
int64_t gpu_instance_capacity(int64_t current, int64_t needed);

// Draws the built frame into `scene`. False when the instance buffers cannot be made (their
// capacity is then 0): the frame goes to the direct replay.
bool flush(const App& window, Raster_Buffer& scene);

// Forgets the texture and buffers, as a lost device does.
void gpu_executor_release();

} // namespace windows
