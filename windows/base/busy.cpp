/*
 * Animates a label with a spinner on one editor's status line and in a popup. busy_start keeps its
 * own copy of the label and settles the target, busy_tick draws from that state, and busy_stop
 * releases it. Drawing leaves busy_frame as it is, so the number has to be moved on between ticks.
 */
#include "windows/base/busy.h"

#include <cstdio>
#include <cstring>

#include "core/app_memory/app_memory.h"
#include "core/editor/editor.h"
#include "core/editor/status.h"
#include "core/panetree/ops.h"
#include "core/panetree/panetree.h"
#include "windows/base/app.h"
#include "windows/base/ui_queue.h"

namespace windows {

const char* const busy_frames[10] = {
    "\xE2\xA0\x8B", "\xE2\xA0\x99", "\xE2\xA0\xB9", "\xE2\xA0\xB8", "\xE2\xA0\xBC",
    "\xE2\xA0\xB4", "\xE2\xA0\xA6", "\xE2\xA0\xA7", "\xE2\xA0\x87", "\xE2\xA0\x8F",
};

namespace {

constexpr int64_t spinner_period_ms = 80;

void free_label(App& app) {
    if (app.busy_label) app_memory::c_free(const_cast<char*>(app.busy_label));
    app.busy_label = nullptr;
}

} // namespace

void busy_start(App& app, const char* label) {
    if (!label) return;
    size_t n = std::strlen(label) + 1;
    char* copy = static_cast<char*>(app_memory::c_malloc(n));
    if (copy) std::memcpy(copy, label, n);
    // Freed only after the copy is made, since the caller may pass the current label itself.
    free_label(app);
    app.busy_label = copy;
    app.busy_frame = 0;
    if (!app.busy_target || !panetree::editor_is_open(app.busy_target))
        app.busy_target = panetree::focused_editor();
    if (app.hwnd) set_timer(TIMER_SPINNER, spinner_period_ms);
    busy_tick(app);
}

void busy_tick(App& app) {
    if (app.busy_target && !panetree::editor_is_open(app.busy_target)) app.busy_target = nullptr;
    if (!app.busy_label || !app.busy_target) return;
    int32_t frame = app.busy_frame % 10;
    // The remainder keeps the sign: -3 % 10 is -3, and adding 10 picks frame 7.
    if (frame < 0) frame += 10;
    char text[512];
    int n = std::snprintf(text, sizeof text, "%s %s", app.busy_label, busy_frames[frame]);
    if (n < 0) return;
    // snprintf returns the untruncated length: for 600 only 511 bytes were written, so the view
    // stops there.
    size_t len = static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1;
    app.busy_target->status.set(std::string_view(text, len), 512);
    editor::status_popup_push(std::string_view(text, len), 3000);
    request_repaint();
}

void busy_stop(App& app) {
    if (app.hwnd) kill_timer(TIMER_SPINNER);
    if (app.busy_target) {
        // A target that has closed is just forgotten; its status is not touched.
        if (panetree::editor_is_open(app.busy_target)) app.busy_target->status.clear();
    }
    free_label(app);
    app.busy_target = nullptr;
    app.busy_frame = 0;
    request_repaint();
}

} // namespace windows
