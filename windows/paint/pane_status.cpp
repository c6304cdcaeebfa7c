/*
 * Measures and draws a pane's status line. The right-hand text is built first, since its width
 * settles how much room the left text and the git branch share; the left text is then rebuilt in
 * shorter forms until it fits. In the focused pane's command and search modes a caret is placed by
 * measuring the same left text that was drawn.
 */
#include <algorithm>
#include <cmath>
#include <memory_resource>
#include <string>
#include <string_view>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/status_line.h"
#include "windows/base/app.h"
#include "windows/paint/frame_compose.h"
#include "windows/paint/pane_paint.h"
#include "windows/paint/text_measure.h"

namespace windows {

namespace {

float width_of(const App& app, std::string_view s) {
    return text_width(app, s.data(), int64_t(s.size()));
}

} // namespace

int32_t status_line_height(const App& app) {
    return int32_t(std::ceil(app.line_height)) + 4;
}

void paint_status_line(App& app, editor::Editor* e, int32_t focused, int32_t x, int32_t status_y,
                       int32_t width) {
    if (!e) return;
    using editor::Slot;
    // Backs the strings built below. Declared before them so it is destroyed after them; discarded
    // tries keep their memory until the return.
    std::pmr::monotonic_buffer_resource mem(app_memory::pool_resource());
    float sh = float(status_line_height(app));
    float fx = float(x), sy = float(status_y);
    paint_fill_rect(paint_theme_color(focused ? Slot::Statusbar_Bg : Slot::Statusbar_Dim_Bg), fx,
                    sy, float(width), sh);

    std::pmr::string right = editor::status_line_right(e, &mem);
    float right_x = fx + float(width) - 8 - width_of(app, right);
    std::string_view branch = e->git_branch.view();
    float branch_w = width_of(app, branch);
    std::pmr::string left(&mem);
    bool show_branch = false;
    if (right.empty()) {
        left = editor::status_line_left(e, 0, &mem);
    } else {
        // Narrower and narrower: the branch goes first, then the path gives way to the base
        // name, then the name to nothing. The last try is taken whether or not it fits.
        struct Try {
            int name_form;
            bool branch;
        };
        static constexpr Try tries[] = {{0, true}, {1, true}, {1, false}, {2, false}};
        for (const Try& t : tries) {
            left = editor::status_line_left(e, t.name_form, &mem);
            show_branch = t.branch;
            // With right_x 300 and a branch 60 wide, the limit is 224 with the branch and 300
            // without, so the left text may measure 204 or 280.
            float limit = t.branch && !branch.empty() ? right_x - branch_w - 16 : right_x;
            if (fx + 8 + width_of(app, left) + 12 <= limit) break;
        }
    }
    const Paint_Color* text = paint_theme_color(Slot::Statusbar_Text);
    paint_text_utf8(left, fx + 8, sy + 1, text);

    if (focused && (e->mode == editor::Mode::Command || e->mode == editor::Mode::Search)) {
        // One byte more than the cursor, for the character ahead of the typed text: cursor 3
        // measures 4 bytes. The cap below keeps the measurement inside a shorter left text.
        int64_t prefix = std::clamp<int64_t>(e->cmdline_cursor, 0, e->cmdline.len) + 1;
        prefix = std::min<int64_t>(prefix, int64_t(left.size()));
        float caret_x = fx + 8 + text_width(app, left.data(), prefix) + 1;
        paint_line(paint_theme_color(Slot::Cursor_Insert), {caret_x, sy + 1},
                   {caret_x, sy + sh - 1}, 2);
    }

    if (right.empty()) return;
    paint_text_utf8(right, right_x, sy + 1, text);
    if (show_branch && !branch.empty())
        paint_text_utf8(branch, right_x - branch_w - 16, sy + 1,
                        paint_theme_color(Slot::Gitdiff_Added));
}

} // namespace windows
