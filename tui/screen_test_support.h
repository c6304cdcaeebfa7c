#pragma once
// Test helpers: the back grid as text rows, with '~' for the tail of a wide character.
#include <string>

#include "core/buffer/utf8.h"
#include "tui/screen.h"

namespace tui_test {

inline std::string row_text(int32_t y, int32_t x0 = 0, int32_t w = -1) {
    std::string s;
    if (w < 0) w = tui::screen.width - x0;
    for (int32_t x = x0; x < x0 + w; ++x) {
        const tui::Cell* c = tui::back_cell(x, y);
        if (!c) break;
        if (c->rune == 0) {
            s += '~';
            continue;
        }
        char b[4];
        int n = buffer::utf8::encode(char32_t(c->rune), b);
        s.append(b, size_t(n));
    }
    return s;
}

inline std::string grid_text() {
    std::string s;
    for (int32_t y = 0; y < tui::screen.height; ++y) s += row_text(y) + "\n";
    return s;
}

// A fresh grid of blank cells with the clip stack at the whole screen.
inline void fresh_screen(int32_t w, int32_t h) {
    tui::screen_destroy();
    tui::screen_resize_to(w, h);
    for (size_t i = 0; i < tui::screen.cells; ++i) tui::screen.back[i] = tui::Cell{};
    tui::reset_clip();
    tui::screen.cursor_visible = false;
    tui::screen.last_shape = 0xFF;
    tui::screen.write = nullptr;
}

} // namespace tui_test
