/*
 * Takes one picture of the window's back buffer and ends the process with the outcome as its exit
 * code. The timer handler optionally stages content or splits the panes, repaints if it did, and
 * then calls the capture. The capture runs the post pass, copies the pixels, and compares them or
 * writes them to a file, depending on the mode. It needs an active device path with its scene
 * target; failures found here are reported and give code 2.
 */
#include "windows/paint/render_capture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/editor/run_command.h"
#include "core/panetree/ops.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/base/ui_queue.h"
#include "windows/paint/paint_frame.h"
#include "windows/paint/present.h"
#include "windows/paint/render_snapshot.h"
#include "windows/paint/render_stage.h"

namespace windows {

bool render_snapshot_fired = false;

namespace {

// Frees the pixels on each early return of the capture. Copying is deleted because two owners
// would free the same block.
struct Capture_Buffer {
    uint8_t* data = nullptr;
    Capture_Buffer() = default;
    Capture_Buffer(const Capture_Buffer&) = delete;
    Capture_Buffer& operator=(const Capture_Buffer&) = delete;
    ~Capture_Buffer() { std::free(data); }
};

// Lowest byte first on any machine, so the file does not depend on the host's byte order.
void put_u32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

bool write_whole(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // fclose stands on the left so that the file is closed even after a short write. Its result
    // counts too, since buffered bytes may fail to reach the disk only then.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

} // namespace

int render_snapshot_capture() {
    D3d_State& s = d3d_state;
    if (!s.active || !s.scene_target) {
        snapshot_report_error("D3D11 is not active; nothing to capture");
        return 2;
    }
    int32_t width = s.width, height = s.height;
    if (width <= 0 || height <= 0) {
        snapshot_report_error("the window has no pixels to capture");
        return 2;
    }
    size_t pixels = size_t(width) * size_t(height) * 4;
    // 16 bytes of header: an 8-byte tag, then width and height at 4 bytes each. A 40 x 30 window
    // gives 16 + 4800 = 4816.
    size_t size = 16 + pixels;
    Capture_Buffer buffer;
    buffer.data = static_cast<uint8_t*>(std::malloc(size));
    // The copy below takes `pixels` bytes from the back buffer, so a buffer of another size must
    // be turned away first.
    if (!buffer.data || s.back_buffer.pixels.size() != pixels) {
        snapshot_report_error("scene readback failed");
        return 2;
    }
    // Refreshes the back buffer from the scene, so the copy has the current effect settings
    // applied.
    d3d_post_pass();
    std::memcpy(buffer.data + 16, s.back_buffer.pixels.data(), pixels);
    if (s.width != width || s.height != height) {
        snapshot_report_error("scene readback failed");
        return 2;
    }
    const Render_Snapshot_Settings& h = render_snapshot_settings;
    // The comparison gets the pixels without the header, which is not filled in at this point.
    if (h.mode == 2) return render_snapshot_compare(buffer.data + 16, width, height);
    if (h.mode != 1) return 0;
    std::memcpy(buffer.data, "EDSNAP01", 8);
    put_u32(buffer.data + 8, uint32_t(width));
    put_u32(buffer.data + 12, uint32_t(height));
    if (!write_whole(h.path, buffer.data, size)) {
        snapshot_report_error("could not write " + editor::_quote_text(h.path));
        return 2;
    }
    snapshot_report("RENDER_SNAPSHOT wrote=" + editor::_quote_text(h.path) + " " +
                    std::to_string(width) + "x" + std::to_string(height) +
                    " bytes=" + std::to_string(size) + " " + gpu_stats_text());
    return 0;
}

void render_snapshot_split_panes() {
    editor::Editor* e = panetree::split(panetree::Pane_Kind::VSplit, 0.5);
    // Without a new pane there is nothing to load the file into, and the capture goes on with the
    // panes as they are.
    if (!e) return;
    std::string path = render_snapshot_settings.split_path;
    load_file_into_editor(e, path.c_str());
}

void render_snapshot_on_timer(App& window) {
    if (render_snapshot_fired) return;
    // Set before the work starts, so a timer call arriving during it returns at once.
    render_snapshot_fired = true;
    kill_timer(TIMER_RENDER_SNAPSHOT);
    const Render_Snapshot_Settings& h = render_snapshot_settings;
    if (h.stage) render::snapshot_stage();
    if (h.split) render_snapshot_split_panes();
    // Staging and splitting change what the window shows, but the capture reads the scene already
    // drawn; without this repaint it would record the old picture.
    if (h.stage || h.split) gpu_paint_frame(window);
    int code = render_snapshot_capture();
    std::fflush(stdout);
    std::exit(code);
}

} // namespace windows
