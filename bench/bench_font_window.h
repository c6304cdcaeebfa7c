#pragma once
// A 1920 x 1080 window with the real fonts at 16 px, made once, for the windowed paint benchmarks.
#include "core/app_memory/app_memory.h"
#include "windows/base/app.h"
#include "windows/paint/render_text/text_engine.h"

namespace bench_support {

inline windows::App& font_window() {
    static windows::App w = [] {
        windows::App a;
        app_memory::initialize(256);
        windows::font_setup(a, 16);
        a.client_width = 1920;
        a.client_height = 1080;
        return a;
    }();
    return w;
}

} // namespace bench_support
