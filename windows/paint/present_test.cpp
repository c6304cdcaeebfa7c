// The presenter and the frame procedure: the post pass's colour effects, the choice between the
// GPU path and the replay with its counters, and recovery from a lost device up to the fifth
// loss.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/cmd_settings.h"
#include "core/editor/theme.h"
#include "tests/support/log_capture.h"
#include "tui/tui.h"
#include "windows/base/app.h"
#include "windows/main.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_frame.h"
#include "windows/paint/paint_test_support.h"
#include "windows/paint/present.h"
#include "windows/paint/render_snapshot.h"

namespace {

using windows::D3d_Result;
using windows::d3d_state;

// Effect 1 is the colour grade and effect 2 the grayscale; 7 has no formula and must leave the
// pixel alone. The pass-through cases use four different bytes, so swapped channels show.
TEST(Post_Pass, ColourEffectsFollowTheirFormulasAndPassAlphaThrough) {
    struct Case {
        const char* what;
        int32_t effect;
        float intensity;
        uint8_t in[4]; // blue, green, red, alpha
        uint8_t out[4];
    } cases[] = {
        {"no effect", 0, 1, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"intensity 0", 2, 0, {10, 20, 30, 40}, {10, 20, 30, 40}},
        {"an unknown effect", 7, 1, {10, 20, 30, 40}, {10, 20, 30, 40}},
        // luma of red 0.2126 -> 54.2
        {"grayscale of red", 2, 1, {0, 0, 255, 9}, {54, 54, 54, 9}},
        // red + (luma - red) x 0.5: 0.6063 and 0.1063
        {"half grayscale of red", 2, 0.5f, {0, 0, 255, 200}, {27, 27, 155, 200}},
        // grey 128: contrast 0.502255, warmed by 1.06, 1, 0.94
        {"colour grade of grey", 1, 1, {128, 128, 128, 0}, {120, 128, 136, 0}},
    };
    for (const Case& c : cases) {
        // Starting from zero, a pixel that post_pixel left unwritten would fail the pass-through
        // cases.
        uint8_t out[4] = {};
        windows::post_pixel(out, c.in, c.effect, c.intensity);
        EXPECT_EQ(std::memcmp(out, c.out, 4), 0)
            << c.what << ": " << int(out[0]) << " " << int(out[1]) << " " << int(out[2]) << " "
            << int(out[3]);
    }
}

// The whole string is compared, so "00" still switches the device off; the null pointer stands for
// a variable that is not set.
TEST(Post_Pass, TheNoDeviceSwitchIsOnForAnyValueButEmptyAndZero) {
    struct Case {
        const char* value;
        bool on;
    } cases[] = {{"1", true},  {"yes", true}, {"00", true},
                 {"0", false}, {"", false},   {nullptr, false}};
    // A null char pointer must not be streamed, so the failure message prints "unset" in its
    // place.
    for (const Case& c : cases)
        EXPECT_EQ(windows::d3d_no_d3d_of(c.value), c.on) << (c.value ? c.value : "unset");
}

// A device whose next presents or draws report a loss.
struct Losing_Device {
    // Counts down by one with each present it loses: at 1 the next present is lost and the one
    // after succeeds.
    int lose_presents = 0;
    int lose_draws = 0;
    D3d_Result draw_loss = D3d_Result::Device_Reset;
    bool no_device = false;
    // Lost presents are counted along with the successful ones.
    int presents = 0;
    windows::D3d_Backend backend;
    Losing_Device() {
        // The callbacks are captureless lambdas turned into plain function pointers, so they reach
        // their device through `context`. It holds this object's address: a copied Losing_Device
        // would still drive the original's counters.
        backend.context = this;
        backend.create_device = [](void* c) { return !static_cast<Losing_Device*>(c)->no_device; };
        backend.present = [](void* c) {
            auto* self = static_cast<Losing_Device*>(c);
            self->presents++;
            if (self->lose_presents == 0) return D3d_Result::Ok;
            self->lose_presents--;
            return D3d_Result::Device_Removed;
        };
        backend.end_draw = [](void* c) {
            auto* self = static_cast<Losing_Device*>(c);
            if (self->lose_draws == 0) return D3d_Result::Ok;
            self->lose_draws--;
            return self->draw_loss;
        };
    }
};

// The saved values are read by the member initialisers, before SetUp overwrites some of the same
// globals, and TearDown puts them back. A test can therefore change them freely.
struct Presenter : ::testing::Test {
    windows::App window;
    testsupport::Scripted_Text text;
    Losing_Device device;
    bool saved_shader_on = editor::shader_on, saved_no_gpu = editor::no_gpu;
    editor::Shader_Effect saved_effect = editor::shader_effect;
    float saved_intensity = editor::shader_intensity;
    bool saved_tui = windows::tui_mode;
    windows::Gpu_Stats saved_stats = windows::gpu_stats;
    void SetUp() override {
        ASSERT_TRUE(app_memory::initialize(64));
        window.client_width = 40;
        window.client_height = 30;
        window.line_height = 16;
        window.cell_width = 8;
        window.text_engine = &text.engine;
        window.glyph_rasteriser = &text.rasteriser;
        windows::glyph_atlas = windows::Glyph_Atlas{};
        // A fresh state clears `tried`, so d3d_init sets the device up anew instead of repeating
        // an earlier test's answer.
        d3d_state = windows::D3d_State{};
        // 0 instead of the unread -1 keeps the environment of the machine running the tests from
        // deciding the path.
        d3d_state.no_d3d = 0;
        windows::d3d_backend = &device.backend;
        windows::render_snapshot_settings.no_gpu_frame = false;
        editor::no_gpu = false;
        windows::tui_mode = true;
    }
    void TearDown() override {
        windows::d3d_release();
        d3d_state = windows::D3d_State{};
        // `device` dies with the fixture, so the global must stop pointing at its backend. The
        // release above comes first, while that backend is still installed.
        windows::d3d_backend = &windows::cpu_d3d_backend;
        windows::render_snapshot_settings.no_gpu_frame = false;
        editor::shader_on = saved_shader_on;
        editor::no_gpu = saved_no_gpu;
        editor::shader_effect = saved_effect;
        editor::shader_intensity = saved_intensity;
        windows::tui_mode = saved_tui;
        windows::gpu_stats = saved_stats;
    }
    // A frame tried on the GPU path ends in one of these two counters; the sum lets a test count
    // it without caring which.
    int64_t frames_counted() const {
        return windows::gpu_frame.gpu_used + windows::gpu_frame.fell_back;
    }
};

TEST_F(Presenter, TheBackBufferIsTheSceneThroughThePostPass) {
    ASSERT_TRUE(windows::d3d_init(window));
    ASSERT_EQ(d3d_state.scene.width, 40);
    for (size_t i = 0; i < d3d_state.scene.pixels.size(); i += 4) {
        // Alpha varies along the buffer: pixel 62 has 248, and pixel 63, at i = 252, wraps to 1.
        // Neighbours differ, so a shifted or constant alpha would show.
        uint8_t px[4] = {0, 0, 255, uint8_t(i % 251)};
        std::memcpy(d3d_state.scene.pixels.data() + i, px, 4);
    }
    editor::shader_on = false;
    editor::shader_effect = editor::Shader_Effect::Grayscale;
    editor::shader_intensity = 1;
    windows::d3d_post_pass();
    EXPECT_EQ(d3d_state.back_buffer.pixels, d3d_state.scene.pixels) << "the shader setting is off";
    // Element 3 carries the intensity in effect: 0 while the shader setting is off, although
    // shader_intensity is 1.
    EXPECT_EQ(d3d_state.post_constants[3], 0);
    editor::shader_on = true;
    editor::shader_intensity = 3; // clamped to 1
    windows::d3d_post_pass();
    EXPECT_EQ(d3d_state.post_constants[3], 1);
    // Element 6 carries the number of the effect, 2 for grayscale.
    EXPECT_EQ(d3d_state.post_constants[6], 2);
    // Red becomes 0.2126 x 255 = 54.2, stored as 54. An unclamped intensity of 3 would have given
    // 255 + (54.2 - 255) x 3, far below zero, so this checks the clamp in the pixels as well.
    for (size_t i = 0; i < d3d_state.back_buffer.pixels.size(); i += 4) {
        const uint8_t* p = d3d_state.back_buffer.pixels.data() + i;
        ASSERT_EQ(p[2], 54);
        ASSERT_EQ(p[3], uint8_t(i % 251)) << "alpha is passed through";
    }
}

// Two separate switches keep a frame off the GPU path, the snapshot's no_gpu_frame and the
// editor's no_gpu; each is tried with the other one off.
TEST_F(Presenter, FramesNotTriedOnTheGpuPathMoveNoCounter) {
    ASSERT_TRUE(windows::d3d_init(window));
    int64_t before = frames_counted();
    windows::render_snapshot_settings.no_gpu_frame = true;
    windows::gpu_paint_frame(window);
    windows::render_snapshot_settings.no_gpu_frame = false;
    editor::no_gpu = true;
    windows::gpu_paint_frame(window);
    EXPECT_EQ(frames_counted(), before);
    EXPECT_EQ(device.presents, 2) << "both frames were replayed and presented";
    editor::no_gpu = false;
    windows::gpu_paint_frame(window);
    EXPECT_EQ(frames_counted(), before + 1) << "a frame tried on the GPU path counts once";
    // gpu_stats must agree with the frame's own counters once a frame has been tried.
    EXPECT_EQ(windows::gpu_stats.gpu_used, windows::gpu_frame.gpu_used);
    EXPECT_EQ(windows::gpu_stats.fell_back, windows::gpu_frame.fell_back);
    EXPECT_EQ(device.presents, 3);
}

TEST_F(Presenter, ALostDeviceIsRecreatedFourTimesAndTheFifthLossEndsTheDevicePath) {
    testsupport::Log_Capture log;
    ASSERT_TRUE(windows::d3d_init(window));
    for (int loss = 1; loss <= 4; loss++) {
        // Cleared on each round, or the flag left by the previous loss would satisfy the check
        // below.
        tui::dirty = false;
        device.lose_presents = 1;
        windows::gpu_paint_frame(window);
        EXPECT_EQ(d3d_state.device_losses, loss);
        EXPECT_TRUE(d3d_state.active) << "set up again after loss " << loss;
        EXPECT_EQ(d3d_state.scene.width, 40);
        EXPECT_EQ(d3d_state.pipeline, windows::Gpu_Pipeline::Not_Tried);
        EXPECT_TRUE(tui::dirty) << "a repaint is requested";
    }
    // A loss at the end of a replayed frame counts too: the fifth.
    windows::render_snapshot_settings.no_gpu_frame = true;
    // With the GPU path off the frame is replayed, and the loss comes from end_draw instead of
    // present. Both kinds add to the same count, so four lost presents and this draw reach
    // d3d_loss_limit.
    device.lose_draws = 1;
    windows::gpu_paint_frame(window);
    EXPECT_EQ(d3d_state.device_losses, 5);
    EXPECT_FALSE(d3d_state.active);
    EXPECT_EQ(log.count("D3D11 device lost repeatedly; falling back to Direct2D for this session"),
              1u);
    // Later frames go to the window target; the device is not tried again.
    int presents = device.presents;
    windows::gpu_paint_frame(window);
    EXPECT_FALSE(d3d_state.active);
    // The first call in this test answered true; after the fifth loss the answer is false.
    EXPECT_FALSE(windows::d3d_init(window));
    EXPECT_EQ(device.presents, presents);
    ASSERT_TRUE(d3d_state.hwnd_target_made);
    editor::Color bg = editor::theme[editor::Slot::Bg];
    // Byte 2 is the red of the top left pixel, which shows the theme's background once a frame was
    // drawn into the window target.
    EXPECT_EQ(d3d_state.hwnd_target.pixels[2], uint8_t(bg.r * 255 + 0.5f));
}

TEST_F(Presenter, TheFirstFrameOnADeviceSetsThePipelineUpAgainAfterALoss) {
    ASSERT_TRUE(windows::d3d_init(window));
    windows::gpu_paint_frame(window);
    EXPECT_EQ(d3d_state.pipeline, windows::Gpu_Pipeline::Ready);
    EXPECT_EQ(windows::glyph_atlas.rasteriser, &text.rasteriser);
    EXPECT_EQ(windows::glyph_atlas.side, windows::glyph_atlas_dim());
    // The present is lost after the frame was drawn, so this frame ends with the pipeline reset,
    // and it takes the next one to make it Ready again.
    device.lose_presents = 1;
    windows::gpu_paint_frame(window);
    EXPECT_EQ(d3d_state.pipeline, windows::Gpu_Pipeline::Not_Tried);
    windows::gpu_paint_frame(window);
    EXPECT_EQ(d3d_state.pipeline, windows::Gpu_Pipeline::Ready);
}

// A refused device is not a lost one: no loss is counted, and frames are drawn into hwnd_target
// without any present.
TEST_F(Presenter, WithoutADeviceFramesGoToTheWindowTargetWhichIsRemadeWhenLost) {
    device.no_device = true;
    EXPECT_FALSE(windows::d3d_init(window));
    windows::gpu_paint_frame(window);
    ASSERT_TRUE(d3d_state.hwnd_target_made);
    EXPECT_EQ(d3d_state.hwnd_target.width, 40);
    EXPECT_EQ(device.presents, 0);
    tui::dirty = false;
    // On this path end_draw answers for the window target, so the loss calls for a new target of
    // the same size instead of a new device.
    device.draw_loss = D3d_Result::Recreate_Target;
    device.lose_draws = 1;
    windows::gpu_paint_frame(window);
    EXPECT_TRUE(tui::dirty) << "a repaint is requested";
    ASSERT_TRUE(d3d_state.hwnd_target_made);
    EXPECT_EQ(d3d_state.hwnd_target.width, 40);
    // raster_resize fills a buffer with zeroes and blending leaves alpha alone, so alpha tells a
    // new target (0) from one that has been cleared for a frame (255).
    EXPECT_EQ(d3d_state.hwnd_target.pixels[3], 0) << "a new target, not yet drawn";
    windows::gpu_paint_frame(window);
    EXPECT_EQ(d3d_state.hwnd_target.pixels[3], 255);
    EXPECT_EQ(d3d_state.device_losses, 0) << "the window target's loss is not the device's";
}

} // namespace
