/*
 * Runs the D3D11 presentation path over a replaceable backend, with its surfaces held as pixel
 * buffers in memory. d3d_init creates the device and two surfaces of equal size; for each frame
 * d3d_present filters the scene into the back buffer and then calls the backend's present. A
 * failed present or draw leads to device_lost, which releases everything and starts again until
 * the loss limit is reached. All functions share d3d_state, without any locking here.
 */
#include "windows/paint/present.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/editor/cmd_settings.h"
#include "core/elog/elog.h"
#include "platform/clock.h"
#include "windows/base/app.h"
#include "windows/base/ui_queue.h"
#include "windows/paint/gpu_flush.h"

namespace windows {

namespace {

bool cpu_create_device(void*) {
    return true;
}
D3d_Result cpu_ok(void*) {
    return D3d_Result::Ok;
}

// One flag serves all messages, so only the first warning is logged. d3d_release does not clear
// it, so this also holds across device losses.
void warn_once(const std::string& message) {
    if (d3d_state.warned) return;
    d3d_state.warned = true;
    elog::write(elog::Level::Warn, "win/d3d", message);
}

// Rounds to the nearest byte after clamping: 0.5 gives 127.5 + 0.5 = 128, and anything above 1
// gives 255.
uint8_t unorm(float v) {
    return uint8_t(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

bool lost(D3d_Result r) {
    return r != D3d_Result::Ok;
}

void device_lost() {
    D3d_State& s = d3d_state;
    d3d_release();
    s.device_losses++;
    // At the limit tried stays true and active false, so later d3d_init calls return false at
    // once. Below it tried must be cleared first, or d3d_init would not try again; the repaint is
    // requested whether or not that succeeds.
    if (s.device_losses >= d3d_loss_limit) {
        elog::write(elog::Level::Warn, "win/d3d",
                    "D3D11 device lost repeatedly; falling back to Direct2D for this session");
        return;
    }
    s.tried = false;
    if (s.window) d3d_init(*s.window);
    request_repaint();
}

} // namespace

const D3d_Backend cpu_d3d_backend{nullptr, cpu_create_device, cpu_ok, cpu_ok};
// Read anew at each use. A null pointer makes d3d_init fail, while d3d_present counts a missing
// present function as success.
const D3d_Backend* d3d_backend = &cpu_d3d_backend;
D3d_State d3d_state;

// Unset, empty and "0" mean no; any other text means yes, even "false".
bool d3d_no_d3d_of(const char* value) {
    return value && value[0] != 0 && std::strcmp(value, "0") != 0;
}

double now_seconds() {
    return double(platform::clock::monotonic_ns()) / 1e9;
}

// Makes one attempt and then repeats its outcome, since tried is set before anything can fail. The
// environment is read only while no_d3d is negative.
bool d3d_init(App& window) {
    D3d_State& s = d3d_state;
    if (s.tried) return s.active;
    s.tried = true;
    s.window = &window;
    if (s.no_d3d < 0) s.no_d3d = d3d_no_d3d_of(std::getenv("EDITOR_NO_D3D11")) ? 1 : 0;
    if (s.no_d3d == 1) {
        warn_once("EDITOR_NO_D3D11 set; using the Direct2D HWND path");
        return false;
    }
    const D3d_Backend* b = d3d_backend;
    if (!b || !b->create_device || !b->create_device(b->context)) {
        warn_once("D3D11 device creation failed (hardware and WARP)");
        return false;
    }
    // Must come before d3d_create_targets, which refuses to work without a device.
    s.device = true;
    if (!d3d_create_targets(window.client_width, window.client_height)) {
        d3d_release();
        return false;
    }
    s.start_time = now_seconds();
    s.active = true;
    elog::write(elog::Level::Info, "win/d3d",
                "D3D11 presentation active (" + std::to_string(window.client_width) + "x" +
                    std::to_string(window.client_height) + ", flip swap chain)");
    return true;
}

bool d3d_create_targets(int32_t width, int32_t height) {
    D3d_State& s = d3d_state;
    if (width <= 0 || height <= 0 || !s.device) return false;
    if (!raster_resize(s.back_buffer, width, height)) return false;
    if (!raster_resize(s.scene, width, height)) {
        warn_once("could not create the scene texture");
        s.back_buffer = {};
        return false;
    }
    s.scene_target = true;
    s.width = width, s.height = height;
    return true;
}

void d3d_release_targets() {
    D3d_State& s = d3d_state;
    s.scene_target = false;
    s.scene = {};
    s.back_buffer = {};
}

void d3d_release() {
    D3d_State& s = d3d_state;
    d3d_release_targets();
    s.pipeline = Gpu_Pipeline::Not_Tried;
    gpu_executor_release();
    s.device = false;
    s.active = false;
    s.width = s.height = 0;
}

// Pixels are stored as blue, green, red, alpha, and alpha is copied unchanged. Effect 1 raises
// saturation and contrast and warms the colour; effect 2 turns it grey. With effect 2 at intensity
// 0.5, pure red becomes 155 in red and 27 in green and blue.
void post_pixel(uint8_t* out, const uint8_t* in, int32_t effect, float intensity) {
    out[3] = in[3];
    if (intensity <= 0 || (effect != 1 && effect != 2)) {
        std::memcpy(out, in, 3);
        return;
    }
    float rgb[3] = {in[2] / 255.0f, in[1] / 255.0f, in[0] / 255.0f};
    float luma = rgb[0] * 0.2126f + rgb[1] * 0.7152f + rgb[2] * 0.0722f;
    static constexpr float warm[3] = {1.06f, 1.0f, 0.94f};
    float result[3];
    for (int c = 0; c < 3; c++) {
        float target = luma;
        if (effect == 1) {
            float saturated = luma + (rgb[c] - luma) * 1.25f;
            float contrasted = (saturated - 0.5f) * 1.15f + 0.5f;
            target = contrasted * warm[c];
        }
        result[c] = rgb[c] + (target - rgb[c]) * intensity;
    }
    out[2] = unorm(result[0]), out[1] = unorm(result[1]), out[0] = unorm(result[2]);
}

void d3d_post_pass() {
    D3d_State& s = d3d_state;
    // Equal sizes keep the copy and the loop below within both buffers.
    if (!s.scene_target || s.back_buffer.pixels.size() != s.scene.pixels.size()) return;
    int32_t effect = editor::shader_on ? int32_t(editor::shader_effect) : 0;
    float intensity = editor::shader_on ? std::clamp(editor::shader_intensity, 0.0f, 1.0f) : 0;
    float* k = s.post_constants;
    k[0] = float(s.width), k[1] = float(s.height), k[2] = float(now_seconds() - s.start_time);
    k[3] = intensity;
    k[4] = 1, k[5] = 1, k[6] = float(effect), k[7] = 0;
    k[8] = float(s.width), k[9] = float(s.height), k[10] = 1, k[11] = 1;
    const uint8_t* in = s.scene.pixels.data();
    uint8_t* out = s.back_buffer.pixels.data();
    size_t n = s.scene.pixels.size();
    if (intensity <= 0 || (effect != 1 && effect != 2)) {
        std::memcpy(out, in, n);
        return;
    }
    for (size_t i = 0; i + 4 <= n; i += 4) post_pixel(out + i, in + i, effect, intensity);
}

void d3d_present() {
    D3d_State& s = d3d_state;
    if (!s.active || !s.scene_target) return;
    d3d_post_pass();
    const D3d_Backend* b = d3d_backend;
    D3d_Result r = b && b->present ? b->present(b->context) : D3d_Result::Ok;
    s.presents++;
    if (lost(r)) device_lost();
}

// On false the surfaces have been released and perhaps created again, so the caller must not go on
// with the frame it was drawing.
bool d3d_after_draw(D3d_Result result) {
    if (!lost(result)) return true;
    device_lost();
    return false;
}

void d2d_hwnd_target_resize(App& window, int32_t width, int32_t height) {
    (void)window;
    D3d_State& s = d3d_state;
    if (width < 1 || height < 1) return;
    if (s.hwnd_target.width == width && s.hwnd_target.height == height) return;
    s.hwnd_target_made = raster_resize(s.hwnd_target, width, height);
}

} // namespace windows
