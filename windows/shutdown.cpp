#include "windows/shutdown.h"

#include "core/editor/ghost.h"
#include "core/elog/elog.h"
#include "core/lsp/sync.h"
#include "core/panetree/panetree.h"
#include "platform/timers.h"
#include "windows/app.h"
#include "windows/front_end_stubs.h"
#include "windows/lsp_proc.h"
#include "windows/message_window.h"
#include "windows/shell_proc.h"

namespace windows {

void shutdown() {
    set_ui_state(UI_State::Teardown);
    if (project::loaded && project::loading == 0) project::save();
    mcpserver::stop();
    lsp_stop_all();
    shell_stop_all();
    editor::ghost_schedule_hook = nullptr;
    editor::ghost_cancel_hook = nullptr;
    kill_timer(TIMER_GHOST);
    kill_timer(TIMER_CHAT_POLL);
    panetree::destroy();
    plugin::shutdown_all();
    platform::timers::clear();
    lsp::shutdown_globals();
    elog::write(elog::Level::Info, "win/main", "clean shutdown complete");
}

} // namespace windows
