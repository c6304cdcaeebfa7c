#pragma once
// A whole window frame drawn by the GPU path with the real fonts and held against a committed
// reference. The frame is captured as the render-snapshot harness captures it, then either
// written as the reference (EDITOR_WRITE_REFERENCES names the folder; scripts/snapshot-references
// sets it) or compared with the committed one by the built program's --render-diff=. The test
// itself never rewrites a reference.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "windows/base/app.h"
#include "windows/paint/glyph_atlas.h"
#include "windows/paint/gpu_frame.h"
#include "windows/paint/paint_frame.h"
#include "windows/paint/present.h"
#include "windows/paint/render_capture.h"
#include "windows/paint/render_snapshot.h"
#include "windows/paint/render_text/font_window_test_support.h"

namespace render_test {

// Every reference allows a channel to move by a few levels, as a FreeType update may move the
// coverage of anti-aliased edges, at a handful of pixels: the smallest overlay a reference frame
// shows (a git dot, a chevron, a squiggle) changes several times as many, by far more.
constexpr int reference_delta = 24;
constexpr int reference_pixels = 4;

struct Gpu_Window : Font_Window {
    windows::Render_Snapshot_Settings saved_settings = windows::render_snapshot_settings;

    void open_gpu_window(int32_t width, int32_t height) {
        open_window(width, height);
        if (HasFatalFailure()) return;
        windows::glyph_atlas = windows::Glyph_Atlas{};
        windows::d3d_state = windows::D3d_State{};
        windows::d3d_state.no_d3d = 0;
        ASSERT_TRUE(windows::d3d_init(windows::app));
    }
    void close_gpu_window() {
        windows::d3d_release();
        windows::d3d_state = windows::D3d_State{};
        close_window();
        windows::render_snapshot_settings = saved_settings;
    }
    // One frame painted by the window's own frame procedure, on the GPU path or by the replay.
    std::vector<uint8_t> paint(bool gpu) {
        windows::render_snapshot_settings.no_gpu_frame = !gpu;
        windows::gpu_paint_frame(windows::app);
        return windows::d3d_state.back_buffer.pixels;
    }
    // Paints a frame on the GPU path and captures it beside the test as <name>.actual.
    std::string capture(const std::string& name) {
        paint(true);
        const std::string actual = dir / (name + ".actual");
        windows::render_snapshot_settings.mode = 1;
        windows::render_snapshot_settings.path = actual;
        EXPECT_EQ(windows::render_snapshot_capture(), 0);
        return actual;
    }
    // The built program's comparison of the frame painted now with references/<name>, at the
    // references' tolerance: its RENDER_DIFF line.
    std::string diff_with_reference(const std::string& name) {
        const std::string actual = capture(name);
        const std::string reference = std::string(REFERENCE_DIR) + "/" + name;
        EXPECT_TRUE(std::filesystem::exists(reference)) << reference;
        std::vector<std::string> argv = {EDITOR_BINARY, "--render-diff=" + reference + ":" +
                                                            actual + ":" +
                                                            std::to_string(reference_delta) + ":" +
                                                            std::to_string(reference_pixels)};
        std::vector<std::string> env = {"HOME=" + home.dir.path, "PATH=/usr/bin:/bin"};
        platform::process::Run_Options o;
        o.timeout_ms = 20000;
        o.env = env;
        o.cwd = dir.path;
        platform::process::Run_Result r = platform::process::run(argv, o);
        EXPECT_TRUE(r.started);
        return r.output;
    }
    std::string result_prefix(const char* result) const {
        int64_t pixels = int64_t(windows::app.client_width) * windows::app.client_height;
        return std::string("RENDER_DIFF result=") + result + " pixels=" + std::to_string(pixels) +
               " ";
    }
    // Paints a frame on the GPU path and holds it against references/<name>; with
    // EDITOR_WRITE_REFERENCES set, writes it there instead.
    void expect_matches_reference(const std::string& name) {
        if (const char* out = std::getenv("EDITOR_WRITE_REFERENCES")) {
            std::filesystem::copy_file(capture(name), std::filesystem::path(out) / name,
                                       std::filesystem::copy_options::overwrite_existing);
            GTEST_SKIP() << "reference written to " << out;
        }
        std::string output = diff_with_reference(name);
        EXPECT_EQ(output.rfind(result_prefix("match"), 0), 0u) << output;
    }
    // The frame painted now, which lacks something references/<name> shows, is told apart from it.
    void expect_differs_from_reference(const std::string& name) {
        std::string output = diff_with_reference(name);
        EXPECT_EQ(output.rfind(result_prefix("differ"), 0), 0u) << output;
    }
};

} // namespace render_test
