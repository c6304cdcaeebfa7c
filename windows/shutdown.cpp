#include "windows/shutdown.h"

#include "core/debug/client.h"
#include "core/editor/ghost.h"
#include "core/editor/palette_rows.h"
#include "core/editor/process_settings.h"
#include "core/elog/elog.h"
#include "core/files/files.h"
#include "core/lsp/sync.h"
#include "core/panetree/panetree.h"
#include "core/plugin/plugin.h"
#include "core/project/project.h"
#include "platform/timers.h"
#include "windows/action_services.h"
#include "windows/base/app.h"
#include "windows/host_hooks.h"
#include "windows/loop_services.h"
#include "windows/message_window.h"
#include "windows/watchdog.h"
#include "windows/workers/chat_ghost.h"
#include "windows/workers/chat_proc.h"
#include "windows/workers/dbg_proc.h"
#include "windows/workers/flutter_proc.h"
#include "windows/workers/git_glue.h"
#include "windows/workers/lsp_proc.h"
#include "windows/workers/script_shell.h"
#include "windows/workers/shell_proc.h"

namespace windows {

void shutdown() {
    // A shutdown that hangs is reported as stuck in teardown.
    set_ui_state(UI_State::Teardown);
    // Before anything that can hang: the last keys reach the swap files.
    flush_all_swaps_now();
    if (project::loaded && project::loading == 0) project::save();

    // Every service and child process stops before the pane tree goes; each wait is bounded.
    mcpserver::stop();
    mcpserver::wait_threads(1000);
    lsp_stop_all();
    // The adapter and the debuggee it runs end with the editor.
    dbg_end_session(app);
    fp_shutdown(app);
    ghost_shutdown();
    // Every agent ends, and a permission request still waiting is denied.
    chat_proc_shutdown();
    kill_timer(TIMER_CHAT_POLL);
    shell_stop_all();
    git_status_shutdown();
    git_diff_shutdown();

    panetree::destroy();
    // After the panes' Lua states: the children of the io.popen files they held end too.
    script_shells_shutdown();
    // The plugins shut down once every editor has been detached from them.
    plugin::shutdown_all();
    debug::shutdown_globals();
    lsp::shutdown_globals();
    editor::_close_file_rows();
    files::shutdown();
    editor::lsp_server_overrides_free_all();
    platform::timers::clear();

    watchdog_shutdown();
    elog::write(elog::Level::Info, "win/main", "clean shutdown complete");
}

} // namespace windows
