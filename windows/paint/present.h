#pragma once
// The window's graphics state on the CPU: the device (a backend table), the offscreen scene both
// renderers draw into, the back buffer the post pass fills from it, presentation with recovery
// from a lost device, and the plain window target used when the device path is off.
#include <cstdint>

#include "windows/paint/raster.h"

namespace windows {

struct App;

// What presenting or ending a draw can answer.
enum class D3d_Result : int32_t {
    Ok = 0,
    Device_Removed = 1,
    Device_Reset = 2,
    Recreate_Target = 3
};

// The device under the presenter. The default one always works; a test installs its own to
// make device creation fail or a present lose the device.
struct D3d_Backend {
    void* context = nullptr;
    bool (*create_device)(void* context) = nullptr;
    D3d_Result (*present)(void* context) = nullptr;
    D3d_Result (*end_draw)(void* context) = nullptr;
};
extern const D3d_Backend cpu_d3d_backend;
extern const D3d_Backend* d3d_backend;

enum class Gpu_Pipeline : int32_t { Not_Tried = 0, Ready = 1, Unavailable = 2 };

struct D3d_State {
    bool tried = false;
    bool active = false;
    App* window = nullptr;
    bool device = false;
    Raster_Buffer back_buffer;
    Raster_Buffer scene;
    bool scene_target = false;
    int32_t width = 0, height = 0;
    double start_time = 0;
    int64_t device_losses = 0;
    int32_t no_d3d = -1; // EDITOR_NO_D3D11, read once: -1 unread, 0 off, 1 on
    bool warned = false; // only the first warning of the process is logged
    float post_constants[12] = {};
    Gpu_Pipeline pipeline = Gpu_Pipeline::Not_Tried;
    int64_t presents = 0;
    // The window target of the device-less path.
    Raster_Buffer hwnd_target;
    bool hwnd_target_made = false;
};
extern D3d_State d3d_state;

inline constexpr int64_t d3d_loss_limit = 5;

// EDITOR_NO_D3D11 is set, non-empty and not "0".
bool d3d_no_d3d_of(const char* value);

// Sets the device path up once for the window; a second call answers as the first did.
bool d3d_init(App& window);
bool d3d_create_targets(int32_t width, int32_t height);
void d3d_release_targets();
void d3d_release();
// The scene through the post pass into the back buffer: colour grade or grayscale at the
// setting's intensity, alpha as it was.
void d3d_post_pass();
// The post pass and a present; a lost device is released and set up again up to four times,
// and the fifth loss leaves the session on the window target.
void d3d_present();
// After the device-path draw of a frame ended with `result`: a lost device is handled as by a
// present; true when the frame can be presented.
bool d3d_after_draw(D3d_Result result);
void d2d_hwnd_target_resize(App& window, int32_t width, int32_t height);
double now_seconds();

// The post pass of one pixel (blue, green, red, alpha), as the settings give effect and
// intensity.
void post_pixel(uint8_t* out, const uint8_t* in, int32_t effect, float intensity);

} // namespace windows
