/*
 * Holds the host's globals; setting the UI state also bumps the heartbeat, even when the state
 * itself is unchanged.
 */
#include "windows/base/app.h"

namespace windows {

App app;
bool tui_mode = false;
bool frontend_ready = false;
std::string program_path;
uintptr_t module_instance = 0;
std::atomic<int32_t> ui_state{0};
std::atomic<uint64_t> ui_heartbeat{0};
int64_t ui_depth = 0;

void set_ui_state(UI_State s) {
    ui_state.store(static_cast<int32_t>(s), std::memory_order_relaxed);
    ui_heartbeat.fetch_add(1);
}

} // namespace windows
