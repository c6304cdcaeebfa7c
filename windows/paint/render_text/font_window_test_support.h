#pragma once
// A headless window with the real fonts, for tests of what a whole frame records and draws.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "core/app_memory/app_memory.h"
#include "core/editor/status.h"
#include "core/filetree/filetree.h"
#include "core/float/float.h"
#include "core/grep/grep.h"
#include "core/panetree/panetree.h"
#include "tests/support/temp_dir.h"
#include "windows/base/app.h"
#include "windows/main.h"
#include "windows/paint/render_text/text_engine.h"

namespace render_test {

struct Font_Window : ::testing::Test {
    testsupport::Scoped_Home home;
    testsupport::Temp_Dir dir;
    // The front end with its first pane, in a window of width x height with the fonts at 13 px.
    void open_window(int32_t width, int32_t height) {
        ASSERT_TRUE(app_memory::initialize(256));
        windows::tui_mode = true;
        // Toasts left by earlier tests would show over the frame until their time runs out.
        editor::status_popups = editor::Status_Popups{};
        windows::create_front_end();
        windows::App& w = windows::app;
        w.client_width = width;
        w.client_height = height;
        ASSERT_TRUE(windows::font_setup(w, 13.0f));
    }
    void close_window() {
        float_::close();
        panetree::destroy();
        windows::frontend_ready = false;
    }
};

// The path with its links resolved, as the tree names its root.
inline std::string real_path(const std::string& p) {
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : p;
}

// Forgets the file tree sidebar a test opened over a root of its own, once its window is closed.
inline void forget_tree() {
    grep::set_root_override("");
    filetree::clear_rows();
    filetree::root.clear();
    filetree::tree_editor = nullptr;
    filetree::target_editor = nullptr;
    filetree::hover_row = -1;
}

} // namespace render_test
