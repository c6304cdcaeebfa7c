/*
 * Produces one window frame in two phases: the window is first composed into the global paint
 * list, then that list is drawn and presented. With an active device and a ready pipeline the GPU
 * path tries the whole frame; if it declines or fails, the same list is replayed directly, so it
 * must stay intact until then. Without a device, the replay draws into the window target.
 */
#include "windows/paint/paint_frame.h"

#include <string>

#include "core/editor/cmd_settings.h"
#include "core/editor/theme.h"
#include "core/elog/elog.h"
#include "windows/base/app.h"
#include "windows/base/ui_queue.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_flush.h"
#include "windows/paint/present.h"
#include "windows/paint/render_snapshot.h"

namespace windows {

Paint_Replay_Result last_replay;

namespace {

bool text_warned = false;

// A single flag serves every message passed here, so after the first warning later ones are
// dropped, even with a different text.
void warn_text_once(const char* message) {
    if (text_warned) return;
    text_warned = true;
    elog::write(elog::Level::Warn, "win/d3d-text", message);
}

// The GPU path's pipeline for the current device: here only the glyph atlas can fail.
void create_pipeline(const App& window) {
    D3d_State& s = d3d_state;
    if (!glyph_atlas_init(glyph_atlas_dim(), window.glyph_rasteriser ? window.glyph_rasteriser
                                                                     : glyph_atlas.rasteriser)) {
        warn_text_once("could not allocate the glyph atlas");
        // The pipeline is created just in the Not_Tried state, so this failure sends later frames
        // straight to the replay instead of repeating the allocation.
        s.pipeline = Gpu_Pipeline::Unavailable;
        return;
    }
    s.pipeline = Gpu_Pipeline::Ready;
}

void update_stats(bool gpu_drew) {
    Gpu_Stats& st = gpu_stats;
    st.gpu_used = gpu_frame.gpu_used;
    st.fell_back = gpu_frame.fell_back;
    // After a replayed frame these four keep the numbers of the last frame the GPU path drew.
    if (gpu_drew) {
        st.instances = int64_t(gpu_frame.instances.size());
        st.batches = int64_t(gpu_frame.batches.size());
        st.rects = gpu_frame.rects;
        st.glyphs = gpu_frame.glyphs;
    }
    st.atlas_fill = glyph_atlas_fill();
    st.atlas_resets = glyph_atlas.resets;
}

} // namespace

void gpu_paint_frame(App& window) {
    D3d_State& s = d3d_state;
    bool on_device = s.active && s.scene_target;
    Raster_Buffer* target = nullptr;
    if (on_device) {
        target = &s.scene;
    } else {
        d2d_hwnd_target_resize(window, window.client_width, window.client_height);
        if (s.hwnd_target_made) target = &s.hwnd_target;
    }
    if (!target) return;
    paint_begin();
    gpu_frame.frame_built = false;
    compose_window_frame(window);

    if (on_device && s.pipeline == Gpu_Pipeline::Not_Tried) create_pipeline(window);
    bool try_gpu = on_device && s.pipeline == Gpu_Pipeline::Ready && !editor::no_gpu &&
                   !render_snapshot_settings.no_gpu_frame;
    bool gpu_drew = false;
    if (try_gpu && gpu_frame_attempt(window) && s.scene_target) {
        editor::Color bg = editor::theme[editor::Slot::Bg];
        raster_clear(s.scene, {bg.r, bg.g, bg.b, 1});
        // A frame without instances counts as drawn: the cleared scene already is the result, and
        // flush is not needed.
        gpu_drew = gpu_frame.instances.empty() || flush(window, s.scene);
    }
    if (gpu_drew) {
        gpu_frame.gpu_used++;
        update_stats(true);
        d3d_present();
    } else {
        if (try_gpu) gpu_frame.fell_back++;
        update_stats(false);
        last_replay = paint_replay_d2d(window, *target);
        const D3d_Backend* b = d3d_backend;
        D3d_Result r = b && b->end_draw ? b->end_draw(b->context) : D3d_Result::Ok;
        if (on_device) {
            if (d3d_after_draw(r)) d3d_present();
        } else if (r == D3d_Result::Recreate_Target) {
            // The lost target is dropped and made again at the client size. The new one does not
            // hold this frame, hence the repaint request.
            s.hwnd_target = {};
            s.hwnd_target_made = false;
            d2d_hwnd_target_resize(window, window.client_width, window.client_height);
            request_repaint();
        }
    }
    paint_begin();
}

} // namespace windows
