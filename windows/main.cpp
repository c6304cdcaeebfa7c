#include "windows/main.h"

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "core/app_memory/app_memory.h"
#include "core/cmdline/parse_int.h"
#include "core/config/config.h"
#include "core/editor/editor.h"
#include "core/elog/elog.h"
#include "core/files/files.h"
#include "core/panetree/panetree.h"
#include "core/plugin/plugin.h"
#include "core/project/project.h"
#include "platform/diag.h"
#include "platform/terminal.h"
#include "windows/assoc.h"
#include "windows/base/app.h"
#include "windows/base/files.h"
#include "windows/host_hooks.h"
#include "windows/loop_services.h"
#include "windows/message_window.h"
#include "windows/paint/render_snapshot.h"
#include "windows/tui_main.h"
#include "windows/watchdog.h"

namespace windows {

std::vector<std::string> arguments;

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

[[noreturn]] void pool_failed() {
    std::fputs("could not initialize global editor memory pool\n", stderr);
    std::exit(1);
}

std::string read_program_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

} // namespace

void create_front_end() {
    install_closed_editor_slot();
    if (!app_memory::initialize(config::read_memory_limit())) pool_failed();
    install_hook_group_a();
    plugin::scan_default_dir();
    panetree::create();
    frontend_ready = true;
    install_hook_group_b();
}

bool prepare_front_end() {
    if (!create_message_window()) return false;
    create_front_end();
    return true;
}

[[noreturn]] void main() {
    for (const std::string& a : arguments)
        if (a == "--mcp-stdio") {
            mcpserver::run_stdio_shim();
            std::exit(0);
        }
    if (!app_memory::initialize(config::read_memory_limit())) pool_failed();
    module_instance = platform::diag::program_base();
    program_path = read_program_path();

    // The first one-shot tool in argument order runs and ends the process. Comparing two snapshot
    // files needs neither a terminal nor a window, so it runs here; an association waits for the
    // terminal's checks below.
    const std::string* one_shot = nullptr;
    for (const std::string& a : arguments)
        if (a == "--register-assoc" || a == "--unregister-assoc" ||
            (a.size() >= 15 && starts_with(a, "--render-diff="))) {
            one_shot = &a;
            break;
        }
    if (one_shot && starts_with(*one_shot, "--render-diff=")) {
        elog::init();
        std::exit(render_snapshot_diff_files(std::string_view(*one_shot).substr(14)));
    }

    // There is no windowed sibling here: with or without -t the editor runs in this terminal,
    // and without one it cannot run at all.
    if (!platform::terminal::is_console()) {
        std::fputs("editor: terminal mode needs a console\n", stderr);
        std::exit(2);
    }
    tui_mode = true;

    elog::init();
    platform::diag::install_crash_handler(crash_filter);
    elog::write(elog::Level::Info, "win/main", "editor starting");

    if (one_shot) {
        Assoc_Result r = *one_shot == "--register-assoc" ? register_assoc() : unregister_assoc();
        elog::write(r.ok ? elog::Level::Info : elog::Level::Error, "win/assoc", r.message);
        std::exit(r.ok ? 0 : 1);
    }
    // The renderer's switches are checked before anything of the front end exists.
    for (const std::string& a : arguments) {
        if (!starts_with(a, "-") || a.size() < 18) continue;
        if (!parse_render_snapshot_arg(a, render_snapshot_settings)) {
            elog::write(elog::Level::Error, "win/main", "invalid renderer harness flag");
            std::exit(2);
        }
    }
    app.dpi = 96;

    if (!prepare_front_end()) {
        elog::write(elog::Level::Error, "win/main", "terminal mode: no message window");
        std::exit(1);
    }

    bool any_file = false;
    for (const std::string& a : arguments)
        if (!starts_with(a, "-")) any_file = true;
    if (!any_file) {
        std::pmr::string root = project::_walk_up(app_memory::pool_resource());
        if (!root.empty()) {
            project::Result r = project::load(root);
            if (!r.ok) {
                elog::write(elog::Level::Warn, "win/main", "project: " + r.error);
                // The user learns that the folder's project was left alone, and why.
                set_status_message(focused_editor(), "project: " + r.error);
            }
        }
    }

    std::string first_file;
    bool first = true;
    for (const std::string& a : arguments) {
        if (starts_with(a, "-")) continue;
        if (first) {
            first = false;
            first_file = a;
            if (editor::Editor* e = focused_editor()) edit_named_file(e, a);
            continue;
        }
        editor::Editor* e = panetree::tab_new();
        if (project::loaded && project::loading == 0) project::save();
        if (e) edit_named_file(e, a);
    }
    if (!first) files::prefetch_for_path(first_file);

    tui_main();
}

} // namespace windows
