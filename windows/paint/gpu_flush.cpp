/*
 * Draws the frame held in gpu_frame in software, keeping its texture and buffers in gpu_executor
 * between frames. A flush first brings the texture up to date from the atlas's dirty rectangle,
 * then makes room for the instances, copies them into the next buffer and rasterises batch by
 * batch. The frame must be built beforehand, since its glyph quads point into the atlas as it is
 * now. Only a failure to make the buffers fails the flush; without a texture it goes on with a
 * null atlas.
 */
#include "windows/paint/gpu_flush.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"

namespace windows {

Gpu_Executor gpu_executor;

namespace {

void upload_atlas() {
    Gpu_Executor& x = gpu_executor;
    Glyph_Atlas& a = glyph_atlas;
    if (a.side <= 0 || a.bitmap.size() < size_t(a.side) * size_t(a.side)) return;
    // A new side means a new texture, and generation -1 then makes the check below copy the whole
    // atlas instead of the dirty part.
    if (x.atlas_side != a.side) {
        try {
            x.atlas_texture.assign(size_t(a.side) * size_t(a.side), 0);
        } catch (const std::bad_alloc&) {
            x.atlas_texture.clear();
            x.atlas_side = 0;
            return;
        }
        x.atlas_side = a.side;
        x.uploads = 0;
        x.uploaded_generation = -1;
    }
    // After an atlas reset the whole texture is stale, whatever the dirty rectangle says.
    if (x.uploaded_generation != a.generation) {
        a.dirty_x0 = 0, a.dirty_y0 = 0, a.dirty_x1 = a.side, a.dirty_y1 = a.side;
        x.uploaded_generation = a.generation;
    }
    Raster_Clip d =
        raster_intersect({a.dirty_x0, a.dirty_y0, a.dirty_x1, a.dirty_y1}, {0, 0, a.side, a.side});
    if (!d.empty()) {
        for (int32_t y = d.y0; y < d.y1; y++) {
            // One offset serves both arrays because they have the same side.
            size_t at = size_t(y) * size_t(a.side) + size_t(d.x0);
            std::memcpy(x.atlas_texture.data() + at, a.bitmap.data() + at, size_t(d.x1 - d.x0));
        }
        x.uploads++;
        x.last_upload = d;
    }
    a.dirty_x0 = a.dirty_y0 = a.dirty_x1 = a.dirty_y1 = 0;
}

bool ensure_instance_buffers(int64_t count) {
    Gpu_Executor& x = gpu_executor;
    int64_t needed = std::max(count * int64_t(sizeof(Gpu_Instance)), gpu_instance_buffer_minimum);
    if (x.instance_capacity >= needed) return true;
    int64_t capacity = gpu_instance_capacity(x.instance_capacity, needed);
    try {
        // Joins the path of a real allocation failure, so the limit and lack of memory end alike.
        if (capacity > x.buffer_limit) throw std::bad_alloc();
        for (auto& b : x.instance_buffers) {
            // The old storage is let go before the larger is made; its contents are not needed, as
            // flush fills the buffer it draws from.
            b.clear();
            b.shrink_to_fit();
            b.resize(size_t(capacity / int64_t(sizeof(Gpu_Instance))));
        }
    } catch (const std::bad_alloc&) {
        // All four are emptied even if some succeeded, since one capacity describes them all.
        for (auto& b : x.instance_buffers) {
            b.clear();
            b.shrink_to_fit();
        }
        x.instance_capacity = 0;
        return false;
    }
    x.instance_capacity = capacity;
    x.buffer_creations++;
    return true;
}

} // namespace

int64_t gpu_instance_capacity(int64_t current, int64_t needed) {
    // Doubles from at least the minimum: 1025 instances of 64 bytes need 65600, so 65536 becomes
    // 131072.
    int64_t capacity = std::max(current, gpu_instance_buffer_minimum);
    while (capacity < needed) capacity *= 2;
    return capacity;
}

bool flush(const App& window, Raster_Buffer& scene) {
    Gpu_Executor& x = gpu_executor;
    upload_atlas();
    const std::vector<Gpu_Instance>& instances = gpu_frame.instances;
    if (!ensure_instance_buffers(int64_t(instances.size()))) return false;
    x.rotation = (x.rotation + 1) % gpu_instance_buffer_count;
    std::vector<Gpu_Instance>& buffer = x.instance_buffers[size_t(x.rotation)];
    std::copy(instances.begin(), instances.end(), buffer.begin());
    x.constants[0] = float(window.client_width), x.constants[1] = float(window.client_height);
    x.constants[2] = 0, x.constants[3] = 0;
    Raster_Clip viewport =
        raster_intersect(raster_whole(scene), {0, 0, window.client_width, window.client_height});
    const uint8_t* atlas = x.atlas_side > 0 ? x.atlas_texture.data() : nullptr;
    for (const Gpu_Batch& b : gpu_frame.batches) {
        // The buffer may be longer than this frame and hold older instances at its end, so batches
        // are checked against the frame's own count.
        if (b.count <= 0 || b.first < 0 || b.first + b.count > int64_t(instances.size())) continue;
        // The far edges are added in 64 bits, so a sum beyond 32 bits is cut to INT32_MAX instead
        // of wrapping round to a small one.
        Raster_Clip scissor{int32_t(std::min<uint32_t>(b.x, INT32_MAX)),
                            int32_t(std::min<uint32_t>(b.y, INT32_MAX)),
                            int32_t(std::min<int64_t>(int64_t(b.x) + b.width, INT32_MAX)),
                            int32_t(std::min<int64_t>(int64_t(b.y) + b.height, INT32_MAX))};
        scissor = raster_intersect(scissor, viewport);
        if (scissor.empty()) continue;
        for (int64_t i = b.first; i < b.first + b.count; i++)
            raster_instance(scene, scissor, buffer[size_t(i)], atlas, x.atlas_side);
    }
    return true;
}

void gpu_executor_release() {
    Gpu_Executor& x = gpu_executor;
    // The limit outlives the reset. The zeroed side and capacity make the next flush create
    // everything anew.
    int64_t limit = x.buffer_limit;
    x = Gpu_Executor{};
    x.buffer_limit = limit;
}

} // namespace windows
